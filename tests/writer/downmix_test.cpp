// Scalable layers from full-layout PCM: the down-mix relations on small
// fixtures, the per-frame weight stepping, the layer channel sets, and a
// rebuild of the source by the inverse relations the decoder applies.
#include "iamf_writer/downmix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace iamf::writer {
namespace {

// ---------------------------------------------------------------------------
// Mode and weight stepping

TEST(DemixWeightTrack, Mode4StepsTheWeightEveryFrame) {
  // A valid default weight index is taken as it is, without a step. The first advance therefore
  // reaches index 1, and the expected values are those of indices 1 to 5.
  DemixWeightTrack track(4, 0);
  const float expected[] = {0.0179f, 0.0391f, 0.0658f, 0.1038f, 0.25f};
  for (float w : expected) {
    track.advance(4);
    EXPECT_EQ(track.mode(), 4);
    EXPECT_FLOAT_EQ(track.w(), w);
  }
}

// The two defaults go to the constructor and modes are advanced in order; mode and w_idx are the
// state expected at the end.
struct TrackCase {
  const char* name;
  int default_mode;
  int default_w;
  std::vector<int> modes;
  int mode;
  int w_idx;
};

TEST(DemixWeightTrack, FollowsTheDecoderRules) {
  // In down_then_up the index runs 2, 1, 0, 0, 1: mode 1 lowers it and stops at 0, then mode 5
  // raises it. Reserved modes keep both the mode and the index. A default weight outside 0 to 10
  // counts as 0 and is stepped once by the default mode, so weight 11 with mode 6 starts at 1 and
  // one more advance gives 2.
  const TrackCase cases[] = {
      {"defaults_only", 5, 7, {}, 5, 7},
      {"mode0_stays_at_0", 0, 0, {0, 0, 0}, 0, 0},
      {"mode4_stays_at_10", 4, 10, {4, 4}, 4, 10},
      {"down_then_up", 6, 2, {1, 1, 1, 5}, 5, 1},
      {"reserved_modes_change_nothing", 4, 3, {3, 7, -3, -1}, 4, 3},
      {"reserved_after_steps", 4, 0, {4, 4, 3, 4}, 4, 3},
      {"no_default_weight_steps_once", 4, -1, {}, 4, 1},
      {"weight_above_10_steps_once", 6, 11, {6}, 6, 2},
      {"invalid_default_mode_ignored", 3, 5, {}, 0, 0},
      {"no_definition", -1, -1, {2}, 2, 0},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    DemixWeightTrack track(c.default_mode, c.default_w);
    // Cases with an empty list check what the constructor alone leaves behind.
    for (int m : c.modes) track.advance(m);
    EXPECT_EQ(track.mode(), c.mode);
    EXPECT_EQ(track.w_idx(), c.w_idx);
  }
}

TEST(DmixpWeights, TableRowsAndWeightClamp) {
  EXPECT_FLOAT_EQ(dmixp_weights(1).alpha, 0.707f);
  EXPECT_FLOAT_EQ(dmixp_weights(2).beta, 0.866f);
  EXPECT_FLOAT_EQ(dmixp_weights(6).gamma, 0.866f);
  EXPECT_FLOAT_EQ(dmixp_weights(0).delta, 0.707f);
  // The offset is the step in the weight index: mode 5 moves it up by one per frame, mode 2 down
  // by one.
  EXPECT_EQ(dmixp_weights(5).w_idx_offset, 1);
  EXPECT_EQ(dmixp_weights(2).w_idx_offset, -1);
  EXPECT_THROW(dmixp_weights(8), std::invalid_argument);
  // Indices outside 0 to 10 are clamped to the ends, giving 0.0 below and 0.5 above, whereas an
  // impossible mode throws.
  EXPECT_FLOAT_EQ(w_value(-1), 0.0f);
  EXPECT_FLOAT_EQ(w_value(5), 0.25f);
  EXPECT_FLOAT_EQ(w_value(11), 0.5f);
}

// ---------------------------------------------------------------------------
// Layer channel sets

struct LabelCase {
  // -1 stands for no previous layer, so the first layer has to carry its full channel set.
  int previous;
  int layout;
  std::vector<ChannelLabel> labels;
};

TEST(LayerAddedLabels, ChannelsEachLayerAdds) {
  // In the cases with a known layout, a layer adds exactly as many channels as it has more than
  // the previous one: stereo to 5.1.2 adds 6 to reach 8. Channels that can be derived, such as LS5
  // from L3 and L, are left out. The order is pairs first, then C and LFE, and a lone L2 last. An
  // unknown layout gives an empty list.
  const LabelCase cases[] = {
      {-1, LL_MONO, {CH_MONO}},
      {-1, LL_5_1, {CH_L, CH_R, CH_LS5, CH_RS5, CH_C, CH_LFE}},
      {-1, LL_3_1_2, {CH_L3, CH_R3, CH_LTF3, CH_RTF3, CH_C, CH_LFE}},
      {LL_MONO, LL_STEREO, {CH_L2}},
      {LL_STEREO, LL_3_1_2, {CH_LTF3, CH_RTF3, CH_C, CH_LFE}},
      {LL_3_1_2, LL_5_1_2, {CH_L, CH_R}},
      {LL_5_1_2, LL_7_1_4, {CH_LSS, CH_RSS, CH_LTF, CH_RTF}},
      {LL_STEREO, LL_5_1_2, {CH_L, CH_R, CH_LTF2, CH_RTF2, CH_C, CH_LFE}},
      {LL_STEREO, LL_5_1, {CH_L, CH_R, CH_C, CH_LFE}},
      {LL_5_1, LL_5_1_4, {CH_LTF, CH_RTF, CH_LTB, CH_RTB}},
      {LL_5_1_2, LL_5_1_4, {CH_LTF, CH_RTF}},
      {LL_3_1_2, LL_7_1_4, {CH_L, CH_R, CH_LSS, CH_RSS, CH_LTF, CH_RTF}},
      {LL_MONO, LL_5_1, {CH_L, CH_R, CH_C, CH_LFE, CH_L2}},
      {-1, 10, {}},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.layout);
    EXPECT_EQ(layer_added_labels(c.previous, c.layout), c.labels);
  }
}

