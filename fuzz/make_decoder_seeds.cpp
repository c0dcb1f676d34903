// Writes the seed corpus of decoder_fuzzer: short, really encoded streams of
// every codec and element kind, each behind the fuzzer's four settings bytes
// (output layout, depth/limiter/rate/loudness flags, piece size, mix
// presentation id), plus the heads of external sample files when a samples
// directory is given.
//   spheric_decoder_seeds OUT_DIR [SAMPLES_DIR]
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "iamf_writer/downmix.h"
#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"
#include "render/layouts.h"

namespace w = iamf::writer;

namespace {

// Becomes the four bytes the fuzzer reads before the stream. Main fills it by position, so the
// member order matters. An empty {} gives bytes 0, 56, 0, 0: sound system 0, 16 bits, limiter on,
// rate not set (7 << 3 = 56), loudness target off, all bytes at once, no mix requested.
struct Settings {
  uint8_t layout = 0;       // 0-13 sound system, 14 binaural (+128: through the HRTF set)
  // Must stay within 0-3: write() ORs it in unmasked, and 4 would land on the limiter bit.
  uint8_t depth_index = 0;  // 16, 24, 32
  bool no_limiter = false;
  uint8_t rate_index = 7;   // 8000 ... 48000 by 0-6, 7: not set
  // Index 0-3 into the fuzzer's targets: off, -24, -16, -31 LKFS.
  uint8_t loudness_index = 0;
  uint8_t piece = 0;        // 0: everything at once
  uint8_t mix_id = 0;       // requested id + 1, 0: none
};

// These are positions in the fuzzer's rate table, not rates in Hz, and must follow its order.
constexpr uint8_t kRate44100 = 5;
constexpr uint8_t kRate16000 = 2;

// Planar output: channel c fills samples c * samples onwards. Each channel has its own low tone,
// 220 Hz times c + 1, and shares the 1900 Hz one shifted by c radians. Both sines have half
// weight, so no sample exceeds `peak`.
std::vector<float> tones(int channels, uint32_t samples, uint32_t rate, float peak) {
  std::vector<float> out(static_cast<size_t>(channels) * samples);
  for (int c = 0; c < channels; ++c)
    for (uint32_t t = 0; t < samples; ++t)
      out[static_cast<size_t>(c) * samples + t] = static_cast<float>(
          peak * (0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * (c + 1) * t / rate) +
                  0.5 * std::sin(2.0 * std::numbers::pi * 1900.0 * t / rate + c)));
  return out;
}

// The trims travel with the packets because they depend on the encoder's delay and frame count,
// which are gone once encode() returns. A caller with whole frames and no delay can ignore them.
struct Coded {
  w::CodecConfigObu codec_config;
  std::vector<std::vector<w::Bytes>> frames;
  uint64_t trim_start = 0;
  uint64_t trim_end = 0;
};

// `total` samples of `substreams` substreams (the first `coupled` of them
// two-channel) coded with one encoder; trims cover the codec delay and the
// padding of the last frame.
Coded encode(w::Codec codec, uint32_t rate, uint32_t frame, int substreams, int coupled, int bits, uint32_t total,
             float peak = 0.5f) {
  w::EncoderConfig config;
  config.codec = codec;
  config.sample_rate = rate;
  config.samples_per_frame = frame;
  config.substream_count = substreams;
  config.coupled_substream_count = coupled;
  config.bits_per_sample = bits;
  config.coupled_bitrate = 48000;
  config.mono_bitrate = 24000;
  auto encoder = w::make_encoder(config);
  // A coupled substream carries two channels, so it counts once in each term: 5.1 as 4 substreams
  // with 2 coupled makes 6 channels.
  const int channels = substreams + coupled;
  const auto frames = w::encode_all(*encoder, w::quantize(tones(channels, total, rate, peak), bits), total);
  Coded out;
  out.codec_config = w::codec_config_obu(*encoder);
  out.frames = w::frame_packets(frames);
  // Widened before multiplying, and compared before subtracting because the values are unsigned
  // and would wrap if fewer samples were coded than delay plus content. With 247 samples in four
  // frames of 64 and no delay, 256 - 247 leaves 9 to trim at the end.
  const uint64_t coded = uint64_t{frame} * frames.size();
  out.trim_start = encoder->delay();
  out.trim_end = coded > out.trim_start + total ? coded - out.trim_start - total : 0;
  return out;
}

