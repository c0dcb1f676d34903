// The down-mix of channel-based elements: creation, modes and weights, and
// the value of every target label.
#include <gtest/gtest.h>

#include <vector>

#include "render/downmixer.h"
#include "render/layouts.h"

namespace iamf {
namespace {

// Covers the down-mix from one loudspeaker layout to a smaller one. A Downmixer is created for a
// pair of layouts, then given a mode that sets its gains, and only then renders; a new one has no
// mode, so the render tests set one first. Each label is either read from the input or computed by
// an expression over other labels, and these can chain. The expected values repeat that arithmetic
// by hand. The weighted gamma also depends on an index that moves with each call that sets the
// mode, so the number of calls matters.
struct CreateCase {
  const char* name;
  int input;
  int target;
  bool created;
};

TEST(DownmixerCreate, RefusesPairsThatCannotBeDownMixed) {
  // Heights may be reduced but not dropped: 7.1.4 goes to 5.1.2 and 3.1.2 but not to stereo. A
  // target may not ask for more surrounds or heights than the input has, and an equal pair is
  // refused because there is nothing to mix.
  const CreateCase cases[] = {
      {"5.1 to stereo", LL_5_1, LL_STEREO, true},
      {"stereo to mono", LL_STEREO, LL_MONO, true},
      {"7.1 to 5.1", LL_7_1, LL_5_1, true},
      {"7.1.4 to 5.1.4", LL_7_1_4, LL_5_1_4, true},
      {"7.1.4 to 5.1.2", LL_7_1_4, LL_5_1_2, true},
      {"7.1.4 to 3.1.2", LL_7_1_4, LL_3_1_2, true},
      {"5.1.4 to 5.1.2", LL_5_1_4, LL_5_1_2, true},
      {"7.1.2 to 3.1.2", LL_7_1_2, LL_3_1_2, true},
      {"equal layouts", LL_5_1, LL_5_1, false},
      {"heights into stereo", LL_7_1_4, LL_STEREO, false},
      {"heights into 7.1", LL_5_1_2, LL_5_1, false},
      {"fewer surrounds than the target", LL_5_1, LL_7_1, false},
      {"3.1.2 into 5.1.2", LL_3_1_2, LL_5_1_2, false},
      {"fewer heights than the target", LL_5_1_2, LL_5_1_4, false},
      {"no heights into 3.1.2", LL_5_1, LL_3_1_2, false},
      {"mono to stereo", LL_MONO, LL_STEREO, false},
      {"binaural input", LL_BINAURAL, LL_MONO, false},
      {"binaural target", LL_5_1, LL_BINAURAL, false},
      {"input above 9", 10, LL_STEREO, false},
      {"target above 9", LL_5_1, 12, false},
      {"negative input", -1, LL_STEREO, false},
  };
  for (const CreateCase& c : cases) {
    EXPECT_EQ(ia_downmixer_create(c.input, c.target) != nullptr, c.created) << c.name;
  }
}

TEST(DownmixerCreate, StartsWithoutModeAndReadsInputLabelsDirectly) {
  auto dmx = ia_downmixer_create(LL_7_1_4, LL_3_1_2);
  ASSERT_NE(dmx, nullptr);
  // -1 marks both the mode and the weight index as unset.
  EXPECT_EQ(dmx->mode, -1);
  EXPECT_EQ(dmx->w_index, -1);
  ASSERT_EQ(dmx->in_count, 12);
  ASSERT_EQ(dmx->out_count, 6);
  const ChannelLabel out[] = {CH_L3, CH_R3, CH_C, CH_LFE, CH_LTF3, CH_RTF3};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(dmx->out_labels[t], out[t]) << t;
  // A null expression means the label is taken straight from the input; for 7.1.4 that holds for
  // all 12 input labels.
  for (int j = 0; j < dmx->in_count; ++j) {
    EXPECT_EQ(dmx->expr[dmx->in_labels[j]], nullptr) << "input label " << int{dmx->in_labels[j]};
  }
  // The expressions are there for labels the target does not use as well: L2, R2 and MONO are not
  // part of 3.1.2.
  for (ChannelLabel l : {CH_LS5, CH_RS5, CH_LTF2, CH_RTF2, CH_L3, CH_R3, CH_LTF3, CH_RTF3, CH_L2,
                         CH_R2, CH_MONO}) {
    EXPECT_NE(dmx->expr[l], nullptr) << "label " << int{l};
  }
  // 5.1 carries LS5 itself.
  auto five = ia_downmixer_create(LL_5_1, LL_STEREO);
  ASSERT_NE(five, nullptr);
  // Whether a label has an expression depends on the input layout: LS5 is computed from 7.1.4 but
  // read directly from 5.1.
  EXPECT_EQ(five->expr[CH_LS5], nullptr);
  EXPECT_NE(five->expr[CH_L3], nullptr);
}

// Modes 4 to 6 repeat the gains of modes 0 to 2 and differ only in w_offset, the direction in
// which the weight index moves.
struct ModeRow {
  int mode;
  float alpha, beta, gamma, delta;
  int w_offset;
};

TEST(DownmixerSetMode, TakesTheCoefficientsOfEachMode) {
  const ModeRow rows[] = {
      {0, 1.0f, 1.0f, 0.707f, 0.707f, -1},      {1, 0.707f, 0.707f, 0.707f, 0.707f, -1},
      {2, 1.0f, 0.866f, 0.866f, 0.866f, -1},    {4, 1.0f, 1.0f, 0.707f, 0.707f, 1},
      {5, 0.707f, 0.707f, 0.707f, 0.707f, 1},   {6, 1.0f, 0.866f, 0.866f, 0.866f, 1},
  };
  for (const ModeRow& r : rows) {
    auto dmx = ia_downmixer_create(LL_7_1_4, LL_3_1_2);
    ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), r.mode, 5), 0) << r.mode;
    EXPECT_EQ(dmx->mode, r.mode);
    EXPECT_EQ(dmx->alpha, r.alpha) << r.mode;
    EXPECT_EQ(dmx->beta, r.beta) << r.mode;
    EXPECT_EQ(dmx->gamma, r.gamma) << r.mode;
    EXPECT_EQ(dmx->delta, r.delta) << r.mode;
    EXPECT_EQ(dmx->w_offset, r.w_offset) << r.mode;
    EXPECT_EQ(dmx->w_index, 5);
    // Index 5 stands for the weight 0.25, so mode 0 gives 0.25 * 0.707 = 0.17675.
    EXPECT_FLOAT_EQ(dmx->w_gamma, 0.25f * r.gamma) << r.mode;
  }
}

