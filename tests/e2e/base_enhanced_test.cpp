// Base-Enhanced streams end to end, made by the writer and played through the
// public API: expanded loudspeaker layouts landing on their loudspeakers,
// 9.1.6 output, many-element mixes, and the streams a Base-Enhanced decoder
// refuses or passes over. Expected samples are computed here from the
// sources, the loudspeaker positions and the mix gains.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "e2e/e2e_support.h"
#include "iamf_writer/stream_builder.h"
#include "render/ambisonic_decoders.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

constexpr double kH = 0.70710678118654752;
constexpr int kBits = 24;
constexpr double kLsb = 1.0 / (1 << 23);
constexpr int kSs916 = 13;

// Where one channel lands: (output channel, gain) terms.
using Landing = std::vector<std::pair<int, double>>;
using LandingMap = std::map<ChannelLabel, Landing>;

// 9.1.6 output order FLc FC FRc FL FR SiL SiR BL BR TpFL TpFR TpSiL TpSiR TpBL
// TpBR LFE; the 5.1 surrounds (M+-110) play from BL/BR.
const LandingMap k916 = {
    {CH_L, {{0, 1}}},      {CH_C, {{1, 1}}},      {CH_R, {{2, 1}}},       {CH_FL, {{3, 1}}},
    {CH_FR, {{4, 1}}},     {CH_LSS, {{5, 1}}},    {CH_RSS, {{6, 1}}},     {CH_LRS, {{7, 1}}},
    {CH_RRS, {{8, 1}}},    {CH_LTF, {{9, 1}}},    {CH_RTF, {{10, 1}}},    {CH_TPSIL, {{11, 1}}},
    {CH_TPSIR, {{12, 1}}}, {CH_LTB, {{13, 1}}},   {CH_RTB, {{14, 1}}},    {CH_LFE, {{15, 1}}},
    {CH_LS5, {{7, 1}}},    {CH_RS5, {{8, 1}}},
};

// 7.1.4 (sound system J): L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb. M+-060
// and U+-090 have no loudspeaker: they are panned between their neighbours.
const LandingMap kJ = {
    {CH_L, {{0, 1}}},          {CH_R, {{1, 1}}},          {CH_C, {{2, 1}}},    {CH_LFE, {{3, 1}}},
    {CH_LSS, {{4, 1}}},        {CH_RSS, {{5, 1}}},        {CH_LRS, {{6, 1}}},  {CH_RRS, {{7, 1}}},
    {CH_LTF, {{8, 1}}},        {CH_RTF, {{9, 1}}},        {CH_LTB, {{10, 1}}}, {CH_RTB, {{11, 1}}},
    {CH_LS5, {{6, 1}}},        {CH_RS5, {{7, 1}}},        {CH_FL, {{0, kH}, {4, kH}}},
    {CH_FR, {{1, kH}, {5, kH}}}, {CH_TPSIL, {{8, kH}, {10, kH}}}, {CH_TPSIR, {{9, kH}, {11, kH}}},
};

// Sound system H, the 22.2 order: every position exact.
const LandingMap kH22 = {
    {CH_FL, {{0, 1}}},   {CH_FR, {{1, 1}}},   {CH_C, {{2, 1}}},     {CH_LRS, {{4, 1}}},    {CH_RRS, {{5, 1}}},
    {CH_L, {{6, 1}}},    {CH_R, {{7, 1}}},    {CH_LSS, {{10, 1}}},  {CH_RSS, {{11, 1}}},   {CH_LTF, {{12, 1}}},
    {CH_RTF, {{13, 1}}}, {CH_LTB, {{16, 1}}}, {CH_RTB, {{17, 1}}},  {CH_TPSIL, {{18, 1}}}, {CH_TPSIR, {{19, 1}}},
    {CH_LS5, {{4, 1}}},  {CH_RS5, {{5, 1}}},
};

// Output channels of a sound system.
int channels_of(int sound_system) { return ia_sound_system_channel_count(sound_system); }

