#include "core/output_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iamf {
namespace {

// The attack and release curves: steep at the start, flat at the end.
float curve(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < 0.0f) return 0.0f;
  return 1.0f - (x - 1.0f) * (x - 1.0f);
}

float gain_step(PeakLimiter& lim, float peak) {
  if (lim.phase_time == -1.0f) {
    lim.gain = 1.0f;
  } else if (lim.phase_time < lim.attack_time) {
    lim.phase_time += lim.time_step;
    const float c = curve(lim.phase_time / lim.attack_time);
    lim.gain = lim.phase_start_gain - (lim.phase_start_gain - lim.target_gain) * c;
  } else if (lim.phase_time < lim.attack_time + lim.release_time) {
    lim.phase_time += lim.time_step;
    const float c = curve((lim.phase_time - lim.attack_time) / lim.release_time);
    lim.gain = lim.target_gain + (1.0f - lim.target_gain) * c;
  } else {
    lim.gain = 1.0f;
  }
  const float g = lim.gain;
  if (g * peak > lim.threshold) {
    lim.phase_time = 0.0f;
    lim.phase_start_gain = g;
    lim.target_gain = lim.threshold / peak;
  }
  return g;
}

// Larger of two magnitudes (never NaN: NaN inputs are skipped before).
inline float max_of(float a, float b) { return a > b ? a : b; }

// One pass over k <= kLimiterBlock samples per channel starting at `offset`
// of planar buffers of `stride` samples per channel.
void limit_block(PeakLimiter& lim, const float* input, float* output, size_t stride, size_t offset, int k) {
  const int channels = lim.channel_count;
  const int look = lim.ring_length;
  const size_t kk = static_cast<size_t>(k);
  const size_t span = static_cast<size_t>(look) + kk;
  float* peaks = lim.peaks;
  float* newest = peaks + look;
  for (size_t s = 0; s < kk; ++s) newest[s] = 0.0f;
  for (int c = 0; c < channels; ++c) {
    // Read the whole block first: input and output may alias.
    const float* in = input + static_cast<size_t>(c) * stride + offset;
    float* line = lim.delay_lines[c] + look;
    for (size_t s = 0; s < kk; ++s) {
      const float x = in[s];
      line[s] = x;
      const float a = std::fabs(x);
      newest[s] = a > newest[s] ? a : newest[s];
    }
  }

  // The peak seen by sample s is the maximum of peaks[s, s + look): the
  // suffix maximum of its stretch and the prefix maximum of the next one
  // (van Herk / Gil-Werman), O(1) per sample.
  float* prefix = lim.peak_prefix;
  float* suffix = lim.peak_suffix;
  for (size_t start = 0; start < span; start += static_cast<size_t>(look)) {
    const size_t end = std::min(span, start + static_cast<size_t>(look));
    prefix[start] = peaks[start];
    for (size_t j = start + 1; j < end; ++j) prefix[j] = max_of(prefix[j - 1], peaks[j]);
    suffix[end - 1] = peaks[end - 1];
    for (size_t j = end - 1; j > start; --j) suffix[j - 1] = max_of(suffix[j], peaks[j - 1]);
  }
  float* gains = lim.gains;
  for (size_t s = 0; s < kk; ++s) {
    const float peak = max_of(suffix[s], prefix[s + static_cast<size_t>(look) - 1]);
    gains[s] = gain_step(lim, peak);
  }

  for (int c = 0; c < channels; ++c) {
    float* line = lim.delay_lines[c];
    float* out = output + static_cast<size_t>(c) * stride + offset;
    for (size_t s = 0; s < kk; ++s) out[s] = gains[s] * line[s];
    std::memmove(line, line + kk, sizeof(float) * static_cast<size_t>(look));
  }
  std::memmove(peaks, peaks + kk, sizeof(float) * static_cast<size_t>(look));
}

template <int Bytes>
void store_le(uint8_t* out, int64_t value) {
  for (int b = 0; b < Bytes; ++b) out[b] = static_cast<uint8_t>((static_cast<uint64_t>(value) >> (8 * b)) & 0xFF);
}

// Clamps as the integer range asks ("not above the minimum", so NaN goes low)
// and rounds to nearest, ties to even.
int64_t quantize(float x, double scale, double lo, double hi_clamp, int64_t hi) {
  const double v = static_cast<double>(x) * scale;
  if (!(v > lo)) return static_cast<int64_t>(lo);
  if (!(v < hi_clamp)) return hi;
  return static_cast<int64_t>(std::nearbyint(v));
}

}  // namespace

