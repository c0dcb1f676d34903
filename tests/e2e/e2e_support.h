// Shared pieces of the end-to-end tests: test signals, streams built by the
// writer from planar PCM, a host loop over the public API that plays a
// stream the way the player does, and running the player itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"

namespace iamf::e2e {

using writer::Bytes;
using writer::Codec;

// Planar integer PCM: channel c at c * frames.
struct Pcm {
  int channels = 0;
  size_t frames = 0;
  int bits = 16;
  std::vector<int32_t> samples;
  int32_t at(int c, size_t i) const { return samples[static_cast<size_t>(c) * frames + i]; }
};

// Channel c is a tone of 220 * (c + 1) Hz under a slow envelope, so a shift,
// a swap or a lost channel shows; full scale is `amplitude`.
Pcm tones(int channels, size_t frames, int bits, double amplitude = 0.25, uint32_t rate = 48000);

// Channel j is silent except for a single value at sample `spacing` * (j + 1),
// so the output at that sample shows where channel j went.
Pcm impulses(int channels, size_t frames, int bits, size_t spacing, double value = 0.5);

struct ElementRecipe {
  Codec codec = Codec::kLpcm;
  std::vector<int> layer_layouts = {1};  // one or more LoudspeakerLayout values, lowest first
  bool foa = false;                      // a first-order ambisonics element instead
  // A channel-based element in this expanded layout (0-12) instead; the
  // source then holds its channels in coded order.
  std::optional<uint8_t> expanded_layout;
  int ambisonic_channels = 0;            // a scene-based element of 1, 4, 9 or 16 channels instead
  uint32_t samples_per_frame = 960;
  uint32_t sample_rate = 48000;
  int bits = 16;  // LPCM and FLAC sample width
  // Scalable elements: the demixing definition's mode, and the mode of the
  // demixing block of each frame (the last entry repeats; none: no blocks).
  int dmixp_mode = 0;
  std::vector<int> frame_modes;
  // Pad the input to whole frames and signal the padding as an end trim;
  // otherwise a lossless codec ends with a shorter last frame.
  bool pad_last_frame = false;
};

// One element's OBU values and coded frames, for streams assembled by hand.
struct EncodedElement {
  writer::ElementSetup setup;
  writer::CodecConfigObu codec_config;
  uint32_t delay = 0;         // encoder delay (Opus pre-skip, AAC delay)
  size_t coded_samples = 0;   // input samples per channel, padding included
};
EncodedElement encode_element(const ElementRecipe& recipe, const Pcm& source);

struct BuiltStream {
  Bytes bytes;
  writer::StreamObus obus;
  uint64_t trim_at_start = 0;
  uint64_t trim_at_end = 0;
  size_t frame_count = 0;
  uint32_t samples_per_frame = 0;
  // The samples a decoder must deliver: frames x frame length - trims (or,
  // with a shorter last frame, the input length).
  size_t expected_frames = 0;
};

// A stream of one element carrying `source` (planar, in the render order of
// the last layer's layout, or ACN order for FOA). `edit` may change the OBU
// values before they are written.
BuiltStream build_element_stream(const ElementRecipe& recipe, const Pcm& source,
                                 void (*edit)(writer::StreamObus&) = nullptr);

struct PlayOptions {
  int sound_system = 0;  // -1: binaural
  int bit_depth = 24;
  bool limiter = false;
  uint32_t sample_rate = 0;  // 0: the default
  float loudness_target = 0.0f;
  std::optional<uint64_t> mix_presentation_id;
  size_t chunk = 0;  // bytes handed over per call; 0: everything at once
  int binaural_renderer = IA_BINAURAL_HRTF;  // binaural output only
  std::string hrtf_file;                     // binaural output only; empty: the default set
  uint32_t threads = 1;  // ia_decoder_set_threads
};

// What the host learns about one delivered frame.
struct FrameInfo {
  int64_t pts = 0;
  uint32_t frame_samples = 0;
  int32_t content_kind = -2;
  int32_t sound_system = -1;
  std::vector<uint8_t> loudness_layouts;
  std::vector<IaMetadataExtension> extensions;
};

struct Played {
  int channels = 0;
  int bit_depth = 0;
  std::vector<int32_t> samples;  // interleaved
  size_t frames = 0;             // samples per channel
  int configure_status = 0;
  std::string error_message;  // ia_decoder_error_message() after the last configure
  int reconfigurations = 0;
  std::vector<int> decode_results;  // every decode call, the flush last
  std::vector<FrameInfo> delivered;  // per delivered frame
  uint32_t max_frame_samples = 0;

  int32_t at(size_t frame, int c) const { return samples[frame * static_cast<size_t>(channels) + c]; }
  // A sample as a fraction of full scale.
  double value(size_t frame, int c) const;
};

// Plays a stream through the public API as the player's bitstream loop does:
// configure until ready, decode unit by unit, configure again after a new
// sequence header, flush at the end. Every delivered frame's PCM is checked
// against ia_decoder_max_frame_samples(). A one-thread play is repeated on 4
// threads, which must give the same results call for call and byte for
// byte (a test failure otherwise).
Played play(const Bytes& stream, const PlayOptions& options);

// The player binary, run in `dir` with `args` then the input path; returns
// its exit status (-1 when it could not be run or was killed). With `err`,
// what it wrote to standard error goes there.
int run_player(const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::filesystem::path& input, std::string* err = nullptr);

struct WavFile {
  bool ok = false;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<int32_t> samples;  // interleaved
  size_t frames = 0;
};
WavFile read_wav(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const Bytes& bytes);

// A fresh temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace iamf::e2e
