#include "core/output_stage.h"

#include "iamf_dec/iamf_dec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// gain_step() for k samples in a row, the peak of sample s being the larger
// of a[s] and b[s]: the same arithmetic, with the state kept in locals so
// the sequential loop does not go through memory at every sample.
void gain_curve(PeakLimiter& lim, const float* a, const float* b, float* gains, size_t k) {
  const float attack = lim.attack_time;
  const float release = lim.release_time;
  const float attack_release = attack + release;
  const float threshold = lim.threshold;
  const float step = lim.time_step;
  float phase = lim.phase_time;
  float start = lim.phase_start_gain;
  float target = lim.target_gain;
  float g = lim.gain;
  for (size_t s = 0; s < k; ++s) {
    if (phase == -1.0f) {
      g = 1.0f;
    } else if (phase < attack) {
      phase += step;
      g = start - (start - target) * curve(phase / attack);
    } else if (phase < attack_release) {
      phase += step;
      g = target + (1.0f - target) * curve((phase - attack) / release);
    } else {
      g = 1.0f;
    }
    const float peak = max_of(a[s], b[s]);
    if (g * peak > threshold) {
      phase = 0.0f;
      start = g;
      target = threshold / peak;
    }
    gains[s] = g;
  }
  lim.phase_time = phase;
  lim.phase_start_gain = start;
  lim.target_gain = target;
  lim.gain = g;
}

// The first half of a pass over k <= kLimiterBlock samples per channel
// starting at `offset` of planar input of `stride` samples per channel:
// appends them to the delay lines and computes the gain of each delayed
// sample. The samples to deliver are then delay_lines[c][0, k), each
// times gains[s].
void block_gains(PeakLimiter& lim, const float* input, size_t stride, size_t offset, size_t k) {
  const int channels = lim.channel_count;
  const int look = lim.ring_length;
  const size_t span = static_cast<size_t>(look) + k;
  float* peaks = lim.peaks;
  float* newest = peaks + look;
  for (size_t s = 0; s < k; ++s) newest[s] = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const float* in = input + static_cast<size_t>(c) * stride + offset;
    float* line = lim.delay_lines[c] + look;
    for (size_t s = 0; s < k; ++s) {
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
  gain_curve(lim, suffix, prefix + look - 1, lim.gains, k);
}

// The second half: the newest `look` samples move to the front.
void block_shift(PeakLimiter& lim, size_t k) {
  const auto look = static_cast<size_t>(lim.ring_length);
  for (int c = 0; c < lim.channel_count; ++c) std::memmove(lim.delay_lines[c], lim.delay_lines[c] + k, sizeof(float) * look);
  std::memmove(lim.peaks, lim.peaks + k, sizeof(float) * look);
}

// A whole pass with float output (which may be the input).
void limit_block(PeakLimiter& lim, const float* input, float* output, size_t stride, size_t offset, size_t k) {
  // block_gains reads the whole block before anything is written.
  block_gains(lim, input, stride, offset, k);
  for (int c = 0; c < lim.channel_count; ++c) {
    const float* line = lim.delay_lines[c];
    float* out = output + static_cast<size_t>(c) * stride + offset;
    for (size_t s = 0; s < k; ++s) out[s] = lim.gains[s] * line[s];
  }
  block_shift(lim, k);
}

// Not initialised: no look-ahead, nothing seen; the gains of k samples.
void idle_gains(PeakLimiter& lim, size_t k) {
  for (size_t s = 0; s < k; ++s) lim.gains[s] = gain_step(lim, 0.0f);
}

// What a call delivers once the start-up skip has taken its share, and the
// skip's bookkeeping.
int limiter_delivered(PeakLimiter& lim, int n) {
  if (lim.started) return n;
  if (lim.skip_remaining >= n) {
    lim.skip_remaining -= n;
    return 0;
  }
  const int kept = n - lim.skip_remaining;
  lim.skip_remaining = 0;
  lim.started = 1;
  return kept;
}

// One bit depth's conversion: scale (a power of two, exact in float), the
// clamp "not above the minimum goes to the minimum" (so NaN goes low), the
// top clamp, then rounding to nearest, ties to even.
struct Depth {
  float scale;
  float lo;        // lowest value
  float hi_clamp;  // values at or above it give `hi`
  int32_t hi;
  bool top_wraps;  // hi_clamp converts to the lowest integer (2^31)
};
constexpr Depth kDepth16 = {32768.0f, -32768.0f, 32767.0f, 32767, false};
constexpr Depth kDepth24 = {8388608.0f, -8388608.0f, 8388607.0f, 8388607, false};
constexpr Depth kDepth32 = {2147483648.0f, -2147483648.0f, 2147483648.0f, 2147483647, true};

inline int32_t quantize(float x, const Depth& d) {
  const float v = x * d.scale;
  if (!(v > d.lo)) return static_cast<int32_t>(d.lo);
  if (!(v < d.hi_clamp)) return d.hi;
  return static_cast<int32_t>(std::nearbyint(v));
}

// Converts n samples of one channel to integers; with `gains`, each sample
// is first multiplied by its gain (rounded to float, as a separate multiply
// would).
template <bool WithGains>
void quantize_row(const float* in, const float* gains, int32_t* out, size_t n, const Depth& d) {
  size_t s = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(d.scale);
  const __m128 lo = _mm_set1_ps(d.lo);
  const __m128 hi_clamp = _mm_set1_ps(d.hi_clamp);
  for (; s + 4 <= n; s += 4) {
    __m128 x = _mm_loadu_ps(in + s);
    if constexpr (WithGains) x = _mm_mul_ps(_mm_loadu_ps(gains + s), x);
    // max(v, lo) gives lo when v is NaN; values at hi_clamp (2^31 at 32
    // bits) convert to 0x80000000, which the mask turns into 0x7FFFFFFF.
    const __m128 v = _mm_max_ps(_mm_mul_ps(x, scale), lo);
    const __m128 top = _mm_cmpge_ps(v, hi_clamp);
    __m128i q = _mm_cvtps_epi32(_mm_min_ps(v, hi_clamp));
    // At 16 and 24 bits hi_clamp is the top value itself.
    if (d.top_wraps) q = _mm_xor_si128(q, _mm_castps_si128(top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), q);
  }
#endif
  for (; s < n; ++s) {
    if constexpr (WithGains) {
      out[s] = quantize(gains[s] * in[s], d);
    } else {
      out[s] = quantize(in[s], d);
    }
  }
}

// Samples per channel converted per pass, through a row of integers each.
constexpr size_t kPcmBlock = 256;

// One sample's low `Bytes` bytes, little-endian.
template <int Bytes>
inline void store_le(uint8_t* dst, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, &v, Bytes);
  } else {
    for (int b = 0; b < Bytes; ++b) dst[b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

#if defined(__SSE2__)
inline __m128i load_row(const int32_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }
inline void store_bytes(uint8_t* dst, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v); }
inline void store_low8(uint8_t* dst, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v); }
// (_mm_storeh_pd would store through a double*, which must be aligned.)
inline void store_high8(uint8_t* dst, __m128i v) { store_low8(dst, _mm_unpackhi_epi64(v, v)); }
inline void store_low4(uint8_t* dst, __m128i v) {
  const int32_t low = _mm_cvtsi128_si32(v);
  std::memcpy(dst, &low, 4);
}