TEST(DownmixerSetMode, RefusesReservedAndOutOfRangeModes) {
  auto dmx = ia_downmixer_create(LL_5_1, LL_STEREO);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 2, 3), 0);
  // 3 is a gap between valid modes, the rest lie outside 0 to 6. A refused call must change
  // nothing: the index stays at 3 although 6 was passed, and the gains stay those of mode 2.
  for (int mode : {3, 7, -1, 8, 100}) {
    EXPECT_EQ(ia_downmixer_set_mode(dmx.get(), mode, 6), -1) << mode;
    EXPECT_EQ(dmx->mode, 2);
    EXPECT_EQ(dmx->w_index, 3);
    EXPECT_EQ(dmx->beta, 0.866f);
  }
  EXPECT_EQ(ia_downmixer_set_mode(nullptr, 0, 0), -1);
}

TEST(DownmixerSetMode, WeightIndexWalksOneStepPerCallAndStaysAtTheEnd) {
  struct Walk {
    int mode;
    int start;      // w_index of the setting call
    int after_set;  // w_index after it
    std::vector<int> steps;  // after each per-frame call
  };
  // An index from 0 to 10 is taken as it is; with anything else the call moves the current index
  // one step by w_offset and keeps it within 0 to 10. Mode 4 from 1 climbs to 10 and stays there,
  // mode 0 from 3 falls to 0. Mode 2 without an index would step down from -1 and ends at 0.
  const Walk walks[] = {
      {4, 1, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}},
      {6, -1, 0, {1, 2, 3}},  // no index: the setting call already steps from "unset"
      {5, 15, 0, {1, 2}},     // 15 is no index either
      {0, 3, 3, {2, 1, 0, 0, 0}},
      {1, 10, 10, {9, 8}},
      {2, -1, 0, {0, 0}},
  };
  // The steps are uneven but symmetric about 0.25: entries k and 10 - k add up to 0.5, as in
  // 0.0658 + 0.4342.
  const float w[11] = {0.0f,    0.0179f, 0.0391f, 0.0658f, 0.1038f, 0.25f,
                       0.3962f, 0.4342f, 0.4609f, 0.4821f, 0.5f};
  for (const Walk& walk : walks) {
    SCOPED_TRACE(testing::Message() << "mode " << walk.mode << " from " << walk.start);
    auto dmx = ia_downmixer_create(LL_7_1_4, LL_3_1_2);
    ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), walk.mode, walk.start), 0);
    EXPECT_EQ(dmx->w_index, walk.after_set);
    for (size_t i = 0; i < walk.steps.size(); ++i) {
      // Passing -1 is what advances the walk; a valid index would restart it there. Since each
      // call moves one step, a second call within a frame would move the weight twice.
      ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), walk.mode, -1), 0);
      EXPECT_EQ(dmx->w_index, walk.steps[i]) << "step " << i;
      EXPECT_FLOAT_EQ(dmx->w_gamma, w[walk.steps[i]] * dmx->gamma) << "step " << i;
    }
  }
}

