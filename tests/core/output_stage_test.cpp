/*
 * These tests pin down the peak limiter and the PCM output helpers. The limiter tests feed planar
 * floats in frames through one PeakLimiter, whose delay lines, peak window, gain and phase carry
 * over between calls, so frames must arrive in order. Optimised behaviour is compared for exact
 * equality against slow, simple models: reference_limit rescans the window at each sample, and
 * reference_sample converts one value in double precision. Loudness gain, scaling, clamping,
 * rounding and interleaving are checked with worked values, and a final test ties both halves
 * together by comparing direct PCM limiting with limiting followed by conversion.
 */
#include "core/output_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace iamf {
namespace {

// Returns a freshly initialised limiter. Tests should not share one, because its gain, phase and
// delayed samples persist between calls and the start-up skip happens once after initialisation.
std::unique_ptr<PeakLimiter> make_limiter(int channels, float threshold_db = -1.0f) {
  auto lim = std::make_unique<PeakLimiter>();
  peak_limiter_init(lim.get(), threshold_db, channels, kLimiterAttackTime, kLimiterReleaseTime);
  return lim;
}

// Feeds the whole mono signal followed by the look-ahead's worth of zeros,
// frame by frame, and returns everything delivered.
std::vector<float> limit_mono(PeakLimiter* lim, std::vector<float> signal, int frame) {
  // The zeros push the last real samples out of the delay line. The skip at the start removes as
  // many samples as are added here, so the result is as long as the original signal.
  signal.resize(signal.size() + kLimiterLookahead, 0.0f);
  std::vector<float> out;
  std::vector<float> buf(static_cast<size_t>(frame));
  for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(frame)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(frame), signal.size() - at));
    const int got = peak_limiter_process(lim, signal.data() + at, buf.data(), n);
    // Only the first `got` samples of buf belong to this call. During start-up that can be fewer
    // than n, or none.
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

TEST(PeakLimiter, ResetAndInitValues) {
  PeakLimiter lim;
  lim.gain = 0.3f;
  // Dirtying the last element of the window and of a high-numbered delay line shows that the reset
  // clears the arrays to their ends, not just the part in use.
  lim.peaks[kLimiterLookahead - 1] = 0.7f;
  lim.delay_lines[23][kLimiterLookahead - 1] = 1.0f;
  EXPECT_EQ(peak_limiter_reset(&lim), 0);
  EXPECT_EQ(peak_limiter_reset(nullptr), -1);
  EXPECT_EQ(lim.gain, 1.0f);
  EXPECT_EQ(lim.phase_time, -1.0f);
  EXPECT_EQ(lim.peaks[kLimiterLookahead - 1], 0.0f);
  EXPECT_EQ(lim.ring_length, 0);
  EXPECT_EQ(lim.delay_lines[23][kLimiterLookahead - 1], 0.0f);

  // Initialising after a reset must set up the 240-sample ring and the skip again, since the reset
  // left the ring length at 0.
  peak_limiter_init(&lim, -1.0f, 6, 0.001f, 0.2f);
  EXPECT_EQ(lim.skip_remaining, 240);
  EXPECT_EQ(lim.lookahead, 240);
  EXPECT_EQ(lim.ring_length, 240);
  EXPECT_EQ(lim.channel_count, 6);
  EXPECT_EQ(lim.attack_time, 0.001f);
  EXPECT_EQ(lim.release_time, 0.2f);
  EXPECT_NEAR(lim.threshold, 0.891251f, 1e-6f);
  // Compared as raw bits because the phase advances by this step at each sample: a difference in
  // the last bit would accumulate and break the exact comparisons with reference_limit.
  EXPECT_EQ(std::bit_cast<uint32_t>(lim.time_step), 0x37AEC33Eu);
  EXPECT_EQ(lim.started, 0);
}