// One layout gives one layer, whose substream counts drive the encoder, so packets and descriptors
// agree. The trims are handed on, so `total` need not be a multiple of `frame`.
w::Bytes simple(w::Codec codec, int layout, uint32_t frame, int bits, uint32_t total, uint32_t rate = 48000) {
  const w::ChannelLayerConfig layer = w::channel_layer_configs(std::vector<int>{layout})[0];
  Coded c = encode(codec, rate, frame, layer.substream_count, layer.coupled_substream_count, bits, total);
  return w::build_simple_stream(c.codec_config, {layout}, c.frames, c.trim_start, c.trim_end, rate);
}

// A scalable element: layers derived from a source of the last layout, each
// coded on its own; demixing blocks with `modes` and recon gains per frame.
w::Bytes scalable(w::Codec codec, const std::vector<int>& layouts, uint32_t frame, int bits, uint32_t total,
                  std::vector<int> modes) {
  // The source has the channels of the last, largest layout, 12 for 7.1.4, and the smaller layers
  // are mixed down from it. Down-mixing adds channels, so a layer can peak above the source's
  // 0.12.
  const int source_channels = iamf::loudspeaker_layout_channel_count(layouts.back());
  const std::vector<float> source = tones(source_channels, total, 48000, 0.12f);
  // The modes used here must be the ones signalled in the demixing blocks, since the decoder
  // undoes the down-mix with them. This call has to come before `modes` is moved into the element
  // below.
  const auto layers = w::downmix_layers(layouts, source, total, static_cast<int>(frame), 0, 0, modes);
  const auto configs = w::channel_layer_configs(layouts, true);
  std::vector<std::vector<std::vector<w::Bytes>>> per_layer;
  w::StreamSetup setup;
  for (size_t l = 0; l < layers.size(); ++l) {
    w::EncoderConfig config;
    config.codec = codec;
    config.samples_per_frame = frame;
    config.substream_count = configs[l].substream_count;
    config.coupled_substream_count = configs[l].coupled_substream_count;
    config.bits_per_sample = bits;
    auto encoder = w::make_encoder(config);
    per_layer.push_back(w::frame_packets(w::encode_all(*encoder, w::quantize(layers[l].samples, bits), total)));
    // The element refers to a single codec config, so the first layer's stands for all. That holds
    // because only the substream counts differ between the layers' encoder settings.
    if (l == 0) setup.codec_config = w::codec_config_obu(*encoder);
  }
  w::ElementSetup element;
  element.layer_layouts = layouts;
  element.demixing = w::DemixingSetup{};
  element.demixing->frame_modes = std::move(modes);
  element.recon_gain = w::ReconGainSetup{};
  // Turns the per-layer packet lists into the single per-element list the builder takes. No trims
  // are set, which fits callers that pass whole frames, such as 3 * 32.
  element.frames = w::join_layer_frames(per_layer);
  setup.elements.push_back(std::move(element));
  return w::build_stream(setup);
}

// Ambisonics of `channels` ACN channels, mono mode, or projection mode
// with an identity matrix over coupled pairs.
w::Bytes ambisonic(int channels, bool projection, uint32_t frame, uint32_t total) {
  // Both modes must code exactly `channels` channels: for 4, projection has 2 substreams, both
  // coupled (2 + 2), and mono mode has 4 with none coupled (4 + 0). Projection therefore needs an
  // even count.
  const int coupled = projection ? channels / 2 : 0;
  const int substreams = projection ? channels / 2 : channels;
  Coded c = encode(w::Codec::kLpcm, 48000, frame, substreams, coupled, 16, total);
  w::StreamSetup setup;
  setup.codec_config = c.codec_config;
  w::ElementSetup element;
  if (projection) {
    w::AmbisonicsConfig a;
    a.ambisonics_mode = 1;
    a.output_channel_count = static_cast<uint8_t>(channels);
    a.substream_count = static_cast<uint8_t>(substreams);
    a.coupled_substream_count = static_cast<uint8_t>(coupled);
    // With ones on the diagonal only (entries 0, 5, 10 and 15 for 4 channels), each decoded
    // channel passes straight to the ACN channel of the same number. Being symmetric, the matrix
    // reads the same by rows or columns.
    std::vector<float> identity(static_cast<size_t>(channels) * channels, 0.0f);
    for (int i = 0; i < channels; ++i) identity[static_cast<size_t>(i) * channels + i] = 1.0f;
    a.demixing_matrix = w::projection_demixing_matrix(identity, channels, channels);
    element.ambisonics = a;
  } else {
    element.ambisonics = w::ambisonics_mono(static_cast<uint8_t>(channels));
  }
  element.frames = c.frames;
  setup.elements.push_back(std::move(element));
  return w::build_stream(setup);
}