TEST(DownmixerSetMode, ModeChangeWithTheSameWeightIndexRefreshesTheWeightedGamma) {
  auto dmx = ia_downmixer_create(LL_7_1_4, LL_3_1_2);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 0, 5), 0);
  EXPECT_FLOAT_EQ(dmx->w_gamma, 0.25f * 0.707f);
  // w_gamma is a stored product, so it has to be worked out again when only gamma changes: it goes
  // from 0.17675 to 0.2165 although the index stays at 5.
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 2, 5), 0);
  EXPECT_FLOAT_EQ(dmx->w_gamma, 0.25f * 0.866f);
}

// Renders one frame of distinct input values and returns the target channels.
struct Frame {
  std::vector<float> input;
  std::vector<float> output;
  // Samples per channel, and so the distance between channels in both buffers.
  uint32_t n;
};

Frame render_frame(Downmixer& dmx, uint32_t n) {
  Frame f{std::vector<float>(static_cast<size_t>(dmx.in_count) * n),
          std::vector<float>(static_cast<size_t>(dmx.out_count) * n, 99.0f), n};
  for (int j = 0; j < dmx.in_count; ++j) {
    // Channel 2, sample 1 holds 0.3 + 0.01 = 0.31. The values are distinct as long as n is at most
    // 10; beyond that, a late sample of one channel meets an early one of the next.
    for (uint32_t i = 0; i < n; ++i) f.input[j * n + i] = 0.1f * (j + 1) + 0.01f * i;
  }
  EXPECT_EQ(ia_downmixer_render(&dmx, f.input.data(), f.output.data(), 0, n, n), 0);
  return f;
}

float in_of(const Frame& f, int j, uint32_t i) { return f.input[j * f.n + i]; }
float out_of(const Frame& f, int t, uint32_t i) { return f.output[t * f.n + i]; }

TEST(DownmixerRender, FiveOneToStereoInModeZero) {
  auto dmx = ia_downmixer_create(LL_5_1, LL_STEREO);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 0, 0), 0);
  const Frame f = render_frame(*dmx, 4);
  // Input L, R, C, LFE, LS5, RS5; LFE has no part in stereo.
  for (uint32_t i = 0; i < 4; ++i) {
    // For sample 0 the left output is 0.1 + 0.707 * 0.5 + 0.707 * 0.3 = 0.6656.
    EXPECT_FLOAT_EQ(out_of(f, 0, i), in_of(f, 0, i) + 0.707f * in_of(f, 4, i) + 0.707f * in_of(f, 2, i));
    EXPECT_FLOAT_EQ(out_of(f, 1, i), in_of(f, 1, i) + 0.707f * in_of(f, 5, i) + 0.707f * in_of(f, 2, i));
  }
}