// Four 24-bit values (in 32-bit lanes) as 12 bytes in a row, little-endian,
// at the bottom of the result: the pairs of each 64-bit half first joined
// into 6 bytes, then the upper half moved down beside the lower one.
inline __m128i pack24(__m128i v) {
  const __m128i low24 = _mm_set1_epi64x(0xFFFFFF);
  const __m128i next24 = _mm_set1_epi64x(0xFFFFFF000000);
  const __m128i joined = _mm_or_si128(_mm_and_si128(v, low24), _mm_and_si128(_mm_srli_epi64(v, 8), next24));
  const __m128i lower = _mm_move_epi64(joined);
  return _mm_or_si128(lower, _mm_srli_si128(_mm_xor_si128(joined, lower), 2));
}

inline void store12(uint8_t* dst, __m128i packed) {
  store_low8(dst, packed);
  store_low4(dst + 8, _mm_srli_si128(packed, 8));
}

// Samples [0, n4) (a multiple of 4) of four rows, into channels
// c0..c0+3 of frames of `channels` samples: a 4 x 4 transpose per four
// samples, packed to 16 or 24 bits (the values are in range: packing only
// narrows) or stored as they are.
template <int Bytes>
void interleave_four(uint8_t* out, const int32_t* rows, size_t n4, size_t channels) {
  const size_t frame = channels * Bytes;
  for (size_t s = 0; s < n4; s += 4) {
    const __m128i r0 = load_row(rows + s), r1 = load_row(rows + kPcmBlock + s);
    const __m128i r2 = load_row(rows + 2 * kPcmBlock + s), r3 = load_row(rows + 3 * kPcmBlock + s);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i f0 = _mm_unpacklo_epi64(t0, t1), f1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i f2 = _mm_unpacklo_epi64(t2, t3), f3 = _mm_unpackhi_epi64(t2, t3);
    uint8_t* dst = out + s * frame;
    if constexpr (Bytes == 2) {
      const __m128i p01 = _mm_packs_epi32(f0, f1), p23 = _mm_packs_epi32(f2, f3);
      store_low8(dst, p01);
      store_high8(dst + frame, p01);
      store_low8(dst + 2 * frame, p23);
      store_high8(dst + 3 * frame, p23);
    } else if constexpr (Bytes == 3) {
      store12(dst, pack24(f0));
      store12(dst + frame, pack24(f1));
      store12(dst + 2 * frame, pack24(f2));
      store12(dst + 3 * frame, pack24(f3));
    } else {
      store_bytes(dst, f0);
      store_bytes(dst + frame, f1);
      store_bytes(dst + 2 * frame, f2);
      store_bytes(dst + 3 * frame, f3);
    }
  }
}

