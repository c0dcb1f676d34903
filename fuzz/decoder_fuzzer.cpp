// Arbitrary bytes through the public decoder API, driven as a player drives
// it: settings first, then configure until ready (keeping the untaken bytes
// and appending more input), decode one temporal unit per call, configure
// again after IA_ERR_INVALID_STATE, output info after every delivered frame,
// one flush at the end of input, close.
//
// The first four input bytes are the settings:
//   0  output layout: bits 0-6 % 15, 0-13 a sound system, 14 binaural;
//      bit 7 binaural through the HRTF set (else the stereo render)
//   1  bits 0-1 bit depth (16, 24, 32, 16), bit 2 limiter off,
//      bits 3-5 output rate (8000 ... 48000 by index 0-6, 7: not set),
//      bits 6-7 loudness target (off, -24, -16, -31 LKFS)
//   2  size of the pieces the host appends (1-255 bytes, 0: all at once)
//   3  mix presentation id to request, minus one (0: none requested)
// The PCM buffer is exactly as large as the handle asks for, so that the
// sanitizers see any write past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace {

constexpr size_t kSettingsBytes = 4;
constexpr uint32_t kBitDepths[4] = {16, 24, 32, 16};
constexpr uint32_t kRates[7] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
constexpr float kLoudnessTargets[4] = {0.0f, -24.0f, -16.0f, -31.0f};
// Calls in a row that neither take bytes nor let the host append input. A
// correct decoder needs at most a few (decode -5, configure, decode); more
// means the host could loop for ever.
constexpr int kMaxCallsWithoutProgress = 16;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decoder_fuzzer: %s\n", what);
  std::abort();
}