TEST(DownmixerRender, SevenOneFourToFiveOneFourFollowsAlphaAndBeta) {
  for (int mode : {0, 1, 2}) {
    auto dmx = ia_downmixer_create(LL_7_1_4, LL_5_1_4);
    ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), mode, 0), 0);
    const Frame f = render_frame(*dmx, 3);
    // Input L R C LFE LSS RSS LRS RRS LTF RTF LTB RTB; target L R C LFE LS5 RS5 LTF RTF LTB RTB.
    const int direct[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 8}, {7, 9}, {8, 10}, {9, 11}};
    for (uint32_t i = 0; i < 3; ++i) {
      for (auto [t, j] : direct) EXPECT_EQ(out_of(f, t, i), in_of(f, j, i)) << mode;
      // In mode 2, sample 0 gives 0.5 + 0.866 * 0.7 = 1.1062.
      EXPECT_FLOAT_EQ(out_of(f, 4, i), dmx->alpha * in_of(f, 4, i) + dmx->beta * in_of(f, 6, i));
      EXPECT_FLOAT_EQ(out_of(f, 5, i), dmx->alpha * in_of(f, 5, i) + dmx->beta * in_of(f, 7, i));
    }
    // The expectations above take alpha and beta from the mixer itself, so wrong gains would pass
    // them; this ties one mode to fixed numbers.
    if (mode == 1) {
      EXPECT_EQ(dmx->alpha, 0.707f);
      EXPECT_EQ(dmx->beta, 0.707f);
    }
  }
}

TEST(DownmixerRender, SevenOneFourToThreeOneTwoChainsTheExpressions) {
  auto dmx = ia_downmixer_create(LL_7_1_4, LL_3_1_2);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 2, 7), 0);  // alpha 1, beta = gamma = delta 0.866
  // 0.4342 is the weight at index 7, which makes the weighted gamma about 0.376.
  const float wg = 0.4342f * 0.866f;
  const Frame f = render_frame(*dmx, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    auto in = [&](int j) { return in_of(f, j, i); };
    // The surround sum is used twice, in L3 and in LTF3. At sample 0 it is 1.1062, so L3 is 0.1 +
    // 0.866 * 1.1062, about 1.058, and LTF3 is 1.8526 + 0.376 * 1.1062, about 2.2686.
    const float ls5 = 1.0f * in(4) + 0.866f * in(6);
    const float rs5 = 1.0f * in(5) + 0.866f * in(7);
    const float ltf2 = in(8) + 0.866f * in(10);
    const float rtf2 = in(9) + 0.866f * in(11);
    // Target L3, R3, C, LFE, LTF3, RTF3.
    EXPECT_FLOAT_EQ(out_of(f, 0, i), in(0) + 0.866f * ls5);
    EXPECT_FLOAT_EQ(out_of(f, 1, i), in(1) + 0.866f * rs5);
    EXPECT_EQ(out_of(f, 2, i), in(2));
    EXPECT_EQ(out_of(f, 3, i), in(3));
    EXPECT_FLOAT_EQ(out_of(f, 4, i), ltf2 + wg * ls5);
    EXPECT_FLOAT_EQ(out_of(f, 5, i), rtf2 + wg * rs5);
  }
}

TEST(DownmixerRender, SevenOneToMonoAndStereoToMono) {
  auto seven = ia_downmixer_create(LL_7_1, LL_MONO);
  ASSERT_EQ(ia_downmixer_set_mode(seven.get(), 1, 0), 0);
  const Frame f = render_frame(*seven, 1);
  auto in = [&](int j) { return in_of(f, j, 0); };  // L R C LFE LSS RSS LRS RRS
  // Mono is reached through three stages: surrounds to LS5 and RS5, those with the centre to L2
  // and R2, then half of each. Here that gives about 0.9119 and 1.1119, so mono is about 1.0119.
  const float l2 = (in(0) + 0.707f * (0.707f * in(4) + 0.707f * in(6))) + 0.707f * in(2);
  const float r2 = (in(1) + 0.707f * (0.707f * in(5) + 0.707f * in(7))) + 0.707f * in(2);
  EXPECT_FLOAT_EQ(out_of(f, 0, 0), 0.5f * r2 + 0.5f * l2);

  auto stereo = ia_downmixer_create(LL_STEREO, LL_MONO);
  ASSERT_EQ(ia_downmixer_set_mode(stereo.get(), 0, 0), 0);
  const Frame g = render_frame(*stereo, 1);
  EXPECT_FLOAT_EQ(out_of(g, 0, 0), 0.5f * in_of(g, 1, 0) + 0.5f * in_of(g, 0, 0));
}

