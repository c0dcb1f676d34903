/*
 * Checks how a demixer turns one frame of decoded channels into a target layout in render order:
 * it applies output gains, rebuilds the channels that were not coded, and scales by smoothed recon
 * gains. A demixer is created for a fixed frame length and configured, then given a delay; for
 * each frame it takes recon gains and a mode before it processes. Mode, weight index and smoothed
 * gains carry over between frames, so several tests read these fields directly. The last suite
 * down-mixes known signals and expects them back.
 */
#include "element/demixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <cmath>
#include <numbers>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/downmix.h"

namespace iamf {
namespace {

// Builds a mask from bit positions, so bits({0, 2}) is 5. Positions must stay within 0 to 31 for
// the shift to be defined.
constexpr uint32_t bits(std::initializer_list<int> list) {
  uint32_t mask = 0;
  for (int b : list) mask |= 1u << b;
  return mask;
}

// A configured demixer with one frame of decoded channels, each channel
// filled from a per-label constant.
class DemixerFrame {
 public:
  // The labels give the order of the channel blocks in the decoded buffer, and the position of a
  // label is its slot.
  DemixerFrame(int frame, int target_layout, std::vector<int32_t> labels, int base_layout = -1,
               int target_layer = 1, std::vector<LabelGain> gains = {})
      : labels_(std::move(labels)), gains_(std::move(gains)), n_(frame) {
    demixer_ = demixer_create(frame);
    DemixerConfig config;
    config.target_layout = target_layout;
    config.base_layout = base_layout;
    config.target_layer = target_layer;
    config.decoded_labels = labels_;
    config.output_gains = gains_;
    // Configuring is expected to succeed even for layouts and label sets that cannot be demixed,
    // such as layout 12. Those are refused later by process.
    EXPECT_EQ(demixer_configure(*demixer_, config), IA_OK);
    decoded_.assign(labels_.size() * frame, 0.0f);
    // The output starts at a marker value, so tests can tell a refused call that wrote nothing
    // from one that wrote zeros.
    out_.assign(labels_.size() * frame, kUntouched);
  }

  static constexpr float kUntouched = -123.0f;

  Demixer& d() { return *demixer_; }
  int n() const { return n_; }
  // Finds a channel's block by its label; blocks are n_ samples long and lie one after another. An
  // unknown label records a failure and returns null, so callers, set included, must name only
  // labels passed to the constructor.
  float* channel(int32_t label) {
    for (size_t i = 0; i < labels_.size(); ++i) {
      if (labels_[i] == label) return decoded_.data() + i * n_;
    }
    ADD_FAILURE() << "label " << label << " is not decoded";
    return nullptr;
  }
  void set(int32_t label, float value) { std::fill_n(channel(label), n_, value); }
  int process() { return demixer_process(*demixer_, out_, decoded_, n_); }
  // Output channel j (render order position).
  const float* out(int j) const { return out_.data() + j * n_; }
  std::vector<float>& out_buffer() { return out_; }
  std::vector<float>& decoded() { return decoded_; }

 private:
  std::vector<int32_t> labels_;
  std::vector<LabelGain> gains_;
  int n_;
  DemixerPtr demixer_;
  std::vector<float> decoded_;
  std::vector<float> out_;
};

TEST(DemixerCreate, RefusesNonPositiveFrameLengths) {
  EXPECT_EQ(demixer_create(0), nullptr);
  EXPECT_EQ(demixer_create(-960), nullptr);
}

// The neutral state uses the current frame's values throughout: fade_in is 1 and fade_out is 0
// until a delay is set. Layout -1 stands for not configured, and smoothed gains start at 1, which
// leaves samples as they are.
TEST(DemixerCreate, StartsNeutral) {
  DemixerPtr d = demixer_create(960);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->frame_samples, 960);
  EXPECT_EQ(d->layout, -1);
  EXPECT_EQ(d->mode, 0);
  EXPECT_EQ(d->prev_mode, 0);
  EXPECT_EQ(d->w_idx, 0);
  EXPECT_EQ(d->offset, 0);
  ASSERT_EQ(d->fade_in.size(), 960u);
  ASSERT_EQ(d->scratch.size(), 6u * 960u);
  EXPECT_TRUE(std::all_of(d->fade_in.begin(), d->fade_in.end(), [](float v) { return v == 1.0f; }));
  EXPECT_TRUE(std::all_of(d->fade_out.begin(), d->fade_out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(d->smoothed_gain.begin(), d->smoothed_gain.end(),
                          [](float v) { return v == 1.0f; }));
}

// The window has frame / 8 = 120 points and divides by 120, not 119. That puts the peak of exactly
// 1.0 on sample 60 and makes points 60 apart add up to 1, as the crossfade needs.
TEST(DemixerCreate, WindowIsPeriodicHann) {
  DemixerPtr d = demixer_create(960);
  ASSERT_EQ(d->window.size(), 120u);
  for (int j = 0; j < 120; ++j) {
    const double expected = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / 120.0));
    EXPECT_NEAR(d->window[j], expected, 1e-7) << "j=" << j;
  }
  EXPECT_EQ(d->window[0], 0.0f);
  EXPECT_EQ(d->window[60], 1.0f);
}

// The offset is the delay modulo the frame length, so 1000 on 960 gives 40. The ramp takes frame /
// 16 samples from there and must end inside the frame: 900 + 60 = 960 fits, 901 + 60 does not.
struct DelayCase {
  int frame;
  int delay;
  int offset;
  int ramp_start;  // -1: ramps keep their creation shape
};

class DemixerDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(DemixerDelay, PlacesTheCrossfade) {
  const DelayCase& c = GetParam();
  DemixerPtr d = demixer_create(c.frame);
  ASSERT_EQ(demixer_set_delay(*d, c.delay), IA_OK);
  EXPECT_EQ(d->offset, c.offset);
  // Half the window length. The rising half shapes fade_in and the falling half shapes fade_out
  // over the same samples.
  const int half = c.frame / 16;
  for (int t = 0; t < c.frame; ++t) {
    float in = 1.0f, out = 0.0f;
    // Before the ramp only the previous frame's values count, and after it only the current ones,
    // which is what the initial 1 and 0 stand for.
    if (c.ramp_start >= 0 && t < c.ramp_start) {
      in = 0.0f;
      out = 1.0f;
    } else if (c.ramp_start >= 0 && t < c.ramp_start + half) {
      in = d->window[t - c.ramp_start];
      out = d->window[t - c.ramp_start + half];
    }
    ASSERT_EQ(d->fade_in[t], in) << "t=" << t;
    ASSERT_EQ(d->fade_out[t], out) << "t=" << t;
  }
}