TEST(PeakLimiter, StartupSkipSwallowsTheLookahead) {
  auto lim = make_limiter(2);
  // Input sample i of channel c is (c + 1) * i / 1e5: small enough never to
  // trigger, distinct enough to show which input each output carries.
  auto input = [](int c, int i) { return static_cast<float>(c + 1) * static_cast<float>(i) * 1e-5f; };
  auto frame = [&](int first, int n) {
    std::vector<float> in(static_cast<size_t>(2 * n));
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) in[static_cast<size_t>(c * n + i)] = input(c, first + i);
    return in;
  };
  std::vector<float> out(2 * 960, -9.0f);
  // A frame shorter than the look-ahead delivers nothing but still counts towards the skip: 240 -
  // 200 leaves 40.
  EXPECT_EQ(peak_limiter_process(lim.get(), frame(0, 200).data(), out.data(), 200), 0);
  EXPECT_EQ(lim->skip_remaining, 40);
  // The remaining 40 samples are dropped from this frame, so 960 - 40 = 920 come out. Exact
  // comparison below works because the gain is exactly 1 while the limiter is idle.
  ASSERT_EQ(peak_limiter_process(lim.get(), frame(200, 960).data(), out.data(), 960), 920);
  // The skipped 240 samples were the delay lines' silence: the first delivered
  // sample is input sample 0, packed planar with the shorter length.
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < 920; ++j) ASSERT_EQ(out[static_cast<size_t>(c * 920 + j)], input(c, j)) << c << " " << j;
  ASSERT_EQ(peak_limiter_process(lim.get(), frame(1160, 960).data(), out.data(), 960), 960);
  // 1160 samples went in and 920 came out before this call, so delivery resumes at input 920. With
  // the skip used up, channel 1 now starts at offset 960 rather than 920.
  EXPECT_EQ(out[0], input(0, 920));
  EXPECT_EQ(out[960 + 959], input(1, 920 + 959));
}

TEST(PeakLimiter, ZeroLengthCallsAndNullInput) {
  auto lim = make_limiter(1);
  float buf[4] = {};
  EXPECT_EQ(peak_limiter_process(lim.get(), nullptr, buf, 4), 0);
  EXPECT_EQ(peak_limiter_process(nullptr, buf, buf, 4), 0);
  EXPECT_EQ(peak_limiter_process(lim.get(), buf, buf, 0), 0);
  // An unchanged skip count proves that the rejected calls consumed no samples.
  EXPECT_EQ(lim->skip_remaining, 240);
}

TEST(PeakLimiter, BelowThresholdPassesUnchanged) {
  auto lim = make_limiter(1);
  const std::vector<float> signal(3000, 0.5f);
  const std::vector<float> out = limit_mono(lim.get(), signal, 960);
  ASSERT_EQ(out.size(), signal.size());
  EXPECT_EQ(out, signal);
  // A phase of -1 marks a limiter that has not triggered since it was initialised.
  EXPECT_EQ(lim->phase_time, -1.0f);
}

TEST(PeakLimiter, SingleFullScaleSampleIsLimitedAndReleased) {
  auto lim = make_limiter(1);
  constexpr size_t kSpike = 1000;
  // The tail must outlast the window, the attack and the release, so that the return to unity gain
  // can be seen before the signal ends.
  std::vector<float> signal(kSpike + 240 + 9600 + 2000, 0.5f);
  signal[kSpike] = 1.0f;
  const std::vector<float> out = limit_mono(lim.get(), signal, 480);
  ASSERT_EQ(out.size(), signal.size());
  EXPECT_NEAR(out[kSpike], 0.8913f, 2e-4f);
  // The bound sits slightly above the threshold of 0.891251 because the gain approaches its target
  // from above and need not reach it exactly by the time the spike is delivered.
  EXPECT_LE(out[kSpike], 0.8913f);
  // The look-ahead has lowered the gain before the spike arrives...
  EXPECT_LT(out[kSpike - 1], 0.5f * 0.9f);
  EXPECT_EQ(out[kSpike - 240], 0.5f);  // ...but not before the spike entered
  for (size_t i = 0; i < out.size(); ++i) EXPECT_LE(out[i], 0.8913f) << i;
  // 240 samples in the window, 48 attack, 9600 release: unity again after.
  EXPECT_LT(out[kSpike + 5000], 0.5f);
  // Past the release the gain is set to 1 rather than approached, so exact equality is expected
  // here.
  EXPECT_EQ(out[kSpike + 240 + 9600 + 100], 0.5f);
  EXPECT_EQ(out.back(), 0.5f);
}