// A stereo element and an FOA element mixed, animated element and output mix
// gains, loudness for A and binaural, labels.
w::Bytes two_elements() {
  constexpr uint32_t kFrame = 32;
  Coded stereo = encode(w::Codec::kLpcm, 48000, kFrame, 1, 1, 16, 3 * kFrame);
  Coded foa = encode(w::Codec::kLpcm, 48000, kFrame, 4, 0, 16, 3 * kFrame);
  w::StreamSetup s;
  // Profile 1 is the base profile; the simple profile, 0, allows just one audio element in a mix.
  s.sequence_header.primary_profile = 1;
  s.sequence_header.additional_profile = 1;
  // Both elements share this codec config, so the two encode() calls above must keep the same
  // codec, rate, frame size and bit depth.
  s.codec_config = stereo.codec_config;
  w::ElementSetup a;
  a.frames = stereo.frames;
  w::ElementSetup b;
  b.ambisonics = w::ambisonics_mono(4);
  b.frames = foa.frames;
  s.elements = {a, b};
  s.language_labels = {"en"};
  s.presentation_labels = {"Mix"};
  s.element_labels = {"music"};  // one per language
  w::MixGainParamDefinition element_gain;
  // Id 77 ties the definition to the parameter blocks below. Mode 1 leaves the timing to each
  // block, hence explicit_timing there. At a parameter rate of 48000 one tick is one audio sample.
  element_gain.base = w::param_definition_mode1(77, 48000);
  // Gains are in 1/256 dB: -256 is -1 dB.
  element_gain.default_mix_gain = -256;
  s.element_mix_gain = element_gain;
  w::ParameterBlockObu pb;
  pb.parameter_id = 77;
  pb.explicit_timing = true;
  pb.duration = kFrame;
  // Zero means each subblock states its own duration, and those must add up to the block's: 16 +
  // 16 = 32.
  pb.constant_subblock_duration = 0;
  // Rises from -6 dB to 0 dB, bent by a control point of -2 dB at 128/256 of the subblock, that is
  // 8 of its 16 ticks.
  w::MixGainSubblock bezier;
  bezier.animation_type = 2;
  bezier.start_point_value = -1536;
  bezier.end_point_value = 0;
  bezier.control_point_value = -512;
  bezier.control_point_relative_time = 128;
  // Takes over at 0 dB, where the curve ended, and falls to -3 dB.
  w::MixGainSubblock linear;
  linear.animation_type = 1;
  linear.start_point_value = 0;
  linear.end_point_value = -768;
  pb.subblocks = {w::ParameterSubblock{16, bezier}, w::ParameterSubblock{16, linear}};
  // One copy for each of the three frames, so the whole gain movement repeats in every frame.
  s.extra_parameter_blocks = {{pb}, {pb}, {pb}};
  w::MixLayout binaural;
  binaural.layout_type = 3;
  // A bit set: 1 announces the true peak and 2 the anchored loudness, so both have to be filled
  // in. The loudness values are in 1/256 units too: -20 LKFS, a peak of -1 dB and an anchor at
  // -23.
  binaural.loudness.info_type = 3;
  binaural.loudness.integrated_loudness = -20 * 256;
  binaural.loudness.true_peak = -256;
  binaural.loudness.anchors = {{1, -23 * 256}};
  s.layouts.push_back(binaural);
  return w::build_stream(s);
}