TEST(LayerConfigs, SubstreamAndCoupledCounts) {
  const std::vector<int> chain = {LL_STEREO, LL_5_1_2, LL_7_1_4};
  // The second argument asks for recon gain. The first layer still reports false, as it has no
  // lower layer to be rebuilt from.
  const std::vector<ChannelLayerConfig> layers = channel_layer_configs(chain, true);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].loudspeaker_layout, LL_STEREO);
  EXPECT_EQ(layers[0].substream_count, 1);
  EXPECT_EQ(layers[0].coupled_substream_count, 1);
  EXPECT_FALSE(layers[0].recon_gain_is_present_flag);
  EXPECT_EQ(layers[1].substream_count, 4);  // L/R, LTF2/RTF2, C, LFE
  EXPECT_EQ(layers[1].coupled_substream_count, 2);
  EXPECT_TRUE(layers[1].recon_gain_is_present_flag);
  // Two coupled substreams carry the four added channels, which takes the 8 channels of 5.1.2 to
  // the 12 of 7.1.4.
  EXPECT_EQ(layers[2].substream_count, 2);
  EXPECT_EQ(layers[2].coupled_substream_count, 2);

  const std::vector<int> mono_stereo = {LL_MONO, LL_STEREO};
  const std::vector<ChannelLayerConfig> ms = channel_layer_configs(mono_stereo);
  EXPECT_EQ(ms[0].substream_count, 1);
  EXPECT_EQ(ms[0].coupled_substream_count, 0);
  EXPECT_EQ(ms[1].substream_count, 1);  // L2 alone
  EXPECT_EQ(ms[1].coupled_substream_count, 0);
  EXPECT_FALSE(ms[1].recon_gain_is_present_flag);

  const std::vector<int> full = {LL_7_1_4};
  // Five pairs plus C and LFE on their own: 7 substreams for 12 channels.
  EXPECT_EQ(channel_layer_configs(full)[0].substream_count, 7);
  EXPECT_EQ(channel_layer_configs(full)[0].coupled_substream_count, 5);
  const std::vector<int> bad = {LL_STEREO, 12};
  EXPECT_THROW(channel_layer_configs(bad), std::invalid_argument);
}