TEST(PeakLimiter, PeakOfAnyChannelLowersEveryChannel) {
  auto lim = make_limiter(2);
  constexpr int n = 2000;
  std::vector<float> in(2 * n, 0.5f), out(2 * n);
  // Planar layout: channel 1 begins at offset n, so this is its sample 1000. The negative sign
  // also checks that peaks are measured by magnitude.
  in[n + 1000] = -1.0f;  // channel 1 only
  const int got = peak_limiter_process(lim.get(), in.data(), out.data(), n);
  ASSERT_EQ(got, n - 240);
  // Delivered sample j is input sample j.
  EXPECT_EQ(out[1000 - 240], 0.5f);
  EXPECT_LT(out[999], 0.5f * 0.9f);  // channel 0 follows channel 1's gain
  // Both inputs are 0.5 at this position, so equal outputs mean equal gains. Channel 1 starts at
  // `got`, not n, because the output is packed with the delivered length.
  EXPECT_EQ(out[999], out[static_cast<size_t>(got) + 999]);
  EXPECT_NEAR(out[static_cast<size_t>(got) + 1000], -0.8913f, 2e-4f);
}

// The same limiter with a full window rescan at every sample, one delay
// line per channel: any faster peak tracking must give identical output.
// `signal` is planar, `channels` channels of `samples` each; so is the result,
// less the look-ahead's 240 samples.
std::vector<float> reference_limit(const std::vector<float>& signal, int channels = 1) {
  // The signal length must be a multiple of the channel count and give at least 240 samples per
  // channel, or dropping the look-ahead at the end would run past the data.
  const size_t samples = signal.size() / static_cast<size_t>(channels);
  std::vector<std::vector<float>> delay(static_cast<size_t>(channels), std::vector<float>(240, 0.0f));
  std::vector<float> peaks(240, 0.0f);
  std::vector<std::vector<float>> out(static_cast<size_t>(channels));
  float gain = 1.0f, start = -1.0f, target = -1.0f, phase = -1.0f;
  const float attack = 0.001f, release = 0.2f, step = 1.0f / 48000.0f;
  // The exponent is rounded to float, the power is taken in double, and the result is rounded to
  // float again. Changing these precisions could alter the last bit of the threshold and fail the
  // exact comparisons.
  const float threshold = static_cast<float>(std::pow(10.0, static_cast<double>(-1.0f / 20.0f)));
  // Eases out from 0 to 1: the change is fastest at the start and flattens towards the end, for
  // example 0.75 at x = 0.5. Inputs outside 0 to 1 are clamped.
  auto curve = [](float x) { return x > 1 ? 1.0f : (x < 0 ? 0.0f : 1.0f - (x - 1) * (x - 1)); };
  for (size_t s = 0; s < samples; ++s) {
    const size_t r = s % 240;
    float peak = 0.0f;
    // The window is read before the current input is stored, so it covers the previous 240
    // samples, including the one in slot r that is about to be delivered. A peak therefore still
    // holds the gain down when it leaves.
    for (float p : peaks) peak = std::max(peak, p);
    if (phase == -1.0f) {
      gain = 1.0f;
    } else if (phase < attack) {
      // The phase advances before the gain is computed, so the first sample after a trigger
      // already moves. Otherwise constant retriggering would hold the gain at its start value.
      phase += step;
      gain = start - (start - target) * curve(phase / attack);
    } else if (phase < attack + release) {
      phase += step;
      // The release climbs from the target back to 1, not to the gain at which the attack began.
      gain = target + (1 - target) * curve((phase - attack) / release);
    } else {
      gain = 1.0f;
    }
    const float g = gain;
    // This retriggers while the applied gain still lets the window's peak through, restarting from
    // the current gain to avoid a jump. For a peak of 1.0 the target is 0.8913; one step later the
    // gain is about 0.9955, still too high, so the attack starts over from there. The gap shrinks
    // by a constant factor per sample, and the phase runs on only once gain times peak no longer
    // exceeds the threshold.
    if (g * peak > threshold) {
      phase = 0.0f;
      start = g;
      target = threshold / peak;
    }
    float m = 0.0f;
    for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
      const float x = signal[c * samples + s];
      out[c].push_back(g * delay[c][r]);
      delay[c][r] = x;
      // The argument order matters: std::max returns its first argument when the comparison with
      // NaN is false, so a NaN sample leaves the peak untouched.
      m = std::max(m, std::fabs(x));
    }
    peaks[r] = m;
  }
  std::vector<float> planar;
  // The first 240 outputs per channel are the delay line's initial silence, which the real limiter
  // skips.
  for (auto& o : out) planar.insert(planar.end(), o.begin() + 240, o.end());
  return planar;
}