int peak_limiter_reset(PeakLimiter* limiter) {
  if (!limiter) return -1;
  limiter->started = 0;
  limiter->skip_remaining = 0;
  limiter->gain = 1.0f;
  limiter->phase_start_gain = -1.0f;
  limiter->target_gain = -1.0f;
  limiter->attack_time = -1.0f;
  limiter->release_time = -1.0f;
  limiter->threshold = 0.0f;
  limiter->phase_time = -1.0f;
  limiter->time_step = 0.0f;
  limiter->channel_count = 0;
  std::memset(limiter->delay_lines, 0, sizeof(limiter->delay_lines));
  std::memset(limiter->peaks, 0, sizeof(limiter->peaks));
  limiter->lookahead = 0;
  limiter->ring_length = 0;
  return 0;
}

void peak_limiter_init(PeakLimiter* limiter, float threshold_db, int channel_count,
                       float attack_time, float release_time) {
  if (peak_limiter_reset(limiter) != 0) return;
  if (channel_count > kLimiterMaxChannels) channel_count = kLimiterMaxChannels;
  limiter->skip_remaining = kLimiterLookahead;
  limiter->attack_time = attack_time;
  limiter->release_time = release_time;
  const float exponent = threshold_db / 20.0f;
  limiter->threshold = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  limiter->time_step = 1.0f / 48000.0f;
  limiter->channel_count = channel_count < 0 ? 0 : channel_count;
  limiter->lookahead = kLimiterLookahead;
  limiter->ring_length = kLimiterLookahead;
}

int peak_limiter_process(PeakLimiter* limiter, const float* input, float* output, int n) {
  if (!limiter || !input || !output || n < 0) return 0;
  PeakLimiter& lim = *limiter;
  const int channels = lim.channel_count;
  const size_t stride = static_cast<size_t>(n);

  if (lim.ring_length > 0) {
    for (int done = 0; done < n; done += kLimiterBlock)
      limit_block(lim, input, output, stride, static_cast<size_t>(done), std::min(kLimiterBlock, n - done));
  } else {
    // Not initialised: no look-ahead, nothing seen.
    for (int s = 0; s < n; ++s) {
      const float g = gain_step(lim, 0.0f);
      for (int c = 0; c < channels; ++c) {
        const size_t at = static_cast<size_t>(c) * stride + static_cast<size_t>(s);
        output[at] = g * input[at];
      }
    }
  }

  if (lim.started) return n;
  if (lim.skip_remaining >= n) {
    lim.skip_remaining -= n;
    return 0;
  }
  const int skip = lim.skip_remaining;
  const int kept = n - skip;
  if (skip > 0) {
    for (int c = 0; c < channels; ++c) {
      std::memmove(output + static_cast<size_t>(c) * kept,
                   output + static_cast<size_t>(c) * n + skip, sizeof(float) * static_cast<size_t>(kept));
    }
  }
  lim.skip_remaining = 0;
  lim.started = 1;
  return kept;
}

float ia_loudness_normalization_gain(float target_lkfs, float measured_lkfs) {
  if (target_lkfs == 0.0f) return 1.0f;
  const float gain = std::pow(10.0f, (target_lkfs - measured_lkfs) * 0.05f);
  return std::isfinite(gain) ? gain : 1.0f;
}

int ia_pcm_scale(float* buffer, int n, int channels, float gain) {
  if (!buffer || n < 0 || channels < 0) return -1;
  if (n == 0 || gain == 1.0f) return 0;
  const size_t total = static_cast<size_t>(n) * static_cast<size_t>(channels);
  for (size_t i = 0; i < total; ++i) buffer[i] *= gain;
  return 0;
}

void ia_pcm_from_float(void* output, const float* input, int n, int channels, int bit_depth) {
  if (!output || n <= 0 || channels <= 0) return;
  int bytes = 0;
  switch (bit_depth) {
    case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: return;
  }
  auto* out = static_cast<uint8_t*>(output);
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(channels);
  if (!input) {
    std::memset(out, 0, count * static_cast<size_t>(bytes));
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const float* src = input + static_cast<size_t>(c) * static_cast<size_t>(n);
    for (int s = 0; s < n; ++s) {
      uint8_t* dst = out + (static_cast<size_t>(s) * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                               static_cast<size_t>(bytes);
      switch (bytes) {
        case 2: store_le<2>(dst, quantize(src[s], 32768.0, -32768.0, 32767.0, 32767)); break;
        case 3: store_le<3>(dst, quantize(src[s], 8388608.0, -8388608.0, 8388607.0, 8388607)); break;
        default:
          store_le<4>(dst, quantize(src[s], 2147483648.0, -2147483648.0, 2147483648.0, 2147483647));
          break;
      }
    }
  }
}

}  // namespace iamf