// The refused ramps cover both frame lengths: 901 on 960, and 1000 on 1024, where the ramp is 64
// long. In those cases the offset is still stored.
INSTANTIATE_TEST_SUITE_P(Cases, DemixerDelay,
                         testing::Values(DelayCase{960, 1000, 40, 40}, DelayCase{960, 0, 0, 0},
                                         DelayCase{960, 900, 900, 900},
                                         DelayCase{960, 901, 901, -1},
                                         DelayCase{1024, 1000, 1000, -1},
                                         DelayCase{1024, 312, 312, 312}));

TEST(DemixerDelayShape, TooLateACrossfadeKeepsThePreviousRamps) {
  DemixerPtr d = demixer_create(1024);
  // Sets a real ramp at 100 to 163 first, so that the ramps kept afterwards can be told from the
  // flat ones made at creation.
  ASSERT_EQ(demixer_set_delay(*d, 100), IA_OK);
  const std::vector<float> in = d->fade_in, out = d->fade_out;
  ASSERT_EQ(demixer_set_delay(*d, 1000), IA_OK);
  EXPECT_EQ(d->offset, 1000);
  EXPECT_EQ(d->fade_in, in);
  EXPECT_EQ(d->fade_out, out);
  // A negative delay is refused and leaves the stored offset alone.
  EXPECT_EQ(demixer_set_delay(*d, -1), IA_ERR_BAD_ARG);
  EXPECT_EQ(d->offset, 1000);
}

// Exact float equality is needed, not closeness: the ramps weigh the old and new gain, and a sum
// off by one rounding step would alter samples even at a gain of 1. Lengths such as 17, 250 and
// 1000 cover frames that 16 does not divide.
TEST(DemixerDelayShape, RampsSumToExactlyOne) {
  for (int frame : {960, 1024, 2048, 480, 1000, 4608, 250, 17}) {
    for (int delay : {0, 3, 1000, 312, 77}) {
      DemixerPtr d = demixer_create(frame);
      ASSERT_EQ(demixer_set_delay(*d, delay), IA_OK);
      for (int t = 0; t < frame; ++t) {
        ASSERT_EQ(d->fade_in[t] + d->fade_out[t], 1.0f)
            << "frame " << frame << " delay " << delay << " t " << t;
      }
    }
  }
}