TEST(PeakLimiter, RunningMaximumMatchesFullRescan) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> quiet(-0.4f, 0.4f), loud(-1.6f, 1.6f);
  std::vector<float> signal(20000);
  for (size_t i = 0; i < signal.size(); ++i) {
    // Peaks 37 samples apart put several in one window at once, so the maximum must fall back to
    // the next largest when one expires. The quiet stretches let the window empty of loud peaks.
    const bool burst = (i / 700) % 3 == 1;  // peaks entering and leaving the window
    signal[i] = burst && i % 37 == 0 ? loud(rng) : quiet(rng);
  }
  auto lim = make_limiter(1);
  std::vector<float> padded = signal;
  const std::vector<float> got = limit_mono(lim.get(), signal, 333);
  // limit_mono pads its own copy, so the reference needs the same zeros to yield the same number
  // of samples.
  padded.resize(signal.size() + 240, 0.0f);
  const std::vector<float> want = reference_limit(padded);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
}

TEST(PeakLimiter, InPlaceEqualsSeparateBuffers) {
  auto a = make_limiter(3), b = make_limiter(3);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<float> in(3 * 512);
    for (float& x : in) x = d(rng);
    std::vector<float> out(in.size()), inplace = in;
    // The first call is the hard one for in-place work: 512 samples go in and 272 come out per
    // channel, so outputs are packed at a shorter stride than the inputs they overwrite.
    const int na = peak_limiter_process(a.get(), in.data(), out.data(), 512);
    const int nb = peak_limiter_process(b.get(), inplace.data(), inplace.data(), 512);
    ASSERT_EQ(na, nb);
    for (int i = 0; i < 3 * na; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], inplace[static_cast<size_t>(i)]);
  }
}

TEST(OutputStage, LoudnessGain) {
  // A first argument of 0 gives unity gain instead of the 31 dB difference.
  EXPECT_EQ(ia_loudness_normalization_gain(0.0f, -31.0f), 1.0f);
  EXPECT_EQ(ia_loudness_normalization_gain(-23.0f, -23.0f), 1.0f);
  // The gain is the first argument minus the second, in decibels: -24 - (-18) = -6 dB, and
  // 10^(-6/20) = 0.501187.
  EXPECT_NEAR(ia_loudness_normalization_gain(-24.0f, -18.0f), 0.501187f, 1e-5f);
  // NaN falls back to unity, so it cannot spread into the samples through the gain.
  EXPECT_EQ(ia_loudness_normalization_gain(std::numeric_limits<float>::quiet_NaN(), -18.0f), 1.0f);
}

