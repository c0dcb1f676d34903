// The demixing mode and recon gains an element takes from its parameter
// queues.
#include "element/element_parameter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "descriptor_db.h"
#include "element/element_decoder.h"
#include "element/two_layer_element.h"
#include "parameter.h"

namespace iamf {
namespace {

// A channel-based element of layers stereo (recon gain absent) and 5.1 (recon
// gain present) with a slot-only decoder.
class ApplyParameterTest : public ::testing::Test {
 protected:
  // Both definitions are registered by address, so a test can change a field of demix_def_ or
  // recon_def_ afterwards and the lookup sees it. The ASSERT calls stop a test whose parameters
  // were not registered.
  void SetUp() override {
    descriptor_db_init(db_);

    demix_def_.parameter_id = 10;
    demix_def_.parameter_rate = 48000;
    demix_def_.param_definition_type = PARAM_DEMIXING;
    recon_def_.parameter_id = 11;
    recon_def_.parameter_rate = 48000;
    recon_def_.param_definition_type = PARAM_RECON_GAIN;
    ASSERT_EQ(parameter_entry_register(db_, &demix_def_, 1, 48000), 0);
    ASSERT_EQ(parameter_entry_register(db_, &recon_def_, 1, 48000), 0);
  }
  // The entry is used without a check, so id must be one that SetUp registered, 10 or 11.
  void queue(uint64_t id, std::unique_ptr<ParameterSubblock> sb) {
    ParameterEntry* e = descriptor_db_find_parameter_entry(db_, id);
    // The duration is read before the move on the next line, which leaves sb null. queued_duration
    // has to stay the sum of the queued subblocks.
    e->queued_duration += sb->subblock_duration;
    e->queue.push_back(std::move(sb));
  }
  static std::unique_ptr<ParameterSubblock> demix(int mode, uint64_t duration) {
    auto sb = std::make_unique<DemixingSubblock>();
    sb->kind = PARAM_DEMIXING;
    sb->subblock_duration = duration;
    sb->dmixp_mode = mode;
    return sb;
  }
  // Layer 0 keeps its default flags and gains; just layer 1 carries any. The default duration of
  // 960 covers sample 480, where a frame starting at position 0 is looked up.
  static std::unique_ptr<ParameterSubblock> recon(uint32_t layer1_flags, std::vector<float> gains,
                                                  uint64_t duration = 960) {
    auto sb = std::make_unique<ReconGainSubblock>();
    sb->kind = PARAM_RECON_GAIN;
    sb->subblock_duration = duration;
    sb->layer_count = 2;
    sb->layers.resize(2);
    sb->layers[1].recon_gain_flags = layer1_flags;
    sb->layers[1].gains = std::move(gains);
    return sb;
  }

