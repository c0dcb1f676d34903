/*
 * Checks the gain curve that a mix-gain parameter yields for one frame, and the multiplication of
 * such a curve into samples. The first fixture registers one parameter, tests push subblocks
 * straight into its entry, ask for a curve at a sample position and compare per-sample values or
 * the single constant. The timeline fixture instead advances the database clock and checks which
 * subblocks leave the queue and where the start time and position land. Queue, queued duration and
 * default flag are edited by hand, so they must be changed together.
 */
#include "render/param_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "descriptor_db.h"
#include "parameter.h"

namespace iamf {
namespace {

// An arbitrary id. kParam + 1 is never registered and stands for an unknown parameter.
constexpr uint64_t kParam = 7;

// Fills every field whatever the animation type, so a step also carries end and control gains of
// 1.0 that must not show in its curve. The end gain comes before the control gain here, the
// reverse of bezier() below.
std::unique_ptr<ParameterSubblock> gain_subblock(uint64_t duration, uint64_t animation, float start, float end = 1.0f,
                                                 float control = 1.0f, float control_time = 0.0f) {
  auto sub = std::make_unique<MixGainSubblock>();
  sub->kind = PARAM_MIX_GAIN;
  sub->subblock_duration = duration;
  sub->animation_type = animation;
  sub->start_gain = start;
  sub->end_gain = end;
  sub->control_gain = control;
  sub->control_time = control_time;
  return sub;
}
auto step(uint64_t d, float g) { return gain_subblock(d, 0, g); }
// Sample k of d gets s + (e - s) * k / d, so the end gain is approached but not reached inside the
// subblock: from 1.0 to 0.5 over 960, the last sample is about 0.50052.
auto linear(uint64_t d, float s, float e) { return gain_subblock(d, 1, s, e); }
auto bezier(uint64_t d, float s, float c, float e, float t) { return gain_subblock(d, 2, s, e, c, t); }

// A database with one mix-gain parameter at `parameter_rate`.
class ParamGainTest : public ::testing::Test {
 protected:
  void SetUp() override { make(48000); }

  // Can be called again within a test to start from an empty queue. Replacing the database
  // invalidates entry_, so it is looked up again after registration. An ASSERT here leaves this
  // helper, not the calling test.
  void make(uint64_t parameter_rate) {
    db_ = DescriptorDatabase{};
    def_.param_definition_type = PARAM_MIX_GAIN;
    def_.parameter_id = kParam;
    def_.parameter_rate = parameter_rate;
    ASSERT_EQ(parameter_entry_register(db_, &def_, kNoOwnerElement, 48000), 0);
    entry_ = descriptor_db_find_parameter_entry(db_, kParam);
    ASSERT_NE(entry_, nullptr);
    ASSERT_EQ(entry_->using_default, 1u);
  }

  // Queues as the intake does: the first block ends the default phase.
  void queue(std::unique_ptr<ParameterSubblock> sub) {
    entry_->using_default = 0;
    // The duration is read before the move empties sub. queued_duration must stay the sum of the
    // durations in the queue.
    entry_->queued_duration += sub->subblock_duration;
    entry_->queue.push_back(std::move(sub));
  }

  // Position and n count samples at `rate`, while subblock durations count ticks at the
  // parameter's own rate.
  std::unique_ptr<GainCurve> curve(uint64_t position, int32_t n, int32_t rate = 48000) {
    return ia_param_gain_for_frame(db_, kParam, position, n, rate);
  }