// Three frames of 48 hold 144 samples. The end trim of 60 takes the last frame whole and 12
// samples of the second, the start trim takes 10 of the first, leaving 38 + 36 = 74.
w::Bytes delimited_explicit() {
  Coded c = encode(w::Codec::kLpcm, 48000, 48, 1, 1, 24, 3 * 48);
  w::StreamSetup s;
  s.codec_config = c.codec_config;
  w::ElementSetup e;
  e.frames = c.frames;
  s.elements = {e};
  s.temporal_delimiters = true;
  s.explicit_substream_ids = true;
  s.trim_at_start = 10;
  s.trim_at_end = 60;  // more than a frame: spread over two
  return w::build_stream(s);
}

// The second stream begins with its own sequence header, which makes the decoder ask for a new
// configuration halfway through the input.
w::Bytes concat(const w::Bytes& a, const w::Bytes& b) {
  w::Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The bit layout must match how the fuzzer unpacks it. For depth 2, limiter on, rate 7 and
// loudness 2 the flags are 2 + 56 + 128 = 186. Nothing is masked, so an oversized index would
// spill into the next field.
void write(const std::filesystem::path& dir, const std::string& name, const Settings& s, const w::Bytes& stream) {
  const uint8_t flags = static_cast<uint8_t>(s.depth_index | (s.no_limiter ? 4 : 0) | (s.rate_index << 3) |
                                             (s.loudness_index << 6));
  std::ofstream out(dir / name, std::ios::binary);
  const uint8_t header[4] = {s.layout, flags, s.piece, s.mix_id};
  out.write(reinterpret_cast<const char*>(header), 4);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  std::printf("%-36s %6zu bytes\n", name.c_str(), stream.size() + 4);
}

w::Bytes read_head(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened yields no bytes, which the caller sees as an empty result.
  w::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR [SAMPLES_DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // The builders report failure by throwing. Seeds written before that stay in the directory, and
  // the exit code is 1.
  try {
    using iamf::LL_5_1;
    using iamf::LL_5_1_2;
    using iamf::LL_7_1_4;
    using iamf::LL_MONO;
    using iamf::LL_STEREO;
    // Nine samples short of four frames, so the stream carries an end trim.
    const w::Bytes lpcm = simple(w::Codec::kLpcm, LL_STEREO, 64, 16, 4 * 64 - 9);
    write(dir, "seed_lpcm16_stereo", {}, lpcm);
    write(dir, "seed_lpcm16_stereo_pieces_44k", {0, 1, false, kRate44100, 0, 7, 0}, lpcm);
    // Losing five bytes leaves the last OBU shorter than its size field says, so the input ends in
    // the middle of a unit.
    write(dir, "seed_lpcm16_stereo_truncated", {2, 0, true, 7, 1, 0, 0}, w::Bytes(lpcm.begin(), lpcm.end() - 5));
    write(dir, "seed_lpcm24_5_1_to_H", {7, 2, false, 7, 2, 13, 0}, simple(w::Codec::kLpcm, LL_5_1, 64, 24, 3 * 64));
    write(dir, "seed_lpcm32_mono_to_mono", {12, 1, false, 7, 0, 0, 1},
          simple(w::Codec::kLpcm, LL_MONO, 32, 32, 2 * 32));
    write(dir, "seed_flac_stereo_to_B", {1, 1, false, 7, 0, 0, 0}, simple(w::Codec::kFlac, LL_STEREO, 64, 16, 4 * 64));
    write(dir, "seed_flac24_5_1_16k", {0, 0, true, kRate16000, 0, 0, 0},
          simple(w::Codec::kFlac, LL_5_1, 32, 24, 2 * 32));
    write(dir, "seed_opus_stereo", {0, 0, false, 7, 3, 0, 0}, simple(w::Codec::kOpus, LL_STEREO, 120, 16, 960));
    // Layout 14 without the top bit selects the stereo render; adding 128, as the FOA binaural
    // seed does, selects the HRTF set.
    write(dir, "seed_opus_mono_16k_rate", {14, 0, false, 7, 0, 29, 0},
          simple(w::Codec::kOpus, LL_MONO, 320, 16, 640, 16000));
    write(dir, "seed_aac_stereo", {9, 2, false, 6, 0, 0, 0}, simple(w::Codec::kAac, LL_STEREO, 1024, 16, 1024));
    write(dir, "seed_scalable_2_512_714_to_J", {9, 1, false, 7, 0, 0, 0},
          scalable(w::Codec::kLpcm, {LL_STEREO, LL_5_1_2, LL_7_1_4}, 32, 16, 3 * 32, {1, 2, 5}));
    write(dir, "seed_scalable_2_512_714_to_A", {0, 0, false, 7, 0, 0, 0},
          scalable(w::Codec::kLpcm, {LL_STEREO, LL_5_1_2, LL_7_1_4}, 32, 16, 2 * 32, {0}));
    write(dir, "seed_scalable_flac_mono_2_51_to_C", {2, 0, false, 7, 0, 0, 0},
          scalable(w::Codec::kFlac, {LL_MONO, LL_STEREO, LL_5_1}, 32, 16, 3 * 32, {4, 6}));
    write(dir, "seed_foa_mono_to_H", {7, 0, false, 7, 0, 0, 0}, ambisonic(4, false, 32, 3 * 32));
    write(dir, "seed_foa_mono_to_binaural", {14 + 128, 1, true, 7, 0, 0, 0}, ambisonic(4, false, 32, 2 * 32));
    write(dir, "seed_foa_projection_to_B", {1, 0, false, 7, 0, 0, 0}, ambisonic(4, true, 32, 2 * 32));
    write(dir, "seed_toa_mono_to_H", {7, 0, false, 7, 0, 0, 0}, ambisonic(16, false, 16, 2 * 16));
    const w::Bytes two = two_elements();
    write(dir, "seed_two_elements_to_A", {}, two);
    // A mix_id of 5 requests presentation 4, because the byte holds the id plus one.
    write(dir, "seed_two_elements_binaural_missing_id", {14, 0, false, 7, 1, 0, 5}, two);
    write(dir, "seed_delimited_explicit_ids_trims", {3, 0, false, 7, 0, 0, 0}, delimited_explicit());
    // Codec, channel count and frame size all change at the seam, so the host must size its PCM
    // buffer anew.
    write(dir, "seed_reconfigure_lpcm_then_flac", {5, 0, false, 7, 0, 0, 0},
          concat(simple(w::Codec::kLpcm, LL_STEREO, 64, 16, 2 * 64), simple(w::Codec::kFlac, LL_5_1, 32, 16, 2 * 32)));
    // Pieces of three bytes also split the second stream's descriptors across calls.
    write(dir, "seed_reconfigure_pieces", {10, 0, false, 7, 0, 3, 0},
          concat(lpcm, simple(w::Codec::kLpcm, LL_5_1_2, 32, 24, 2 * 32)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot write the seeds: %s\n", e.what());
    return 1;
  }
  if (argc == 3) {
    // External files: the bad ones whole and behind default settings, the
    // others' first descriptors and units.
    const std::filesystem::path samples = argv[2];
    for (const char* name : {"bad/opus_stereo_trunc.iamf", "bad/random.iamf"}) {
      const w::Bytes bytes = read_head(samples / name, SIZE_MAX);
      const std::string stem = std::filesystem::path(name).stem().string();
      write(dir, "sample_bad_" + stem, {}, bytes);
      // Without the settings prefix, the file's own first four bytes act as the settings and
      // decoding starts at the fifth.
      std::ofstream raw(dir / ("sample_bad_" + stem + "_raw"), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Each head holds the descriptors and at least one whole temporal unit.
    const struct {
      const char* file;
      size_t bytes;
      Settings settings;
    } heads[] = {
        {"opus_stereo.iamf", 4096, {}},
        {"flac_51.iamf", 8300, {1, 0, false, 7, 0, 0, 0}},
        {"flac_scalable_2_51.iamf", 9500, {0, 1, false, 7, 0, 0, 0}},
        {"opus_foa.iamf", 4096, {7, 0, false, 7, 0, 0, 0}},
    };
    for (const auto& h : heads) {
      const w::Bytes bytes = read_head(samples / h.file, h.bytes);
      // Stops here rather than writing a seed of four settings bytes and no stream.
      if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", (samples / h.file).c_str());
        return 1;
      }
      write(dir, "sample_head_" + std::filesystem::path(h.file).stem().string(), h.settings, bytes);
    }
  }
  return 0;
}