TEST(SubstreamGroups, OnlyTwinsPairUp) {
  // The right channel must directly follow its left twin. R2 before L2 is the wrong order and
  // gives two single groups, and the last L has no partner.
  const std::vector<ChannelLabel> labels = {CH_L, CH_R, CH_C, CH_LFE, CH_R2, CH_L2, CH_LTF3, CH_RTF3, CH_L};
  const std::vector<SubstreamGroup> g = substream_groups(labels);
  ASSERT_EQ(g.size(), 7u);
  // Each entry is the index of the group's first label and its channel count. The counts add up to
  // the 9 labels, so none is lost or used twice.
  const std::pair<size_t, int> expected[] = {{0, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {8, 1}};
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_EQ(g[i].first, expected[i].first) << i;
    EXPECT_EQ(g[i].channels, expected[i].second) << i;
  }
}

TEST(ReconGainFlags, ChannelsTheDecoderRebuilds) {
  // 0x005 sets bits 0 and 2. The front pair uses these bits under either name, L2/R2 here and
  // L3/R3 further down.
  EXPECT_EQ(recon_gain_flags_for(LL_MONO, LL_STEREO), 0x005u);   // L2, R2
  EXPECT_EQ(recon_gain_flags_for(LL_STEREO, LL_5_1_2), 0x018u);  // LS5, RS5
  // Bits 3 to 6. The top pair joins here because 3.1.2 sends only LTF3 and RTF3, while over stereo
  // LTF2 and RTF2 are transmitted and need no rebuilding.
  EXPECT_EQ(recon_gain_flags_for(LL_3_1_2, LL_5_1_2), 0x078u);   // LS5, RS5, LTF2, RTF2
  EXPECT_EQ(recon_gain_flags_for(LL_5_1_2, LL_7_1_4), 0x780u);   // LRS, RRS, LTB, RTB
  EXPECT_EQ(recon_gain_flags_for(LL_STEREO, LL_3_1_2), 0x005u);  // L3, R3
  EXPECT_EQ(recon_gain_flags_for(LL_5_1, LL_5_1), 0u);
}

TEST(OutputGainLabels, ByLayoutAndBit) {
  // The bit picks the position and the layout picks the label: bit 5 is L2 in stereo but the
  // single channel in mono. A bit without a matching channel gives CH_NONE.
  EXPECT_EQ(output_gain_label(LL_STEREO, 5), CH_L2);
  EXPECT_EQ(output_gain_label(LL_STEREO, 4), CH_R2);
  EXPECT_EQ(output_gain_label(LL_MONO, 5), CH_MONO);
  EXPECT_EQ(output_gain_label(LL_3_1_2, 1), CH_LTF3);
  EXPECT_EQ(output_gain_label(LL_3_1_2, 4), CH_R3);
  EXPECT_EQ(output_gain_label(LL_5_1_2, 0), CH_RTF2);
  EXPECT_EQ(output_gain_label(LL_5_1, 3), CH_LS5);
  EXPECT_EQ(output_gain_label(LL_7_1_4, 2), CH_NONE);
  EXPECT_EQ(output_gain_label(LL_5_1, 6), CH_NONE);
  // The gain is in steps of 1/256 dB: -1536 / 256 = -6 dB, which is 10^(-6/20), about 0.501.
  EXPECT_FLOAT_EQ(output_gain_linear(-1536), std::pow(10.0f, -0.3f));
}

// ---------------------------------------------------------------------------
// The relations on a one-sample fixture

// 7.1.4 in render order: L R C LFE LSS RSS LRS RRS LTF RTF LTB RTB.
const std::vector<float> k714 = {0.10f, 0.20f, 0.30f, 0.40f, 0.05f, 0.06f,
                                 0.07f, 0.08f, 0.09f, 0.11f, 0.12f, 0.13f};

// Finds a channel by label, so the tests do not depend on its place in the layer. A missing label
// is reported as a failure and reads as 0, and the test continues.
float value(const LayerPcm& layer, ChannelLabel label, size_t t = 0) {
  for (size_t i = 0; i < layer.labels.size(); ++i) {
    if (layer.labels[i] == label) return layer.channel(i)[t];
  }
  ADD_FAILURE() << "label " << int(label) << " not in layer";
  return 0.0f;
}

