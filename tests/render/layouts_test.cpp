/*
 * Checks the channel layout tables against expected rows written out by hand, for sound systems,
 * loudspeaker layouts and expanded layouts. Each row is looked up by its number, and the counts,
 * codes and channel orders that come back are compared with it. The tables refer to each other: a
 * sound system may name a loudspeaker layout as downmix target, a loudspeaker layout names an
 * equivalent sound system, and an expanded layout names a reference layout whose render order
 * holds its channels. A change to one table therefore usually needs matching changes in the
 * others. Numbers outside the tables are tested separately, because the failure value differs
 * between lookups.
 */
#include "render/layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

struct SoundSystemRow {
  int index;
  const char* name;
  int channels;
  int lfe;
  // Not the code of the equivalent loudspeaker layout: system B has 0x050 here, while LL_5_1 has
  // 0x510 in the table further down.
  uint32_t speaker_code;
  // The index sits in bits 2 to 5 under a set top bit: index 7 gives 0x80 | (7 << 2) = 0x9C.
  uint8_t layout_byte;
  int loudspeaker_layout;  // downmix target, -1 for none
  // Zero-based channel positions, as many as lfe says.
  std::vector<int> lfe_positions;
};

const SoundSystemRow kRows[] = {
    {0, "A", 2, 0, 0x020, 0x80, LL_STEREO, {}},
    {1, "B", 6, 1, 0x050, 0x84, LL_5_1, {3}},
    {2, "C", 8, 1, 0x250, 0x88, LL_5_1_2, {3}},
    {3, "D", 10, 1, 0x450, 0x8C, LL_5_1_4, {3}},
    {4, "E", 11, 1, 0x451, 0x90, -1, {3}},
    {5, "F", 12, 2, 0x370, 0x94, -1, {10, 11}},
    {6, "G", 14, 1, 0x490, 0x98, -1, {3}},
    {7, "H", 24, 2, 0x9A3, 0x9C, -1, {3, 9}},
    {8, "I", 8, 1, 0x070, 0xA0, LL_7_1, {3}},
    {9, "J", 12, 1, 0x470, 0xA4, LL_7_1_4, {3}},
    {10, "EXT 712", 10, 1, 0x712, 0xA8, LL_7_1_2, {3}},
    {11, "EXT 312", 6, 1, 0x312, 0xAC, LL_3_1_2, {3}},
    {12, "MONO", 1, 0, 0x100, 0xB0, LL_MONO, {}},
    {13, "EXT 916", 16, 1, 0x916, 0xB4, -1, {15}},
};

TEST(Layouts, EverySoundSystem) {
  for (const SoundSystemRow& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ia_sound_system_channel_count(row.index), row.channels);
    const SoundSystemInfo* info = sound_system_info(row.index);
    // The pointer is dereferenced below, so a null has to end the test here.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(sound_system_name(uint32_t(row.index)), row.name);
    EXPECT_EQ(info->lfe_channels, row.lfe);
    EXPECT_EQ(info->speaker_code, row.speaker_code);
    EXPECT_EQ(sound_system_loudspeaker_layout(row.index), row.loudspeaker_layout);

    // Two slots are enough because no row has more than two LFE channels. The -1 shows up a
    // position that was counted but not written.
    int positions[2] = {-1, -1};
    const int count = sound_system_lfe_positions(row.index, positions);
    // Must stop on a mismatch, since the loop below indexes lfe_positions up to count.
    ASSERT_EQ(count, static_cast<int>(row.lfe_positions.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(positions[i], row.lfe_positions[static_cast<size_t>(i)]);
    for (int i = 0; i < count; ++i) EXPECT_LT(positions[i], row.channels);

    OutputLayoutPtr layout(ia_output_layout_create(row.index));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->kind, 0);
    EXPECT_EQ(layout->layout_byte, row.layout_byte);
    EXPECT_EQ(layout->channel_count, row.channels);
    EXPECT_EQ(layout->loudspeakers.speaker_code, row.speaker_code);
    // The count becomes two flags: one LFE gives 1 and 0, two give 1 and 1.
    EXPECT_EQ(layout->loudspeakers.has_lfe, row.lfe > 0 ? 1 : 0);
    EXPECT_EQ(layout->loudspeakers.has_second_lfe, row.lfe > 1 ? 1 : 0);
    EXPECT_EQ(ia_layout_byte_channel_count(row.layout_byte), row.channels);
    // The two lowest bits must not change the result: 0x9C | 0x03 = 0x9F still means 24 channels.
    EXPECT_EQ(ia_layout_byte_channel_count(static_cast<uint8_t>(row.layout_byte | 0x03)), row.channels);
  }
}