TEST(DownmixerRender, WritesOnlyTheRequestedRange) {
  struct Range {
    // start and count are the arguments; first and end bound the samples expected to change, with
    // end excluded.
    uint32_t start, count, first, end;
  };
  // A count past the frame is cut, so 5 + 100 ends at 8. With the largest count, start + count
  // wraps to 0 in 32 bits, so the limit cannot be found by adding the two. A count of 0 succeeds
  // and writes nothing.
  for (Range r : {Range{0, 3, 0, 3}, Range{2, 3, 2, 5}, Range{5, 100, 5, 8}, Range{7, 1, 7, 8},
                  Range{3, 0, 3, 3}, Range{1, 0xFFFFFFFFu, 1, 8}}) {
    auto dmx = ia_downmixer_create(LL_5_1, LL_STEREO);
    ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 0, 0), 0);
    constexpr uint32_t n = 8;
    std::vector<float> in(6 * n, 1.0f);
    std::vector<float> out(2 * n, 99.0f);
    ASSERT_EQ(ia_downmixer_render(dmx.get(), in.data(), out.data(), r.start, r.count, n), 0);
    for (int t = 0; t < 2; ++t) {
      for (uint32_t i = 0; i < n; ++i) {
        const bool written = i >= r.first && i < r.end;
        if (written) {
          EXPECT_FLOAT_EQ(out[t * n + i], 1.0f + 0.707f + 0.707f) << r.start << "+" << r.count;
        } else {
          EXPECT_EQ(out[t * n + i], 99.0f) << r.start << "+" << r.count << " sample " << i;
        }
      }
    }
  }
}

TEST(DownmixerRender, RefusesAbsentArgumentsAnEmptyFrameAndAStartPastTheFrame) {
  auto dmx = ia_downmixer_create(LL_5_1, LL_STEREO);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 0, 0), 0);
  std::vector<float> in(6 * 4, 1.0f);
  std::vector<float> out(2 * 4, 99.0f);
  EXPECT_EQ(ia_downmixer_render(nullptr, in.data(), out.data(), 0, 4, 4), -1);
  EXPECT_EQ(ia_downmixer_render(dmx.get(), nullptr, out.data(), 0, 4, 4), -1);
  EXPECT_EQ(ia_downmixer_render(dmx.get(), in.data(), nullptr, 0, 4, 4), -1);
  EXPECT_EQ(ia_downmixer_render(dmx.get(), in.data(), out.data(), 0, 4, 0), -1);
  // A start equal to the frame length is already refused, unlike a count that runs over the end,
  // which is merely cut.
  EXPECT_EQ(ia_downmixer_render(dmx.get(), in.data(), out.data(), 4, 4, 4), -1);
  for (float v : out) EXPECT_EQ(v, 99.0f);
}

TEST(DownmixValue, LabelsWithoutInputOrExpressionAreZero) {
  auto dmx = ia_downmixer_create(LL_5_1, LL_STEREO);
  ASSERT_EQ(ia_downmixer_set_mode(dmx.get(), 0, 0), 0);
  std::vector<float> in(6, 0.5f);
  std::vector<float> out(2);
  // Needed before the calls below: ia_downmix_value takes no buffer and reads the input given to
  // this render, so in has to stay alive.
  ASSERT_EQ(ia_downmixer_render(dmx.get(), in.data(), out.data(), 0, 1, 1), 0);
  EXPECT_EQ(ia_downmix_value(*dmx, CH_LFE, 0), 0.5f);   // an input label
  EXPECT_EQ(ia_downmix_value(*dmx, CH_LTF, 0), 0.0f);   // neither input nor expression
  EXPECT_EQ(ia_downmix_value(*dmx, CH_LTF2, 0), 0.0f);  // expression over absent labels
  EXPECT_EQ(ia_downmix_value(*dmx, CH_NONE, 0), 0.0f);
  // Labels are used as indices, so values below 0 and from kChannelLabelSlots up must give 0 and
  // not reach outside the tables.
  EXPECT_EQ(ia_downmix_value(*dmx, -4, 0), 0.0f);
  EXPECT_EQ(ia_downmix_value(*dmx, kChannelLabelSlots, 0), 0.0f);
  // Mono can be asked for although the target is stereo. Each stereo channel is 0.5 + 0.3535 +
  // 0.3535 = 1.207, and so is their half sum.
  EXPECT_FLOAT_EQ(ia_downmix_value(*dmx, CH_MONO, 0), 0.5f * out[1] + 0.5f * out[0]);
}

}  // namespace
}  // namespace iamf