// A refused mode changes nothing. A weight from 0 to 10 is taken for both the current and the
// previous state, so no crossfade follows. With -1 or 11 the call acts like one advance from the
// start: mode 4 moves the index from 0 to 1 and keeps the previous mode at 0.
TEST(DemixerMode, DefaultModeTable) {
  struct Case {
    int mode;
    int w;
    int status;
    int want_mode, want_prev_mode, want_w, want_prev_w;
  };
  // The demixer starts at mode 0, w_idx 0.
  const Case cases[] = {
      {-1, 2, IA_ERR_BAD_ARG, 0, 0, 0, 0}, {3, 2, IA_ERR_BAD_ARG, 0, 0, 0, 0},
      {7, 2, IA_ERR_BAD_ARG, 0, 0, 0, 0},  {8, 2, IA_ERR_BAD_ARG, 0, 0, 0, 0},
      {1, 7, IA_OK, 1, 1, 7, 7},           {0, 10, IA_OK, 0, 0, 10, 10},
      {4, -1, IA_OK, 4, 0, 1, 0},          {5, 11, IA_OK, 5, 0, 1, 0},
      {2, -1, IA_OK, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    DemixerPtr d = demixer_create(960);
    EXPECT_EQ(demixer_set_default_mode(*d, c.mode, c.w), c.status) << c.mode << "/" << c.w;
    EXPECT_EQ(d->mode, c.want_mode) << c.mode << "/" << c.w;
    EXPECT_EQ(d->prev_mode, c.want_prev_mode) << c.mode << "/" << c.w;
    EXPECT_EQ(d->w_idx, c.want_w) << c.mode << "/" << c.w;
    EXPECT_EQ(d->prev_w_idx, c.want_prev_w) << c.mode << "/" << c.w;
  }
}

// Modes 4 to 6 move the index up by one and modes 0 to 2 move it down, held within 0 to 10. So 9
// with mode 6 gives 10, while 10 with mode 4 stays at 10.
TEST(DemixerMode, AdvanceStepsAndClampsTheWeightIndex) {
  struct Case {
    int start_w;
    int mode;
    int want_w;
  };
  const Case cases[] = {{0, 0, 0}, {10, 4, 10}, {0, 4, 1}, {5, 1, 4}, {9, 6, 10}, {1, 2, 0}};
  for (const Case& c : cases) {
    DemixerPtr d = demixer_create(960);
    // Starting from mode 0 with a valid weight makes the previous state known, so the checks after
    // the advance can name it.
    ASSERT_EQ(demixer_set_default_mode(*d, 0, c.start_w), IA_OK);
    ASSERT_EQ(demixer_advance_mode(*d, c.mode), IA_OK);
    EXPECT_EQ(d->w_idx, c.want_w) << c.start_w << " mode " << c.mode;
    EXPECT_EQ(d->prev_w_idx, c.start_w);
    EXPECT_EQ(d->mode, c.mode);
    EXPECT_EQ(d->prev_mode, 0);
  }
}

TEST(DemixerMode, InvalidModeChangesNothing) {
  DemixerPtr d = demixer_create(960);
  ASSERT_EQ(demixer_advance_mode(*d, 4), IA_OK);
  // Two upward steps leave index 2 with previous index 1, so all four fields checked below differ
  // from their initial values and a reset would be noticed.
  ASSERT_EQ(demixer_advance_mode(*d, 5), IA_OK);
  for (int mode : {3, 7, -1, -3, 9}) {
    EXPECT_EQ(demixer_advance_mode(*d, mode), IA_ERR_BAD_ARG);
    EXPECT_EQ(d->mode, 5);
    EXPECT_EQ(d->prev_mode, 4);
    EXPECT_EQ(d->w_idx, 2);
    EXPECT_EQ(d->prev_w_idx, 1);
  }
}

// Index 3 picks an inner entry, which shows that the values between the two clamped ends come from
// the table.
TEST(WeightTable, ClampsOutsideTheIndexRange) {
  EXPECT_EQ(w_table_value(-5), 0.0f);
  EXPECT_EQ(w_table_value(0), 0.0f);
  EXPECT_EQ(w_table_value(3), 0.0658f);
  EXPECT_EQ(w_table_value(10), 0.5f);
  EXPECT_EQ(w_table_value(11), 0.5f);
}

// The mask depends on both ends of the step. Reaching 5.1.2 from 3.1.2 sets bits 3 to 6, but
// reaching it from stereo sets only 3 and 4. Equal layouts have nothing to rebuild and give 0.
TEST(ReconGainMask, Table) {
  struct Case {
    int base, target;
    uint32_t mask;
  };
  const Case cases[] = {
      {LL_MONO, LL_STEREO, bits({0, 2})},
      {LL_STEREO, LL_STEREO, 0},
      {LL_STEREO, LL_5_1, bits({3, 4})},
      {LL_STEREO, LL_3_1_2, bits({0, 2})},
      {LL_STEREO, LL_5_1_2, bits({3, 4})},
      {LL_STEREO, LL_7_1_4, bits({7, 8, 9, 10})},
      {LL_3_1_2, LL_5_1_2, bits({3, 4, 5, 6})},
      {LL_3_1_2, LL_7_1_4, bits({7, 8, 9, 10})},
      {LL_5_1_2, LL_5_1_4, bits({9, 10})},
      {LL_5_1, LL_7_1, bits({7, 8})},
      {LL_5_1_2, LL_7_1_2, bits({7, 8})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recon_gain_mask(c.base, c.target), c.mask) << c.base << " -> " << c.target;
  }
}

// The same flag bit names different channels by layout: bit 5 is the mono channel in mono, L2 in
// stereo, L3 in 3.1.2 and nothing in 5.1. Zero entries are bits that name no channel.
TEST(OutputGainLabel, Table) {
  struct Case {
    int layout;
    int32_t labels[6];  // bits 0-5
  };
  const Case cases[] = {
      {LL_MONO, {CH_RTF3, CH_LTF3, 0, 0, 0, CH_MONO}},
      {LL_STEREO, {CH_RTF3, CH_LTF3, 0, 0, CH_R2, CH_L2}},
      {LL_3_1_2, {CH_RTF3, CH_LTF3, 0, 0, CH_R3, CH_L3}},
      {LL_5_1, {CH_RTF2, CH_LTF2, CH_RS5, CH_LS5, 0, 0}},
      {LL_5_1_2, {CH_RTF2, CH_LTF2, CH_RS5, CH_LS5, 0, 0}},
      {LL_7_1_4, {CH_RTF2, CH_LTF2, 0, 0, 0, 0}},
      {12, {CH_RTF3, CH_LTF3, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(output_gain_label(c.layout, b), c.labels[b]) << "layout " << c.layout << " bit " << b;
    }
    EXPECT_EQ(output_gain_label(c.layout, 6), CH_NONE);
  }
}

TEST(ReconGainLabel, NamesTheLayoutsChannels) {
  // 0x803 on 5.1: L, C and LFE.
  std::vector<int32_t> got;
  for (int b = 0; b < 12; ++b) {
    // 0x803 has bits 0, 1 and 11 set, so the labels come out in rising bit order.
    if (0x803 & (1 << b)) got.push_back(recon_gain_label(LL_5_1, b));
  }
  EXPECT_EQ(got, (std::vector<int32_t>{CH_L, CH_C, CH_LFE}));
  EXPECT_EQ(recon_gain_label(LL_3_1_2, 0), CH_L3);
  EXPECT_EQ(recon_gain_label(LL_5_1_2, 5), CH_LTF2);
  EXPECT_EQ(recon_gain_label(LL_7_1_4, 10), CH_RTB);
  EXPECT_EQ(recon_gain_label(LL_STEREO, 2), CH_R2);
  EXPECT_EQ(recon_gain_label(LL_STEREO, 1), CH_NONE);
  for (int b = 0; b < 12; ++b) {
    EXPECT_EQ(recon_gain_label(LL_BINAURAL, b), CH_NONE);
    EXPECT_EQ(recon_gain_label(10, b), CH_NONE);
  }
  EXPECT_EQ(recon_gain_label(LL_7_1_4, 12), CH_NONE);
  // Every label a layout's bits name belongs to its render order.
  for (int layout = 0; layout < 9; ++layout) {
    const auto order = layout_render_order(layout);
    for (int b = 0; b < 12; ++b) {
      const int32_t label = recon_gain_label(layout, b);
      if (label == CH_NONE) continue;
      EXPECT_NE(std::find(order.begin(), order.end(), label), order.end())
          << "layout " << layout << " bit " << b;
    }
  }
}

// Neither layer carries recon gains, so configuring derives the mask from the step from mono to
// stereo and fills in gains of 1.0 for the two channels.
TEST(DemixerConfigure, MonoStereoDefaultReconGains) {
  ScalableInfo s;
  s.num_layers = 2;
  s.layers.resize(2);
  s.layers[0].loudspeaker_layout = LL_MONO;
  s.layers[1].loudspeaker_layout = LL_STEREO;
  s.target_layer = 1;
  s.target_layout = LL_STEREO;
  s.target_channels = 2;
  // The decoded order is mono and then L2, while the render order is L2 and R2. R2 is not coded
  // and has to be rebuilt.
  s.labels[0] = CH_MONO;
  s.labels[1] = CH_L2;
  DemixerPtr d = demixer_create(960);
  ASSERT_EQ(demixer_configure(*d, s), IA_OK);
  EXPECT_EQ(d->layout, LL_STEREO);
  EXPECT_EQ(d->channel_count, 2);
  EXPECT_EQ(d->render_order[0], CH_L2);
  EXPECT_EQ(d->render_order[1], CH_R2);
  EXPECT_EQ(d->recon_mask, bits({0, 2}));
  ASSERT_EQ(d->recon_gain_count, 2);
  EXPECT_EQ(d->recon_gains[0].label, CH_L2);
  EXPECT_EQ(d->recon_gains[1].label, CH_R2);
  EXPECT_EQ(d->recon_gains[0].gain, 1.0f);
  EXPECT_EQ(d->recon_gains[1].gain, 1.0f);
}

// One layer leaves nothing to rebuild, so the mask is 0 and no recon gains are stored. The valid
// default mode and weight are taken over as they are.
TEST(DemixerConfigure, SingleLayerStoresNoReconGainsAndTakesDefaults) {
  ScalableInfo s;
  s.layers.resize(1);
  s.layers[0].loudspeaker_layout = LL_5_1;
  s.layers[0].output_gain = OutputGain{bits({2, 3, 4, 5}), 0.5f};
  s.target_layout = LL_5_1;
  s.target_channels = 6;
  const int32_t coded[] = {CH_L, CH_R, CH_LS5, CH_RS5, CH_C, CH_LFE};
  // The coded order puts the surrounds before the centre and so differs from the render order.
  std::copy(std::begin(coded), std::end(coded), s.labels);
  s.default_dmixp_mode = 2;
  s.default_w = 4;
  ElementState element;
  element.scalable = std::make_unique<ScalableInfo>(s);
  DemixerPtr d = demixer_create(1024);
  ASSERT_EQ(demixer_configure(*d, element), IA_OK);
  EXPECT_EQ(d->recon_gain_count, 0);
  EXPECT_EQ(d->recon_mask, 0u);
  EXPECT_EQ(d->mode, 2);
  EXPECT_EQ(d->w_idx, 4);
  // Bits 2 and 3 name RS5 and LS5 in 5.1; bits 4 and 5 name nothing there.
  ASSERT_EQ(d->output_gain_count, 2);
  EXPECT_EQ(d->output_gains[0].label, CH_RS5);
  EXPECT_EQ(d->output_gains[1].label, CH_LS5);
  EXPECT_EQ(d->output_gains[0].gain, 0.5f);

  // An element without scalable data has no layers to configure from and is refused.
  ElementState scene;
  EXPECT_EQ(demixer_configure(*d, scene), IA_ERR_BAD_ARG);
}

TEST(DemixerConfigure, RefusedDefaultModeIsIgnored) {
  DemixerFrame f(960, LL_STEREO, {CH_L2, CH_R2}, -1, 0);
  DemixerConfig config;
  config.target_layout = LL_STEREO;
  const int32_t labels[] = {CH_L2, CH_R2};
  config.decoded_labels = labels;
  // Mode 3 is not a valid mode. Configuring still succeeds, and neither the mode nor the weight of
  // 5 that came with it is taken.
  config.default_mode = 3;
  config.default_w = 5;
  ASSERT_EQ(demixer_configure(f.d(), config), IA_OK);
  EXPECT_EQ(f.d().mode, 0);
  EXPECT_EQ(f.d().w_idx, 0);
  // 13 labels are one more than fit. The refusal leaves the earlier channel count of 2 in place.
  const int32_t too_many[13] = {};
  config.decoded_labels = too_many;
  EXPECT_EQ(demixer_configure(f.d(), config), IA_ERR_BAD_ARG);
  EXPECT_EQ(f.d().channel_count, 2);
}

TEST(DemixerProcess, RejectsAWrongFrameCountWithoutWriting) {
  DemixerFrame f(960, LL_STEREO, {CH_MONO, CH_L2}, LL_MONO);
  f.set(CH_MONO, 0.25f);
  f.set(CH_L2, 0.5f);
  // The count must equal the frame length given at creation; shorter frames are refused as well as
  // longer ones.
  for (int n : {959, 961, 0, -1, 480}) {
    EXPECT_EQ(demixer_process(f.d(), f.out_buffer(), f.decoded(), n), IA_ERR_BAD_ARG) << n;
  }
  // One sample short of two full channels. The size has to be checked before any channel is
  // written.
  std::vector<float> short_out(960 + 959);
  EXPECT_EQ(demixer_process(f.d(), short_out, f.decoded(), 960), IA_ERR_BAD_ARG);
  EXPECT_TRUE(std::all_of(f.out_buffer().begin(), f.out_buffer().end(),
                          [](float v) { return v == DemixerFrame::kUntouched; }));
}

TEST(DemixerProcess, RejectsAnUnusableLayoutOrMissingChannels) {
  struct Case {
    int target_layout;
    std::vector<int32_t> labels;
    const char* what;
  };
  const Case cases[] = {
      {12, {CH_L2, CH_R2}, "layout above 9"},
      {LL_5_1, {CH_L2, CH_R2, CH_L, CH_R}, "count differs from the layout's"},
      // 5.1 without C: L3/R3 cannot be rebuilt.
      {LL_5_1, {CH_L2, CH_R2, CH_L, CH_R, CH_LFE, CH_LSS}, "no centre"},
      // Stereo from nothing that gives R2.
      {LL_STEREO, {CH_L2, CH_L}, "no mono"},
      // 7.1.4 with its top back pair decoded in place of the top front one.
      {LL_7_1_4,
       {CH_L2, CH_R2, CH_L, CH_R, CH_LTF2, CH_RTF2, CH_C, CH_LFE, CH_LSS, CH_RSS, CH_LTB, CH_RTB},
       "top front pair missing, and it has no rule"},
  };
  for (const Case& c : cases) {
    // The fixture's own configure call succeeds for every row, so the refusal comes from process.
    // It has to find a missing source before it writes the first channel, or the marker values
    // would be lost.
    DemixerFrame f(960, c.target_layout, c.labels, LL_STEREO);
    std::fill(f.decoded().begin(), f.decoded().end(), 0.1f);
    EXPECT_EQ(f.process(), IA_ERR_INVALID) << c.what;
    EXPECT_TRUE(std::all_of(f.out_buffer().begin(), f.out_buffer().end(),
                            [](float v) { return v == DemixerFrame::kUntouched; }))
        << c.what;
  }
}

// R2 = 2 * mono - L2 = 0.5 - 0.625 = -0.125. These numbers are exact in binary, so the comparison
// can be exact too.
TEST(DemixerProcess, MonoToStereo) {
  DemixerFrame f(960, LL_STEREO, {CH_MONO, CH_L2}, LL_MONO);
  f.set(CH_MONO, 0.25f);
  f.set(CH_L2, 0.625f);
  ASSERT_EQ(f.process(), IA_OK);
  for (int t = 0; t < 960; ++t) {
    ASSERT_EQ(f.out(0)[t], 0.625f);
    ASSERT_EQ(f.out(1)[t], -0.125f);
  }
}

TEST(DemixerProcess, StereoTo51WithMode1) {
  DemixerFrame f(960, LL_5_1, {CH_L2, CH_R2, CH_L, CH_R, CH_C, CH_LFE}, LL_STEREO);
  // Weight 0 is a valid index, so the previous mode becomes 1 as well and the whole frame uses one
  // set of factors.
  ASSERT_EQ(demixer_set_default_mode(f.d(), 1, 0), IA_OK);
  f.set(CH_L2, 0.8f);
  f.set(CH_R2, -0.4f);
  f.set(CH_L, 0.3f);
  f.set(CH_R, -0.1f);
  f.set(CH_C, 0.2f);
  f.set(CH_LFE, 0.05f);
  ASSERT_EQ(f.process(), IA_OK);
  // The centre's share comes off L2 first, giving L3, and then L is removed and the rest divided
  // by 0.707: (0.8 - 0.1414 - 0.3) / 0.707 = 0.507.
  const double ls5 = (0.8 - 0.707 * 0.2 - 0.3) / 0.707;
  const double rs5 = (-0.4 - 0.707 * 0.2 + 0.1) / 0.707;
  // Render order L, R, C, LFE, LS5, RS5.
  const float want[6] = {0.3f, -0.1f, 0.2f, 0.05f, static_cast<float>(ls5), static_cast<float>(rs5)};
  for (int j = 0; j < 6; ++j) {
    for (int t = 0; t < 960; t += 97) EXPECT_NEAR(f.out(j)[t], want[j], 2e-7) << j;
  }
}

TEST(DemixerProcess, OutputGainsScaleDecodedChannelsBeforeRebuilding) {
  // Stereo layer gains on L2 and R2 (bits 5 and 4 of a stereo layer).
  DemixerFrame f(960, LL_5_1, {CH_L2, CH_R2, CH_L, CH_R, CH_C, CH_LFE}, LL_STEREO, 1,
                 {{CH_L2, 0.5f}, {CH_R2, 0.5f}, {CH_LTF3, 4.0f}});
  f.set(CH_L2, 0.8f);
  f.set(CH_R2, -0.4f);
  f.set(CH_L, 0.3f);
  f.set(CH_R, -0.1f);
  f.set(CH_C, 0.2f);
  ASSERT_EQ(f.process(), IA_OK);
  // The gain turns L2 from 0.8 into 0.4 before the rebuild, so LS5 comes out at about -0.059.
  // Scaling after it would give another result. L has no gain and stays 0.3, and the gain for
  // LTF3, which is not decoded, has no effect.
  const double ls5 = (0.4 - 0.707 * 0.2 - 0.3) / 0.707;  // mode 0: delta 0.707
  const double rs5 = (-0.2 - 0.707 * 0.2 + 0.1) / 0.707;
  EXPECT_NEAR(f.out(4)[100], ls5, 2e-7);
  EXPECT_NEAR(f.out(5)[100], rs5, 2e-7);
  EXPECT_EQ(f.out(0)[100], 0.3f);
}

// 3.1.2 + L, R: LTF2 = LTF3 - w * delta * LS5, with w of the previous frame
// before the crossfade offset and of this frame from it on.
TEST(DemixerProcess, WeightStepsWithTheModeAcrossFrames) {
  DemixerFrame f(960, LL_5_1_2, {CH_L3, CH_R3, CH_LTF3, CH_RTF3, CH_C, CH_LFE, CH_L, CH_R},
                 LL_3_1_2);
  ASSERT_EQ(demixer_set_delay(f.d(), 1000), IA_OK);  // offset 40
  const float l3 = 0.5f, l = 0.1f, ltf3 = 0.3f;
  const double ls5 = (0.5 - 0.1) / 0.707;
  // Entry k is the weight at index k. Frame 1 uses entry 0 before the offset and entry 1 from it
  // on: 0.3 at sample 39, and 0.3 - 0.0179 * 0.4 = 0.29284 at sample 40.
  const double expected_w[] = {0.0, 0.0179, 0.0391, 0.0658};
  for (int frame = 1; frame <= 3; ++frame) {
    f.set(CH_L3, l3);
    f.set(CH_R3, l3);
    f.set(CH_LTF3, ltf3);
    f.set(CH_RTF3, ltf3);
    f.set(CH_C, 0.0f);
    f.set(CH_LFE, 0.0f);
    f.set(CH_L, l);
    f.set(CH_R, l);
    // The mode is advanced before the frame is processed, so this frame already uses the new index
    // after the offset.
    ASSERT_EQ(demixer_advance_mode(f.d(), 4), IA_OK);
    EXPECT_EQ(f.d().w_idx, frame);
    ASSERT_EQ(f.process(), IA_OK);
    const float* ltf2 = f.out(6);  // render order L R C LFE LS5 RS5 LTF2 RTF2
    for (int t : {0, 20, 39}) {
      EXPECT_NEAR(ltf2[t], 0.3 - expected_w[frame - 1] * 0.707 * ls5, 1e-6)
          << "frame " << frame << " t " << t;
    }
    for (int t : {40, 41, 500, 959}) {
      EXPECT_NEAR(ltf2[t], 0.3 - expected_w[frame] * 0.707 * ls5, 1e-6)
          << "frame " << frame << " t " << t;
    }
  }
}

// The mode switch at the offset also moves the surround weights.
TEST(DemixerProcess, ModeSwitchTakesEffectAtTheOffset) {
  DemixerFrame f(960, LL_7_1,
                 {CH_L2, CH_R2, CH_L, CH_R, CH_C, CH_LFE, CH_LSS, CH_RSS}, LL_STEREO);
  // The offset of 250 is the first sample that uses the new mode, so samples 249 and 250 lie on
  // either side of the switch.
  ASSERT_EQ(demixer_set_delay(f.d(), 250), IA_OK);
  f.set(CH_L2, 1.0f);
  f.set(CH_R2, 1.0f);
  f.set(CH_L, 0.2f);
  f.set(CH_R, 0.2f);
  f.set(CH_C, 0.0f);
  f.set(CH_LSS, 0.1f);
  f.set(CH_RSS, 0.1f);
  ASSERT_EQ(demixer_advance_mode(f.d(), 2), IA_OK);  // from mode 0
  ASSERT_EQ(f.process(), IA_OK);
  const float* lrs = f.out(6);
  // LS5 is rebuilt first, then LSS is taken out of it to leave the back surround. That gives about
  // 1.032 with the factors of mode 0 and about 0.951 with those of mode 2.
  const double before = ((1.0 - 0.2) / 0.707 - 1.0 * 0.1) / 1.0;
  const double after = ((1.0 - 0.2) / 0.866 - 1.0 * 0.1) / 0.866;
  EXPECT_NEAR(lrs[249], before, 1e-6);
  EXPECT_NEAR(lrs[250], after, 1e-6);
}

TEST(DemixerReconGains, ZeroGainSmoothsFromOne) {
  DemixerFrame f(960, LL_5_1, {CH_L2, CH_R2, CH_L, CH_R, CH_C, CH_LFE}, LL_STEREO);
  const int32_t labels[] = {CH_LS5, CH_RS5};
  const float gains[] = {0.0f, 0.0f};
  // Each frame keeps three quarters of the old smoothed gain and adds a quarter of the new one.
  // With a new gain of 0 this runs 1, 0.75, 0.5625 and so on, one step per processed frame.
  const float expected[] = {0.75f, 0.5625f, 0.421875f, 0.31640625f};
  for (float want : expected) {
    // L3 = 1 - 0.707 * 0 = 1, LS5 = (1 - L) / 0.707 with L = 1 - 0.707: 1.0.
    f.set(CH_L2, 1.0f);
    f.set(CH_R2, 1.0f);
    f.set(CH_C, 0.0f);
    f.set(CH_L, static_cast<float>(1.0 - 0.707));
    f.set(CH_R, static_cast<float>(1.0 - 0.707));
    demixer_set_recon_gains(f.d(), 2, labels, gains, bits({3, 4}));
    ASSERT_EQ(f.process(), IA_OK);
    const float ls5_unscaled = (1.0f - static_cast<float>(1.0 - 0.707)) / 0.707f;
    EXPECT_FLOAT_EQ(f.d().smoothed_gain[CH_LS5], want);
    EXPECT_FLOAT_EQ(f.out(4)[0], want * ls5_unscaled);
    // No delay was set, so fade_in is 1 all through and the last sample has the same new gain as
    // the first.
    EXPECT_FLOAT_EQ(f.out(5)[959], want * ls5_unscaled);
  }
}

TEST(DemixerReconGains, CrossfadeMovesFromThePreviousGain) {
  DemixerFrame f(960, LL_STEREO, {CH_MONO, CH_L2}, LL_MONO);
  // The offset is 1000 - 960 = 40 and the ramp takes 960 / 16 = 60 samples.
  ASSERT_EQ(demixer_set_delay(f.d(), 1000), IA_OK);  // ramps over 40-99
  const int32_t labels[] = {CH_L2, CH_R2};
  // Only L2 gets a gain other than 1. Its smoothed gain goes from 1 to 0.75 in this frame, and L2
  // is a coded channel, so recon gains do not act on rebuilt channels alone.
  const float gains[] = {0.0f, 1.0f};
  demixer_set_recon_gains(f.d(), 2, labels, gains, bits({0, 2}));
  f.set(CH_MONO, 0.5f);
  f.set(CH_L2, 1.0f);
  ASSERT_EQ(f.process(), IA_OK);
  const float* l2 = f.out(0);
  for (int t = 0; t < 40; ++t) ASSERT_EQ(l2[t], 1.0f) << t;
  for (int t = 100; t < 960; ++t) ASSERT_EQ(l2[t], 0.75f) << t;
  // Sample 40 still has the old gain because the window starts at 0, so the strict fall is checked
  // from 41.
  for (int t = 41; t < 100; ++t) {
    ASSERT_LT(l2[t], l2[t - 1]) << t;
    ASSERT_GT(l2[t], 0.75f) << t;
  }
  // Sample 70 is window point 30, where the window is 0.5: 0.5 * 1 + 0.5 * 0.75 = 0.875.
  EXPECT_NEAR(l2[70], 0.875f, 1e-6);  // halfway through the ramp
  // R2 = 2 * 0.5 - 1 = 0 stays 0; its smoothed gain stays 1.
  EXPECT_EQ(f.d().smoothed_gain[CH_R2], 1.0f);
}

TEST(DemixerReconGains, GainOfOneLeavesEverySampleUnchanged) {
  // -1 stands for never calling demixer_set_delay, which keeps the ramps made at creation. The
  // others put the ramp at the start of the frame, at 40 and at 517.
  for (int delay : {-1, 0, 1000, 517}) {
    DemixerFrame f(960, LL_STEREO, {CH_MONO, CH_L2}, LL_MONO);
    if (delay >= 0) {
      ASSERT_EQ(demixer_set_delay(f.d(), delay), IA_OK);
    }
    const int32_t labels[] = {CH_L2, CH_R2};
    const float gains[] = {1.0f, 1.0f};
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<float> mono(960), left(960);
      for (int t = 0; t < 960; ++t) {
        // The phase runs on across frames, so no two frames carry the same samples.
        mono[t] = static_cast<float>(0.3 * std::sin(0.01 * (t + 960 * frame)));
        left[t] = static_cast<float>(0.4 * std::cos(0.013 * (t + 960 * frame)));
      }
      std::copy(mono.begin(), mono.end(), f.channel(CH_MONO));
      std::copy(left.begin(), left.end(), f.channel(CH_L2));
      demixer_set_recon_gains(f.d(), 2, labels, gains, bits({0, 2}));
      ASSERT_EQ(f.process(), IA_OK);
      for (int t = 0; t < 960; ++t) {
        // Exact equality holds only because the two ramps add up to exactly 1 and the smoothed
        // gain stays at exactly 1.
        ASSERT_EQ(f.out(0)[t], left[t]) << "delay " << delay << " t " << t;
        ASSERT_EQ(f.out(1)[t], 2.0f * mono[t] - left[t]) << "delay " << delay << " t " << t;
      }
    }
  }
}

// The labels are replaced when a new nonzero mask arrives. With the same mask, or with mask 0,
// only the count and the gains are updated and the stored mask stays.
TEST(DemixerReconGains, LabelsChangeOnlyWithANewMask) {
  DemixerPtr d = demixer_create(960);
  const int32_t first[] = {CH_L, CH_C, CH_LFE};
  const float g1[] = {0.1f, 0.2f, 0.3f};
  demixer_set_recon_gains(*d, 3, first, g1, 0x803);
  ASSERT_EQ(d->recon_gain_count, 3);
  EXPECT_EQ(d->recon_gains[2].label, CH_LFE);
  // Same mask: labels stay, gains move.
  const int32_t other[] = {CH_R, CH_R, CH_R};
  const float g2[] = {0.4f, 0.5f, 0.6f};
  // The mask equals the stored one, so the three CH_R labels are ignored while the gains move.
  demixer_set_recon_gains(*d, 3, other, g2, 0x803);
  EXPECT_EQ(d->recon_gains[0].label, CH_L);
  EXPECT_EQ(d->recon_gains[2].gain, 0.6f);
  // Mask 0: labels stay too.
  demixer_set_recon_gains(*d, 1, other, g1, 0);
  EXPECT_EQ(d->recon_gains[0].label, CH_L);
  EXPECT_EQ(d->recon_gains[0].gain, 0.1f);
  EXPECT_EQ(d->recon_mask, 0x803u);
  // A count beyond 12 and labels outside the range are bounded.
  ReconGainSet set;
  // The set claims 40 entries but has room for 12, so the count must be cut before the arrays are
  // read. Label 99 names no channel and is stored as CH_NONE, which keeps it from being used as an
  // index.
  set.mask = 0xFFF;
  set.count = 40;
  for (int i = 0; i < 12; ++i) {
    set.labels[i] = i == 5 ? 99 : CH_L;
    set.gains[i] = 0.5f;
  }
  demixer_set_recon_gains(*d, set);
  EXPECT_EQ(d->recon_gain_count, 12);
  EXPECT_EQ(d->recon_gains[5].label, CH_NONE);
  EXPECT_EQ(d->recon_mask, 0xFFFu);
}

// Rebuilding scalable layers made by the down-mix relations: the layers are
// quantised to 24 bits, as LPCM carries them, and demixed frame by frame the
// way the element decoder drives the demixer (decoder delay 0, recon gains
// of 1.0 every frame, the stream's mode advanced before each frame).
struct ExactCase {
  const char* name;
  std::vector<int> layouts;  // lowest first; the last is the source layout
  int default_mode;
  int default_w;
  std::vector<int> frame_modes;  // the last repeats
  // Output gain (flags, Q7.8 dB) per layer; flags 0 for none.
  std::vector<std::pair<uint8_t, int16_t>> output_gains = {};
};

// gtest finds this by argument lookup and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class DemixerExactness : public testing::TestWithParam<ExactCase> {};

// 8388608 is 2 to the power 23, so a step is about 1.2e-7. The product is formed in double because
// a float could not hold the scaled value and its fraction together.
float quantise_24(float x) {
  return static_cast<float>(std::nearbyint(static_cast<double>(x) * 8388608.0) / 8388608.0);
}

TEST_P(DemixerExactness, RebuildsEveryChannel) {
  const ExactCase& c = GetParam();
  constexpr int kFrame = 960;
  constexpr int kFrames = 14;  // w_idx runs into its clamp for modes 4-6
  constexpr size_t kSamples = size_t{kFrame} * kFrames;
  const int source_layout = c.layouts.back();
  const auto order = layout_render_order(source_layout);
  const size_t channels = order.size();

  // Levels low enough that no down-mixed channel clips, even after an
  // output gain has been divided out.
  std::vector<float> source(channels * kSamples);
  for (size_t ch = 0; ch < channels; ++ch) {
    for (size_t t = 0; t < kSamples; ++t) {
      // Frequency and phase depend on the channel, so swapped channels cannot pass. The two sines
      // peak at 0.09 together.
      const double x = 0.06 * std::sin(0.0021 * (ch + 3) * t + ch) +
                       0.03 * std::sin(0.173 * (ch + 1) * t + 0.5 * ch);
      source[ch * kSamples + t] = static_cast<float>(x);
    }
  }

  // The down-mix gets the same default mode, weight and frame modes as the demixer below. Both
  // sides must step their weight index alike, or the rebuilt channels would drift from the source.
  std::vector<writer::LayerPcm> layers =
      writer::downmix_layers(c.layouts, source, kSamples, kFrame, c.default_mode, c.default_w,
                             c.frame_modes);
  ASSERT_EQ(layers.size(), c.layouts.size());

  ScalableInfo s;
  s.num_layers = static_cast<int32_t>(layers.size());
  s.layers.resize(layers.size());
  int label_count = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    s.layers[i].loudspeaker_layout = static_cast<uint8_t>(layers[i].loudspeaker_layout);
    s.layers[i].channels = static_cast<uint8_t>(layers[i].labels.size());
    if (i < c.output_gains.size() && c.output_gains[i].first != 0) {
      const writer::OutputGainInfo gain{c.output_gains[i].first, c.output_gains[i].second};
      // The layer's samples are changed by the output gain before they are quantised, as a coded
      // layer would be. The linear value stored with the layer is what lets the demixer undo it.
      writer::apply_output_gain(layers[i], gain);
      s.layers[i].output_gain =
          OutputGain{gain.output_gain_flags, writer::output_gain_linear(gain.output_gain)};
    }
    if (i > 0) s.layers[i].recon = ReconGainSet{};
    // Labels are joined in layer order, lowest first. The decoded buffer is filled in the same
    // order further down, because the demixer finds a channel by the position of its label.
    for (ChannelLabel l : layers[i].labels) s.labels[label_count++] = l;
    for (float& x : layers[i].samples) {
      // A sample at or above full scale would clip in a real stream and could not be rebuilt, so
      // that is caught before rounding.
      ASSERT_LT(std::fabs(x), 1.0f) << "layer " << i << " clips";
      x = quantise_24(x);
    }
  }
  s.target_layer = s.num_layers - 1;
  s.target_layout = source_layout;
  s.target_channels = static_cast<int32_t>(channels);
  s.default_dmixp_mode = c.default_mode;
  s.default_w = c.default_w;
  // Over all layers there must be exactly as many coded channels as the source has, since the
  // layers add channels and do not repeat them.
  ASSERT_EQ(label_count, static_cast<int>(channels));

  // The target layer's recon gains as a recon-gain block would give them.
  ReconGainSet& recon = *s.layers.back().recon;
  const uint32_t flags = writer::recon_gain_flags_for(c.layouts.front(), source_layout);
  // The labels and gains are packed without gaps, so the index is the running count and not the
  // bit number. Bits 7 to 10 of a 7.1.4 target fill slots 0 to 3.
  for (int b = 0; b < 12; ++b) {
    if (!(flags & (1u << b))) continue;
    recon.labels[recon.count] = recon_gain_label(source_layout, b);
    recon.gains[recon.count] = 1.0f;
    ++recon.count;
  }
  recon.mask = static_cast<uint16_t>(flags);

  DemixerPtr d = demixer_create(kFrame);
  ASSERT_EQ(demixer_configure(*d, s), IA_OK);
  std::vector<float> decoded(channels * kFrame), out(channels * kFrame);
  double worst = 0.0;
  for (int k = 0; k < kFrames; ++k) {
    size_t slot = 0;
    for (const writer::LayerPcm& layer : layers) {
      for (size_t i = 0; i < layer.labels.size(); ++i, ++slot) {
        // A layer holds all frames of a channel in a row, so frame k starts at sample 960 * k. The
        // slot keeps counting across layers.
        const auto ch = layer.channel(i).subspan(size_t{kFrame} * k, kFrame);
        std::copy(ch.begin(), ch.end(), decoded.begin() + slot * kFrame);
      }
    }
    // A delay of 0 puts the crossfade on the first 60 samples of each frame. It is set once,
    // before the first frame is processed.
    if (k == 0) {
      ASSERT_EQ(demixer_set_delay(*d, 0), IA_OK);
    }
    demixer_set_recon_gains(*d, recon);
    if (!c.frame_modes.empty()) {
      // After the end of the list its last mode is used again, for all 14 frames.
      const int mode = c.frame_modes[std::min<size_t>(k, c.frame_modes.size() - 1)];
      // An invalid mode is skipped, so the demixer keeps its mode and weight index for that frame.
      if (dmixp_mode_valid(mode)) {
        ASSERT_EQ(demixer_advance_mode(*d, mode), IA_OK);
      }
    }
    ASSERT_EQ(demixer_process(*d, out, decoded, kFrame), IA_OK) << "frame " << k;
    for (size_t j = 0; j < channels; ++j) {
      for (int t = 0; t < kFrame; ++t) {
        // The source has the whole signal as its stride and the output a single frame, hence the
        // two index forms.
        const double want = source[j * kSamples + size_t{kFrame} * k + t];
        const double err = std::fabs(out[j * kFrame + t] - want);
        worst = std::max(worst, err);
        // The bound is far above the 24-bit step because the rebuild divides by factors such as
        // 0.707 and feeds one rebuilt channel into the next, which enlarges the rounding errors.
        ASSERT_LE(err, 1e-5) << c.name << ": frame " << k << " channel " << j << " (label "
                             << int{order[j]} << ") sample " << t;
      }
    }
  }
  RecordProperty("worst_error", std::to_string(worst));
  std::printf("[ exact    ] %s: worst error %.3g\n", c.name, worst);
}