TEST(Layouts, OutOfRangeSoundSystems) {
  // 14 is the first index past the last row.
  for (int index : {-1, 14, 15, 1000, -1000}) {
    EXPECT_EQ(ia_sound_system_channel_count(index), -1) << index;
    EXPECT_EQ(sound_system_info(index), nullptr) << index;
    EXPECT_EQ(sound_system_loudspeaker_layout(index), -1) << index;
    int positions[2] = {-1, -1};
    // Zero is also the answer for a valid system without LFE, such as A, so it does not by itself
    // mark a bad index.
    EXPECT_EQ(sound_system_lfe_positions(index, positions), 0) << index;
    EXPECT_EQ(ia_output_layout_create(index), nullptr) << index;
  }
}

// The two top bits are decided first. 0x80 to 0xBF hold a sound system index: 0xB4 gives (0xB4 >>
// 2) & 0xF = 13, hence 16 channels, and 0xB8 gives 14, which has no row. 0xDC has the same low six
// bits as 0x9C, yet counts 2 because both top bits are set. An unusable byte yields 0, not the -1
// of the lookup by index.
TEST(Layouts, LayoutByteChannelCounts) {
  const struct {
    uint8_t byte;
    int channels;
  } cases[] = {
      {0x9C, 24}, {0xC0, 2}, {0xFF, 2}, {0xDC, 2}, {0x00, 0}, {0x40, 0}, {0x7F, 0},
      {0xB4, 16}, {0xB8, 0}, {0xBC, 0},  // 9.1.6, reserved sound systems 14-15
      {0xBF, 0},
  };
  // The cast makes the byte print as a number; a uint8_t would go to the stream as a character.
  for (const auto& c : cases) EXPECT_EQ(ia_layout_byte_channel_count(c.byte), c.channels) << std::hex << int(c.byte);
}

TEST(Layouts, Binaural) {
  OutputLayoutPtr layout(ia_output_layout_create_binaural());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->kind, 0);
  EXPECT_EQ(layout->layout_byte, 0xC0);
  EXPECT_EQ(layout->channel_count, 2);
  EXPECT_EQ(layout->loudspeakers.speaker_code, kBinauralSpeakerCode);
  EXPECT_EQ(layout->loudspeakers.has_lfe, 0);
  EXPECT_EQ(layout->loudspeakers.has_second_lfe, 0);
  const auto binaural = layout_render_order(LL_BINAURAL);
  const auto stereo = layout_render_order(LL_STEREO);
  // With both end iterators given, std::equal also fails on different lengths instead of reading
  // past the shorter order.
  EXPECT_TRUE(std::equal(binaural.begin(), binaural.end(), stereo.begin(), stereo.end()));
  const auto coded = layout_coded_order(LL_BINAURAL);
  // The coded order is held against the render order of stereo too, so binaural has one order for
  // both uses.
  EXPECT_TRUE(std::equal(coded.begin(), coded.end(), stereo.begin(), stereo.end()));
  // Freeing null has to be accepted; there is no result to check, only that the call returns.
  ia_output_layout_free(nullptr);
}

struct LoudspeakerRow {
  int layout;
  int channels;
  // These three add up to channels. The surround count takes in everything that is neither LFE nor
  // height, so plain stereo has 2.
  int surround, lfe, height;
  uint32_t speaker_code;
  // Not unique: stereo and binaural both name system A, so the way back from A can lead to only
  // one of them.
  int equivalent;
};

// LL_22_2 has no row here; it is checked label by label in a test of its own.
const LoudspeakerRow kLoudspeakerRows[] = {
    {LL_MONO, 1, 1, 0, 0, 0x100, SOUND_SYSTEM_MONO},
    {LL_STEREO, 2, 2, 0, 0, 0x200, SOUND_SYSTEM_A},
    {LL_5_1, 6, 5, 1, 0, 0x510, SOUND_SYSTEM_B},
    {LL_5_1_2, 8, 5, 1, 2, 0x512, SOUND_SYSTEM_C},
    {LL_5_1_4, 10, 5, 1, 4, 0x514, SOUND_SYSTEM_D},
    {LL_7_1, 8, 7, 1, 0, 0x710, SOUND_SYSTEM_I},
    {LL_7_1_2, 10, 7, 1, 2, 0x712, SOUND_SYSTEM_EXT_712},
    {LL_7_1_4, 12, 7, 1, 4, 0x714, SOUND_SYSTEM_J},
    {LL_3_1_2, 6, 3, 1, 2, 0x312, SOUND_SYSTEM_EXT_312},
    {LL_BINAURAL, 2, 2, 0, 0, 0x1020, SOUND_SYSTEM_A},
};

