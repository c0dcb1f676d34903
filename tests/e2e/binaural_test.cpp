// Binaural output through HRTFs, end to end: the ears equal a direct
// time-domain convolution with the set's filters; the default set gives the
// cues of the directions (time and level differences, front/back, height);
// ambisonic plane waves land on their side; headphones rendering mode 0
// keeps the stereo render; a diffuse pink field is as loud as its stereo
// render; unreadable sets are named at configure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "element/element_state.h"
#include "render/binaural.h"
#include "render/hrtf_set.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// Goes into PlayOptions::sound_system to ask for the two ears instead of a loudspeaker layout.
constexpr int kBinaural = -1;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;

// Passed to build_element_stream as its edit step. It sets the mode on the elements of
// obus.mix_presentation and leaves extra_mix_presentations alone. Without it an element keeps mode
// 0 and is played through the stereo render, so a test of the filters would compare nothing of
// interest.
void all_elements_mode_1(writer::StreamObus& obus) {
  for (auto& submix : obus.mix_presentation.sub_mixes)
    for (auto& element : submix.elements) element.headphones_rendering_mode = 1;
}

// The depth of 32 bits keeps output rounding far below the tolerances used here, some as tight as
// 1e-6. Callers that leave rate at 0 analyse the result as 48 kHz, so their streams have to be 48
// kHz as well.
Played play_binaural(const Bytes& stream, uint32_t rate = 0, int renderer = IA_BINAURAL_HRTF) {
  PlayOptions options;
  options.sound_system = kBinaural;
  options.bit_depth = 32;
  options.sample_rate = rate;
  options.binaural_renderer = renderer;
  return play(stream, options);
}

Signal channel_of(const Played& p, int c) {
  Signal s(p.frames);
  for (size_t i = 0; i < p.frames; ++i) s[i] = p.value(i, c);
  return s;
}

// The result has exactly `count` samples: whatever lies past the end of `s` reads as zero, so two
// slices of equal length stay comparable bin by bin.
Signal slice(const Signal& s, size_t from, size_t count) {
  Signal out(count, 0.0);
  for (size_t i = 0; i < count && from + i < s.size(); ++i) out[i] = s[from + i];
  return out;
}

// Energy of `s` between f0 and f1 Hz (direct transform over the band).
double band_energy(const Signal& s, double rate, double f0, double f1) {
  // Sums the bins from ceil(f0 * n / rate) to floor(f1 * n / rate), both included. For 1024
  // samples at 48 kHz, 2000 to 6000 Hz means 42.67 to 128, hence bins 43 to 128. The sum is not
  // normalised by length, so only ratios between signals of the same size mean anything, and a
  // band too narrow to hold a bin gives 0. The cost is bins times samples, which is why callers
  // pass short windows.
  const size_t n = s.size();
  double e = 0.0;
  for (size_t k = static_cast<size_t>(std::ceil(f0 * n / rate)); k <= static_cast<size_t>(f1 * n / rate); ++k) {
    std::complex<double> acc = 0.0;
    for (size_t t = 0; t < n; ++t) acc += s[t] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * t) / n);
    e += std::norm(acc);
  }
  return e;
}

double energy(const Signal& s) {
  double e = 0.0;
  for (double v : s) e += v * v;
  return e;
}

// For ratios of energy or power, hence the factor 10: a ratio of 4 is about 6 dB. An amplitude
// ratio would have to be squared first.
double db(double ratio) { return 10.0 * std::log10(ratio); }

// Lag (samples) by which `b` follows `a`, from the cross-correlation peak.
int lag_of(const Signal& a, const Signal& b, int max_lag) {
  // A positive result means `b` is late: if `b` is `a` delayed by 30 samples, the products line up
  // at lag 30.
  int best = 0;
  double best_value = -1e300;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double c = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      // The index is signed because a negative lag points before the start of `b`; such terms are
      // left out of the sum, as are those past its end.
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && j < static_cast<long>(b.size())) c += a[i] * b[static_cast<size_t>(j)];
    }
    // The strict comparison keeps the smallest lag among equals. Two silent signals therefore give
    // -max_lag rather than 0, which fails the lag checks below instead of passing them.
    if (c > best_value) {
      best_value = c;
      best = lag;
    }
  }
  return best;
}

