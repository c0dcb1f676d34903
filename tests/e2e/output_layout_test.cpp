// Every output layout from a 7.1.4 element and from a first-order
// ambisonics element: the layout's channel count, and every input channel
// landing on the output channels with the gains of the published routing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "render/ambisonic_decoders.h"
#include "render/layouts.h"
#include "render/routing_table.h"

namespace iamf::e2e {
namespace {

constexpr int kBinaural = -1;
constexpr size_t kSpacing = 100;
constexpr double kImpulse = 0.5;
const int kOutputs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kBinaural};

// The expected gains of `label` into the `channels` outputs (binaural takes
// the routing of A).
std::vector<double> routing_row(ChannelLabel label, int output, int channels) {
  std::vector<double> row(static_cast<size_t>(channels), 0.0);
  const int column = output == kBinaural ? SOUND_SYSTEM_A : output;
  for (const routing::Term& t : routing::cell(label, column)) row.at(static_cast<size_t>(t.channel)) = t.gain;
  return row;
}

std::string name_of(int output) { return output == kBinaural ? "binaural" : sound_system_name(uint32_t(output)); }

int channels_of(int output) { return output == kBinaural ? 2 : ia_sound_system_channel_count(output); }

// Plays an impulse stream (input channel j at sample kSpacing * (j + 1)) and
// returns, per input channel, what each output channel holds at that sample.
std::vector<std::vector<double>> measured_rows(const BuiltStream& stream, int inputs, int output) {
  PlayOptions options;
  options.sound_system = output;
  options.bit_depth = 32;
  const Played played = play(stream.bytes, options);
  EXPECT_EQ(played.configure_status, IA_OK) << name_of(output);
  EXPECT_EQ(played.channels, channels_of(output)) << name_of(output);
  std::vector<std::vector<double>> rows;
  for (int j = 0; j < inputs; ++j) {
    const size_t at = kSpacing * static_cast<size_t>(j + 1);
    std::vector<double> row;
    for (int c = 0; c < played.channels && at < played.frames; ++c) row.push_back(played.value(at, c) / kImpulse);
    rows.push_back(row);
  }
  // Nothing may sound between the impulses.
  size_t stray = 0;
  for (size_t i = 0; i < played.frames; ++i) {
    if (i % kSpacing == 0) continue;
    for (int c = 0; c < played.channels; ++c) stray += played.at(i, c) != 0;
  }
  EXPECT_EQ(stray, 0u) << name_of(output);
  return rows;
}

TEST(OutputLayouts, SevenOneFourElementFollowsThePublishedRoutingOnEveryLayout) {
  ElementRecipe recipe;
  recipe.layer_layouts = {LL_7_1_4};
  recipe.bits = 24;
  const BuiltStream stream = build_element_stream(recipe, impulses(12, 1920, 24, kSpacing, kImpulse));
  const auto order = layout_render_order(LL_7_1_4);
  ASSERT_EQ(order.size(), 12u);
  for (int output : kOutputs) {
    const int channels = channels_of(output);
    const auto rows = measured_rows(stream, 12, output);
    for (int j = 0; j < 12; ++j) {
      const std::vector<double> want = routing_row(order[static_cast<size_t>(j)], output, channels);
      ASSERT_EQ(rows[static_cast<size_t>(j)].size(), want.size()) << name_of(output);
      for (int c = 0; c < channels; ++c)
        EXPECT_NEAR(rows[static_cast<size_t>(j)][static_cast<size_t>(c)], want[static_cast<size_t>(c)], 1e-6)
            << name_of(output) << ": input " << j << " on output " << c;
    }
  }
}

TEST(OutputLayouts, FirstOrderAmbisonicsDecodesWithTheLayoutsDecoderAndSilentLfe) {
  ElementRecipe recipe;
  recipe.foa = true;
  recipe.bits = 24;
  const BuiltStream stream = build_element_stream(recipe, impulses(4, 960, 24, kSpacing, kImpulse));
  for (int output : kOutputs) {
    const int channels = channels_of(output);
    OutputLayoutPtr layout(output == kBinaural ? ia_output_layout_create_binaural() : ia_output_layout_create(output));
    ASSERT_NE(layout, nullptr);
    const AmbisonicDecoder* decoder = ambisonic_decoder_find(1, layout->loudspeakers.speaker_code);
    ASSERT_NE(decoder, nullptr) << name_of(output);
    const auto rows = measured_rows(stream, 4, output);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(rows[static_cast<size_t>(k)].size(), static_cast<size_t>(channels)) << name_of(output);
      int row = 0;
      for (int c = 0; c < channels; ++c) {
        double want = 0.0;
        if (c != decoder->lfe1 && c != decoder->lfe2 && row < decoder->output_rows)
          want = decoder->coefficients[static_cast<size_t>(row++) * 4 + static_cast<size_t>(k)];
        EXPECT_NEAR(rows[static_cast<size_t>(k)][static_cast<size_t>(c)], want, 1e-6)
            << name_of(output) << ": ACN " << k << " on output " << c;
      }
    }
    // The LFE positions the decoder keeps silent are the layout's own.
    if (output != kBinaural) {
      int lfe[2] = {-1, -1};
      const int count = sound_system_lfe_positions(output, lfe);
      EXPECT_EQ(count > 0 ? lfe[0] : -1, decoder->lfe1) << name_of(output);
      EXPECT_EQ(count > 1 ? lfe[1] : -1, decoder->lfe2) << name_of(output);
    }
  }
}

}  // namespace
}  // namespace iamf::e2e
