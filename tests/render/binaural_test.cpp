// The pieces of HRTF rendering: the partitioned convolver against a direct
// convolution for every split of the input into calls, the nominal
// directions of the layouts, and the HRTF set's cues and resampling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "render/convolver.h"
#include "render/hrtf_set.h"
#include "render/layouts.h"

namespace iamf {
namespace {

// The convolver, the loudspeaker directions and the HRTF set are tested separately, each against
// something simpler. EarConvolver has to equal a plain time-domain sum however its input is cut
// into calls. The directions are compared with the side, height and front or back that the channel
// labels imply. The HRTF tests open the default set from disk, take filter pairs from it with
// pair_at, and compare their timing through lag_of and their spectrum through band_energy, since
// filters at different rates cannot be compared tap by tap.
constexpr double kPi = 3.14159265358979323846;

struct ConvolverCase {
  const char* name;
  int inputs;
  int taps;
  int block;
  // A filter that is split needs taps / block rounded up: 200 taps at block 64 give 4 partitions,
  // 300 give 5.
  int partitions;               // block-long ones, or one when the filter fits beside the block
  std::vector<uint32_t> calls;  // samples per process call, repeated until the input ends
};

class Convolver : public testing::TestWithParam<ConvolverCase> {};

TEST_P(Convolver, EqualsTheDirectConvolution) {
  const ConvolverCase& c = GetParam();
  const size_t n = 3000;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Each input has two filters in a row, left ear then right: the filter of input i for ear e
  // starts at (2 * i + e) * taps.
  std::vector<float> filters(static_cast<size_t>(c.inputs) * 2 * c.taps);
  for (float& v : filters) v = u(rng) * 0.1f;
  std::vector<std::vector<float>> in(c.inputs, std::vector<float>(n));
  for (auto& ch : in)
    for (float& v : ch) v = u(rng) * 0.5f;

  EarConvolver conv;
  ASSERT_EQ(conv.setup(c.inputs, c.taps, filters.data(), c.block), IA_OK);
  EXPECT_EQ(conv.partitions(), c.partitions);
  // A block convolved with a block-long partition spans 2 * block - 1 samples, so a transform of
  // this size holds it without wrap-around.
  EXPECT_GE(conv.transform_size(), 2 * c.block);
  std::vector<float> left(n), right(n);
  // Twice: the second pass after a reset must match the first from scratch.
  for (int pass = 0; pass < 2; ++pass) {
    size_t done = 0;
    for (size_t k = 0; done < n; ++k) {
      // The list of calls repeats and the last call is cut to what is left. For odd_calls one
      // round is 306 samples; nine rounds reach 2754, then 1, 7 and 95 follow, and the next 200
      // becomes 143.
      const uint32_t m = std::min<uint32_t>(c.calls[k % c.calls.size()], static_cast<uint32_t>(n - done));
      // Large enough for the widest case, which has 11 inputs; a case with more than 16 needs a
      // larger array.
      const float* ptrs[16];
      for (int i = 0; i < c.inputs; ++i) ptrs[i] = in[i].data() + done;
      // Each call must return as many samples as it is given, aligned with its input: the check
      // below compares output t with input t and allows for no delay, even in calls of a single
      // sample.
      conv.process(ptrs, left.data() + done, right.data() + done, m);
      done += m;
    }
    double worst = 0.0;
    for (int ear = 0; ear < 2; ++ear) {
      const std::vector<float>& out = ear == 0 ? left : right;
      for (size_t t = 0; t < n; ++t) {
        double expected = 0.0;
        for (int i = 0; i < c.inputs; ++i) {
          const float* h = filters.data() + static_cast<size_t>(2 * i + ear) * c.taps;
          // Input before sample 0 counts as silence, so only the first t + 1 taps contribute at
          // the start.
          for (int j = 0; j < c.taps && j <= static_cast<int>(t); ++j) expected += h[j] * in[i][t - j];
        }
        worst = std::max(worst, std::fabs(out[t] - expected));
      }
    }
    EXPECT_LE(worst, 1e-5) << "pass " << pass;
    // Past input still rings for up to taps - 1 samples, so the history must be dropped here or
    // the start of the second pass would contain the end of the first.
    conv.reset();
  }
}

// Two cases sit on either side of the limit for a single partition: 161 taps with a block of 95
// span 255 samples, while 162 with 96 span 257 and need two. The names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Splits, Convolver,
    testing::Values(ConvolverCase{"whole_blocks", 3, 200, 64, 4, {64}},
                    ConvolverCase{"two_blocks_per_call", 2, 300, 64, 5, {128}},
                    ConvolverCase{"filter_shorter_than_block", 2, 40, 128, 1, {128}},
                    ConvolverCase{"filter_of_whole_partitions", 1, 256, 64, 4, {64}},
                    ConvolverCase{"odd_calls", 4, 333, 96, 4, {1, 7, 95, 200, 3}},
                    ConvolverCase{"filter_beside_an_odd_block", 3, 161, 95, 1, {95, 40, 1}},
                    ConvolverCase{"just_too_long_for_one", 2, 162, 96, 2, {96}},
                    ConvolverCase{"frame_blocks", 11, 558, 960, 1, {960}},
                    ConvolverCase{"single_samples", 1, 70, 32, 3, {1}},
                    ConvolverCase{"one_tap", 2, 1, 16, 1, {5, 16, 33}}),
    [](const testing::TestParamInfo<ConvolverCase>& info) { return std::string(info.param.name); });

TEST(Convolver, RefusesSizesOutOfRange) {
  // Holds 2 inputs * 2 ears * 16 taps. The case with 65 inputs would need 2080 values, so setup
  // has to refuse the count before it reads the filters.
  const std::vector<float> filters(2 * 2 * 16, 0.5f);
  struct Bad {
    int inputs, taps, block;
    const float* filters;
  };
  // Each row changes one argument of the set 2, 16, 32 with filters present, so a missing check
  // cannot hide behind another.
  const Bad cases[] = {{0, 16, 32, filters.data()}, {65, 16, 32, filters.data()},      {2, 0, 32, filters.data()},
                       {2, 16, 0, filters.data()},  {2, 16, 1 << 17, filters.data()}, {2, 16, 32, nullptr}};
  for (const Bad& b : cases) {
    EarConvolver conv;
    EXPECT_EQ(conv.setup(b.inputs, b.taps, b.filters, b.block), IA_ERR_BAD_ARG)
        << b.inputs << " " << b.taps << " " << b.block;
    // A refused setup leaves the convolver without inputs, not half configured.
    EXPECT_EQ(conv.inputs(), 0);
  }
}

// ---------------------------------------------------------------------------

TEST(LayoutDirections, FollowTheRenderOrderOfEveryLayout) {
  for (int layout = 0; layout < kLoudspeakerLayoutCount; ++layout) {
    const auto directions = layout_directions(layout);
    const auto order = layout_render_order(layout);
    // Binaural output has no loudspeakers, so the list is empty although the layout index is in
    // range.
    if (layout == LL_BINAURAL) {
      EXPECT_TRUE(directions.empty());
      continue;
    }
    ASSERT_EQ(directions.size(), order.size()) << layout;
    for (size_t ch = 0; ch < order.size(); ++ch) {
      const ChannelLabel label = order[ch];
      const SpeakerDirection& d = directions[ch];
      EXPECT_EQ(d.lfe, label == CH_LFE) << layout << " " << ch;
      if (d.lfe) continue;
      const bool left = label == CH_L || label == CH_LSS || label == CH_LRS || label == CH_LTF || label == CH_LTB ||
                        label == CH_L2 || label == CH_LTF3 || label == CH_L3 || label == CH_LS5 || label == CH_LTF2;
      const bool right = label == CH_R || label == CH_RSS || label == CH_RRS || label == CH_RTF || label == CH_RTB ||
                         label == CH_R2 || label == CH_RTF3 || label == CH_R3 || label == CH_RS5 || label == CH_RTF2;
      const bool top = label == CH_LTF || label == CH_RTF || label == CH_LTB || label == CH_RTB ||
                       label == CH_LTF2 || label == CH_RTF2 || label == CH_LTF3 || label == CH_RTF3;
      const bool back = label == CH_LRS || label == CH_RRS || label == CH_LTB || label == CH_RTB ||
                        label == CH_LS5 || label == CH_RS5;
      // Azimuth is positive to the left and negative to the right. Labels in neither list, such as
      // the centre, must lie at exactly 0.
      const int side = left ? 1 : right ? -1 : 0;
      EXPECT_EQ((d.azimuth > 0.0f) - (d.azimuth < 0.0f), side) << layout << " " << ch;
      EXPECT_EQ(d.elevation > 0.0f, top) << layout << " " << ch;
      // The side surrounds of the 7.x layouts may reach 90 degrees but not pass it, while the 5.x
      // surrounds LS5 and RS5 count as back.
      EXPECT_EQ(std::fabs(d.azimuth) > 90.0f, back) << layout << " " << ch;
    }
  }
  // An index just outside the range, on either side, gives an empty list.
  EXPECT_TRUE(layout_directions(-1).empty());
  EXPECT_TRUE(layout_directions(kLoudspeakerLayoutCount).empty());
}

// ---------------------------------------------------------------------------

struct Pair {
  std::vector<float> left, right;
};

Pair pair_at(const HrtfSet& set, float az, float el) {
  // The length follows the rate of the set, so pairs from sets at different rates differ in size.
  Pair p{std::vector<float>(set.taps), std::vector<float>(set.taps)};
  hrtf_set_pair(set, az, el, p.left.data(), p.right.data());
  return p;
}

double band_energy(const std::vector<float>& h, double rate, double f0, double f1) {
  const size_t n = 4096;  // zero-padded
  double e = 0.0;
  // Evaluates the Fourier sum directly, only at the bins inside the band. At 48000 Hz a bin is
  // about 11.7 Hz wide, so 1000 to 1260 Hz covers bins 86 to 107. The upper edge has to stay below
  // half the rate.
  for (size_t k = static_cast<size_t>(std::ceil(f0 * n / rate)); k <= static_cast<size_t>(f1 * n / rate); ++k) {
    std::complex<double> acc = 0.0;
    for (size_t t = 0; t < h.size(); ++t) acc += static_cast<double>(h[t]) * std::polar(1.0, -2.0 * kPi * k * t / n);
    e += std::norm(acc);
  }
  // Per bin, so that sets at different rates compare.
  return e * (rate / n);
}

// Tries each shift and returns the one with the largest correlation. A positive result means b is
// later than a: if b is a delayed by 5 samples, the peak is at 5. On a tie the smallest lag wins,
// because the comparison is strict.
int lag_of(const std::vector<float>& a, const std::vector<float>& b, int max_lag) {
  int best = 0;
  double best_value = -1e300;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double c = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && j < static_cast<long>(b.size())) c += static_cast<double>(a[i]) * b[static_cast<size_t>(j)];
    }
    if (c > best_value) {
      best_value = c;
      best = lag;
    }
  }
  return best;
}