  DescriptorDatabase db_;
  // element_ must stay declared ahead of state_ and decoder_, because members are initialised in
  // declaration order and both references are bound to what it owns.
  element_test::TwoLayerElement element_ = element_test::two_layer_element(1, LL_STEREO, LL_5_1, 3);
  ElementState& state_ = *element_.state;
  ElementDecoder& decoder_ = *element_.decoder;
  ParamDefinition demix_def_;
  ParamDefinition recon_def_;
};

// The lookup time is the position plus half of a 960-sample frame. The two subblocks cover 0 to
// 959 and 960 to 1919, so 480 picks mode 2, 1440 picks mode 5 and 2400 lies past the end.
TEST_F(ApplyParameterTest, DemixingModeAtTheMiddleOfTheFrame) {
  queue(10, demix(2, 960));
  queue(10, demix(5, 960));
  element_apply_parameter(decoder_, db_, 10);
  EXPECT_EQ(state_.scalable->dmixp_mode, 2);  // t = 480
  state_.position = 960;
  element_apply_parameter(decoder_, db_, 10);
  EXPECT_EQ(state_.scalable->dmixp_mode, 5);  // t = 1440
  state_.position = 1920;
  element_apply_parameter(decoder_, db_, 10);
  EXPECT_EQ(state_.scalable->dmixp_mode, -3);  // nothing covers t = 2400
}

TEST_F(ApplyParameterTest, ParameterTicksAreConvertedFromElementSamples) {
  // The parameter counts 1000 ticks per second, the element 48000 samples:
  // the middle of frame 1 (sample 1440) is tick 30, in the second subblock.
  demix_def_.parameter_rate = 1000;
  // At 1000 ticks per second, 20 ticks last 960 element samples, so the subblocks cover ticks 0 to
  // 19 and 20 to 39.
  queue(10, demix(1, 20));
  queue(10, demix(4, 20));
  state_.position = 960;
  element_apply_parameter(decoder_, db_, 10);
  EXPECT_EQ(state_.scalable->dmixp_mode, 4);
  // Going back works because the earlier lookup left the first subblock in the queue.
  state_.position = 0;  // sample 480 = tick 10
  element_apply_parameter(decoder_, db_, 10);
  EXPECT_EQ(state_.scalable->dmixp_mode, 1);
}

TEST_F(ApplyParameterTest, ReconGainsOf51LayerNameLCAndLfe) {
  // 0x803 has bits 0, 1 and 11 set. The gains are packed, one for each set bit from the lowest up,
  // so bit 11 takes the third gain and not the twelfth.
  queue(11, recon(0x803, {1.0f, 0.5f, 0.25f}));
  element_apply_parameter(decoder_, db_, 11);
  const ReconGainSet& set = *state_.scalable->layers[1].recon;
  EXPECT_EQ(set.mask, 0x803);
  EXPECT_EQ(set.count, 3);
  EXPECT_EQ(set.labels[0], CH_L);
  EXPECT_EQ(set.labels[1], CH_C);
  EXPECT_EQ(set.labels[2], CH_LFE);
  EXPECT_FLOAT_EQ(set.gains[0], 1.0f);
  EXPECT_FLOAT_EQ(set.gains[1], 0.5f);
  EXPECT_FLOAT_EQ(set.gains[2], 0.25f);
  EXPECT_FALSE(state_.scalable->layers[0].recon);
}

TEST_F(ApplyParameterTest, ReconGainFlagsAbove11AreBoundedTo12Gains) {
  std::vector<float> gains(32, 0.5f);
  queue(11, recon(0xFFFFFFFFu, gains));
  element_apply_parameter(decoder_, db_, 11);
  const ReconGainSet& set = *state_.scalable->layers[1].recon;
  EXPECT_EQ(set.mask, 0xFFFF);
  EXPECT_EQ(set.count, 12);
  EXPECT_EQ(set.labels[11], CH_LFE);
  // The loop runs over the whole gains array, so it also shows that no slot was left unwritten.
  for (float g : set.gains) EXPECT_FLOAT_EQ(g, 0.5f);
}

TEST_F(ApplyParameterTest, ReconGainLayoutsAbove9HaveNoChannels) {
  state_.scalable->layers[1].loudspeaker_layout = 12;
  queue(11, recon(0x3, {0.1f, 0.2f}));
  element_apply_parameter(decoder_, db_, 11);
  const ReconGainSet& set = *state_.scalable->layers[1].recon;
  EXPECT_EQ(set.mask, 0x3);
  EXPECT_EQ(set.labels[0], CH_NONE);
  EXPECT_EQ(set.labels[1], CH_NONE);
}

TEST_F(ApplyParameterTest, GainsShorterThanTheFlagsAreCopiedAsFarAsTheyGo) {
  // 9.0 marks slot 2. The flags 0x7 announce three gains but two are supplied, so count becomes 3
  // while the marked slot keeps its old value.
  state_.scalable->layers[1].recon->gains[2] = 9.0f;
  queue(11, recon(0x7, {0.1f, 0.2f}));
  element_apply_parameter(decoder_, db_, 11);
  const ReconGainSet& set = *state_.scalable->layers[1].recon;
  EXPECT_EQ(set.count, 3);
  EXPECT_FLOAT_EQ(set.gains[1], 0.2f);
  EXPECT_FLOAT_EQ(set.gains[2], 9.0f);
}

TEST_F(ApplyParameterTest, NothingCoveringLeavesTheGains) {
  // The subblock covers samples 0 to 99 only, so the mask stays 0.
  queue(11, recon(0x803, {1.0f, 0.5f, 0.25f}, 100));
  element_apply_parameter(decoder_, db_, 11);  // t = 480 beyond the queue
  EXPECT_EQ(state_.scalable->layers[1].recon->mask, 0);
  element_apply_parameter(decoder_, db_, 99);  // no such parameter
  // An unknown id leaves the mode at -1, unlike a known demixing queue that has run out, which
  // gives -3.
  EXPECT_EQ(state_.scalable->dmixp_mode, -1);
}

}  // namespace
}  // namespace iamf