  DescriptorDatabase db_;
  MixGainParamDefinition def_;
  // Not owned: points into db_ and is stale once make() replaces the database.
  ParameterEntry* entry_ = nullptr;
};

TEST_F(ParamGainTest, LinearOver960Ticks) {
  queue(linear(960, 1.0f, 0.5f));
  auto c = curve(0, 960);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->valid_samples, 960);
  ASSERT_NE(c->per_sample, nullptr);
  EXPECT_EQ(c->per_sample[0], 1.0f);
  EXPECT_NEAR(c->per_sample[959], 1.0f - 0.5f * 959.0f / 960.0f, 1e-6f);
  EXPECT_NEAR(c->per_sample[480], 0.75f, 1e-6f);
}

TEST_F(ParamGainTest, StepEndingInsideTheFrameThenAnotherStep) {
  queue(step(1060, 0.25f));
  queue(step(960, 2.0f));
  // The frame covers 960 to 1919. The first step has 1060 - 960 = 100 samples left, and the second
  // supplies the other 860.
  auto c = curve(960, 960);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->valid_samples, 960);
  ASSERT_NE(c->per_sample, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c->per_sample[i], 0.25f) << i;
  for (int i = 100; i < 960; ++i) ASSERT_EQ(c->per_sample[i], 2.0f) << i;
}

TEST_F(ParamGainTest, LinearAcrossASubblockBoundary) {
  queue(linear(1000, 1.0f, 0.0f));
  queue(linear(1000, 0.0f, 1.0f));
  auto c = curve(500, 960);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->valid_samples, 960);
  EXPECT_NEAR(c->per_sample[0], 0.5f, 1e-6f);      // k = 500 of the first
  EXPECT_NEAR(c->per_sample[499], 0.001f, 1e-6f);  // k = 999
  EXPECT_EQ(c->per_sample[500], 0.0f);             // k = 0 of the second
  EXPECT_NEAR(c->per_sample[959], 0.459f, 1e-6f);  // k = 459
}

TEST_F(ParamGainTest, StepCoveringTheFrameNeedsNoArray) {
  queue(step(960, 0.5f));
  queue(step(4800, 0.125f));
  auto c = curve(960, 960);  // the first subblock is over: skipped
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valid_samples, 960);
  // A step that covers the whole frame is reported through constant_gain with a null per_sample,
  // so a consumer must test per_sample before indexing it.
  EXPECT_EQ(c->per_sample, nullptr);
  EXPECT_EQ(c->constant_gain, 0.125f);
}

// Bezier time axis: k = 2(1 - a) a c + a^2 m, solved by bisection; gain in
// Bernstein form.
float bezier_reference(int k, int m, int c, float p0, float p1, float p2) {
  // For c between 0 and m the time axis never falls as a grows, so halving the bracket closes in
  // on the single solution. 200 halvings go well past the precision of a double.
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    const double a = (lo + hi) / 2;
    (2 * (1 - a) * a * c + a * a * m < k ? lo : hi) = a;
  }
  const double a = (lo + hi) / 2;
  return static_cast<float>((1 - a) * (1 - a) * p0 + 2 * (1 - a) * a * p1 + a * a * p2);
}

TEST_F(ParamGainTest, BezierFollowsTheClosedForm) {
  const struct {
    float control_time;
    float p0, p1, p2;
  } cases[] = {
      {0.0f, 0.2f, 0.9f, 1.0f},   // c = 0: alpha = sqrt(k / m)
      {0.5f, 1.0f, 0.1f, 0.5f},   // m = 2c: alpha = k / m
      {0.25f, 0.3f, 1.5f, 0.7f},  // general control point
      {0.8f, 1.0f, 0.2f, 0.1f},   // control past the middle
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.control_time);
    // Each case needs a fresh queue. Otherwise its subblock would line up behind the previous one
    // and the frame at position 0 would still read the first case.
    make(48000);
    queue(bezier(960, t.p0, t.p1, t.p2, t.control_time));
    auto c = curve(0, 960);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->valid_samples, 960);
    // The control point in whole ticks. The added 0.1 keeps a product that lands just under an
    // integer from being cut one too low: 960.1 * 0.25 = 240.025 gives 240.
    const int cp = static_cast<int>((960.0f + 0.1f) * t.control_time);
    for (int k = 0; k < 960; k += 37) {
      EXPECT_NEAR(c->per_sample[k], bezier_reference(k, 960, cp, t.p0, t.p1, t.p2), 2e-6f) << k;
    }
    if (t.control_time == 0.0f) {
      for (int k : {0, 1, 240, 959}) {
        const double a = std::sqrt(k / 960.0);
        // The Bernstein form multiplied out in powers of a. For k = 240, a = 0.5 and the gain is
        // 0.25 * -0.6 + 0.7 + 0.2 = 0.75.
        const double want = a * a * (t.p0 + t.p2 - 2.0 * t.p1) + 2 * a * (t.p1 - t.p0) + t.p0;
        EXPECT_NEAR(c->per_sample[k], want, 1e-6) << k;
      }
    }
  }
}