std::unique_ptr<HrtfSet> default_set(uint32_t rate) {
  std::string reason;
  auto set = hrtf_set_open(hrtf_default_path(), rate, &reason);
  // A failed expectation here does not end the calling test, so callers still have to assert that
  // the set is not null.
  EXPECT_TRUE(set) << reason;
  return set;
}

TEST(HrtfSet, FrontAndBackAtTheSameLateralAngleDifferInSpectrum) {
  const auto set = default_set(48000);
  ASSERT_TRUE(set);
  // 30 and 150 degrees mirror each other about the axis through the ears, so the path difference
  // between the ears is nearly the same for both.
  const Pair front = pair_at(*set, 30, 0), back = pair_at(*set, 150, 0);
  // Same cone of confusion: nearly the same time difference...
  EXPECT_LE(std::abs(lag_of(front.left, front.right, 60) - lag_of(back.left, back.right, 60)), 3);
  // ...but not the same ear spectrum.
  double worst = 0.0;
  // Walks up in third-octave bands and keeps the largest level difference in dB. A difference of 3
  // dB means one direction has about twice the energy of the other in that band.
  for (double f = 1000.0; f < 16000.0; f *= std::pow(2.0, 1.0 / 3.0)) {
    const double f1 = f * std::pow(2.0, 1.0 / 3.0);
    worst = std::max(worst, std::fabs(10 * std::log10(band_energy(front.left, 48000, f, f1) /
                                                      band_energy(back.left, 48000, f, f1))));
  }
  EXPECT_GT(worst, 3.0);
}

