// Writes the seed corpus of mp4_fuzzer: the raw streams of the decoder
// seeds (after their four settings bytes) split into descriptors and
// temporal units and muxed as plain files, plain files with an edit list,
// and fragmented files; plus the heads of the public MP4 samples when a
// samples directory is given. Each seed starts with the fuzzer's two
// settings bytes.
//   spheric_mp4_seeds DECODER_SEEDS_DIR OUT_DIR [SAMPLES_DIR]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4/mp4_builder.h"
#include "bitstream.h"
#include "obu.h"

namespace fs = std::filesystem;
namespace t = iamf::mp4test;

namespace {

constexpr size_t kDecoderSettingsBytes = 4;
constexpr size_t kSampleHead = 16 * 1024;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_seed(const fs::path& dir, const std::string& name, uint8_t layout, const t::Bytes& file) {
  t::Bytes seed = {layout, 0};
  seed.insert(seed.end(), file.begin(), file.end());
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()),
                                                    static_cast<std::streamsize>(seed.size()));
}

struct Split {
  t::Bytes descriptors;
  std::vector<t::Bytes> units;
};

// Descriptors are the OBUs before the first parameter block, delimiter or
// audio frame. A unit ends before a delimiter, before an audio frame of a
// substream it already holds, and before a parameter block after its frames.
Split split(const std::vector<uint8_t>& stream) {
  Split out;
  size_t pos = 0;
  bool in_units = false;
  std::vector<uint64_t> substreams;
  t::Bytes unit;
  auto close_unit = [&] {
    if (!unit.empty()) out.units.push_back(unit);
    unit.clear();
    substreams.clear();
  };
  while (pos < stream.size()) {
    iamf::ObuHeader h;
    const uint32_t total = iamf::obu_parse_header(stream.data() + pos, stream.size() - pos, h);
    if (total == 0) break;
    const std::span<const uint8_t> obu(stream.data() + pos, total);
    pos += total;
    const bool descriptor = h.obu_type <= iamf::OBU_MIX_PRESENTATION || h.obu_type == iamf::OBU_SEQUENCE_HEADER;
    if (!in_units && descriptor) {
      out.descriptors.insert(out.descriptors.end(), obu.begin(), obu.end());
      continue;
    }
    in_units = true;
    if (h.obu_type == iamf::OBU_TEMPORAL_DELIMITER) {
      close_unit();
    } else if (iamf::obu_is_audio_frame(h.obu_type)) {
      uint64_t id = h.obu_type - 6;
      if (h.obu_type == 5) iamf::leb128_decode(h.payload, iamf::obu_payload_size(h), &id);
      if (std::find(substreams.begin(), substreams.end(), id) != substreams.end()) close_unit();
      substreams.push_back(id);
    } else if (h.obu_type == iamf::OBU_PARAMETER_BLOCK && !substreams.empty()) {
      close_unit();
    }
    unit.insert(unit.end(), obu.begin(), obu.end());
  }
  close_unit();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DECODER_SEEDS_DIR OUT_DIR [SAMPLES_DIR]\n", argv[0]);
    return 2;
  }
  const fs::path in = argv[1], out = argv[2];
  fs::create_directories(out);
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(in))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("seed_", 0) == 0)
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  int written = 0;
  for (const fs::path& source : sources) {
    const std::vector<uint8_t> bytes = read_file(source);
    if (bytes.size() <= kDecoderSettingsBytes) continue;
    const uint8_t layout = bytes[0];
    const Split s = split(std::vector<uint8_t>(bytes.begin() + kDecoderSettingsBytes, bytes.end()));
    if (s.descriptors.empty() || s.units.empty()) continue;
    const std::string name = "mp4_" + source.filename().string().substr(5);

    t::FileContent plain;
    plain.tracks[0].descriptors = s.descriptors;
    plain.tracks[0].samples = s.units;
    write_seed(out, name + "_plain", layout, t::build(plain));

    t::FileContent edited = plain;
    edited.tracks[0].edit_media_time = 312;
    edited.tracks[0].chunks = {{2, 1}};  // chunks of two samples
    write_seed(out, name + "_edit_list", layout, t::build(edited));

    t::FileContent fragmented;
    fragmented.tracks[0].descriptors = s.descriptors;
    for (size_t i = 0; i < s.units.size(); i += 2) {
      std::vector<t::Bytes> pair(s.units.begin() + static_cast<std::ptrdiff_t>(i),
                                 s.units.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, s.units.size())));
      fragmented.fragments.push_back(t::fragment_of(pair));
    }
    write_seed(out, name + "_fragmented", layout, t::build(fragmented));
    written += 3;
  }
  if (argc > 3) {
    for (const char* sample : {"opus_stereo.mp4", "flac_51_frag.mp4"}) {
      std::vector<uint8_t> bytes = read_file(fs::path(argv[3]) / sample);
      if (bytes.empty()) continue;
      bytes.resize(std::min(bytes.size(), kSampleHead));
      write_seed(out, std::string("sample_head_") + fs::path(sample).stem().string(), 2, bytes);
      ++written;
    }
  }
  std::printf("wrote %d seeds to %s\n", written, out.c_str());
  return 0;
}