// The same for two rows.
template <int Bytes>
void interleave_two(uint8_t* out, const int32_t* rows, size_t n4, size_t channels) {
  const size_t frame = channels * Bytes;
  for (size_t s = 0; s < n4; s += 4) {
    const __m128i r0 = load_row(rows + s), r1 = load_row(rows + kPcmBlock + s);
    const __m128i lo = _mm_unpacklo_epi32(r0, r1), hi = _mm_unpackhi_epi32(r0, r1);
    uint8_t* dst = out + s * frame;
    if constexpr (Bytes == 3) {
      // Only called for frames of exactly two channels.
      store12(dst, pack24(lo));
      store12(dst + 12, pack24(hi));
    } else if constexpr (Bytes == 2) {
      __m128i p = _mm_packs_epi32(lo, hi);
      if (channels == 2) {
        store_bytes(dst, p);
      } else {
        for (int j = 0; j < 4; ++j, p = _mm_srli_si128(p, 4)) store_low4(dst + j * frame, p);
      }
    } else if (channels == 2) {
      store_bytes(dst, lo);
      store_bytes(dst + 16, hi);
    } else {
      store_low8(dst, lo);
      store_high8(dst + frame, lo);
      store_low8(dst + 2 * frame, hi);
      store_high8(dst + 3 * frame, hi);
    }
  }
}
#endif

// Channels first..first+group-1 of n frames of `channels` samples from
// rows of kPcmBlock integers each.
template <int Bytes>
void interleave(uint8_t* out, const int32_t* rows, size_t n, size_t first, size_t group, size_t channels) {
  out += first * Bytes;
  size_t c = 0;
#if defined(__SSE2__)
  {
    const size_t n4 = n & ~size_t{3};
    for (; c + 4 <= group; c += 4) interleave_four<Bytes>(out + c * Bytes, rows + c * kPcmBlock, n4, channels);
    // Pairs at 24 bits only as whole two-channel frames.
    if (c + 2 <= group && (Bytes != 3 || channels == 2)) {
      interleave_two<Bytes>(out + c * Bytes, rows + c * kPcmBlock, n4, channels);
      c += 2;
    }
    // The frames after the last multiple of four, every channel.
    for (size_t s = n4; s < n; ++s) {
      uint8_t* dst = out + s * channels * Bytes;
      for (size_t j = 0; j < c; ++j) store_le<Bytes>(dst + j * Bytes, rows[j * kPcmBlock + s]);
    }
  }
#endif
  if (c == group) return;
  for (size_t s = 0; s < n; ++s) {
    uint8_t* dst = out + (s * channels + c) * Bytes;
    for (size_t j = c; j < group; ++j, dst += Bytes) store_le<Bytes>(dst, rows[j * kPcmBlock + s]);
  }
}

// n frames into channels first..first+group-1 (group <= 24) of frames of
// `channels` samples, channel first+c's samples from rows[c] + offset, each
// times gains[offset + s] when gains are given.
template <int Bytes, bool WithGains>
void pcm_from_rows(uint8_t* out, const float* const* rows, const float* gains, size_t offset, size_t n, size_t first,
                   size_t group, size_t channels, const Depth& d) {
  int32_t q[kLimiterMaxChannels * kPcmBlock];
  for (size_t at = 0; at < n; at += kPcmBlock) {
    const size_t k = std::min(kPcmBlock, n - at);
    for (size_t c = 0; c < group; ++c)
      quantize_row<WithGains>(rows[c] + offset + at, WithGains ? gains + offset + at : nullptr, q + c * kPcmBlock, k, d);
    interleave<Bytes>(out + at * channels * Bytes, q, k, first, group, channels);
  }
}