TEST(Layouts, LoudspeakerLayouts) {
  for (const LoudspeakerRow& row : kLoudspeakerRows) {
    SCOPED_TRACE(row.layout);
    const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(row.layout);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(loudspeaker_layout_channel_count(row.layout), row.channels);
    EXPECT_EQ(info->surround + info->lfe + info->height, row.channels);
    EXPECT_EQ(info->surround, row.surround);
    EXPECT_EQ(info->lfe, row.lfe);
    EXPECT_EQ(info->height, row.height);
    EXPECT_EQ(info->speaker_code, row.speaker_code);
    EXPECT_EQ(info->equivalent_sound_system, row.equivalent);
    EXPECT_EQ(ia_sound_system_channel_count(row.equivalent), row.channels);

    const auto render = layout_render_order(row.layout);
    const auto coded = layout_coded_order(row.layout);
    // Both sizes are asserted because the code below indexes the orders by position.
    ASSERT_EQ(static_cast<int>(render.size()), row.channels);
    ASSERT_EQ(static_cast<int>(coded.size()), row.channels);
    // The slots past the channel count stay empty.
    for (int i = row.channels; i < kMaxLayoutChannels; ++i) {
      EXPECT_EQ(info->render_order[i], CH_NONE);
      EXPECT_EQ(info->coded_order[i], CH_NONE);
    }
    // Both orders name the same channels, none twice, none empty.
    std::vector<ChannelLabel> a(render.begin(), render.end()), b(coded.begin(), coded.end());
    // Only the copies are sorted. That makes the comparison independent of order and puts
    // duplicates side by side, where adjacent_find can see them; render and coded keep their order
    // for the position checks below.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
    EXPECT_EQ(std::count(a.begin(), a.end(), CH_NONE), 0);
    // Coded order: single channels (centre, LFE) last.
    if (row.lfe > 0) {
      // The subtraction cannot wrap, as the smallest row with an LFE has six channels.
      EXPECT_EQ(coded[coded.size() - 2], CH_C);
      EXPECT_EQ(coded[coded.size() - 1], CH_LFE);
      // The LFE of the render order sits where the equivalent sound system has it.
      int positions[2] = {};
      ASSERT_EQ(sound_system_lfe_positions(row.equivalent, positions), 1);
      EXPECT_EQ(render[static_cast<size_t>(positions[0])], CH_LFE);
    }
  }
}

TEST(Layouts, NotLoudspeakerLayouts) {
  // An unknown layout counts 0 channels and has empty orders, so a loop over them simply does
  // nothing.
  for (int layout : {-1, 10, 11, 15, 200}) {
    EXPECT_EQ(loudspeaker_layout_info(layout), nullptr);
    EXPECT_EQ(loudspeaker_layout_channel_count(layout), 0);
    EXPECT_TRUE(layout_render_order(layout).empty());
    EXPECT_TRUE(layout_coded_order(layout).empty());
  }
}

// Per expanded layout: its channels in coded order, the indices they take
// in the reference layout's render order, and the substream counts.
struct ExpandedRow {
  int value;
  const char* name;
  int reference;
  // These labels have to occur in the reference layout, which is why the row with CH_LS5 refers to
  // 5.1.4 and not to 7.1.4.
  std::vector<ChannelLabel> coded;
  // For 9.1.6ch the list starts 6, 2, 7, which in the 22.2 render order are CH_L, CH_C, CH_R,
  // whereas the coded order starts CH_L, CH_R and leaves CH_C near the end.
  std::vector<int> decoded_indices;  // reference index of each decoded channel, in decoded order
  // The coupled substreams are included in substreams and carry two channels each: 9.1.6ch has 9 +
  // 7 = 16 channels.
  int substreams, coupled;
};

const ExpandedRow kExpanded[] = {
    {0, "LFE", LL_7_1_4, {CH_LFE}, {3}, 1, 0},
    {1, "Stereo-S", LL_5_1_4, {CH_LS5, CH_RS5}, {4, 5}, 1, 1},
    {2, "Stereo-SS", LL_7_1_4, {CH_LSS, CH_RSS}, {4, 5}, 1, 1},
    {3, "Stereo-RS", LL_7_1_4, {CH_LRS, CH_RRS}, {6, 7}, 1, 1},
    {4, "Stereo-TF", LL_7_1_4, {CH_LTF, CH_RTF}, {8, 9}, 1, 1},
    {5, "Stereo-TB", LL_7_1_4, {CH_LTB, CH_RTB}, {10, 11}, 1, 1},
    {6, "Top-4ch", LL_7_1_4, {CH_LTF, CH_RTF, CH_LTB, CH_RTB}, {8, 9, 10, 11}, 2, 2},
    {7, "3.0ch", LL_7_1_4, {CH_L, CH_R, CH_C}, {0, 2, 1}, 2, 1},
    {8, "9.1.6ch", LL_22_2,
     {CH_L, CH_R, CH_FL, CH_FR, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB,
      CH_RTB, CH_C, CH_LFE},
     {6, 2, 7, 0, 1, 10, 11, 4, 5, 12, 13, 18, 19, 16, 17, 3},
     9, 7},
    {9, "Stereo-F", LL_22_2, {CH_FL, CH_FR}, {0, 1}, 1, 1},
    {10, "Stereo-Si", LL_22_2, {CH_LSS, CH_RSS}, {10, 11}, 1, 1},
    {11, "Stereo-TpSi", LL_22_2, {CH_TPSIL, CH_TPSIR}, {18, 19}, 1, 1},
    {12, "Top-6ch", LL_22_2, {CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB, CH_RTB}, {12, 13, 18, 19, 16, 17}, 3, 3},
};