TEST(HrtfSet, IsResampledToTheRequestedRate) {
  // The default set is measured at 44.1 kHz.
  const auto native = default_set(44100), up = default_set(48000), down = default_set(32000);
  ASSERT_TRUE(native && up && down);
  EXPECT_EQ(native->sample_rate, 44100u);
  EXPECT_EQ(up->sample_rate, 48000u);
  // The filter must keep its duration, so its length scales with the rate: about 1.088 times the
  // native taps at 48 kHz and 0.726 times at 32 kHz.
  EXPECT_NEAR(static_cast<double>(up->taps) / native->taps, 48000.0 / 44100.0, 0.01);
  EXPECT_NEAR(static_cast<double>(down->taps) / native->taps, 32000.0 / 44100.0, 0.01);
  for (float az : {0.0f, 60.0f, -110.0f}) {
    const Pair a = pair_at(*native, az, 0), b = pair_at(*up, az, 0), c = pair_at(*down, az, 0);
    // The time difference in milliseconds is kept, to a sample.
    const double itd_native = lag_of(a.left, a.right, 60) / 44.1;
    // Lags are whole samples, so dividing by the rate in kHz gives milliseconds. The tolerance is
    // one sample at the lower of the two rates.
    EXPECT_NEAR(lag_of(b.left, b.right, 60) / 48.0, itd_native, 1.0 / 44.1) << az;
    EXPECT_NEAR(lag_of(c.left, c.right, 60) / 32.0, itd_native, 1.0 / 32.0) << az;
    // The magnitude response is kept, band by band, below the lower Nyquist.
    for (double f = 250.0; f < 14000.0; f *= 2.0) {
      const double ref = band_energy(a.left, 44100, f, f * 2);
      EXPECT_NEAR(10 * std::log10(band_energy(b.left, 48000, f, f * 2) / ref), 0.0, 0.5) << az << " " << f;
      // Leaves out the band from 8 to 16 kHz for the 32 kHz set, since it reaches up to half that
      // rate, where the resampling filter has to cut.
      if (f * 2 < 15000.0) {
        EXPECT_NEAR(10 * std::log10(band_energy(c.left, 32000, f, f * 2) / ref), 0.0, 0.5) << az << " " << f;
      }
    }
  }
}