TEST(DownmixLayers, RelationsOfMode6WithSteppedWeight) {
  // Mode 6 from default_w 3 steps to w_idx 4 (w 0.1038) in the first frame.
  const std::vector<int> chain = {LL_STEREO, LL_3_1_2, LL_5_1_2, LL_7_1_4};
  const std::vector<int> modes = {6};
  // One sample per channel with a frame length of 960: a single short frame still takes one weight
  // step.
  const std::vector<LayerPcm> layers = downmix_layers(chain, k714, 1, 960, 6, 3, modes);
  ASSERT_EQ(layers.size(), 4u);

  const double a = 1.0, b = 0.866, g = 0.866, d = 0.866, w = 0.1038;
  // The relations build on each other, so the order matters: surrounds first, then L3, then L2. On
  // the left, ls5 = 0.05 + 0.866 * 0.07 = 0.11062, l3 = 0.10 + 0.866 * 0.11062 = 0.1958 and l2 =
  // 0.1958 + 0.2121 = 0.4079.
  const double ls5 = a * 0.05 + b * 0.07, rs5 = a * 0.06 + b * 0.08;
  const double ltf2 = 0.09 + g * 0.12, rtf2 = 0.11 + g * 0.13;
  const double l3 = 0.10 + d * ls5, r3 = 0.20 + d * rs5;
  // The stepped weight enters only here, where part of the surround is folded into the top
  // channel.
  const double ltf3 = ltf2 + w * d * ls5, rtf3 = rtf2 + w * d * rs5;
  const double l2 = l3 + 0.707 * 0.30, r2 = r3 + 0.707 * 0.30;

  EXPECT_EQ(layers[0].labels, (std::vector<ChannelLabel>{CH_L2, CH_R2}));
  EXPECT_NEAR(value(layers[0], CH_L2), l2, 1e-6);
  EXPECT_NEAR(value(layers[0], CH_R2), r2, 1e-6);
  // L3 and R3 are missing on purpose: the stereo layer and C already determine them.
  EXPECT_EQ(layers[1].labels, (std::vector<ChannelLabel>{CH_LTF3, CH_RTF3, CH_C, CH_LFE}));
  EXPECT_NEAR(value(layers[1], CH_LTF3), ltf3, 1e-6);
  EXPECT_NEAR(value(layers[1], CH_RTF3), rtf3, 1e-6);
  EXPECT_FLOAT_EQ(value(layers[1], CH_C), 0.30f);
  EXPECT_FLOAT_EQ(value(layers[1], CH_LFE), 0.40f);
  EXPECT_EQ(layers[2].labels, (std::vector<ChannelLabel>{CH_L, CH_R}));
  // Channels of the source layout are passed on unmixed, so they are compared as floats rather
  // than with the wider tolerance.
  EXPECT_FLOAT_EQ(value(layers[2], CH_L), 0.10f);
  EXPECT_EQ(layers[3].labels, (std::vector<ChannelLabel>{CH_LSS, CH_RSS, CH_LTF, CH_RTF}));
  EXPECT_FLOAT_EQ(value(layers[3], CH_RTF), 0.11f);
}

TEST(DownmixLayers, Mode1FiveOneTwoOverStereoAndMono) {
  const std::vector<int> chain = {LL_MONO, LL_STEREO, LL_5_1_2, LL_7_1_4};
  const std::vector<int> modes = {1};
  const std::vector<LayerPcm> layers = downmix_layers(chain, k714, 1, 960, 1, 0, modes);
  const double ls5 = 0.707 * 0.05 + 0.707 * 0.07, rs5 = 0.707 * 0.06 + 0.707 * 0.08;
  const double l2 = 0.10 + 0.707 * ls5 + 0.707 * 0.30, r2 = 0.20 + 0.707 * rs5 + 0.707 * 0.30;
  // Mono is half the sum of the stereo pair, so R2 follows from it and L2; this is why the stereo
  // layer sends L2 alone.
  EXPECT_NEAR(value(layers[0], CH_MONO), 0.5 * (l2 + r2), 1e-6);
  EXPECT_EQ(layers[1].labels, (std::vector<ChannelLabel>{CH_L2}));
  EXPECT_NEAR(value(layers[1], CH_L2), l2, 1e-6);
  // Without a 3.1.2 layer in between, LTF2 and RTF2 are sent directly and the weight index plays
  // no part.
  EXPECT_EQ(layers[2].labels, (std::vector<ChannelLabel>{CH_L, CH_R, CH_LTF2, CH_RTF2, CH_C, CH_LFE}));
  EXPECT_NEAR(value(layers[2], CH_LTF2), 0.09 + 0.707 * 0.12, 1e-6);
  EXPECT_NEAR(value(layers[2], CH_RTF2), 0.11 + 0.707 * 0.13, 1e-6);
}