// The source's channel count has to match `layout`, or `ambisonic_channels` when that is not 0.
// Mode 1 is set here, so streams from this helper ask for the HRTF render.
BuiltStream lpcm_stream(const Pcm& source, int layout, uint32_t rate, uint32_t spf, int ambisonic_channels = 0) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.layer_layouts = {layout};
  recipe.ambisonic_channels = ambisonic_channels;
  recipe.sample_rate = rate;
  recipe.samples_per_frame = spf;
  return build_element_stream(recipe, source, all_elements_mode_1);
}

// ---------------------------------------------------------------------------

struct ExactCase {
  const char* name;
  int layout;
  uint32_t rate;
  uint32_t samples_per_frame;  // 441: no even divisor, partly filled blocks
};

class BinauralExactness : public testing::TestWithParam<ExactCase> {};

TEST_P(BinauralExactness, EarsEqualTheDirectConvolution) {
  const ExactCase& c = GetParam();
  const int channels = loudspeaker_layout_channel_count(c.layout);
  // A tenth of a second: 4800 samples at 48 kHz, 4410 at 44.1 kHz. With 1024 samples per frame,
  // 4410 ends 314 samples into the fifth frame, so the length checks below also cover the trimming
  // of a partly used last frame.
  const size_t frames = c.rate / 10;
  const Pcm source = tones(channels, frames, 16, 0.05, c.rate);
  const BuiltStream stream = lpcm_stream(source, c.layout, c.rate, c.samples_per_frame);
  const Played out = play_binaural(stream.bytes, c.rate);
  ASSERT_EQ(out.configure_status, IA_OK) << out.error_message;
  ASSERT_EQ(out.channels, 2);
  PlayOptions stereo;
  // The loudspeaker render gives the length to match: filtering must neither append the tail of
  // the filters nor drop samples to make up for a delay.
  stereo.sample_rate = c.rate;
  const Played loudspeakers = play(stream.bytes, stereo);
  ASSERT_EQ(out.frames, loudspeakers.frames);
  ASSERT_EQ(out.frames, frames);

  // The filters the decoder's renderer builds for such an element.
  std::string reason;
  // Opened at the stream's rate, since the filters are compared sample by sample with what the
  // decoder applied at that rate.
  const auto set = hrtf_set_open(hrtf_default_path(), c.rate, &reason);
  ASSERT_TRUE(set) << reason;
  // Filled in by hand with what describes a channel-based element: type 0, its rate, its channel
  // count and its target layout. These must agree with the recipe of the stream, or the expected
  // output would be built from other filters than the decoded one.
  ElementState element;
  element.audio_element_type = 0;
  element.element_rate = static_cast<int32_t>(c.rate);
  element.total_channels = channels;
  element.scalable = std::make_unique<ScalableInfo>();
  element.scalable->target_layout = c.layout;
  const auto renderer = binaural_renderer_create(element, *set, binaural_block_for(c.samples_per_frame));
  ASSERT_TRUE(renderer);
  const int taps = renderer->taps;
  // Each input owns 2 * taps coefficients, the left ear's filter followed by the right ear's.
  // Input 3 thus starts at 6 * taps for the left ear and 7 * taps for the right.
  ASSERT_EQ(renderer->filters.size(), renderer->inputs.size() * 2 * taps);
  // Every channel but the LFE is filtered.
  const auto directions = layout_directions(c.layout);
  ASSERT_EQ(directions.size(), static_cast<size_t>(channels));
  // Together with the check on the LFE entries below, this makes sure that no channel is missing
  // from the expected sum.
  ASSERT_EQ(renderer->inputs.size() + renderer->lfe.size(), static_cast<size_t>(channels));
  for (const int lfe : renderer->lfe) EXPECT_TRUE(directions[lfe].lfe);

  std::vector<double> expected[2] = {std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
  // Samples before the start of the stream read as silence, which is the state a fresh convolution
  // starts from. Dividing by 32768 brings the 16-bit source to full scale 1, the scale of
  // Played::value.
  auto x = [&](int ch, long i) { return i < 0 ? 0.0 : source.at(ch, static_cast<size_t>(i)) / 32768.0; };
  // LFE channels join both ears at unit gain with no filter and no delay.
  for (const int ch : renderer->lfe) {
    for (size_t i = 0; i < frames; ++i) {
      expected[0][i] += x(ch, static_cast<long>(i));
      expected[1][i] += x(ch, static_cast<long>(i));
    }
  }
  for (size_t input = 0; input < renderer->inputs.size(); ++input) {
    // `inputs` maps a filter index to a channel index. The two differ as soon as an LFE has been
    // left out: in 7.1.4, where the LFE is channel 3, the filter index cannot be used to address
    // the source.
    const int ch = renderer->inputs[input];
    const float* left = renderer->filters.data() + 2 * input * taps;
    const float* right = left + taps;
    for (size_t i = 0; i < frames; ++i) {
      double l = 0.0, r = 0.0;
      // Plain causal convolution. The second bound stops at the first source sample, and the part
      // of the response beyond `frames` is not computed because the output ends there too.
      for (int t = 0; t < taps && t <= static_cast<int>(i); ++t) {
        const double v = x(ch, static_cast<long>(i) - t);
        l += left[t] * v;
        r += right[t] * v;
      }
      expected[0][i] += l;
      expected[1][i] += r;
    }
  }
  double worst = 0.0, peak = 0.0;
  for (int ear = 0; ear < 2; ++ear) {
    for (size_t i = 0; i < frames; ++i) {
      worst = std::max(worst, std::fabs(out.value(i, ear) - expected[ear][i]));
      peak = std::max(peak, std::fabs(expected[ear][i]));
    }
  }
  // About a third of one 16-bit step (1/32768 is 3.05e-5). It leaves room for single-precision
  // arithmetic in the renderer but not for a wrong tap, a shift by a sample or a seam between
  // blocks.
  EXPECT_LE(worst, 1e-5);
  EXPECT_GT(peak, 1e-3);  // the comparison saw signal
}

// The cases pair both sample rates with frame sizes that are large, small, a power of two and odd,
// because the renderer's block size is derived from the frame size.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BinauralExactness,
    testing::Values(ExactCase{"ch7_1_4_48k_960", LL_7_1_4, 48000, 960},
                    ExactCase{"ch7_1_4_44k1_1024", LL_7_1_4, 44100, 1024},
                    ExactCase{"ch5_1_2_44k1_441", LL_5_1_2, 44100, 441},
                    ExactCase{"mono_48k_64", LL_MONO, 48000, 64}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

constexpr size_t kSpacing = 2400;
// Shorter than kSpacing, so a window opened at one channel's impulse closes 1376 samples before
// the next impulse. A response longer than 1024 samples would be cut here.
constexpr size_t kWindow = 1024;

// One impulse per channel of `layout` (channel j at kSpacing * (j + 1)),
// rendered binaurally at 48 kHz; returns the ears.
struct Ears {
  Signal left, right;
};
Ears impulse_ears(int layout) {
  const int channels = loudspeaker_layout_channel_count(layout);
  // One spacing more than there are channels, so the last response has room to ring out: 12
  // channels give 31200 samples with the last impulse at 28800.
  const Pcm source = impulses(channels, kSpacing * (channels + 1), 16, kSpacing);
  const Played out = play_binaural(lpcm_stream(source, layout, 48000, 960).bytes);
  // An ASSERT would not compile here, as it returns without a value. A failure is recorded and the
  // helper carries on with whatever was decoded.
  EXPECT_EQ(out.configure_status, IA_OK) << out.error_message;
  return {channel_of(out, 0), channel_of(out, 1)};
}

Ears response_of(const Ears& ears, int channel) {
  // Channel 4 starts at 2400 * 5 = 12000. The window opens on the impulse itself, so a delay added
  // by the renderer would show up as leading samples in both ears.
  const size_t at = kSpacing * static_cast<size_t>(channel + 1);
  return {slice(ears.left, at, kWindow), slice(ears.right, at, kWindow)};
}

struct LateralCase {
  const char* name;
  int channel;     // in the 7.1.4 render order
  bool left_near;  // the source is on the left
};

class BinauralLateral : public testing::TestWithParam<LateralCase> {};

// Choosing the near and far ear first lets one set of bounds serve both sides; a render with
// swapped ears gives a negative lag and fails.
TEST_P(BinauralLateral, NearEarLeadsAndIsLouder) {
  const LateralCase& c = GetParam();
  const Ears r = response_of(impulse_ears(LL_7_1_4), c.channel);
  const Signal& near = c.left_near ? r.left : r.right;
  const Signal& far = c.left_near ? r.right : r.left;
  // 48 samples make a millisecond at 48 kHz, so the accepted 0.5 to 0.8 ms is a lag of 24 to 38
  // samples. The search reaches 60 samples, 1.25 ms, so an excessive delay is seen as such and not
  // clipped into the range.
  const double itd_ms = lag_of(near, far, 60) / 48.0;
  EXPECT_GE(itd_ms, 0.5);
  EXPECT_LE(itd_ms, 0.8);
  // 6 dB means the far ear gets about a quarter of the near ear's energy or less. The band is one
  // where the head casts a clear shadow; at low frequencies sound bends around it and the levels
  // come close together.
  EXPECT_GE(db(band_energy(near, 48000, 2000, 6000) / band_energy(far, 48000, 2000, 6000)), 6.0);
}

INSTANTIATE_TEST_SUITE_P(SideSurrounds, BinauralLateral,
                         testing::Values(LateralCase{"left_side", 4, true}, LateralCase{"right_side", 5, false}),
                         [](const testing::TestParamInfo<LateralCase>& info) { return std::string(info.param.name); });

TEST(BinauralCues, CentreIsEqualInBothEars) {
  // Channel 2 is the centre in the render order L R C LFE.
  const Ears r = response_of(impulse_ears(LL_7_1_4), 2);
  EXPECT_NEAR(db(energy(r.left) / energy(r.right)), 0.0, 0.5);
  EXPECT_LE(std::abs(lag_of(r.left, r.right, 60)), 1);
  // Equal ears could also be two nearly silent ones; this floor rules that out.
  EXPECT_GT(energy(r.left), 1e-4);
}

TEST(BinauralCues, LfeReachesBothEarsUnfiltered) {
  const Ears ears = impulse_ears(LL_7_1_4);
  const Ears r = response_of(ears, 3);
  for (const Signal* s : {&r.left, &r.right}) {
    // The source impulse is 0.5, so its energy is 0.25. The first sample fixes gain and delay, and
    // the energy over the window shows that no other sample carries anything.
    EXPECT_NEAR((*s)[0], 0.5, 1e-6);
    EXPECT_NEAR(energy(*s), 0.25, 1e-6);  // nothing but the impulse itself
  }
}

// A 9.1.6 element is placed into 22.2, whose LFE2 copies LFE1: the ears
// still get the LFE once, as from 7.1.4.
TEST(BinauralCues, APlacedNineOneSixLfeReachesTheEarsOnce) {
  const Pcm source = impulses(16, kSpacing * 17, 16, kSpacing);
  ElementRecipe recipe;
  // The 16 coded channels put LFE1 at index 15, so its impulse sits at 2400 * 16 = 38400.
  recipe.expanded_layout = 8;  // coded order ends with FC, LFE1
  const Played out = play_binaural(build_element_stream(recipe, source, all_elements_mode_1).bytes);
  ASSERT_EQ(out.configure_status, IA_OK) << out.error_message;
  const Ears ears{channel_of(out, 0), channel_of(out, 1)};
  const Ears r = response_of(ears, 15);
  for (const Signal* s : {&r.left, &r.right}) {
    // Were both LFE copies summed into the ears, this sample would be 1.0 and the energy 1.0, four
    // times the expected value.
    EXPECT_NEAR((*s)[0], 0.5, 1e-6);
    EXPECT_NEAR(energy(*s), 0.25, 1e-6);
  }
}

// Largest left-ear difference over third-octave bands from 1 to 16 kHz.
double largest_band_difference_db(const Signal& a, const Signal& b) {
  double worst = 0.0;
  // Each step multiplies by the cube root of 2, a third of an octave: 1000, 1260, 1587, 2000 Hz
  // and so on. With 1024-sample windows the bins are 46.9 Hz apart, so even the first band holds
  // five of them (22 to 26) and the ratio has something to divide.
  for (double f = 1000.0; f < 16000.0; f *= std::pow(2.0, 1.0 / 3.0)) {
    const double f1 = f * std::pow(2.0, 1.0 / 3.0);
    worst = std::max(worst, std::fabs(db(band_energy(a, 48000, f, f1) / band_energy(b, 48000, f, f1))));
  }
  return worst;
}

TEST(BinauralCues, TopChannelDiffersFromItsMiddleTwin) {
  // 5.1.4: L at 30 degrees, its top twin Ltf at 30 degrees up.
  const Ears ears = impulse_ears(LL_5_1_4);
  // In the 5.1.4 render order channel 0 is L and channel 6 is Ltf. They share their azimuth, so
  // time and level differences between the ears hardly separate them, and the test looks at the
  // spectrum in one ear.
  const Ears middle = response_of(ears, 0), top = response_of(ears, 6);
  EXPECT_GT(largest_band_difference_db(middle.left, top.left), 3.0);
}

// ---------------------------------------------------------------------------

// SN3D (ACN order) harmonics of a direction, orders 0-3.
std::vector<double> sn3d(double az_deg, double el_deg) {
  // The axes are x to the front, y to the left and z up, so a positive azimuth turns left.
  const double az = az_deg * kPi / 180.0, el = el_deg * kPi / 180.0;
  const double x = std::cos(el) * std::cos(az), y = std::cos(el) * std::sin(az), z = std::sin(el);
  const double s3 = std::sqrt(3.0);
  // ACN order puts degree l, index m at l * (l + 1) + m, so the first 4 entries are the complete
  // first-order set and a 4-channel case can use the front of the list. Straight left (x 0, y 1, z
  // 0) gives 1, 1, 0, 0 for those, and -0.5 for entry 6.
  return {1.0,
          y,
          z,
          x,
          s3 * x * y,
          s3 * y * z,
          (3 * z * z - 1) / 2,
          s3 * x * z,
          s3 / 2 * (x * x - y * y),
          std::sqrt(5.0 / 8) * y * (3 * x * x - y * y),
          std::sqrt(15.0) * x * y * z,
          std::sqrt(3.0 / 8) * y * (5 * z * z - 1),
          z * (5 * z * z - 3) / 2,
          std::sqrt(3.0 / 8) * x * (5 * z * z - 1),
          std::sqrt(15.0) / 2 * z * (x * x - y * y),
          std::sqrt(5.0 / 8) * x * (x * x - 3 * y * y)};
}

struct PlaneWaveCase {
  const char* name;
  int channels;    // 4 or 16
  double azimuth;  // degrees, positive to the left
  // Bounds in dB on left over right, so negative values favour the right ear. A bound of 100 or
  // -100 in the table leaves that end practically open.
  double min_left_over_right_db;
  double max_left_over_right_db;
};

class BinauralPlaneWave : public testing::TestWithParam<PlaneWaveCase> {};

TEST_P(BinauralPlaneWave, LandsOnItsSide) {
  const PlaneWaveCase& c = GetParam();
  const size_t frames = 4800, at = 1000;
  Pcm source;
  source.channels = c.channels;
  source.frames = frames;
  source.bits = 16;
  // Samples are stored channel after channel: sample i of channel k is at k * frames + i. The
  // harmonics stay within -1 to 1, so a quarter of full scale cannot overflow; a gain of 1 becomes
  // 8192.
  source.samples.assign(static_cast<size_t>(c.channels) * frames, 0);
  const std::vector<double> gains = sn3d(c.azimuth, 0.0);
  for (int k = 0; k < c.channels; ++k)
    source.samples[static_cast<size_t>(k) * frames + at] = static_cast<int32_t>(std::lround(gains[k] * 0.25 * 32767));
  const Played out = play_binaural(lpcm_stream(source, LL_STEREO, 48000, 960, c.channels).bytes);
  ASSERT_EQ(out.configure_status, IA_OK) << out.error_message;
  // The window covers samples 1000 to 2023, well inside the 4800 of the source.
  const Signal l = slice(channel_of(out, 0), at, kWindow), r = slice(channel_of(out, 1), at, kWindow);
  const double at_3k = db(band_energy(l, 48000, 2500, 3500) / band_energy(r, 48000, 2500, 3500));
  EXPECT_GE(at_3k, c.min_left_over_right_db);
  EXPECT_LE(at_3k, c.max_left_over_right_db);
  EXPECT_GT(energy(l) + energy(r), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BinauralPlaneWave,
    testing::Values(PlaneWaveCase{"foa_left", 4, 90.0, 6.0, 100.0}, PlaneWaveCase{"foa_front", 4, 0.0, -1.0, 1.0},
                    PlaneWaveCase{"foa_right", 4, -90.0, -100.0, -6.0}, PlaneWaveCase{"toa_left", 16, 90.0, 6.0, 100.0},
                    PlaneWaveCase{"toa_front", 16, 0.0, -1.0, 1.0}, PlaneWaveCase{"toa_right", 16, -90.0, -100.0, -6.0}),
    [](const testing::TestParamInfo<PlaneWaveCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

size_t max_abs_difference(const Played& a, const Played& b) {
  // Different lengths count as the largest possible difference, so a test for equality fails on
  // them. A test for inequality would pass, and needs its own check of the lengths.
  if (a.samples.size() != b.samples.size()) return SIZE_MAX;
  size_t worst = 0;
  // The subtraction is done in 64 bits because two 32-bit samples of opposite sign can differ by
  // more than 32 bits hold.
  for (size_t i = 0; i < a.samples.size(); ++i)
    worst = std::max<size_t>(worst, static_cast<size_t>(std::llabs(static_cast<long long>(a.samples[i]) - b.samples[i])));
  return worst;
}

TEST(BinauralModes, ModeZeroTakesTheStereoRenderAndModeOneTheHrtfs) {
  const Pcm source = tones(8, 4800, 16, 0.1);
  ElementRecipe recipe;
  recipe.layer_layouts = {LL_7_1};
  const BuiltStream mode0 = build_element_stream(recipe, source);
  const BuiltStream mode1 = build_element_stream(recipe, source, all_elements_mode_1);

  const Played hrtf0 = play_binaural(mode0.bytes);
  const Played hrtf1 = play_binaural(mode1.bytes);
  const Played folded0 = play_binaural(mode0.bytes, 0, IA_BINAURAL_STEREO);
  const Played folded1 = play_binaural(mode1.bytes, 0, IA_BINAURAL_STEREO);
  for (const Played* p : {&hrtf0, &hrtf1, &folded0, &folded1}) ASSERT_EQ(p->configure_status, IA_OK);
  EXPECT_EQ(max_abs_difference(hrtf0, folded0), 0u);    // mode 0: the stereo render
  EXPECT_EQ(max_abs_difference(folded1, folded0), 0u);  // the fold-down ignores the mode
  // Needed next to the last check: with unequal lengths max_abs_difference returns SIZE_MAX, which
  // would satisfy it without any sample being compared.
  EXPECT_EQ(hrtf1.frames, folded0.frames);
  // In 32-bit samples 2^24 is 1/128 of full scale, far more than rounding could cause.
  EXPECT_GT(max_abs_difference(hrtf1, folded0), 1u << 24);  // mode 1: something else
}

TEST(BinauralModes, BinauralElementPassesThrough) {
  const Pcm source = tones(2, 4800, 16, 0.1);
  ElementRecipe recipe;
  recipe.layer_layouts = {LL_BINAURAL};
  // Mode 1 is requested here too, yet the two channels are already ear signals: filtering them
  // again would apply the head twice. The tolerance of 1e-6 is a small part of a 16-bit step, so
  // any filtering would show.
  const Played out = play_binaural(build_element_stream(recipe, source, all_elements_mode_1).bytes);
  ASSERT_EQ(out.configure_status, IA_OK);
  ASSERT_EQ(out.frames, source.frames);
  for (size_t i = 0; i < source.frames; ++i) {
    ASSERT_NEAR(out.value(i, 0), source.at(0, i) / 32768.0, 1e-6) << i;
    ASSERT_NEAR(out.value(i, 1), source.at(1, i) / 32768.0, 1e-6) << i;
  }
}

// ---------------------------------------------------------------------------

// Mean square of the K-weighted channels, summed (48 kHz coefficients).
double k_weighted_power(const Played& p, size_t skip) {
  double total = 0.0;
  for (int c = 0; c < p.channels; ++c) {
    // The filter memories start afresh for each channel; carried over, the end of one channel
    // would leak into the start of the next.
    double s1[2] = {0, 0}, s2[2] = {0, 0};
    double sum = 0.0;
    for (size_t i = 0; i < p.frames; ++i) {
      const double x = p.value(i, c);
      // Shelf, then high-pass (direct form II).
      const double w = x + 1.69065929318241 * s1[0] - 0.73248077421585 * s1[1];
      const double y = 1.53512485958697 * w - 2.69169618940638 * s1[0] + 1.19839281085285 * s1[1];
      // The older value moves first. Swapping these two assignments would put the new value in
      // both places and change the filter.
      s1[1] = s1[0];
      s1[0] = w;
      const double v = y + 1.99004745483398 * s2[0] - 0.99007225036621 * s2[1];
      const double z = v - 2.0 * s2[0] + s2[1];
      s2[1] = s2[0];
      s2[0] = v;
      // Skipped samples still run through the filters, so the memories are settled when summing
      // begins. `skip` has to be smaller than the number of frames, as the mean divides by their
      // unsigned difference.
      if (i >= skip) sum += z * z;
    }
    total += sum / static_cast<double>(p.frames - skip);
  }
  return total;
}

TEST(BinauralLevel, DiffusePinkNoiseIsAsLoudAsTheStereoRender) {
  const int channels = 12;
  const size_t frames = 48000;
  Pcm source;
  source.channels = channels;
  source.frames = frames;
  source.bits = 16;
  source.samples.resize(static_cast<size_t>(channels) * frames);
  // The fixed seed repeats the same noise on each run. One generator feeds the channels in turn,
  // so they are uncorrelated, which is what makes the field diffuse.
  std::mt19937 rng(7);
  std::normal_distribution<double> white(0.0, 1.0);
  for (int c = 0; c < channels; ++c) {
    // Pink by the sum of first-order low-passes at octave-spaced corners.
    double b[7] = {};
    double lfe_state = 0.0;
    for (size_t i = 0; i < frames; ++i) {
      const double w = white(rng);
      b[0] = 0.99886 * b[0] + w * 0.0555179;
      b[1] = 0.99332 * b[1] + w * 0.0750759;
      b[2] = 0.96900 * b[2] + w * 0.1538520;
      b[3] = 0.86650 * b[3] + w * 0.3104856;
      b[4] = 0.55000 * b[4] + w * 0.5329522;
      b[5] = -0.7616 * b[5] - w * 0.0168980;
      const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
      // Set after `pink` has been summed, so this term adds the white value of the previous
      // sample. Moved above the sum, it would merely raise the gain of the current one.
      b[6] = w * 0.115926;
      // The LFE channel (render position 3) carries what an LFE channel
      // carries: the band below 120 Hz.
      lfe_state += (pink - lfe_state) * (1.0 - std::exp(-2.0 * kPi * 120.0 / 48000.0));
      // The low-passed value replaces the pink one just for channel 3. Its one-pole filter moves
      // about 1.6 % of the way to the input per sample, from 1 - exp(-2 * pi * 120 / 48000).
      const double value = c == 3 ? lfe_state : pink;
      // The scale of 0.01 leaves ample headroom: a pink value would have to reach about 100 before
      // the clamp acts. The clamp keeps such a peak inside 16 bits.
      source.samples[static_cast<size_t>(c) * frames + i] =
          static_cast<int32_t>(std::clamp(std::lround(value * 0.01 * 32767), -32768L, 32767L));
    }
  }
  const BuiltStream stream = lpcm_stream(source, LL_7_1_4, 48000, 960);
  const Played binaural = play_binaural(stream.bytes);
  PlayOptions stereo;
  stereo.bit_depth = 32;
  const Played folded = play(stream.bytes, stereo);
  ASSERT_EQ(binaural.configure_status, IA_OK) << binaural.error_message;
  ASSERT_EQ(folded.configure_status, IA_OK);
  // Leaves out the first 4800 samples, 0.1 s, in which the weighting and HRTF filters are still
  // filling up. The limit of 1.5 dB below accepts power ratios from about 0.71 to 1.41.
  const double difference = db(k_weighted_power(binaural, 4800) / k_weighted_power(folded, 4800));
  EXPECT_LE(std::fabs(difference), 1.5) << difference;
  // Puts the measured value in the test report, so a drift can be seen while it is still within
  // the limit.
  RecordProperty("level_difference_db", std::to_string(difference));

}

// ---------------------------------------------------------------------------

struct SetFileCase {
  const char* name;
  const char* file;      // created in a temporary folder; "" for none
  const char* contents;  // nullptr: a copy of the default set
  int status;
  const char* reason;  // the error text after "cannot read HRTF set PATH: "
};

class BinauralSetFile : public testing::TestWithParam<SetFileCase> {};

TEST_P(BinauralSetFile, IsReadOrNamedAtConfigure) {
  const SetFileCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path path = dir.path() / c.file;
  // Three outcomes: given contents are written as they are, null contents copy the default set,
  // and the name missing.sofa leaves the path without a file.
  if (c.contents) {
    std::ofstream(path) << c.contents;
  } else if (std::string(c.file) != "missing.sofa") {
    std::filesystem::copy_file(hrtf_default_path(), path);
  }
  const Pcm source = tones(2, 4800, 16, 0.1);
  const BuiltStream stream = lpcm_stream(source, LL_STEREO, 48000, 960);
  PlayOptions options;
  options.sound_system = kBinaural;
  options.hrtf_file = path.string();
  const Played out = play(stream.bytes, options);
  EXPECT_EQ(out.configure_status, c.status);
  if (c.status == IA_OK) {
    EXPECT_EQ(out.error_message, "");
    // The copy is the default set: the same output.
    PlayOptions plain = options;
    plain.hrtf_file.clear();
    EXPECT_EQ(out.samples, play(stream.bytes, plain).samples);
    EXPECT_EQ(out.frames, source.frames);
  } else {
    // The whole message is compared, path included, so a change of wording in the library has to
    // be matched here.
    EXPECT_EQ(out.error_message, "cannot read HRTF set " + path.string() + ": " + c.reason);
    EXPECT_EQ(out.frames, 0u);
  }
  // A loudspeaker output and the fold-down never read the set.
  PlayOptions loudspeakers = options;
  // Both copies below keep hrtf_file, so in the failing cases the bad path is still set and
  // configuring must succeed regardless.
  loudspeakers.sound_system = 0;
  EXPECT_EQ(play(stream.bytes, loudspeakers).configure_status, IA_OK);
  PlayOptions folded = options;
  folded.binaural_renderer = IA_BINAURAL_STEREO;
  EXPECT_EQ(play(stream.bytes, folded).configure_status, IA_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BinauralSetFile,
    testing::Values(SetFileCase{"missing", "missing.sofa", nullptr, IA_ERR_INVALID, "No such file or directory"},
                    SetFileCase{"text", "notes.sofa", "an HRTF set, honestly\n", IA_ERR_INVALID, "not a SOFA file"},
                    // The default set is measured at 44.1 kHz: read for 48 kHz.
                    SetFileCase{"other_rate", "kemar_44k1.sofa", nullptr, IA_OK, ""}),
    [](const testing::TestParamInfo<SetFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // "SET" stands for the set file's path
  const char* set_contents;       // nullptr: a copy of the default set; "": no file
  int exit_status;
  const char* wav;          // the WAV written, when exit_status is 0
  int renderer;             // the library output it equals
  const char* error_tail;   // what standard error ends with, when failing
};

class BinauralCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(BinauralCommandLine, RendersThroughTheRequestedPath) {
  const CommandLineCase& c = GetParam();
  TempDir dir;
  const Pcm source = tones(8, 4800, 16, 0.1);
  ElementRecipe recipe;
  recipe.layer_layouts = {LL_7_1};
  const Bytes stream = build_element_stream(recipe, source, all_elements_mode_1).bytes;
  write_file(dir.path() / "stream.iamf", stream);
  const std::filesystem::path set = dir.path() / "set.sofa";
  // The first branch tests the pointer before the second reads through it. Cases without "SET"
  // among their arguments do not depend on what is left at this path.
  if (!c.set_contents) {
    std::filesystem::copy_file(hrtf_default_path(), set);
  } else if (*c.set_contents) {
    std::ofstream(set) << c.set_contents;
  }
  // The parameters are const and shared by reference, so the path is filled into a copy. Only an
  // argument that is exactly "SET" is replaced.
  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a == "SET") a = set.string();
  std::string err;
  ASSERT_EQ(run_player(dir.path(), args, "stream.iamf", &err), c.exit_status) << err;
  if (c.exit_status != 0) {
    // Just the end of standard error is compared, so the player may print other text before it.
    // The size check comes first because the subtraction in substr would wrap around for a shorter
    // text.
    const std::string tail = std::string("cannot read HRTF set ") + set.string() + ": " + c.error_tail + "\n";
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    return;
  }
  const WavFile wav = read_wav(dir.path() / c.wav);
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(wav.channels, 2);
  // These settings have to mirror the player's own, 16 bits with the limiter on, as the WAV is
  // compared sample for sample with the library's output.
  PlayOptions options;
  options.sound_system = kBinaural;
  options.bit_depth = 16;
  options.limiter = true;
  options.binaural_renderer = c.renderer;
  const Played expected = play(stream, options);
  EXPECT_EQ(wav.samples, expected.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Players, BinauralCommandLine,
    testing::Values(
        CommandLineCase{"plain_binaural", {"--layout", "binaural", "-o", "out.wav"}, "", 0, "out.wav", IA_BINAURAL_HRTF, ""},
        CommandLineCase{"plain_other_set", {"--layout", "binaural", "--hrtf", "SET", "-o", "out.wav"}, nullptr, 0,
                        "out.wav", IA_BINAURAL_HRTF, ""},
        CommandLineCase{"plain_missing_set", {"--layout", "binaural", "--hrtf", "SET", "-o", "out.wav"}, "", 1, "",
                        IA_BINAURAL_HRTF, "No such file or directory"},
        CommandLineCase{"plain_text_set", {"--layout", "binaural", "--hrtf", "SET", "-o", "out.wav"}, "not sofa\n", 1,
                        "", IA_BINAURAL_HRTF, "not a SOFA file"},
        // The original command line keeps its stereo fold-down.
        CommandLineCase{"original_sb", {"-o2", "-i0", "-sb"}, "", 0, "binaural_stream.wav", IA_BINAURAL_STEREO, ""}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iamf::e2e
