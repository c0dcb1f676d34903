// Lossless streams made by the writer come back out of the decoder exactly,
// through the public API and through the player; scalable streams come back
// within rounding of the source; every codec delivers exactly the samples
// its trims leave.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// Source channel c (render order of the layout) must come out on output
// channel c, sample for sample.
void expect_exact(const Played& played, const Pcm& source) {
  ASSERT_EQ(played.channels, source.channels);
  ASSERT_EQ(played.frames, source.frames);
  const int shift = played.bit_depth - source.bits;
  for (int c = 0; c < source.channels; ++c) {
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < source.frames; ++i) {
      if (played.at(i, c) != source.at(c, i) * (1 << shift) && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << "channel " << c << ", first at sample " << first;
  }
}

// Every output channel within `tolerance` (of full scale) of source channel c.
void expect_within(const Played& played, const Pcm& source, double tolerance) {
  ASSERT_EQ(played.channels, source.channels);
  ASSERT_EQ(played.frames, source.frames);
  const double scale = std::ldexp(1.0, source.bits - 1);
  for (int c = 0; c < source.channels; ++c) {
    double worst = 0;
    for (size_t i = 0; i < source.frames; ++i)
      worst = std::max(worst, std::fabs(played.value(i, c) - source.at(c, i) / scale));
    EXPECT_LT(worst, tolerance) << "channel " << c;
  }
}

struct ExactCase {
  const char* name;
  ElementRecipe recipe;
  int sound_system;
  int bit_depth;
  size_t frames;
};

class ExactRoundTrip : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactRoundTrip, DeliversTheSourceSamples) {
  const ExactCase& c = GetParam();
  const int channels = loudspeaker_layout_channel_count(c.recipe.layer_layouts.back());
  const Pcm source = tones(channels, c.frames, c.recipe.bits);
  const BuiltStream stream = build_element_stream(c.recipe, source);
  PlayOptions options;
  options.sound_system = c.sound_system;
  options.bit_depth = c.bit_depth;
  const Played played = play(stream.bytes, options);
  ASSERT_EQ(played.configure_status, IA_OK);
  expect_exact(played, source);
}

ElementRecipe lossless(Codec codec, int layout, int bits, uint32_t spf = 960) {
  ElementRecipe recipe;
  recipe.codec = codec;
  recipe.layer_layouts = {layout};
  recipe.bits = bits;
  recipe.samples_per_frame = spf;
  return recipe;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ExactRoundTrip,
    ::testing::Values(ExactCase{"Lpcm16StereoToA", lossless(Codec::kLpcm, LL_STEREO, 16), SOUND_SYSTEM_A, 16, 9600},
                      ExactCase{"Lpcm24SevenOneFourToJ", lossless(Codec::kLpcm, LL_7_1_4, 24), SOUND_SYSTEM_J, 24, 4800},
                      ExactCase{"Flac16FiveOneToB", lossless(Codec::kFlac, LL_5_1, 16, 1024), SOUND_SYSTEM_B, 16, 10000},
                      ExactCase{"Flac24FiveOneToBAt32Bits", lossless(Codec::kFlac, LL_5_1, 24, 1024), SOUND_SYSTEM_B,
                                32, 5000},
                      ExactCase{"Lpcm16ShortLastFrame", lossless(Codec::kLpcm, LL_STEREO, 16), SOUND_SYSTEM_A, 16, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScalableRoundTrip, EveryLayerOfAStereoFiveOneTwoSevenOneFourStreamRebuildsTheSource) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.bits = 24;
  recipe.layer_layouts = {LL_STEREO, LL_5_1_2, LL_7_1_4};
  recipe.dmixp_mode = 1;
  const Pcm source = tones(12, 4800, 24, 0.2);
  const BuiltStream stream = build_element_stream(recipe, source);
  PlayOptions options;
  options.sound_system = SOUND_SYSTEM_J;
  options.bit_depth = 24;
  const Played played = play(stream.bytes, options);
  ASSERT_EQ(played.configure_status, IA_OK);
  expect_within(played, source, 1e-5);
}

// As some muxers write scalable streams: demixing and recon-gain definitions
// but no parameter block at all. The definition's mode and recon gains of
// 1.0 then hold for the whole stream.
TEST(ScalableRoundTrip, DefinitionsWithoutParameterBlocksRebuildTheSource) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.bits = 24;
  recipe.layer_layouts = {LL_STEREO, LL_5_1};
  recipe.dmixp_mode = 2;
  const Pcm source = tones(6, 4800, 24, 0.2);
  const BuiltStream stream = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    for (auto& unit : obus.parameter_blocks) unit.clear();
  });
  ASSERT_EQ(stream.obus.elements.size(), 1u);
  PlayOptions options;
  options.sound_system = SOUND_SYSTEM_B;
  options.bit_depth = 24;
  const Played played = play(stream.bytes, options);
  ASSERT_EQ(played.configure_status, IA_OK);
  expect_within(played, source, 1e-5);
}

// Lossy streams of many substreams, one layer or three: every channel comes
// back near its own source channel (each carries its own tone, so a channel
// decoded into another's place fails), on 1 thread and, through play(), on 4.
struct LossyCase {
  const char* name;
  Codec codec;
  uint32_t samples_per_frame;
  std::vector<int> layers;
  double min_snr_db;
};