PlayOptions options(int sound_system, std::optional<uint64_t> mix_presentation_id = {}) {
  PlayOptions o;
  o.sound_system = sound_system;
  o.bit_depth = kBits;
  o.mix_presentation_id = mix_presentation_id;
  return o;
}

// Every sample of the output against `expected` (frames x channels, full
// scale 1), within one LSB.
void expect_output(const Played& played, const std::vector<std::vector<double>>& expected, const std::string& what) {
  ASSERT_EQ(played.configure_status, IA_OK) << what;
  ASSERT_EQ(played.frames, expected.size()) << what;
  for (size_t i = 0; i < played.frames; ++i) {
    for (int c = 0; c < played.channels; ++c) {
      ASSERT_NEAR(played.value(i, c), expected[i][static_cast<size_t>(c)], kLsb) << what << ": sample " << i
                                                                                 << " channel " << c;
    }
  }
}

constexpr size_t kSpacing = 37;
constexpr double kImpulse = 0.5;

// Expected output of an impulse-per-channel source (channel c at
// kSpacing * (c + 1)), each channel landing per `landing`.
std::vector<std::vector<double>> impulse_landings(const Pcm& source, const std::vector<Landing>& per_channel,
                                                  int out_channels) {
  std::vector<std::vector<double>> expected(source.frames, std::vector<double>(static_cast<size_t>(out_channels), 0));
  for (int c = 0; c < source.channels; ++c) {
    for (size_t i = 0; i < source.frames; ++i) {
      const double x = source.at(c, i) * kLsb;
      if (x == 0) continue;
      for (auto [k, g] : per_channel[static_cast<size_t>(c)]) expected[i][static_cast<size_t>(k)] += g * x;
    }
  }
  return expected;
}

ElementRecipe lpcm(uint32_t spf = 480) {
  ElementRecipe r;
  r.bits = kBits;
  r.samples_per_frame = spf;
  return r;
}

TEST(ExpandedLayouts, EachCodedChannelLandsOnItsLoudspeaker) {
  for (int value = 0; value <= 12; ++value) {
    const std::vector<ChannelLabel> coded = writer::expanded_coded_labels(value);
    const int n = static_cast<int>(coded.size());
    const Pcm source = impulses(n, 960, kBits, kSpacing, kImpulse);
    ElementRecipe recipe = lpcm();
    recipe.expanded_layout = static_cast<uint8_t>(value);
    const BuiltStream stream = build_element_stream(recipe, source);
    const bool placed_in_22_2 = value >= 8;
    struct Output {
      const char* name;
      int sound_system;
      const LandingMap* map;
    };
    std::vector<Output> outputs = {{"7.1.4", SOUND_SYSTEM_J, &kJ}, {"9.1.6", kSs916, &k916}};
    if (placed_in_22_2) outputs.push_back({"H", SOUND_SYSTEM_H, &kH22});
    for (const Output& out : outputs) {
      std::vector<Landing> per_channel;
      for (ChannelLabel label : coded) {
        Landing l;
        if (label == CH_LFE && out.sound_system == SOUND_SYSTEM_H) {
          // 22.2 carries the LFE twice: LFE2 is a copy of LFE1.
          l = {{3, 1}, {9, 1}};
        } else if (label == CH_LFE && out.sound_system == kSs916) {
          l = {{15, 1}};  // unit gain, also through the 22.2 fold-down
        } else {
          l = out.map->at(label);
        }
        per_channel.push_back(l);
      }
      const Played played = play(stream.bytes, options(out.sound_system));
      expect_output(played, impulse_landings(source, per_channel, channels_of(out.sound_system)),
                    std::string("expanded ") + std::to_string(value) + " to " + out.name);
    }
  }
}

