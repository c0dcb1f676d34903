// Last steps of the output chain: the look-ahead peak limiter, the constant
// loudness gain and the conversion of planar float to interleaved integer PCM.
#pragma once

#include <cstdint>

namespace iamf {

inline constexpr int kLimiterMaxChannels = 24;
inline constexpr int kLimiterLookahead = 240;  // 5 ms at 48000 Hz
inline constexpr int kLimiterBlock = 512;      // samples per channel handled per pass
inline constexpr float kLimiterAttackTime = 0.001f;
inline constexpr float kLimiterReleaseTime = 0.2f;

// All storage lives in the record, so processing never allocates. Each
// delay line is linear: the last `lookahead` inputs of its channel, then
// room for one block; `peaks` holds the channels' maximum magnitude of the
// same samples. A pass appends a block, works on it contiguously and moves
// the newest `lookahead` samples to the front. Only the history part is
// ever read before a pass writes it, so only that part is cleared; the
// arrays are left uninitialised at construction. The block keeps the record
// near 80 KB: hosts that open a handle per stream pay for every fresh page
// of it, and allocators map larger blocks afresh each time.
struct PeakLimiter {
  int32_t started = 0;
  int32_t skip_remaining = 0;
  float gain = 1.0f;
  float phase_start_gain = -1.0f;
  float target_gain = -1.0f;
  float attack_time = -1.0f;
  float release_time = -1.0f;
  float threshold = 0.0f;
  float phase_time = -1.0f;  // -1: idle
  float time_step = 0.0f;
  int32_t channel_count = 0;
  int32_t lookahead = 0;    // 0 until initialised: no delay
  int32_t ring_length = 0;  // samples of history kept, the look-ahead
  float delay_lines[kLimiterMaxChannels][kLimiterLookahead + kLimiterBlock];
  float peaks[kLimiterLookahead + kLimiterBlock];
  // Scratch of a pass: running maxima of `peaks` from the start and from
  // the end of each look-ahead-long stretch, and the gain of each sample.
  float peak_prefix[kLimiterLookahead + kLimiterBlock];
  float peak_suffix[kLimiterLookahead + kLimiterBlock];
  float gains[kLimiterBlock];
};

// Reset values (with a silent history in every delay line); 0, or
// IA_ERR_BAD_ARG for a null limiter.
int peak_limiter_reset(PeakLimiter* limiter);

// Reset, then ready for `channel_count` channels (clamped to 24) with the
// threshold in dBFS and the attack/release times in seconds.
void peak_limiter_init(PeakLimiter* limiter, float threshold_db, int channel_count,
                       float attack_time, float release_time);

// Planar in and out, n samples per channel (in and out may be the same
// buffer). Returns the samples per channel delivered: 0 while the start-up
// skip swallows the delay lines' initial silence, n once started.
int peak_limiter_process(PeakLimiter* limiter, const float* input, float* output, int n);

// peak_limiter_process() followed by ia_pcm_from_float() of what it
// delivers, in one pass over the output: the same bytes, written to
// `output` as channel_count-channel frames. Returns the samples per channel
// delivered (any other bit depth writes nothing).
int peak_limiter_process_to_pcm(PeakLimiter* limiter, const float* input, void* output, int n, int bit_depth);

// Loudness-normalisation gain 10^((target - measured) / 20) in single
// precision; 1.0 when the target is 0 (normalisation off) or when the result
// is not a finite number, so a bad target cannot wipe out the output.
float ia_loudness_normalization_gain(float target_lkfs, float measured_lkfs);

// Multiplies n * channels planar samples by gain; a gain of exactly 1.0 or
// n == 0 touches nothing. IA_ERR_BAD_ARG for a null buffer or negative counts.
int ia_pcm_scale(float* buffer, int n, int channels, float gain);

// Planar float to interleaved little-endian integer PCM of 16, 24 or 32 bits,
// clamped and rounded to nearest, ties to even. A null input writes zeros;
// any other bit depth writes nothing.
void ia_pcm_from_float(void* output, const float* input, int n, int channels, int bit_depth);

// Planar float to interleaved little-endian 32-bit IEEE float, unchanged
// (no clamping). A null input writes zeros.
void ia_pcm_from_float_to_float(void* output, const float* input, int n, int channels);

}  // namespace iamf