// Kept out of the coverage instrumentation (fuzz/coverage_ignore.txt): it
// only reads what was delivered, so that the sanitizers see every byte.
// Not inlined, or its loop would be instrumented as part of its caller.
__attribute__((noinline)) uint8_t sum_of_bytes(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

struct DecoderCloser {
  void operator()(IaDecoder* dec) const { ia_decoder_close(dec); }
};

class Host {
 public:
  Host(IaDecoder* dec, uint32_t bit_depth) : dec_(dec), bit_depth_(bit_depth) {}

  void run(const uint8_t* input, size_t size, size_t piece) {
    size_t offset = 0;
    int idle_calls = 0;
    for (;;) {
      bool progressed = false;
      if (!held_.empty()) {
        const size_t before = held_.size();
        const Step step = configured_ ? decode_step() : configure_step();
        if (step == Step::kStop) return;
        progressed = held_.size() != before;
        if (step == Step::kAgain) {
          if (!progressed && ++idle_calls > kMaxCallsWithoutProgress) fail("no progress: the host would loop for ever");
          if (progressed) idle_calls = 0;
          continue;
        }
      }
      // Step::kMore, or nothing held: append the next piece of input.
      if (offset >= size) break;
      const size_t n = std::min(piece, size - offset);
      held_.insert(held_.end(), input + offset, input + offset + n);
      offset += n;
      idle_calls = 0;
    }
    // End of input: one flush when the handle is ready to decode.
    if (configured_ && ia_decoder_get_state(dec_) == IA_STATE_CONFIGURED) {
      uint32_t consumed = 0;
      const int r = ia_decoder_decode(dec_, nullptr, 0, &consumed, pcm_.data());
      delivered(r);
    }
  }

 private:
  enum class Step { kAgain, kMore, kStop };

  void take(uint32_t consumed, size_t offered) {
    if (consumed > offered) fail("consumed more bytes than offered");
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(consumed));
  }

  Step configure_step() {
    uint32_t consumed = 0;
    const int r = ia_decoder_configure(dec_, held_.data(), static_cast<uint32_t>(held_.size()), &consumed);
    take(consumed, held_.size());
    if (r == IA_OK) {
      const int channels = ia_decoder_output_channel_count(dec_);
      const uint32_t max_samples = ia_decoder_max_frame_samples(dec_);
      if (channels <= 0 || channels > 24) fail("configured with an impossible channel count");
      max_samples_ = max_samples;
      channels_ = channels;
      // A fresh, exactly sized buffer, also after a reconfiguration.
      pcm_ = std::vector<uint8_t>(size_t{max_samples} * static_cast<size_t>(channels) * (bit_depth_ / 8));
      configured_ = true;
      return Step::kAgain;
    }
    if (r == IA_ERR_BUFFER_TOO_SMALL) return Step::kMore;
    return Step::kStop;  // the player gives up on any other result
  }

  Step decode_step() {
    if (ia_decoder_get_state(dec_) != IA_STATE_CONFIGURED) {
      configured_ = false;
      return Step::kAgain;
    }
    uint32_t consumed = 0;
    const size_t offered = held_.size();
    const int r = ia_decoder_decode(dec_, held_.data(), static_cast<uint32_t>(offered), &consumed, pcm_.data());
    take(consumed, offered);
    delivered(r);
    if (r == IA_ERR_INVALID_STATE) {
      configured_ = false;
      return Step::kAgain;
    }
    if (r < 0 || consumed == 0 || held_.empty()) return Step::kMore;
    return Step::kAgain;
  }

  void delivered(int r) {
    if (r <= 0) return;
    if (static_cast<uint32_t>(r) > max_samples_) fail("delivered more samples than ia_decoder_max_frame_samples");
    // What a host writes out: read every byte delivered.
    const size_t bytes = static_cast<size_t>(r) * static_cast<size_t>(channels_) * (bit_depth_ / 8);
    checksum_ = static_cast<uint8_t>(checksum_ ^ sum_of_bytes(pcm_.data(), bytes));
    int64_t pts = 0;
    IaOutputMetadata metadata = {};
    if (ia_decoder_get_output_info(dec_, &pts, &metadata) == IA_OK) {
      if (metadata.frame_samples != static_cast<uint32_t>(r)) fail("metadata frame_samples differs from the delivery");
      for (int32_t i = 0; i < metadata.loudness_layout_count; ++i) {
        const IaLoudnessInfo& info = metadata.loudness_info[i];
        for (uint8_t a = 0; a < info.num_anchored_loudness; ++a) checksum_ ^= info.anchors[a].anchor_element;
        checksum_ ^= metadata.loudness_layouts[i];
      }
      for (uint32_t i = 0; i < metadata.extension_count; ++i) checksum_ ^= static_cast<uint8_t>(metadata.extensions[i].value);
    }
    ia_metadata_clear(&metadata);
  }

  IaDecoder* dec_;
  uint32_t bit_depth_;
  std::vector<uint8_t> held_;  // untaken bytes, then appended input
  std::vector<uint8_t> pcm_;
  bool configured_ = false;
  uint32_t max_samples_ = 0;
  int channels_ = 0;
  uint8_t checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettingsBytes) return 0;
  const uint8_t layout = (data[0] & 0x7F) % 15;
  const bool hrtf = (data[0] & 0x80) != 0;
  const uint32_t bit_depth = kBitDepths[data[1] & 3];
  const bool no_limiter = (data[1] & 4) != 0;
  const uint32_t rate_index = (data[1] >> 3) & 7;
  const float loudness = kLoudnessTargets[data[1] >> 6];
  const size_t piece = data[2] == 0 ? SIZE_MAX : data[2];
  const uint8_t mix_id = data[3];

  std::unique_ptr<IaDecoder, DecoderCloser> dec(ia_decoder_open());
  if (!dec) return 0;
  // The player's order of settings.
  if (no_limiter) {
    if (ia_decoder_disable_limiter(dec.get()) != IA_OK) fail("disable_limiter refused a handle");
  } else {
    ia_decoder_set_peak_threshold(dec.get(), -1.0f);
  }
  ia_decoder_set_bit_depth(dec.get(), bit_depth);
  ia_decoder_set_normalization_loudness(dec.get(), loudness);
  if (rate_index < 7 && ia_decoder_set_sample_rate(dec.get(), kRates[rate_index]) != IA_OK) {
    fail("a supported output rate was refused");
  }
  if (layout == 14) {
    ia_decoder_set_output_binaural(dec.get());
    // Reading the HRTF set dominates a run; most inputs take the stereo
    // render, which exercises the same stream handling.
    if (!hrtf) ia_decoder_set_binaural_renderer(dec.get(), IA_BINAURAL_STEREO);
  } else if (ia_decoder_set_output_sound_system(dec.get(), layout) != IA_OK) {
    fail("a sound system 0-13 was refused");
  }
  ia_decoder_set_pts(dec.get(), 0, 90000);
  if (mix_id != 0) ia_decoder_set_mix_presentation_id(dec.get(), mix_id - 1u);

  Host host(dec.get(), bit_depth);
  host.run(data + kSettingsBytes, size - kSettingsBytes, piece);
  return 0;
}