TEST(OutputStage, PcmScale) {
  std::vector<float> buf = {0.5f, -0.25f, 1.0f, 2.0f};
  EXPECT_EQ(ia_pcm_scale(nullptr, 2, 2, 2.0f), -1);
  EXPECT_EQ(ia_pcm_scale(buf.data(), -1, 2, 2.0f), -1);
  EXPECT_EQ(ia_pcm_scale(buf.data(), 2, -1, 2.0f), -1);
  EXPECT_EQ(ia_pcm_scale(buf.data(), 0, 2, 2.0f), 0);
  EXPECT_EQ(ia_pcm_scale(buf.data(), 2, 2, 1.0f), 0);
  // Neither the rejected calls nor the calls with zero length or unity gain may have touched the
  // buffer.
  EXPECT_EQ(buf, (std::vector<float>{0.5f, -0.25f, 1.0f, 2.0f}));
  EXPECT_EQ(ia_pcm_scale(buf.data(), 2, 1, 2.0f), 0);  // only n * channels samples
  EXPECT_EQ(buf, (std::vector<float>{1.0f, -0.5f, 1.0f, 2.0f}));
}

// One conversion and its expected integer. The 64-bit type holds the limits of all the tested
// depths without overflow.
struct PcmCase {
  int bits;
  float in;
  int64_t want;
};

int64_t read_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= static_cast<uint64_t>(p[b]) << (8 * b);
  const int shift = 64 - 8 * bytes;
  // Moves the sample's sign bit up to bit 63, then shifts back so that it fills the upper bits.
  // Three bytes of 0xFF become 0xFFFFFF, are shifted by 40 and come back as -1.
  return static_cast<int64_t>(v << shift) >> shift;  // sign-extend
}

TEST(OutputStage, PcmConversionClampsAndRoundsTiesToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Inputs written as k / 2^(bits - 1) land on k before rounding, so 1.5 and 2.5 both give 2. Full
  // scale 1.0 would be 32768 at 16 bits and clamps to 32767, while NaN maps to the most negative
  // code.
  const PcmCase cases[] = {
      {16, 1.0f, 32767},           {16, -1.0f, -32768},         {16, 0.5f / 32768, 0},
      {16, 1.5f / 32768, 2},       {16, 2.5f / 32768, 2},       {16, -0.5f / 32768, 0},
      {16, -1.5f / 32768, -2},     {16, 3.0f, 32767},           {16, -3.0f, -32768},
      {16, nan, -32768},           {16, inf, 32767},            {16, 0.25f, 8192},
      {16, 32766.6f / 32768, 32767},
      {24, 1.0f, 8388607},         {24, -1.0f, -8388608},       {24, -1.0f / 8388608, -1},
      {24, 0.5f / 8388608, 0},     {24, 1.5f / 8388608, 2},     {24, nan, -8388608},
      {24, 0.5f, 4194304},
      {32, 1.0f, 2147483647},      {32, -1.0f, -2147483648LL},  {32, 4.0f, 2147483647},
      {32, nan, -2147483648LL},    {32, -inf, -2147483648LL},   {32, 0.5f, 1073741824},
      {32, 0.5f / 2147483648.0f, 0}, {32, 1.5f / 2147483648.0f, 2},
  };
  for (const PcmCase& c : cases) {
    const int bytes = c.bits / 8;
    // The filler byte makes a write beyond the sample visible, such as a four-byte store for a
    // 24-bit value.
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ia_pcm_from_float(out, &c.in, 1, 1, c.bits);
    EXPECT_EQ(read_le(out, bytes), c.want) << c.bits << " bits, input " << c.in;
    for (int b = bytes; b < 4; ++b) EXPECT_EQ(out[b], 0xAA) << "wrote past the sample";
  }
}

// Inspects the raw bytes, so the check does not depend on the sign extension in read_le.
TEST(OutputStage, PcmNegativeOneAt24BitsIsAllOnes) {
  const float x = -1.0f / 8388608;
  uint8_t out[3] = {};
  ia_pcm_from_float(out, &x, 1, 1, 24);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0xFF);
}