// The LFE-only layout is not a mono element, and 3.0ch folds like 7.1.4.
TEST(ExpandedLayouts, LfeOnlyAndThreeChannelToSmallLayouts) {
  struct Case {
    const char* name;
    int value;
    int sound_system;
    std::vector<Landing> per_channel;  // coded order
  };
  const Case cases[] = {
      {"LFE to stereo: dropped", 0, SOUND_SYSTEM_A, {{}}},
      {"LFE to 5.1: the LFE channel only", 0, SOUND_SYSTEM_B, {{{3, 1}}}},
      {"LFE to mono: dropped", 0, SOUND_SYSTEM_MONO, {{}}},
      {"3.0ch to stereo", 7, SOUND_SYSTEM_A, {{{0, 1}}, {{1, 1}}, {{0, kH}, {1, kH}}}},
      {"Stereo-S to 5.1", 1, SOUND_SYSTEM_B, {{{4, 1}}, {{5, 1}}}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(writer::expanded_coded_labels(c.value).size());
    const Pcm source = impulses(n, 960, kBits, kSpacing, kImpulse);
    ElementRecipe recipe = lpcm();
    recipe.expanded_layout = static_cast<uint8_t>(c.value);
    const Played played = play(build_element_stream(recipe, source).bytes, options(c.sound_system));
    expect_output(played, impulse_landings(source, c.per_channel, channels_of(c.sound_system)), c.name);
  }
}

// Every 7.1.4 position exists in 9.1.6: channel for channel.
TEST(NineOneSixOutput, SevenOneFourMapsChannelForChannel) {
  const Pcm source = impulses(12, 960, kBits, kSpacing, kImpulse);
  ElementRecipe recipe = lpcm();
  recipe.layer_layouts = {LL_7_1_4};
  // Render order L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb.
  const int to916[12] = {0, 2, 1, 15, 5, 6, 7, 8, 9, 10, 13, 14};
  std::vector<Landing> per_channel;
  for (int k : to916) per_channel.push_back({{k, 1}});
  const Played played = play(build_element_stream(recipe, source).bytes, options(kSs916));
  EXPECT_EQ(played.channels, 16);
  expect_output(played, impulse_landings(source, per_channel, 16), "7.1.4 to 9.1.6");
}

// Mix gain in Q7.8 dB as a definition without blocks.
writer::MixGainParamDefinition mix_gain(uint64_t id, int16_t q78) {
  return {writer::param_definition_mode1(id, 48000), q78};
}
double linear(int16_t q78) { return std::pow(10.0, q78 / 256.0 / 20.0); }

Pcm scaled_tones(int channels, size_t frames, double amplitude) { return tones(channels, frames, kBits, amplitude); }

// Five elements mixed: a bed, third-order ambisonics and three stereo
// dialogue elements with their own mix gains. With a 7.1.4 bed the
// presentation brings 12 + 16 + 6 = 34 channels, beyond the 28 of
// Base-Enhanced, and is passed over even when asked for; the same mix with a
// 5.1 bed (28 channels) plays, summed exactly.
TEST(BaseEnhancedMix, FiveElementsSumExactlyAndA34ChannelPresentationIsSkipped) {
  constexpr size_t kFrames = 1920;
  const Pcm bed714 = scaled_tones(12, kFrames, 0.02);
  const Pcm bed51 = scaled_tones(6, kFrames, 0.03);
  const Pcm toa = scaled_tones(16, kFrames, 0.01);
  const Pcm dialogue[3] = {scaled_tones(2, kFrames, 0.05), scaled_tones(2, kFrames, 0.04), scaled_tones(2, kFrames, 0.03)};
  const int16_t gains[5] = {0, -256, -1536, -768, 512};  // bed, TOA, dialogues: 0, -1, -6, -3, +2 dB

  writer::StreamSetup setup;
  setup.sequence_header.primary_profile = 2;
  setup.sequence_header.additional_profile = 2;
  auto add = [&](ElementRecipe recipe, const Pcm& source, uint64_t id, int16_t gain) {
    EncodedElement e = encode_element(recipe, source);
    setup.codec_config = e.codec_config;
    e.setup.audio_element_id = id;
    e.setup.mix_gain = mix_gain(500 + id, gain);
    setup.elements.push_back(std::move(e.setup));
  };
  ElementRecipe r714 = lpcm(), r51 = lpcm(), rtoa = lpcm(), rstereo = lpcm();
  r714.layer_layouts = {LL_7_1_4};
  r51.layer_layouts = {LL_5_1};
  rtoa.ambisonic_channels = 16;
  add(r714, bed714, 10, gains[0]);
  add(rtoa, toa, 11, gains[1]);
  for (int d = 0; d < 3; ++d) add(rstereo, dialogue[d], 12 + static_cast<uint64_t>(d), gains[2 + d]);
  add(r51, bed51, 15, gains[0]);
  setup.layouts = {writer::StreamSetup::default_mix_layout()};
  setup.layouts[0].sound_system = SOUND_SYSTEM_J;
  writer::StreamObus obus = writer::stream_obus(setup);
  // Presentation 1: 7.1.4 bed, TOA, dialogues; presentation 2: 5.1 bed instead.
  const auto all = obus.mix_presentation.sub_mixes[0].elements;
  writer::MixPresentationObu first = obus.mix_presentation;
  first.mix_presentation_id = 1;
  first.sub_mixes[0].elements = {all[0], all[1], all[2], all[3], all[4]};
  writer::MixPresentationObu second = obus.mix_presentation;
  second.mix_presentation_id = 2;
  second.sub_mixes[0].elements = {all[5], all[1], all[2], all[3], all[4]};
  obus.mix_presentation = first;
  obus.extra_mix_presentations = {second};
  const Bytes stream = writer::write_stream(obus);

  // Expected 7.1.4 output of presentation 2.
  std::vector<std::vector<double>> expected(kFrames, std::vector<double>(12, 0.0));
  const int bed_to_j[6] = {0, 1, 2, 3, 6, 7};  // L R C LFE Ls Rs
  const AmbisonicDecoder* decoder = ambisonic_decoder_find(3, 0x470);
  ASSERT_NE(decoder, nullptr);
  for (size_t i = 0; i < kFrames; ++i) {
    for (int c = 0; c < 6; ++c) expected[i][static_cast<size_t>(bed_to_j[c])] += linear(gains[0]) * bed51.at(c, i) * kLsb;
    for (int row = 0; row < decoder->output_rows; ++row) {
      double y = 0;
      for (int k = 0; k < 16; ++k) y += decoder->coefficients[row * 16 + k] * (toa.at(k, i) * kLsb);
      expected[i][static_cast<size_t>(row < 3 ? row : row + 1)] += linear(gains[1]) * y;
    }
    for (int d = 0; d < 3; ++d) {
      for (int c = 0; c < 2; ++c) expected[i][static_cast<size_t>(c)] += linear(gains[2 + d]) * dialogue[d].at(c, i) * kLsb;
    }
  }
  for (std::optional<uint64_t> wanted : {std::optional<uint64_t>{}, std::optional<uint64_t>{1}}) {
    const Played played = play(stream, options(SOUND_SYSTEM_J, wanted));
    expect_output(played, expected, wanted ? "presentation 1 asked for" : "no presentation asked for");
  }
}

// 29 elements in a presentation are more than any profile mixes: it is
// dropped, and one of 28 of the same elements plays, their exact sum.
TEST(BaseEnhancedMix, A29ElementPresentationIsSkippedWhileA28ElementOnePlays) {
  constexpr size_t kFrames = 960;
  writer::StreamSetup setup;
  setup.sequence_header.primary_profile = 2;
  setup.sequence_header.additional_profile = 2;
  std::vector<Pcm> sources;
  for (int e = 0; e < 29; ++e) {
    sources.push_back(tones(1, kFrames, kBits, 0.01 + 0.001 * e));
    ElementRecipe recipe = lpcm();
    recipe.layer_layouts = {LL_MONO};
    EncodedElement encoded = encode_element(recipe, sources.back());
    setup.codec_config = encoded.codec_config;
    encoded.setup.audio_element_id = 100 + static_cast<uint64_t>(e);
    setup.elements.push_back(std::move(encoded.setup));
  }
  writer::StreamObus obus = writer::stream_obus(setup);
  writer::MixPresentationObu all29 = obus.mix_presentation;
  all29.mix_presentation_id = 1;
  writer::MixPresentationObu first28 = obus.mix_presentation;
  first28.mix_presentation_id = 2;
  first28.sub_mixes[0].elements.pop_back();
  obus.mix_presentation = all29;
  obus.extra_mix_presentations = {first28};
  const Played played = play(writer::write_stream(obus), options(SOUND_SYSTEM_A, 1));
  std::vector<std::vector<double>> expected(kFrames, std::vector<double>(2, 0.0));
  for (size_t i = 0; i < kFrames; ++i) {
    for (int e = 0; e < 28; ++e) {
      const double x = sources[static_cast<size_t>(e)].at(0, i) * kLsb;
      expected[i][0] += kH * x;  // mono plays from both front loudspeakers
      expected[i][1] += kH * x;
    }
  }
  expect_output(played, expected, "28 of 29 mono elements");
}

// Streams and elements a Base-Enhanced decoder refuses or passes over.
TEST(BaseEnhancedRefusals, ProfilesAndLayoutsOutsideTheDecoder) {
  const Pcm source = tones(2, 960, kBits, 0.2);
  const ElementRecipe stereo = lpcm();
  struct Case {
    const char* name;
    void (*edit)(writer::StreamObus&);
    int configure;  // expected status
    bool plays_source;
  };
  const Case cases[] = {
      {"profile 2 plays", [](writer::StreamObus& o) { o.sequence_header.primary_profile = 2; }, IA_OK, true},
      {"profile 2 with a future additional profile plays",
       [](writer::StreamObus& o) {
         o.sequence_header.primary_profile = 2;
         o.sequence_header.additional_profile = 5;
       },
       IA_OK, true},
      // The sequence is discarded: the descriptor set never completes.
      {"profile 3 is refused", [](writer::StreamObus& o) { o.sequence_header.primary_profile = 3; },
       IA_ERR_BUFFER_TOO_SMALL, false},
      // A second element with expanded value 200 is not recognised, and the
      // presentation naming it is passed over for the one that does not.
      {"an expanded value of 200 is skipped",
       [](writer::StreamObus& o) {
         writer::AudioElementObu odd = o.elements[0];
         odd.audio_element_id = 40;
         odd.audio_substream_ids = {40};
         writer::ChannelLayerConfig layer;
         layer.loudspeaker_layout = 15;
         layer.substream_count = 1;
         layer.coupled_substream_count = 1;
         layer.expanded_loudspeaker_layout = 200;
         odd.scalable.layers = {layer};
         o.elements.push_back(odd);
         writer::MixPresentationObu plain = o.mix_presentation;
         plain.mix_presentation_id = 9;
         o.mix_presentation.sub_mixes[0].elements[0].audio_element_id = 40;
         o.extra_mix_presentations.push_back(plain);
       },
       IA_OK, true},
      // A 15 on the second layer drops it and the layers after it: the
      // element is its stereo layer. Read as three layers it would claim more
      // substreams than it has and not be played at all.
      {"a 15 on the second layer drops that layer and later ones",
       [](writer::StreamObus& o) {
         writer::ChannelLayerConfig expanded;
         expanded.loudspeaker_layout = 15;
         expanded.substream_count = 1;
         expanded.coupled_substream_count = 1;
         writer::ChannelLayerConfig surround;
         surround.loudspeaker_layout = LL_5_1;
         surround.substream_count = 4;
         surround.coupled_substream_count = 2;
         o.elements[0].scalable.layers.push_back(expanded);
         o.elements[0].scalable.layers.push_back(surround);
       },
       IA_OK, true},
  };
  for (const Case& c : cases) {
    const BuiltStream stream = build_element_stream(stereo, source, c.edit);
    const Played played = play(stream.bytes, options(SOUND_SYSTEM_A));
    EXPECT_EQ(played.configure_status, c.configure) << c.name;
    if (!c.plays_source) {
      EXPECT_EQ(played.frames, 0u) << c.name;
      continue;
    }
    std::vector<std::vector<double>> expected(source.frames, std::vector<double>(2));
    for (size_t i = 0; i < source.frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) expected[i][static_cast<size_t>(ch)] = source.at(ch, i) * kLsb;
    }
    expect_output(played, expected, c.name);
  }
}

}  // namespace
}  // namespace iamf::e2e