TEST_F(ParamGainTest, DefaultOfZeroDecibelsLeavesFramesUntouched) {
  entry_->default_gain = 1.0f;  // 0 dB, never a block
  std::vector<float> data = {0.1f, -0.3f, 0.7f, 1.5f};
  const std::vector<float> before = data;
  // The third field is the samples per channel and the sixth the channel count: two channels of
  // two samples, one channel after the other.
  FrameBuffer frame{kParam, 0, 2, 0, 0, 2, data.data()};
  auto c = curve(0, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valid_samples, 2);
  EXPECT_EQ(c->per_sample, nullptr);
  EXPECT_EQ(ia_frame_apply_gain(frame, c.get()), 0);
  EXPECT_EQ(data, before);
}

TEST_F(ParamGainTest, DefaultGainBeforeTheFirstBlockAndBeforeTheStart) {
  entry_->default_gain = 0.5f;
  // With no block queued yet, the position has no influence and the default gain covers the whole
  // frame.
  auto c = curve(12345, 960);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->constant_gain, 0.5f);
  EXPECT_EQ(c->valid_samples, 960);
  queue(step(960, 0.25f));
  entry_->start_time = 9600;
  c = curve(8640, 960);  // still before the queued block
  EXPECT_EQ(c->constant_gain, 0.5f);
  c = curve(9600, 960);
  EXPECT_EQ(c->constant_gain, 0.25f);
}

TEST_F(ParamGainTest, QueueEndingInsideTheFrameLeavesItUnchanged) {
  queue(linear(500, 1.0f, 0.5f));
  auto c = curve(0, 960);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valid_samples, 500);
  std::vector<float> data(960, 0.5f);
  FrameBuffer frame{kParam, 0, 960, 0, 0, 1, data.data()};
  // A curve shorter than the frame is refused with -3 before any sample changes, so the 500
  // covered samples are not scaled either.
  EXPECT_EQ(ia_frame_apply_gain(frame, c.get()), -3);
  EXPECT_EQ(data, std::vector<float>(960, 0.5f));
}

TEST_F(ParamGainTest, EmptyQueueAfterTheDefaultPhaseCoversNothing) {
  entry_->using_default = 0;
  auto c = curve(0, 960);
  // A known parameter with nothing to offer still gives a curve, with zero valid samples. A null
  // pointer is kept for an unknown id.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valid_samples, 0);
}

TEST_F(ParamGainTest, ParameterRateUnlikeTheFrameRate) {
  // 48000 ticks per second against frames at 44100 Hz: a 48000-tick
  // subblock spans 44100 samples.
  queue(step(48000, 0.25f));
  queue(step(48000, 4.0f));
  // The first subblock ends at sample 44100, which is index 100 of a frame starting at 44000.
  auto c = curve(44000, 1024, 44100);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->valid_samples, 1024);
  ASSERT_NE(c->per_sample, nullptr);
  EXPECT_EQ(c->per_sample[99], 0.25f);
  EXPECT_EQ(c->per_sample[100], 4.0f);

  // A start time of 48000 ticks is sample 44100 of the frame rate.
  make(48000);
  queue(linear(48000, 1.0f, 0.5f));
  entry_->start_time = 48000;
  entry_->default_gain = 0.75f;
  // The frame's first sample decides: it lies one sample before the start, so the default gain is
  // used as a constant although the other 440 samples lie past it.
  c = curve(44099, 441, 44100);
  EXPECT_EQ(c->per_sample, nullptr);
  EXPECT_EQ(c->constant_gain, 0.75f);  // before the start
  c = curve(44100, 441, 44100);
  ASSERT_EQ(c->valid_samples, 441);
  EXPECT_EQ(c->per_sample[0], 1.0f);
  EXPECT_NEAR(c->per_sample[440], 1.0f - 0.5f * 440.0f / 44100.0f, 1e-6f);
}