TEST(DownmixLayers, WeightChangesAtEachFrame) {
  // Three frames of two samples, modes 4, 4, 4 from w_idx 0: LTF3 of frame k
  // carries w = 0.0179, 0.0391, 0.0658.
  std::vector<float> full(12 * 6);
  // Each channel is constant over time, so a change in the output can only come from the weight.
  for (size_t c = 0; c < 12; ++c) {
    for (size_t t = 0; t < 6; ++t) full[c * 6 + t] = k714[c];
  }
  const std::vector<int> chain = {LL_3_1_2, LL_7_1_4};
  // A list shorter than the number of frames repeats its last mode, so this one entry covers the
  // three frames.
  const std::vector<int> modes = {4};
  const std::vector<LayerPcm> layers = downmix_layers(chain, full, 6, 2, 4, 0, modes);
  const double ls5 = 0.05 + 0.07, ltf2 = 0.09 + 0.707 * 0.12;
  const double w[] = {0.0179, 0.0391, 0.0658};
  for (size_t t = 0; t < 6; ++t) {
    // t / 2 is the frame of sample t. In mode 4 the two surrounds are added at full level, and
    // gamma and delta are 0.707.
    EXPECT_NEAR(value(layers[0], CH_LTF3, t), ltf2 + w[t / 2] * 0.707 * ls5, 1e-6) << t;
    // L3 does not use the weight, so it has to stay the same across the frame borders.
    EXPECT_NEAR(value(layers[0], CH_L3, t), 0.10 + 0.707 * ls5, 1e-6) << t;
  }
}

TEST(DownmixLayers, SingleLayerIsTheCodedOrder) {
  const std::vector<float> render = {1, 2, 3, 4, 5, 6};  // L R C LFE LS5 RS5
  const std::vector<int> chain = {LL_5_1};
  // A single layer needs no down-mix, so missing defaults and an empty mode list are accepted.
  const std::vector<LayerPcm> layers = downmix_layers(chain, render, 1, 960, -1, -1, {});
  ASSERT_EQ(layers.size(), 1u);
  // Only the order changes: the surround pair moves ahead of C and LFE so that pairs come first.
  EXPECT_EQ(layers[0].samples, (std::vector<float>{1, 2, 5, 6, 3, 4}));
}