// Here 7.1.4 is reached by way of stereo and 5.1.2; the next list goes from 3.1.2 to 7.1.4 in one
// step.
const std::vector<int> k714ViaStereo = {LL_STEREO, LL_5_1_2, LL_7_1_4};
const std::vector<int> k714Via312 = {LL_3_1_2, LL_7_1_4};
const std::vector<int> kStereoViaMono = {LL_MONO, LL_STEREO};

// The case starting at weight 8 climbs to 10 in two frames and then falls to 0. Without a default
// weight, configuring moves the index to 1 and the first frame to 2. The list of changing modes
// includes the invalid 3 and 7, which are skipped. In the output gains, flags 0x30 are bits 4 and
// 5 and 0x03 are bits 0 and 1; -1536 / 256 = -6 dB and -768 / 256 = -3 dB.
INSTANTIATE_TEST_SUITE_P(
    Layers, DemixerExactness,
    testing::Values(
        ExactCase{"stereo_512_714_mode0", k714ViaStereo, 0, 0, {0}},
        ExactCase{"stereo_512_714_mode1", k714ViaStereo, 1, 0, {1}},
        ExactCase{"stereo_512_714_mode2", k714ViaStereo, 2, 0, {2}},
        ExactCase{"stereo_512_714_mode4", k714ViaStereo, 4, 0, {4}},
        ExactCase{"stereo_512_714_mode5", k714ViaStereo, 5, 0, {5}},
        ExactCase{"stereo_512_714_mode6", k714ViaStereo, 6, 0, {6}},
        ExactCase{"312_714_mode0", k714Via312, 0, 0, {0}},
        ExactCase{"312_714_mode1", k714Via312, 1, 0, {1}},
        ExactCase{"312_714_mode2", k714Via312, 2, 0, {2}},
        ExactCase{"312_714_mode4", k714Via312, 4, 0, {4}},
        ExactCase{"312_714_mode5", k714Via312, 5, 0, {5}},
        ExactCase{"312_714_mode6", k714Via312, 6, 0, {6}},
        ExactCase{"312_714_mode6_w8_down_with_mode2", k714Via312, 6, 8, {6, 6, 2}},
        ExactCase{"312_714_mode4_no_default_w", k714Via312, 4, -1, {4}},
        ExactCase{"312_714_modes_changing", k714Via312, 0, 3, {0, 4, 1, 5, 3, 2, 6, 7, 4, 0}},
        ExactCase{"mono_stereo_mode0", kStereoViaMono, 0, 0, {0}},
        ExactCase{"mono_stereo_mode1", kStereoViaMono, 1, 0, {1}},
        ExactCase{"mono_stereo_mode2", kStereoViaMono, 2, 0, {2}},
        ExactCase{"mono_stereo_mode4", kStereoViaMono, 4, 0, {4}},
        ExactCase{"mono_stereo_mode5", kStereoViaMono, 5, 0, {5}},
        ExactCase{"mono_stereo_mode6", kStereoViaMono, 6, 0, {6}},
        // Output gains of -6 dB on the stereo pair and on the 5.1.2 top pair.
        ExactCase{"stereo_512_714_output_gains", k714ViaStereo, 1, 0, {1},
                  {{0x30, -1536}, {0x03, -1536}}},
        ExactCase{"312_714_output_gains", k714Via312, 5, 2, {5}, {{0x33, -768}}}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iamf