TEST_F(ParamGainTest, ReusableBufferGivesTheSameCurve) {
  queue(step(100, 0.5f));
  queue(bezier(2000, 0.5f, 2.0f, 1.0f, 0.3f));
  auto fresh = curve(0, 960);
  ASSERT_NE(fresh, nullptr);
  // No gain in this curve is negative, so a sample left unwritten would show as -1.
  std::vector<float> buffer(960, -1.0f);
  GainCurve reused;
  ASSERT_TRUE(ia_param_gain_evaluate(db_, kParam, 0, 960, 48000, buffer, reused));
  ASSERT_EQ(reused.valid_samples, fresh->valid_samples);
  // The curve borrows the caller's buffer, which must outlive it and hold at least one float per
  // sample: 959 for a frame of 960 is refused below.
  EXPECT_EQ(reused.per_sample, buffer.data());
  for (int i = 0; i < 960; ++i) ASSERT_EQ(reused.per_sample[i], fresh->per_sample[i]) << i;
  std::vector<float> small(959);
  EXPECT_FALSE(ia_param_gain_evaluate(db_, kParam, 0, 960, 48000, small, reused));
  EXPECT_FALSE(ia_param_gain_evaluate(db_, kParam + 1, 0, 960, 48000, buffer, reused));
}

TEST_F(ParamGainTest, UnknownParameterGivesNoCurve) {
  EXPECT_EQ(ia_param_gain_for_frame(db_, kParam + 1, 0, 960, 48000), nullptr);
}

TEST(FrameGain, AppliesPerSampleAndConstantGains) {
  std::vector<float> data = {1, 2, 3, 10, 20, 30};  // 2 channels of 3
  FrameBuffer frame{1, 0, 3, 0, 0, 2, data.data()};
  float gains[3] = {0.5f, 1.0f, 2.0f};
  GainCurve per_sample;
  per_sample.valid_samples = 3;
  per_sample.per_sample = gains;
  EXPECT_EQ(ia_frame_apply_gain(frame, &per_sample), 0);
  // The same three gains apply to each channel: 10, 20, 30 becomes 5, 20, 60.
  EXPECT_EQ(data, (std::vector<float>{0.5f, 2, 6, 5, 20, 60}));

  GainCurve constant;
  constant.valid_samples = 3;
  constant.constant_gain = 0.5f;
  EXPECT_EQ(ia_frame_apply_gain(frame, &constant), 0);
  EXPECT_EQ(data, (std::vector<float>{0.25f, 1, 3, 2.5f, 10, 30}));

  // Constant gains of 1, 0 and below 0 are accepted with 0 but not applied, so a constant of 0
  // does not mute the frame.
  for (float untouched : {1.0f, 0.0f, -2.0f}) {
    constant.constant_gain = untouched;
    EXPECT_EQ(ia_frame_apply_gain(frame, &constant), 0);
    EXPECT_EQ(data, (std::vector<float>{0.25f, 1, 3, 2.5f, 10, 30})) << untouched;
  }
  EXPECT_EQ(ia_frame_apply_gain(frame, nullptr), -1);
}

// Timelines, with parameter entries of several rates in one database.
class TimelineTest : public ::testing::Test {
 protected:
  ParameterEntry* add(uint64_t id, uint64_t rate, std::vector<uint64_t> durations) {
    // Each definition sits in its own heap block, so the address given to the registration stays
    // the same when the vector grows.
    auto& def = defs_.emplace_back(std::make_unique<MixGainParamDefinition>());
    def->parameter_id = id;
    def->parameter_rate = rate;
    EXPECT_EQ(parameter_entry_register(db_, def.get(), kNoOwnerElement, 48000), 0);
    ParameterEntry* entry = descriptor_db_find_parameter_entry(db_, id);
    for (uint64_t d : durations) {
      entry->queue.push_back(step(d, 1.0f));
      entry->queued_duration += d;
    }
    entry->using_default = 0;
    return entry;
  }