template <bool WithGains>
void pcm_from_rows(int bytes, uint8_t* out, const float* const* rows, const float* gains, size_t offset, size_t n,
                   size_t first, size_t group, size_t channels) {
  switch (bytes) {
    case 2: pcm_from_rows<2, WithGains>(out, rows, gains, offset, n, first, group, channels, kDepth16); break;
    case 3: pcm_from_rows<3, WithGains>(out, rows, gains, offset, n, first, group, channels, kDepth24); break;
    default: pcm_from_rows<4, WithGains>(out, rows, gains, offset, n, first, group, channels, kDepth32); break;
  }
}

// Bytes per sample of an integer bit depth; 0 for any other.
int pcm_bytes(int bit_depth) {
  switch (bit_depth) {
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

namespace {

// Every scalar of the limiter to its idle value, channels none: with no
// channels no delay line is read.
void reset_scalars(PeakLimiter& limiter) {
  limiter.started = 0;
  limiter.skip_remaining = 0;
  limiter.gain = 1.0f;
  limiter.phase_start_gain = -1.0f;
  limiter.target_gain = -1.0f;
  limiter.attack_time = -1.0f;
  limiter.release_time = -1.0f;
  limiter.threshold = 0.0f;
  limiter.phase_time = -1.0f;
  limiter.time_step = 0.0f;
  limiter.channel_count = 0;
  limiter.lookahead = 0;
  limiter.ring_length = 0;
}

// Clears the look-ahead history of the first `channels` delay lines and of
// the peaks.
void clear_history(PeakLimiter& limiter, int channels) {
  for (int c = 0; c < channels; ++c) std::memset(limiter.delay_lines[c], 0, sizeof(float) * kLimiterLookahead);
  std::memset(limiter.peaks, 0, sizeof(float) * kLimiterLookahead);
}

}  // namespace

int peak_limiter_reset(PeakLimiter* limiter) {
  if (!limiter) return IA_ERR_BAD_ARG;
  reset_scalars(*limiter);
  clear_history(*limiter, kLimiterMaxChannels);
  return 0;
}

void peak_limiter_init(PeakLimiter* limiter, float threshold_db, int channel_count,
                       float attack_time, float release_time) {
  if (!limiter) return;
  reset_scalars(*limiter);
  if (channel_count > kLimiterMaxChannels) channel_count = kLimiterMaxChannels;
  limiter->skip_remaining = kLimiterLookahead;
  limiter->attack_time = attack_time;
  limiter->release_time = release_time;
  const float exponent = threshold_db / 20.0f;
  limiter->threshold = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  limiter->time_step = 1.0f / 48000.0f;
  limiter->channel_count = channel_count < 0 ? 0 : channel_count;
  // Only the lines of these channels are read; clearing all of them would
  // touch every page of the record, at every configure.
  clear_history(*limiter, limiter->channel_count);
  limiter->lookahead = kLimiterLookahead;
  limiter->ring_length = kLimiterLookahead;
}

int peak_limiter_process(PeakLimiter* limiter, const float* input, float* output, int n) {
  if (!limiter || !input || !output || n < 0) return 0;
  PeakLimiter& lim = *limiter;
  const int channels = lim.channel_count;
  const size_t stride = static_cast<size_t>(n);
  for (int done = 0; done < n; done += kLimiterBlock) {
    const auto k = static_cast<size_t>(std::min(kLimiterBlock, n - done));
    const auto offset = static_cast<size_t>(done);
    if (lim.ring_length > 0) {
      limit_block(lim, input, output, stride, offset, k);
      continue;
    }
    idle_gains(lim, k);
    for (int c = 0; c < channels; ++c) {
      const float* in = input + static_cast<size_t>(c) * stride + offset;
      float* out = output + static_cast<size_t>(c) * stride + offset;
      for (size_t s = 0; s < k; ++s) out[s] = lim.gains[s] * in[s];
    }
  }

  const int skip = lim.started ? 0 : std::min(lim.skip_remaining, n);
  const int kept = limiter_delivered(lim, n);
  if (skip > 0 && kept > 0) {
    for (int c = 0; c < channels; ++c) {
      std::memmove(output + static_cast<size_t>(c) * kept,
                   output + static_cast<size_t>(c) * n + skip, sizeof(float) * static_cast<size_t>(kept));
    }
  }
  return kept;
}

int peak_limiter_process_to_pcm(PeakLimiter* limiter, const float* input, void* output, int n, int bit_depth) {
  if (!limiter || !input || !output || n < 0) return 0;
  PeakLimiter& lim = *limiter;
  const auto channels = static_cast<size_t>(lim.channel_count);
  const int bytes = pcm_bytes(bit_depth);
  auto* out = static_cast<uint8_t*>(output);
  const size_t stride = static_cast<size_t>(n);
  const int skip = lim.started ? 0 : std::min(lim.skip_remaining, n);
  for (int done = 0; done < n; done += kLimiterBlock) {
    const auto k = static_cast<size_t>(std::min(kLimiterBlock, n - done));
    const auto offset = static_cast<size_t>(done);
    const float* rows[kLimiterMaxChannels];
    if (lim.ring_length > 0) {
      block_gains(lim, input, stride, offset, k);
      for (size_t c = 0; c < channels; ++c) rows[c] = lim.delay_lines[c];
    } else {
      idle_gains(lim, k);
      for (size_t c = 0; c < channels; ++c) rows[c] = input + c * stride + offset;
    }
    // The start-up skip drops the first `skip` samples of the call.
    const auto first = static_cast<size_t>(std::max(skip - done, 0));
    if (bytes > 0 && first < k) {
      uint8_t* dst = out + (offset + first - static_cast<size_t>(skip)) * channels * static_cast<size_t>(bytes);
      pcm_from_rows<true>(bytes, dst, rows, lim.gains, first, k - first, 0, channels, channels);
    }
    if (lim.ring_length > 0) block_shift(lim, k);
  }
  return limiter_delivered(lim, n);
}

float ia_loudness_normalization_gain(float target_lkfs, float measured_lkfs) {
  if (target_lkfs == 0.0f) return 1.0f;
  const float gain = std::pow(10.0f, (target_lkfs - measured_lkfs) * 0.05f);
  return std::isfinite(gain) ? gain : 1.0f;
}

int ia_pcm_scale(float* buffer, int n, int channels, float gain) {
  if (!buffer || n < 0 || channels < 0) return IA_ERR_BAD_ARG;
  if (n == 0 || gain == 1.0f) return 0;
  const size_t total = static_cast<size_t>(n) * static_cast<size_t>(channels);
  for (size_t i = 0; i < total; ++i) buffer[i] *= gain;
  return 0;
}

void ia_pcm_from_float(void* output, const float* input, int n, int channels, int bit_depth) {
  if (!output || n <= 0 || channels <= 0) return;
  const int bytes = pcm_bytes(bit_depth);
  if (bytes == 0) return;
  auto* out = static_cast<uint8_t*>(output);
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(channels);
  if (!input) {
    std::memset(out, 0, count * static_cast<size_t>(bytes));
    return;
  }
  const auto samples = static_cast<size_t>(n);
  const auto ch = static_cast<size_t>(channels);
  for (size_t first = 0; first < ch; first += kLimiterMaxChannels) {
    // Layouts have at most 24 channels; more go in groups all the same.
    const size_t group = std::min(ch - first, static_cast<size_t>(kLimiterMaxChannels));
    const float* rows[kLimiterMaxChannels];
    for (size_t c = 0; c < group; ++c) rows[c] = input + (first + c) * samples;
    pcm_from_rows<false>(bytes, out, rows, nullptr, 0, samples, first, group, ch);
  }
}

void ia_pcm_from_float_to_float(void* output, const float* input, int n, int channels) {
  if (!output || n <= 0 || channels <= 0) return;
  auto* out = static_cast<uint8_t*>(output);
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(channels);
  if (!input) {
    std::memset(out, 0, count * sizeof(float));
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const float* src = input + static_cast<size_t>(c) * static_cast<size_t>(n);
    for (int s = 0; s < n; ++s) {
      uint32_t bits = 0;
      std::memcpy(&bits, &src[s], sizeof bits);
      uint8_t* dst = out + (static_cast<size_t>(s) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 4;
      for (int b = 0; b < 4; ++b) dst[b] = static_cast<uint8_t>(bits >> (8 * b));
    }
  }
}

}  // namespace iamf