TEST(DownmixLayers, RejectsWhatCannotBeDerived) {
  const std::vector<float> s712(10, 0.0f);
  // The source is the last layout of the chain. 7.1.2 has no back heights, so the 5.1.4 layer
  // below it cannot be made.
  const std::vector<int> needs_back_heights = {LL_5_1_4, LL_7_1_2};
  EXPECT_THROW(downmix_layers(needs_back_heights, s712, 1, 960, 0, 0, {}), std::invalid_argument);
  const std::vector<int> chain = {LL_STEREO, LL_7_1_2};
  // Two samples on 10 channels need 20 values, but only 10 are given.
  EXPECT_THROW(downmix_layers(chain, s712, 2, 960, 0, 0, {}), std::invalid_argument);  // size
  const std::vector<float> stereo(2, 0.0f);
  const std::vector<int> binaural = {LL_STEREO, LL_BINAURAL};
  EXPECT_THROW(downmix_layers(binaural, stereo, 1, 960, 0, 0, {}), std::invalid_argument);
  const std::vector<int> none;
  EXPECT_THROW(downmix_layers(none, stereo, 1, 960, 0, 0, {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Rebuilding the source by the decoder's inverse relations

using Channels = std::map<ChannelLabel, std::vector<float>>;

// Inverts the down-mix as the decoder's demixer does, with the weights of
// each frame, until every label of `wanted` exists.
void rebuild(Channels& ch, const std::vector<ChannelLabel>& wanted, size_t n, int frame_samples,
             const std::vector<DmixpWeightsRow>& rows, const std::vector<float>& ws) {
  auto has = [&](ChannelLabel l) { return ch.count(l) != 0; };
  // Builds one channel sample by sample, with the weights of the frame that holds sample t. The
  // result is stored only when complete, so has() never reports a half-filled channel.
  auto make = [&](ChannelLabel out, auto f) {
    std::vector<float> v(n);
    for (size_t t = 0; t < n; ++t) {
      // With frames of 48 samples, t = 47 uses row 0 and t = 48 uses row 1, so rows and ws need an
      // entry for the short last frame too.
      const size_t k = t / static_cast<size_t>(frame_samples);
      v[t] = f(t, rows[k], ws[k]);
    }
    ch[out] = std::move(v);
  };
  // The steps follow their dependencies: L3 gives LS5, which gives LRS and LTF2, and LTF2 gives
  // LTB. Each step is skipped if its label already exists, so received channels are not
  // overwritten and further passes change nothing.
  for (int pass = 0; pass < 8; ++pass) {
    for (int side = 0; side < 2; ++side) {
      const bool left = side == 0;
      // These names stand for the current side: in the second round L2 means CH_R2, LSS means
      // CH_RSS and so on.
      const ChannelLabel L2 = left ? CH_L2 : CH_R2, L3 = left ? CH_L3 : CH_R3, L = left ? CH_L : CH_R;
      const ChannelLabel LS5 = left ? CH_LS5 : CH_RS5, LSS = left ? CH_LSS : CH_RSS, LRS = left ? CH_LRS : CH_RRS;
      const ChannelLabel LTF3 = left ? CH_LTF3 : CH_RTF3, LTF2 = left ? CH_LTF2 : CH_RTF2;
      const ChannelLabel LTF = left ? CH_LTF : CH_RTF, LTB = left ? CH_LTB : CH_RTB;
      // Right side only: the layer over mono sends L2, so R2 is the one channel to recover, as
      // twice the mono signal minus L2.
      if (!left && !has(CH_R2) && has(CH_MONO) && has(CH_L2)) {
        make(CH_R2, [&](size_t t, auto&, float) { return 2.0f * ch[CH_MONO][t] - ch[CH_L2][t]; });
      }
      if (!has(L3) && has(L2) && has(CH_C)) {
        // Computed in double and rounded once, because the steps below divide by weights under 1
        // and would enlarge an error made here.
        make(L3, [&](size_t t, auto&, float) {
          return static_cast<float>(double(ch[L2][t]) - 0.707 * double(ch[CH_C][t]));
        });
      }
      if (!has(LS5) && has(L3) && has(L)) {
        // Solves L3 = L + delta * LS5 for LS5.
        make(LS5, [&](size_t t, const DmixpWeightsRow& r, float) { return (ch[L3][t] - ch[L][t]) / r.delta; });
      }
      if (!has(LRS) && has(LS5) && has(LSS)) {
        // Solves LS5 = alpha * LSS + beta * LRS for LRS. With mode 6 and the values above,
        // (0.11062 - 0.05) / 0.866 gives back 0.07.
        make(LRS, [&](size_t t, const DmixpWeightsRow& r, float) {
          return (ch[LS5][t] - r.alpha * ch[LSS][t]) / r.beta;
        });
      }
      if (!has(LTF2) && has(LTF3) && has(LS5)) {
        // The only inverse that needs the weight index, so a track that steps out of time with the
        // writer would show here.
        make(LTF2, [&](size_t t, const DmixpWeightsRow& r, float w) {
          return ch[LTF3][t] - w * r.delta * ch[LS5][t];
        });
      }
      if (!has(LTB) && has(LTF2) && has(LTF)) {
        make(LTB, [&](size_t t, const DmixpWeightsRow& r, float) { return (ch[LTF2][t] - ch[LTF][t]) / r.gamma; });
      }
    }
  }
  // Stops at a label that no relation could supply, which means the chain did not transmit enough.
  for (ChannelLabel l : wanted) ASSERT_TRUE(has(l)) << "label " << int(l) << " not rebuilt";
}

// The last layout of the chain is also the source that has to be restored.
struct RebuildCase {
  const char* name;
  std::vector<int> chain;
  int default_mode;
  int default_w;
  std::vector<int> modes;
};

class DownmixRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(DownmixRebuild, InverseRelationsGiveTheSourceBack) {
  const RebuildCase& c = GetParam();
  const int source = c.chain.back();
  const std::span<const ChannelLabel> order = layout_render_order(source);
  // 257 samples: the frame count rounds up to 6, and the last frame holds 17.
  const size_t n = 5 * 48 + 17;  // five frames and a short one
  const int frame_samples = 48;
  std::vector<float> full(order.size() * n);
  for (size_t ch = 0; ch < order.size(); ++ch) {
    for (size_t t = 0; t < n; ++t) {
      // Channels differ in both frequency and start phase, so swapped labels cannot cancel out in
      // the comparison.
      full[ch * n + t] = 0.15f * static_cast<float>(std::sin(0.01 * double(t + 1) * double(ch + 1) + double(ch)));
    }
  }
  const std::vector<LayerPcm> layers =
      downmix_layers(c.chain, full, n, frame_samples, c.default_mode, c.default_w, c.modes);
  ASSERT_EQ(layers.size(), c.chain.size());

  // The weights the decoder holds, frame by frame.
  const size_t frames = (n + frame_samples - 1) / frame_samples;
  std::vector<DmixpWeightsRow> rows;
  std::vector<float> ws;
  // A second track, fed with the same defaults and modes, supplies the weights. The test passes
  // only if the writer steps its own in the same way for each frame.
  DemixWeightTrack track(c.default_mode, c.default_w);
  for (size_t k = 0; k < frames; ++k) {
    // Past the end of the list the last mode is used again; with an empty list the defaults hold
    // throughout. The mixed case starts at index 0 and runs 1, 2, 1, 1, 2, 1, as the reserved mode
    // 3 leaves it alone.
    if (!c.modes.empty()) track.advance(c.modes[std::min(k, c.modes.size() - 1)]);
    rows.push_back(dmixp_weights(track.mode()));
    ws.push_back(track.w());
  }

  Channels ch;
  size_t transmitted = 0;
  for (const LayerPcm& layer : layers) {
    for (size_t i = 0; i < layer.labels.size(); ++i) {
      // A label may come from one layer only, otherwise a later layer would silently replace the
      // earlier samples.
      ASSERT_EQ(ch.count(layer.labels[i]), 0u) << "label sent twice";
      std::span<const float> s = layer.channel(i);
      ch[layer.labels[i]].assign(s.begin(), s.end());
      ++transmitted;
    }
  }
  // The layers together send as many channels as the source has, so scalability costs no extra
  // ones.
  EXPECT_EQ(transmitted, order.size());
  std::vector<ChannelLabel> wanted(order.begin(), order.end());
  rebuild(ch, wanted, n, frame_samples, rows, ws);
  double worst = 0.0;
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t t = 0; t < n; ++t) worst = std::max(worst, std::fabs(double(ch[order[i]][t]) - full[i * n + t]));
  }
  // The bound allows for float rounding, which grows a little with each subtraction and division
  // on the way back.
  EXPECT_LT(worst, 1e-5);
}

// The chains skip different layers so that the inverse relations are reached from different
// starting points. Names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Chains, DownmixRebuild,
    ::testing::Values(
        RebuildCase{"s_512_714_m0", {LL_STEREO, LL_5_1_2, LL_7_1_4}, 0, 0, {0}},
        RebuildCase{"s_512_714_m1", {LL_STEREO, LL_5_1_2, LL_7_1_4}, 1, 0, {1}},
        RebuildCase{"s_512_714_m2", {LL_STEREO, LL_5_1_2, LL_7_1_4}, 2, 0, {2}},
        RebuildCase{"312_714_m0", {LL_3_1_2, LL_7_1_4}, 0, 0, {0}},
        RebuildCase{"312_714_m1", {LL_3_1_2, LL_7_1_4}, 1, 4, {1}},
        RebuildCase{"312_714_m2", {LL_3_1_2, LL_7_1_4}, 2, 10, {2}},
        RebuildCase{"312_714_m4", {LL_3_1_2, LL_7_1_4}, 4, 0, {4}},
        RebuildCase{"312_714_m5", {LL_3_1_2, LL_7_1_4}, 5, 2, {5}},
        RebuildCase{"312_714_m6", {LL_3_1_2, LL_7_1_4}, 6, 8, {6}},
        RebuildCase{"312_714_mixed", {LL_3_1_2, LL_7_1_4}, 4, 0, {4, 6, 1, 3, 5, 2}},
        RebuildCase{"s_312_512_714_m5", {LL_STEREO, LL_3_1_2, LL_5_1_2, LL_7_1_4}, 5, 0, {5}},
        RebuildCase{"mono_stereo", {LL_MONO, LL_STEREO}, 0, 0, {0}},
        RebuildCase{"mono_s_51_514", {LL_MONO, LL_STEREO, LL_5_1, LL_5_1_4}, 2, 0, {2}},
        RebuildCase{"s_51_71_714", {LL_STEREO, LL_5_1, LL_7_1, LL_7_1_4}, 1, 0, {1}},
        RebuildCase{"51_712_no_blocks", {LL_5_1, LL_7_1_2}, 2, 5, {}}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Output gain and substream frames

TEST(ApplyOutputGain, AttenuatesTheFlaggedChannelsOfTheLayer) {
  LayerPcm layer;
  layer.loudspeaker_layout = LL_3_1_2;
  layer.labels = {CH_LTF3, CH_RTF3, CH_C, CH_LFE};
  layer.num_samples = 2;
  layer.samples = {1, 1, 2, 2, 3, 3, 4, 4};
  // A flag for a channel that the layer does not carry is ignored, and the others still apply.
  apply_output_gain(layer, OutputGainInfo{0x01 | 0x02 | 0x20, -1536});  // RTF3, LTF3, L3 (absent)
  // The samples are divided by the linear gain. At -6 dB that is about 0.501, so 1 becomes about
  // 1.995, and multiplying by the gain later restores the level.
  const float g = std::pow(10.0f, -1536.0f / 256.0f * 0.05f);
  EXPECT_FLOAT_EQ(layer.samples[0], 1.0f / g);
  EXPECT_FLOAT_EQ(layer.samples[3], 2.0f / g);
  // C and LFE have no flag set and must stay untouched.
  EXPECT_FLOAT_EQ(layer.samples[4], 3.0f);
  EXPECT_FLOAT_EQ(layer.samples[7], 4.0f);
  EXPECT_NEAR(layer.samples[0] * output_gain_linear(-1536), 1.0f, 1e-6);
}

TEST(SubstreamFrames, InterleavesPairsAndPadsTheLastFrame) {
  LayerPcm stereo;
  stereo.loudspeaker_layout = LL_STEREO;
  stereo.labels = {CH_L2, CH_R2};
  stereo.num_samples = 3;
  stereo.samples = {1, 2, 3, 10, 20, 30};
  LayerPcm upper;
  upper.loudspeaker_layout = LL_3_1_2;
  upper.labels = {CH_LTF3, CH_RTF3, CH_C, CH_LFE};
  upper.num_samples = 3;
  upper.samples = {4, 5, 6, 40, 50, 60, 7, 8, 9, 70, 80, 90};
  const std::vector<LayerPcm> layers = {stereo, upper};
  // Three samples in frames of two give two frames. The first index is the frame, the second the
  // substream counted across the layers.
  const auto frames = substream_frames(layers, 2);
  ASSERT_EQ(frames.size(), 2u);
  // One pair from the stereo layer, then the top pair, C and LFE from the upper layer.
  ASSERT_EQ(frames[0].size(), 4u);
  EXPECT_EQ(frames[0][0], (std::vector<float>{1, 10, 2, 20}));
  EXPECT_EQ(frames[0][1], (std::vector<float>{4, 40, 5, 50}));
  EXPECT_EQ(frames[0][2], (std::vector<float>{7, 8}));
  EXPECT_EQ(frames[0][3], (std::vector<float>{70, 80}));
  // The missing second sample is filled with zeros on both channels, so the frame keeps its full
  // length of four values.
  EXPECT_EQ(frames[1][0], (std::vector<float>{3, 30, 0, 0}));
  EXPECT_EQ(frames[1][3], (std::vector<float>{90, 0}));
  // A frame length of zero could not divide the signal into frames and is refused.
  EXPECT_THROW(substream_frames(layers, 0), std::invalid_argument);
}

}  // namespace
}  // namespace iamf::writer