  DescriptorDatabase db_;
  std::vector<std::unique_ptr<MixGainParamDefinition>> defs_;
};

TEST_F(TimelineTest, ConsumedSubblocksAreReleased) {
  ParameterEntry* e = add(1, 48000, {960, 960, 960});
  ia_params_advance(db_, 960, 48000, 960);
  EXPECT_EQ(e->queue.size(), 2u);
  EXPECT_EQ(e->start_time, 960u);
  EXPECT_EQ(e->queued_duration, 1920u);
  EXPECT_EQ(e->position, 0);
  ia_params_advance(db_, 500, 48000, 1460);
  EXPECT_EQ(e->queue.size(), 2u);
  EXPECT_EQ(e->position, 500);
  // Position 500 plus 1460 makes 1960, which is two subblocks of 960 and 40 over. The start moves
  // from 960 to 2880, and the remainder stays in position even though the queue is empty.
  ia_params_advance(db_, 1460, 48000, 2920);  // past two subblocks at once
  EXPECT_EQ(e->queue.size(), 0u);
  EXPECT_EQ(e->start_time, 2880u);
  EXPECT_EQ(e->queued_duration, 0u);
  EXPECT_EQ(e->position, 40);
}

TEST_F(TimelineTest, ParameterRatesUnlikeTheSampleRate) {
  ParameterEntry* slow = add(1, 16000, {320, 320});  // 960 samples at 48000 Hz each
  ParameterEntry* fast = add(2, 48000, {960, 960});
  ParameterEntry* odd = add(3, 44100, {1000, 1000});
  ia_params_advance(db_, 960, 48000, 960);
  EXPECT_EQ(slow->queue.size(), 1u);
  EXPECT_EQ(slow->start_time, 320u);
  EXPECT_EQ(slow->position, 0);
  EXPECT_EQ(fast->queue.size(), 1u);
  EXPECT_EQ(fast->start_time, 960u);
  EXPECT_EQ(odd->queue.size(), 2u);
  EXPECT_EQ(odd->position, 882);  // 960 * 44100 / 48000
  ia_params_advance(db_, 961, 48000, 1921);
  // 320.33 ticks round to 320: the second subblock is done too.
  EXPECT_EQ(slow->queue.size(), 0u);
  EXPECT_EQ(slow->start_time, 640u);
  EXPECT_EQ(slow->position, 0);
  EXPECT_EQ(odd->queue.size(), 1u);
  EXPECT_EQ(odd->start_time, 1000u);
  EXPECT_EQ(odd->position, 882 + 883 - 1000);  // 961 * 44100 / 48000 = 882.9 -> 883
}

TEST_F(TimelineTest, BlocksAfterAGapStartWithTheirFrame) {
  ParameterEntry* e = add(1, 48000, {});
  e->using_default = 1;
  e->default_gain = 1.0f;
  // In the default phase with an empty queue, the start time follows the clock, so a block queued
  // later begins at the current frame instead of at zero.
  for (uint64_t frame = 0; frame < 10; ++frame) ia_params_advance(db_, 960, 48000, (frame + 1) * 960);
  EXPECT_EQ(e->start_time, 9600u);
  EXPECT_EQ(e->position, 0);
  // The first block arrives with the eleventh frame and applies to it.
  e->using_default = 0;
  e->queue.push_back(step(960, 0.5f));
  e->queued_duration = 960;
  auto c = ia_param_gain_for_frame(db_, 1, 9600, 960, 48000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->valid_samples, 960);
  EXPECT_EQ(c->constant_gain, 0.5f);
  ia_params_advance(db_, 960, 48000, 10560);
  EXPECT_TRUE(e->queue.empty());
  EXPECT_EQ(e->start_time, 10560u);
}

}  // namespace
}  // namespace iamf