TEST(OutputStage, PcmInterleavesPlanarChannels) {
  // 3 channels of 2 samples, planar: channel c sample s = (10c + s) / 32768.
  std::vector<float> in;
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 2; ++s) in.push_back(static_cast<float>(10 * c + s) / 32768.0f);
  for (int bits : {16, 24, 32}) {
    const int bytes = bits / 8;
    std::vector<uint8_t> out(static_cast<size_t>(6 * bytes));
    ia_pcm_from_float(out.data(), in.data(), 2, 3, bits);
    for (int s = 0; s < 2; ++s) {
      for (int c = 0; c < 3; ++c) {
        const int64_t v = read_le(out.data() + (s * 3 + c) * bytes, bytes);
        // The inputs are whole 16-bit steps, so each deeper format only shifts them: channel 2,
        // sample 1 is 21 at 16 bits and 21 << 8 = 5376 at 24 bits.
        EXPECT_EQ(v, static_cast<int64_t>(10 * c + s) << (bits - 16)) << bits << " s" << s << " c" << c;
      }
    }
  }
}

TEST(OutputStage, PcmNullInputWritesZerosAndOtherDepthsWriteNothing) {
  for (int bits : {16, 24, 32}) {
    std::vector<uint8_t> out(64, 0xAA);
    ia_pcm_from_float(out.data(), nullptr, 4, 2, bits);
    // 4 samples of 2 channels make 8 values of bits / 8 bytes each: 16, 24 or 32 of the 64 bytes.
    const size_t written = static_cast<size_t>(8 * bits / 8);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < written ? 0 : 0xAA) << bits << " @" << i;
  }
  const float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (int bits : {0, 8, 20, 64}) {
    std::vector<uint8_t> out(32, 0xAA);
    ia_pcm_from_float(out.data(), in, 2, 2, bits);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xAA)) << bits;
  }
}

}  // namespace
}  // namespace iamf

