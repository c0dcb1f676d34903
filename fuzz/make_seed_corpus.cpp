// Writes the seed corpus of intake_fuzzer: small streams made by the stream
// writer, covering every OBU kind and the paths of the intake. Built and run
// by `scripts/fuzz seeds`; the files go into the directory given as argv[1].
// The first byte of each file is the fuzzer's piece size (0: all at once).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iamf_writer/downmix.h"
#include "iamf_writer/obu_writer.h"
#include "iamf_writer/stream_builder.h"

namespace w = iamf::writer;

namespace {

// The default of 8 samples per frame keeps the streams tiny. two_element_stream relies on it: its
// parameter blocks last 8, one frame each, so a new default needs a new duration there.
w::CodecConfigObu lpcm_config(uint32_t samples_per_frame = 8) {
  w::CodecConfigObu cc;
  cc.codec_config_id = 1;
  cc.codec_id = w::kCodecLpcm;
  cc.num_samples_per_frame = samples_per_frame;
  cc.decoder_config = {0x01, 16, 0x00, 0x00, 0xBB, 0x80};
  return cc;
}

// Each layer of a channel element brings its own substreams, so the sum over the layers is the
// number of packets every frame must hold.
int substream_count(const std::vector<int>& layouts) {
  int n = 0;
  for (const auto& layer : w::channel_layer_configs(layouts)) n += layer.substream_count;
  return n;
}

// `frames` frames of tiny packets for every substream of the element.
std::vector<std::vector<w::Bytes>> packets(int substreams, int frames) {
  // Indexed by frame, then by substream. Each packet holds its own two indices, so out[1][3] is
  // {1, 3} and no two packets of these small streams are alike.
  std::vector<std::vector<w::Bytes>> out(static_cast<size_t>(frames));
  for (int k = 0; k < frames; ++k)
    for (int s = 0; s < substreams; ++s) out[k].push_back(w::Bytes{static_cast<uint8_t>(k), static_cast<uint8_t>(s)});
  return out;
}

// The packet count is derived from the layouts, so changing the layers cannot leave a frame with
// too few or too many packets.
w::ElementSetup channel_element(std::vector<int> layouts, int frames) {
  w::ElementSetup e;
  e.layer_layouts = layouts;
  e.frames = packets(substream_count(layouts), frames);
  return e;
}

w::Bytes scalable_stream(bool delimiters, bool explicit_ids) {
  w::StreamSetup s;
  s.codec_config = lpcm_config();
  w::ElementSetup e = channel_element({1, 2, 4}, 3);
  e.demixing = w::DemixingSetup{};
  // One mode for each of the three frames requested above.
  e.demixing->frame_modes = {1, 2, 3};
  e.recon_gain = w::ReconGainSetup{};
  e.extra_param_definitions = {w::OpaqueParamDefinition{5, {1, 2, 3}, std::nullopt}};
  s.elements = {e};
  s.temporal_delimiters = delimiters;
  s.explicit_substream_ids = explicit_ids;
  s.trim_at_start = 3;
  s.trim_at_end = 2;
  return w::build_stream(s);
}

w::Bytes two_element_stream() {
  w::StreamSetup s;
  s.codec_config = lpcm_config();
  s.elements = {channel_element({1}, 2), channel_element({0}, 2)};
  s.language_labels = {"en", "de"};
  s.presentation_labels = {"Mix", "Mischung"};
  s.element_labels = {"a", "b"};
  w::MixGainParamDefinition mg;
  // The id 77 ties this definition to the parameter blocks below; a block with another id would
  // not refer to this mix gain.
  mg.base = w::param_definition_mode1(77, 48000);
  mg.default_mix_gain = -256;
  s.element_mix_gain = mg;
  w::ParameterBlockObu pb;
  pb.parameter_id = 77;
  pb.explicit_timing = true;
  pb.duration = 8;
  // Zero means there is no common subblock length, so each subblock states its own. The two
  // lengths of 4 must add up to the duration of 8.
  pb.constant_subblock_duration = 0;
  w::MixGainSubblock bezier;
  bezier.animation_type = 2;
  bezier.start_point_value = -1536;
  bezier.control_point_relative_time = 128;
  w::MixGainSubblock step;
  step.start_point_value = 256;
  pb.subblocks = {w::ParameterSubblock{4, bezier}, w::ParameterSubblock{4, step}};
  // The outer list has one entry per frame, so both frames carry the same block.
  s.extra_parameter_blocks = {{pb}, {pb}};
  w::MixLayout binaural;
  binaural.layout_type = 3;
  binaural.loudness.info_type = 3;
  binaural.loudness.anchors = {{1, -3000}};
  // Appended, so layouts the setup already holds by default stay in the stream.
  s.layouts.push_back(binaural);
  return w::build_stream(s);
}

w::Bytes scene_stream() {
  w::StreamSetup s;
  s.codec_config = lpcm_config();
  w::ElementSetup e;
  // Mono ambisonics codes each channel as its own substream, so the 4 here and the 4 passed to
  // packets must change together.
  e.ambisonics = w::ambisonics_mono(4);
  e.frames = packets(4, 2);
  s.elements = {e};
  return w::build_stream(s);
}

// Descriptors twice (the second set as redundant copies), with a new
// sequence header between the units, an extension header and reserved OBUs.
w::Bytes reconfiguring_stream() {
  w::StreamSetup s;
  s.codec_config = lpcm_config();
  s.elements = {channel_element({1}, 2)};
  // Kept as separate OBU records instead of finished bytes, so that the headers can be altered
  // between the two writes.
  w::StreamObus obus = w::stream_obus(s);
  // Has to be written before the header changes below, which are meant for the second pass only.
  w::Bytes out = w::write_stream(obus);
  // The sequence header gets an extension but no redundant flag, unlike the other descriptors, so
  // it counts as a new one.
  obus.sequence_header.header.obu_extension_flag = true;
  obus.sequence_header.header.extension_header_bytes = {9, 9};
  obus.codec_config.header.obu_redundant_copy = true;
  for (auto& e : obus.elements) e.header.obu_redundant_copy = true;
  obus.mix_presentation.header.obu_redundant_copy = true;
  w::ObuHeader reserved;
  reserved.obu_type = 26;
  const w::Bytes r = w::write_obu(reserved, std::vector<uint8_t>{1, 2});
  out.insert(out.end(), r.begin(), r.end());
  const w::Bytes again = w::write_stream(obus);
  out.insert(out.end(), again.begin(), again.end());
  return out;
}

// The piece size is stored in one byte, which limits it to 255. An existing file of the same name
// is replaced.
void write(const std::filesystem::path& dir, const std::string& name, uint8_t piece, const w::Bytes& stream) {
  std::ofstream out(dir / name, std::ios::binary);
  out.put(static_cast<char>(piece));
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const w::Bytes simple = w::build_simple_stream(lpcm_config(), {1}, packets(1, 3), 1, 1);
  write(dir, "seed_simple", 0, simple);
  // The same stream cut every 7 bytes, so OBUs arrive split across pieces.
  write(dir, "seed_simple_pieces", 7, simple);
  write(dir, "seed_simple_truncated", 0, w::Bytes(simple.begin(), simple.end() - 3));
  write(dir, "seed_scalable", 0, scalable_stream(false, false));
  write(dir, "seed_scalable_delimited_explicit", 13, scalable_stream(true, true));
  write(dir, "seed_two_elements", 0, two_element_stream());
  write(dir, "seed_scene", 0, scene_stream());
  write(dir, "seed_reconfigure", 0, reconfiguring_stream());
  write(dir, "seed_reconfigure_pieces", 1, reconfiguring_stream());
  return 0;
}