class LossyRoundTrip : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyRoundTrip, EveryChannelComesBackNearItsSource) {
  const LossyCase& c = GetParam();
  ElementRecipe recipe;
  recipe.codec = c.codec;
  recipe.samples_per_frame = c.samples_per_frame;
  recipe.layer_layouts = c.layers;
  recipe.dmixp_mode = 1;
  const Pcm source = tones(12, 9600, 16, 0.2);
  const BuiltStream stream = build_element_stream(recipe, source);
  PlayOptions options;
  options.sound_system = SOUND_SYSTEM_J;
  options.bit_depth = 16;
  options.limiter = false;
  const Played played = play(stream.bytes, options);
  ASSERT_EQ(played.configure_status, IA_OK);
  ASSERT_EQ(played.channels, 12);
  ASSERT_EQ(played.frames, source.frames);
  for (int ch = 0; ch < 12; ++ch) {
    double signal = 0, noise = 0;
    // The codec's start-up is left out.
    for (size_t i = 2048; i < source.frames; ++i) {
      const double want = source.at(ch, i) / 32768.0;
      const double e = played.value(i, ch) - want;
      signal += want * want;
      noise += e * e;
    }
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1e-30)), c.min_snr_db) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LossyRoundTrip,
    ::testing::Values(LossyCase{"AacSevenOneFour", Codec::kAac, 1024, {LL_7_1_4}, 33.0},
                      LossyCase{"AacScalableSevenOneFour", Codec::kAac, 1024, {LL_STEREO, LL_5_1_2, LL_7_1_4}, 25.0},
                      LossyCase{"OpusScalableSevenOneFour", Codec::kOpus, 960, {LL_STEREO, LL_5_1_2, LL_7_1_4}, 18.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames x frame length - trims for every codec, with and without the
// limiter (whose look-ahead the flush gives out at the end).
struct LengthCase {
  const char* name;
  ElementRecipe recipe;
  size_t frames;
};

class StreamLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StreamLength, DeliversFramesTimesFrameLengthLessTheTrims) {
  const LengthCase& c = GetParam();
  const Pcm source = tones(2, c.frames, c.recipe.bits);
  const BuiltStream stream = build_element_stream(c.recipe, source);
  for (bool limiter : {false, true}) {
    PlayOptions options;
    options.sound_system = SOUND_SYSTEM_A;
    options.bit_depth = 16;
    options.limiter = limiter;
    const Played played = play(stream.bytes, options);
    ASSERT_EQ(played.configure_status, IA_OK) << "limiter " << limiter;
    EXPECT_EQ(played.frames, stream.expected_frames) << "limiter " << limiter << ", trims " << stream.trim_at_start
                                                     << "/" << stream.trim_at_end << ", frames " << stream.frame_count;
  }
}

ElementRecipe stereo(Codec codec, uint32_t spf, bool pad) {
  ElementRecipe recipe;
  recipe.codec = codec;
  recipe.samples_per_frame = spf;
  recipe.pad_last_frame = pad;
  return recipe;
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamLength,
                         ::testing::Values(LengthCase{"LpcmEndTrim", stereo(Codec::kLpcm, 960, true), 10000},
                                           LengthCase{"LpcmShortLastFrame", stereo(Codec::kLpcm, 960, false), 10000},
                                           LengthCase{"FlacEndTrim", stereo(Codec::kFlac, 1024, true), 10000},
                                           LengthCase{"FlacShortLastFrame", stereo(Codec::kFlac, 1024, false), 10000},
                                           LengthCase{"Opus", stereo(Codec::kOpus, 960, false), 10000},
                                           LengthCase{"OpusShortFrames", stereo(Codec::kOpus, 240, false), 5000},
                                           LengthCase{"Aac", stereo(Codec::kAac, 1024, false), 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iamf::e2e

namespace iamf::e2e {
namespace {

// Some muxers write LPCM codec configs with num_samples_per_frame 0; the
// frame length then comes from the first audio frame.
TEST(LpcmWithoutFrameLength, TakesTheFrameLengthFromTheFirstFrame) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.layer_layouts = {LL_STEREO};
  recipe.bits = 24;
  recipe.samples_per_frame = 4096;
  const Pcm source = tones(2, 4096 * 5 + 1000, 24);
  const BuiltStream stream =
      build_element_stream(recipe, source, [](writer::StreamObus& obus) { obus.codec_config.num_samples_per_frame = 0; });
  PlayOptions options;
  options.sound_system = SOUND_SYSTEM_A;
  options.bit_depth = 24;
  const Played played = play(stream.bytes, options);
  ASSERT_EQ(played.configure_status, IA_OK);
  expect_exact(played, source);
}

// A frame that is no whole number of samples tells nothing: the length comes
// from the next one, and a stream of such frames cannot be set up.
TEST(LpcmWithoutFrameLength, SkipsFramesThatAreNoWholeNumberOfSamples) {
  ElementRecipe recipe;
  recipe.codec = Codec::kLpcm;
  recipe.layer_layouts = {LL_STEREO};
  recipe.bits = 16;
  recipe.samples_per_frame = 960;
  const Pcm source = tones(2, 960 * 3, 16);
  const BuiltStream first_damaged = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    obus.codec_config.num_samples_per_frame = 0;
    obus.audio_frames[0][0].frame_data.resize(3);
  });
  const Played played = play(first_damaged.bytes, PlayOptions{});
  ASSERT_EQ(played.configure_status, IA_OK);
  EXPECT_EQ(played.frames, 2u * 960u);  // the damaged first frame is lost

  const BuiltStream all_damaged = build_element_stream(recipe, source, [](writer::StreamObus& obus) {
    obus.codec_config.num_samples_per_frame = 0;
    for (auto& unit : obus.audio_frames) unit[0].frame_data.resize(3);
  });
  const Played none = play(all_damaged.bytes, PlayOptions{});
  EXPECT_NE(none.configure_status, IA_OK);
  EXPECT_EQ(none.frames, 0u);
}

}  // namespace
}  // namespace iamf::e2e