namespace iamf {
namespace {

// Frame lengths around the look-ahead and the internal block, channels
// whose peaks take turns, in place or not: always the rescan's output.
TEST(PeakLimiter, AnyFrameLengthAndChannelCountMatchesFullRescan) {
  struct Case {
    int channels;
    int frame;
    bool in_place;
  };
  const Case cases[] = {{1, 1, false},   {2, 100, true},   {3, 239, false}, {3, 240, true},
                        {2, 241, false}, {12, 960, false}, {12, 960, true}, {5, 1024, false},
                        {4, 1025, true}, {2, 2500, false}, {24, 333, true}, {7, 4100, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.channels << " channels, frames of " << k.frame
                                      << (k.in_place ? ", in place" : ""));
    constexpr size_t kSamples = 9000;
    // A seed derived from the case gives each one its own signal while keeping failures
    // reproducible.
    std::mt19937 rng(static_cast<unsigned>(k.channels * 7919 + k.frame));
    std::uniform_real_distribution<float> quiet(-0.4f, 0.4f), loud(-1.8f, 1.8f);
    // Padded by the look-ahead's zeros, planar.
    const size_t total = kSamples + 240;
    std::vector<float> signal(static_cast<size_t>(k.channels) * total, 0.0f);
    // The burst slot cycles through channels + 1 positions of 500 samples. In the extra position
    // no channel is loud, so the gain can start to recover before the next burst.
    for (int c = 0; c < k.channels; ++c)
      for (size_t i = 0; i < kSamples; ++i) {
        // Bursts move from channel to channel; a NaN now and then is ignored.
        const bool burst = (i / 500) % static_cast<size_t>(k.channels + 1) == static_cast<size_t>(c);
        float x = burst && i % 29 == 0 ? loud(rng) : quiet(rng);
        // The NaN is ignored by peak detection but still travels through the delay line, so it
        // must appear in the output at the same place.
        if (i == 4321 && c == 0) x = std::numeric_limits<float>::quiet_NaN();
        signal[static_cast<size_t>(c) * total + i] = x;
      }
    auto lim = make_limiter(k.channels);
    std::vector<std::vector<float>> got(static_cast<size_t>(k.channels));
    for (size_t at = 0; at < total; at += static_cast<size_t>(k.frame)) {
      const size_t n = std::min(static_cast<size_t>(k.frame), total - at);
      std::vector<float> in(static_cast<size_t>(k.channels) * n), out(in.size(), -7.0f);
      // Cuts one frame out of the long planar signal and repacks it with stride n, which is
      // smaller for the last frame.
      for (int c = 0; c < k.channels; ++c)
        std::copy_n(signal.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(c) * total + at), n,
                    in.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(c) * n));
      float* dst = k.in_place ? in.data() : out.data();
      const int delivered = peak_limiter_process(lim.get(), in.data(), dst, static_cast<int>(n));
      // Channels are spaced by the delivered count, which differs from n while the start-up skip
      // is running.
      for (int c = 0; c < k.channels; ++c)
        got[static_cast<size_t>(c)].insert(got[static_cast<size_t>(c)].end(),
                                           dst + static_cast<size_t>(c) * static_cast<size_t>(delivered),
                                           dst + static_cast<size_t>(c + 1) * static_cast<size_t>(delivered));
    }
    const std::vector<float> want = reference_limit(signal, k.channels);
    std::vector<float> planar;
    for (const auto& g : got) planar.insert(planar.end(), g.begin(), g.end());
    ASSERT_EQ(planar.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      // NaN never compares equal to itself, so it needs its own check.
      if (std::isnan(want[i])) {
        ASSERT_TRUE(std::isnan(planar[i])) << i;
      } else {
        ASSERT_EQ(planar[i], want[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace iamf

namespace iamf {
namespace {

// Conversion in double precision, one sample at a time: what any faster
// conversion must give.
int64_t reference_sample(float x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double v = static_cast<double>(x) * scale;
  // Written as a negated comparison so that NaN, for which any ordering test is false, also lands
  // on the minimum.
  if (!(v > -scale)) return static_cast<int64_t>(-scale);
  // Below 32 bits, anything from scale - 1 upwards must clamp, or 32767.5 would round to 32768 and
  // overflow. At 32 bits, floats just under full scale are 128 steps apart, so none falls between
  // scale - 1 and scale and either bound gives the same result.
  if (!(v < (bits == 32 ? scale : scale - 1))) return static_cast<int64_t>(scale) - 1;
  // Under the default rounding mode, nearbyint resolves ties to the even neighbour.
  return static_cast<int64_t>(std::nearbyint(v));
}

// Long rows (vector body and scalar tail), many channels (more than any
// layout has, too), values around every clamp and rounding edge.
TEST(OutputStage, PcmConversionOfAnyShapeMatchesSampleBySampleReference) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {nan, inf, -inf, 1.0f, -1.0f, 2.5f / 32768, -2.5f / 32768, 1.5f / 8388608,
                         -0.5f / 8388608, 32767.5f / 32768, -32768.5f / 32768, 8388606.5f / 8388608,
                         std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                         1e-40f, -0.0f, 3e38f};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  for (int bits : {16, 24, 32}) {
    const size_t bytes = static_cast<size_t>(bits / 8);
    for (int channels : {1, 2, 3, 6, 10, 12, 24, 27}) {
      for (int n : {1, 3, 4, 5, 257, 1000}) {
        std::vector<float> in(static_cast<size_t>(channels * n));
        // Every fifth value is an edge case, so the 18 of them take 90 values to go round. The
        // smallest shapes see only the first few; the larger ones place edges at varying rows and
        // columns.
        for (size_t i = 0; i < in.size(); ++i)
          in[i] = i % 5 == 0 ? edges[(i / 5) % std::size(edges)] : d(rng);
        // The three extra bytes catch a last sample stored with a wider write than its depth
        // allows.
        std::vector<uint8_t> out(in.size() * bytes + 3, 0xAA);
        ia_pcm_from_float(out.data(), in.data(), n, channels, bits);
        for (int s = 0; s < n; ++s)
          for (int c = 0; c < channels; ++c) {
            const float x = in[static_cast<size_t>(c * n + s)];
            const size_t at = (static_cast<size_t>(s) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * bytes;
            ASSERT_EQ(read_le(out.data() + at, bits / 8), reference_sample(x, bits))
                << bits << " bits, " << channels << " channels, n " << n << ", s " << s << " c " << c << " x " << x;
          }
        for (size_t b = in.size() * bytes; b < out.size(); ++b) ASSERT_EQ(out[b], 0xAA) << "wrote past the end";
      }
    }
  }
}

}  // namespace
}  // namespace iamf

namespace iamf {
namespace {

// Limiting straight into PCM must give the bytes of limiting to float and
// converting what was delivered: through the start-up skip (frames shorter
// than, around and longer than the look-ahead and the internal block), at
// every bit depth, for channel counts that take each conversion path, and
// for a limiter never initialised (no look-ahead).
TEST(PeakLimiter, PcmOutputEqualsLimitingThenConverting) {
  struct Case {
    int channels;
    int frame;
    int bits;
    bool initialised;
  };
  const Case cases[] = {{1, 100, 16, true},   {2, 960, 16, true},  {12, 960, 16, true}, {6, 239, 24, true},
                        {10, 241, 32, true},  {3, 1025, 16, true}, {24, 2500, 24, true}, {12, 4096, 32, true},
                        {2, 1, 16, true},     {8, 960, 16, false}, {5, 1500, 24, false}, {4, 333, 20, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.channels << " channels, frames of " << k.frame << ", " << k.bits
                                      << " bits" << (k.initialised ? "" : ", not initialised"));
    // Both limiters receive identical input: one writes PCM directly, the other goes through a
    // float buffer.
    PeakLimiter direct, twin;
    if (k.initialised) {
      peak_limiter_init(&direct, -1.0f, k.channels, kLimiterAttackTime, kLimiterReleaseTime);
      peak_limiter_init(&twin, -1.0f, k.channels, kLimiterAttackTime, kLimiterReleaseTime);
    } else {
      // A reset alone leaves the ring length at 0, giving a defined state without look-ahead. The
      // channel count then has to be set by hand.
      peak_limiter_reset(&direct);
      peak_limiter_reset(&twin);
      direct.channel_count = twin.channel_count = k.channels;
    }
    std::mt19937 rng(static_cast<unsigned>(k.channels * 131 + k.frame));
    std::uniform_real_distribution<float> quiet(-0.5f, 0.5f), loud(-2.5f, 2.5f);
    // At 20 bits the converter writes nothing, so that case checks only the returned counts, the
    // final state and that the buffer stays untouched. Three bytes per sample keep room for it.
    const size_t bytes = static_cast<size_t>(k.bits == 20 ? 3 : k.bits / 8);
    const auto c = static_cast<size_t>(k.channels);
    const auto n = static_cast<size_t>(k.frame);
    size_t fed = 0;
    for (int call = 0; fed < 6000; ++call, fed += n) {
      std::vector<float> in(c * n);
      for (size_t i = 0; i < in.size(); ++i) {
        // The buffer is planar, so i % n is the position within the channel and t is the time
        // since the first call. Loud stretches and the NaN thus hit all channels at the same
        // moments.
        const size_t t = fed + i % n;
        in[i] = (t / 300) % 2 == 1 && t % 17 == 0 ? loud(rng) : quiet(rng);
        if (t == 2000) in[i] = std::numeric_limits<float>::quiet_NaN();
      }
      // Both buffers are sized for the full frame plus a margin and compared whole, so bytes
      // written beyond the delivered samples also fail the test.
      std::vector<uint8_t> got(c * n * bytes + 8, 0xAA), want(got.size(), 0xAA);
      const int delivered = peak_limiter_process_to_pcm(&direct, in.data(), got.data(), k.frame, k.bits);
      std::vector<float> limited(in.size());
      const int expected = peak_limiter_process(&twin, in.data(), limited.data(), k.frame);
      // The delivered count, not the frame length, is passed as the row length because the limited
      // floats are packed with that stride.
      ia_pcm_from_float(want.data(), limited.data(), expected, k.channels, k.bits);
      ASSERT_EQ(delivered, expected) << "call " << call;
      ASSERT_EQ(got, want) << "call " << call;
    }
    // Matching output could still hide diverging state, which would surface only in later calls,
    // so the gain and phase are compared too.
    EXPECT_EQ(direct.gain, twin.gain);
    EXPECT_EQ(direct.phase_time, twin.phase_time);
  }
}

}  // namespace
}  // namespace iamf