TEST(Layouts, ExpandedLayouts) {
  for (const ExpandedRow& row : kExpanded) {
    SCOPED_TRACE(row.name);
    const ExpandedLayoutInfo* info = expanded_layout_info(row.value);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->name), row.name);
    EXPECT_EQ(info->reference_layout, row.reference);
    EXPECT_EQ(info->substream_count, row.substreams);
    EXPECT_EQ(info->coupled_substream_count, row.coupled);
    // Every pair one coupled substream, every other channel its own.
    EXPECT_EQ(info->channels, row.substreams + row.coupled);
    const auto coded = expanded_coded_order(row.value);
    EXPECT_EQ(std::vector<ChannelLabel>(coded.begin(), coded.end()), row.coded);
    const auto decoded = expanded_decoded_order(row.value);
    const auto reference = layout_render_order(row.reference);
    // Guards the loop, which reads decoded_indices at each decoded position.
    ASSERT_EQ(decoded.size(), row.decoded_indices.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_EQ(reference[static_cast<size_t>(row.decoded_indices[i])], decoded[i]) << "decoded channel " << i;
    }
    // Both orders name the same channels.
    std::vector<ChannelLabel> a(coded.begin(), coded.end()), b(decoded.begin(), decoded.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
  // 13 is the first value past the last row.
  for (int value : {-1, 13, 200, 255}) {
    EXPECT_EQ(expanded_layout_info(value), nullptr) << value;
    EXPECT_TRUE(expanded_coded_order(value).empty()) << value;
  }
}

// The internal 22.2 layout is sound system H's output order, label by
// position: placed elements reach H as a copy.
TEST(Layouts, ReferenceLayout22_2) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(LL_22_2);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->channels, 24);
  // Here the code is the same as in the row of system H, unlike 5.1 and system B.
  EXPECT_EQ(info->speaker_code, 0x9A3u);
  EXPECT_EQ(info->equivalent_sound_system, SOUND_SYSTEM_H);
  const std::vector<ChannelLabel> h = {CH_FL,   CH_FR,    CH_C,     CH_LFE,  CH_LRS,  CH_RRS, CH_L,     CH_R,
                                       CH_BC,   CH_LFE2,  CH_LSS,   CH_RSS,  CH_LTF,  CH_RTF, CH_TPFC,  CH_TPC,
                                       CH_LTB,  CH_RTB,   CH_TPSIL, CH_TPSIR, CH_TPBC, CH_BTFC, CH_BTFL, CH_BTFR};
  const auto order = layout_render_order(LL_22_2);
  EXPECT_EQ(std::vector<ChannelLabel>(order.begin(), order.end()), h);
  int lfe[2] = {};
  ASSERT_EQ(sound_system_lfe_positions(SOUND_SYSTEM_H, lfe), 2);
  // H has its LFE channels at 3 and 9, and the two labels must not be swapped.
  EXPECT_EQ(order[static_cast<size_t>(lfe[0])], CH_LFE);
  EXPECT_EQ(order[static_cast<size_t>(lfe[1])], CH_LFE2);
  // The new labels follow the old ones without renumbering them.
  EXPECT_EQ(CH_RTF2, 23);
  EXPECT_EQ(CH_FL, 24);
  EXPECT_EQ(CH_BTFR, 35);
  // One more than the highest label, so an array of this size can be indexed by any label up to
  // CH_BTFR.
  EXPECT_EQ(kChannelLabelSlots, 36);
}

TEST(Layouts, DownmixTargetsMatchTheirSoundSystem) {
  for (int ss = 0; ss < kSoundSystemCount; ++ss) {
    const int layout = sound_system_loudspeaker_layout(ss);
    // Systems without a downmix target, such as E or H, have nothing to compare. The link holds in
    // this direction only: LL_22_2 names H, but H names no layout.
    if (layout < 0) continue;
    EXPECT_EQ(loudspeaker_layout_info(layout)->equivalent_sound_system, ss) << ss;
    EXPECT_EQ(loudspeaker_layout_channel_count(layout), ia_sound_system_channel_count(ss)) << ss;
  }
}

}  // namespace
}  // namespace iamf