// What is read from a file is shared by the sets read from it while it
// stays the same file, and gives the filters a separate read gives; a file
// rewritten in place is read again.
TEST(HrtfSet, MeasurementsAreSharedUntilTheFileChanges) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("spheric_hrtf_set_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "set.sofa").string();
  std::filesystem::copy_file(hrtf_default_path(), path, std::filesystem::copy_options::overwrite_existing);
  std::string reason;
  const auto a = hrtf_set_open(path, 48000, &reason), b = hrtf_set_open(path, 32000, &reason);
  ASSERT_TRUE(a && b) << reason;
  // This compares identity, not contents: the separate read below yields the same filters but must
  // compare unequal. Two rates can share one object, so the measurements are those from before
  // resampling.
  EXPECT_EQ(a->measurements, b->measurements);
  const auto separate = hrtf_set_open(hrtf_default_path(), 48000, &reason);
  ASSERT_TRUE(separate) << reason;
  EXPECT_NE(separate->measurements, a->measurements);
  for (float az : {0.0f, 45.0f, -135.0f}) {
    const Pair shared = pair_at(*a, az, 10), own = pair_at(*separate, az, 10);
    EXPECT_EQ(shared.left, own.left) << az;
    EXPECT_EQ(shared.right, own.right) << az;
  }
  const auto again = hrtf_set_open(path, 48000, &reason);
  ASSERT_TRUE(again) << reason;
  {
    // The inner scope closes the stream, so the text is on disk before the path is opened again.
    // The earlier sets are still alive at this point; their measurements must not be handed out
    // for the changed file.
    std::ofstream text(path, std::ios::trunc);
    text << "an HRTF set, honestly\n";
  }
  EXPECT_FALSE(hrtf_set_open(path, 48000, &reason));
  EXPECT_EQ(reason, "not a SOFA file");
  std::filesystem::remove_all(dir);
}

TEST(HrtfSet, UnreadableFilesGiveAReason) {
  std::string reason;
  EXPECT_FALSE(hrtf_set_open("no/such/set.sofa", 48000, &reason));
  // For a file that cannot be opened, the reason is the system's own error text.
  EXPECT_EQ(reason, "No such file or directory");
  // The path is good here, so the refusal comes from the rate alone.
  EXPECT_FALSE(hrtf_set_open(hrtf_default_path(), 0, &reason));
  EXPECT_EQ(reason, "no sample rate");
}

}  // namespace
}  // namespace iamf
