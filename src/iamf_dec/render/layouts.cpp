/*
 * Holds the constant tables that describe sound systems, loudspeaker layouts and expanded layouts,
 * and answers queries about them by index. The lookups check the index first and return pointers
 * or spans into static storage, so a caller gets nothing to free and an unknown value gives null,
 * an empty span, 0 or -1. A layout byte is decoded by splitting it into a type and a sound system
 * number, which then leads to the same tables. The two create functions go the other way: they
 * build a heap-allocated OutputLayout, byte included, that the caller must release with
 * ia_output_layout_free or its deleter.
 */
#include "render/layouts.h"

#include <new>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

// The name table is indexed by the same numbers as the tables below, so a sound system added to
// one but not the other must stop the build.
static_assert(std::size(kSoundSystemNames) == size_t(kSoundSystemCount));
// Layout bytes are decoded here with the internal type values while callers use the public ones,
// so the two sets must stay equal.
static_assert(LAYOUT_TYPE_SOUND_SYSTEM == IA_LAYOUT_TYPE_SOUND_SYSTEM && LAYOUT_TYPE_BINAURAL == IA_LAYOUT_TYPE_BINAURAL);

// Sound systems 0-13 in index order; their names are in kSoundSystemNames.
constexpr SoundSystemInfo kSoundSystems[kSoundSystemCount] = {
    {2, 0, 0x020},  {5, 1, 0x050}, {7, 1, 0x250},  {9, 1, 0x450}, {10, 1, 0x451},
    {10, 2, 0x370}, {13, 1, 0x490}, {22, 2, 0x9A3}, {7, 1, 0x070}, {11, 1, 0x470},
    {9, 1, 0x712},  {5, 1, 0x312}, {1, 0, 0x100},  {15, 1, 0x916},
};

// The row number is the LoudspeakerLayout value, so rows can't be reordered. In these rows
// channels is the sum of surround, lfe and height: 5.1.4 has 5 + 1 + 4 = 10. The first label list
// is the render order, the second the coded order, which moves the centre and LFE behind the
// left/right pairs. Both must hold the same labels. The binaural row borrows the stereo labels and
// sound system A but has its own speaker code.
constexpr LoudspeakerLayoutInfo kLayouts[kLoudspeakerLayoutCount] = {
    {1, 1, 0, 0, 0x100, SOUND_SYSTEM_MONO, {CH_MONO}, {CH_MONO}},
    {2, 2, 0, 0, 0x200, SOUND_SYSTEM_A, {CH_L2, CH_R2}, {CH_L2, CH_R2}},
    {6, 5, 1, 0, 0x510, SOUND_SYSTEM_B,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LS5, CH_RS5},
     {CH_L, CH_R, CH_LS5, CH_RS5, CH_C, CH_LFE}},
    {8, 5, 1, 2, 0x512, SOUND_SYSTEM_C,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LS5, CH_RS5, CH_LTF2, CH_RTF2},
     {CH_L, CH_R, CH_LS5, CH_RS5, CH_LTF2, CH_RTF2, CH_C, CH_LFE}},
    {10, 5, 1, 4, 0x514, SOUND_SYSTEM_D,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LS5, CH_RS5, CH_LTF, CH_RTF, CH_LTB, CH_RTB},
     {CH_L, CH_R, CH_LS5, CH_RS5, CH_LTF, CH_RTF, CH_LTB, CH_RTB, CH_C, CH_LFE}},
    {8, 7, 1, 0, 0x710, SOUND_SYSTEM_I,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LSS, CH_RSS, CH_LRS, CH_RRS},
     {CH_L, CH_R, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_C, CH_LFE}},
    {10, 7, 1, 2, 0x712, SOUND_SYSTEM_EXT_712,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF2, CH_RTF2},
     {CH_L, CH_R, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF2, CH_RTF2, CH_C, CH_LFE}},
    {12, 7, 1, 4, 0x714, SOUND_SYSTEM_J,
     {CH_L, CH_R, CH_C, CH_LFE, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF, CH_RTF, CH_LTB, CH_RTB},
     {CH_L, CH_R, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF, CH_RTF, CH_LTB, CH_RTB, CH_C, CH_LFE}},
    {6, 3, 1, 2, 0x312, SOUND_SYSTEM_EXT_312,
     {CH_L3, CH_R3, CH_C, CH_LFE, CH_LTF3, CH_RTF3},
     {CH_L3, CH_R3, CH_LTF3, CH_RTF3, CH_C, CH_LFE}},
    {2, 2, 0, 0, kBinauralSpeakerCode, SOUND_SYSTEM_A, {CH_L2, CH_R2}, {CH_L2, CH_R2}},
};

// The zero angles are placeholders; a reader has to test the lfe flag before using them, or the
// channel looks like a source straight ahead.
constexpr SpeakerDirection kLfe = {0.0f, 0.0f, true};
// Builds a full-range direction with the lfe flag cleared, which keeps the tables down to angle
// pairs.
constexpr SpeakerDirection at(float azimuth, float elevation) { return {azimuth, elevation, false}; }

// Render order of each layout, as in kLayouts; heights at 30 degrees.
constexpr SpeakerDirection kDirections[kLoudspeakerLayoutCount][kMaxLayoutChannels] = {
    {at(0, 0)},
    {at(30, 0), at(-30, 0)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(110, 0), at(-110, 0)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(110, 0), at(-110, 0), at(30, 30), at(-30, 30)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(110, 0), at(-110, 0), at(30, 30), at(-30, 30), at(110, 30),
     at(-110, 30)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(90, 0), at(-90, 0), at(135, 0), at(-135, 0)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(90, 0), at(-90, 0), at(135, 0), at(-135, 0), at(45, 30),
     at(-45, 30)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(90, 0), at(-90, 0), at(135, 0), at(-135, 0), at(45, 30),
     at(-45, 30), at(135, 30), at(-135, 30)},
    {at(30, 0), at(-30, 0), at(0, 0), kLfe, at(45, 30), at(-45, 30)},
    {},
};

// Sound system H's positions, in the 22.2 render order.
constexpr SpeakerDirection k22_2Directions[kMaxReferenceChannels] = {
    at(60, 0),   at(-60, 0),   at(0, 0),    kLfe,        at(135, 0),  at(-135, 0), at(30, 0),  at(-30, 0),
    at(180, 0),  kLfe,         at(90, 0),   at(-90, 0),  at(45, 30),  at(-45, 30), at(0, 30),  at(0, 90),
    at(135, 30), at(-135, 30), at(90, 30),  at(-90, 30), at(180, 30), at(0, -30),  at(45, -30), at(-45, -30),
};

// The output order of sound system H; a 22.2-placed element reaches H as a
// straight copy.
constexpr LoudspeakerLayoutInfo k22_2 = {
    24, 10, 2, 9, 0x9A3, SOUND_SYSTEM_H,
    {CH_FL, CH_FR, CH_C, CH_LFE, CH_LRS, CH_RRS, CH_L, CH_R, CH_BC, CH_LFE2, CH_LSS, CH_RSS,
     CH_LTF, CH_RTF, CH_TPFC, CH_TPC, CH_LTB, CH_RTB, CH_TPSIL, CH_TPSIR, CH_TPBC, CH_BTFC,
     CH_BTFL, CH_BTFR},
    {CH_FL, CH_FR, CH_C, CH_LFE, CH_LRS, CH_RRS, CH_L, CH_R, CH_BC, CH_LFE2, CH_LSS, CH_RSS,
     CH_LTF, CH_RTF, CH_TPFC, CH_TPC, CH_LTB, CH_RTB, CH_TPSIL, CH_TPSIR, CH_TPBC, CH_BTFC,
     CH_BTFL, CH_BTFR},
};

// The row number is the expanded_loudspeaker_layout value. Each row ends with the reference
// layout, the substream count and how many of those substreams are coupled. A coupled substream
// carries two channels, so channels equals the sum of both counts: 9.1.6ch has 9 + 7 = 16, 3.0ch 2
// + 1 = 3. The labels of a row must all occur in its reference layout. The coded and decoded lists
// differ where a centre is present: 3.0ch is coded L, R, C but decoded L, C, R.
constexpr ExpandedLayoutInfo kExpandedLayouts[kExpandedLayoutCount] = {
    {"LFE", 1, {CH_LFE}, {CH_LFE}, LL_7_1_4, 1, 0},
    {"Stereo-S", 2, {CH_LS5, CH_RS5}, {CH_LS5, CH_RS5}, LL_5_1_4, 1, 1},
    {"Stereo-SS", 2, {CH_LSS, CH_RSS}, {CH_LSS, CH_RSS}, LL_7_1_4, 1, 1},
    {"Stereo-RS", 2, {CH_LRS, CH_RRS}, {CH_LRS, CH_RRS}, LL_7_1_4, 1, 1},
    {"Stereo-TF", 2, {CH_LTF, CH_RTF}, {CH_LTF, CH_RTF}, LL_7_1_4, 1, 1},
    {"Stereo-TB", 2, {CH_LTB, CH_RTB}, {CH_LTB, CH_RTB}, LL_7_1_4, 1, 1},
    {"Top-4ch", 4, {CH_LTF, CH_RTF, CH_LTB, CH_RTB}, {CH_LTF, CH_RTF, CH_LTB, CH_RTB}, LL_7_1_4, 2, 2},
    {"3.0ch", 3, {CH_L, CH_R, CH_C}, {CH_L, CH_C, CH_R}, LL_7_1_4, 2, 1},
    {"9.1.6ch", 16,
     {CH_L, CH_R, CH_FL, CH_FR, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR,
      CH_LTB, CH_RTB, CH_C, CH_LFE},
     {CH_L, CH_C, CH_R, CH_FL, CH_FR, CH_LSS, CH_RSS, CH_LRS, CH_RRS, CH_LTF, CH_RTF, CH_TPSIL,
      CH_TPSIR, CH_LTB, CH_RTB, CH_LFE},
     LL_22_2, 9, 7},
    {"Stereo-F", 2, {CH_FL, CH_FR}, {CH_FL, CH_FR}, LL_22_2, 1, 1},
    {"Stereo-Si", 2, {CH_LSS, CH_RSS}, {CH_LSS, CH_RSS}, LL_22_2, 1, 1},
    {"Stereo-TpSi", 2, {CH_TPSIL, CH_TPSIR}, {CH_TPSIL, CH_TPSIR}, LL_22_2, 1, 1},
    {"Top-6ch", 6,
     {CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB, CH_RTB},
     {CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB, CH_RTB},
     LL_22_2, 3, 3},
};

// Output channel order of each sound system, as the public channel labels;
// 0 ends a shorter list.
constexpr uint8_t kOutputChannels[kSoundSystemCount][kMaxOutputChannels] = {
    {IA_CHANNEL_FL, IA_CHANNEL_FR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_LS, IA_CHANNEL_RS},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_LS, IA_CHANNEL_RS, IA_CHANNEL_TFL,
     IA_CHANNEL_TFR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_LS, IA_CHANNEL_RS, IA_CHANNEL_TFL,
     IA_CHANNEL_TFR, IA_CHANNEL_TBL, IA_CHANNEL_TBR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_LS, IA_CHANNEL_RS, IA_CHANNEL_TFL,
     IA_CHANNEL_TFR, IA_CHANNEL_TBL, IA_CHANNEL_TBR, IA_CHANNEL_BFC},
    {IA_CHANNEL_FC, IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_SL, IA_CHANNEL_SR,
     IA_CHANNEL_BL, IA_CHANNEL_BR, IA_CHANNEL_TBC, IA_CHANNEL_LFE1, IA_CHANNEL_LFE2},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_SL, IA_CHANNEL_SR, IA_CHANNEL_BL,
     IA_CHANNEL_BR, IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_TBL, IA_CHANNEL_TBR, IA_CHANNEL_FLSC, IA_CHANNEL_FRSC},
    {IA_CHANNEL_FLW, IA_CHANNEL_FRW, IA_CHANNEL_FC,  IA_CHANNEL_LFE1, IA_CHANNEL_BL,  IA_CHANNEL_BR,
     IA_CHANNEL_FL,  IA_CHANNEL_FR,  IA_CHANNEL_BC,  IA_CHANNEL_LFE2, IA_CHANNEL_SL,  IA_CHANNEL_SR,
     IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_TFC, IA_CHANNEL_TC,   IA_CHANNEL_TBL, IA_CHANNEL_TBR,
     IA_CHANNEL_TSL, IA_CHANNEL_TSR, IA_CHANNEL_TBC, IA_CHANNEL_BFC,  IA_CHANNEL_BFL, IA_CHANNEL_BFR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_SL, IA_CHANNEL_SR, IA_CHANNEL_BL,
     IA_CHANNEL_BR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_SL, IA_CHANNEL_SR, IA_CHANNEL_BL,
     IA_CHANNEL_BR, IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_TBL, IA_CHANNEL_TBR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_SL, IA_CHANNEL_SR, IA_CHANNEL_BL,
     IA_CHANNEL_BR, IA_CHANNEL_TFL, IA_CHANNEL_TFR},
    {IA_CHANNEL_FL, IA_CHANNEL_FR, IA_CHANNEL_FC, IA_CHANNEL_LFE1, IA_CHANNEL_TFL, IA_CHANNEL_TFR},
    {IA_CHANNEL_FC},
    {IA_CHANNEL_FL, IA_CHANNEL_FC, IA_CHANNEL_FR, IA_CHANNEL_FLW, IA_CHANNEL_FRW, IA_CHANNEL_SL, IA_CHANNEL_SR,
     IA_CHANNEL_BL, IA_CHANNEL_BR, IA_CHANNEL_TFL, IA_CHANNEL_TFR, IA_CHANNEL_TSL, IA_CHANNEL_TSR, IA_CHANNEL_TBL,
     IA_CHANNEL_TBR, IA_CHANNEL_LFE1},
};
// Needs no ending 0, since the span made from it takes its length from the array.
constexpr uint8_t kBinauralChannels[] = {IA_CHANNEL_BINAURAL_L, IA_CHANNEL_BINAURAL_R};

// Reverses equivalent_sound_system for layouts 0-8. Binaural also names sound system A, but A
// leads back to stereo. Sound system H gets -1 although LL_22_2 names it as its equivalent, so
// this table never yields LL_22_2.
constexpr int kSoundSystemToLayout[kSoundSystemCount] = {
    LL_STEREO, LL_5_1,   LL_5_1_2, LL_5_1_4, -1,      -1, -1, -1,
    LL_7_1,    LL_7_1_4, LL_7_1_2, LL_3_1_2, LL_MONO, -1,
};

}  // namespace

// The row lives as long as the program; the bounds check is what lets callers pass a number
// straight from a layout byte, where 14 and 15 can occur.
const SoundSystemInfo* sound_system_info(int sound_system) {
  if (sound_system < 0 || sound_system >= kSoundSystemCount) return nullptr;
  return &kSoundSystems[sound_system];
}

const LoudspeakerLayoutInfo* loudspeaker_layout_info(int layout) {
  // LL_22_2 is 16, beyond the coded range, so it has to be matched before the bounds check.
  // LL_EXPANDED (15) falls through to nullptr.
  if (layout == LL_22_2) return &k22_2;
  if (layout < 0 || layout >= kLoudspeakerLayoutCount) return nullptr;
  return &kLayouts[layout];
}

const ExpandedLayoutInfo* expanded_layout_info(int expanded_layout) {
  if (expanded_layout < 0 || expanded_layout >= kExpandedLayoutCount) return nullptr;
  return &kExpandedLayouts[expanded_layout];
}

std::span<const ChannelLabel> expanded_coded_order(int expanded_layout) {
  const ExpandedLayoutInfo* info = expanded_layout_info(expanded_layout);
  if (!info) return {};
  // The array has 16 slots whatever the layout, so the span is cut to the channel count: Stereo-TF
  // yields 2 labels and none of the CH_NONE padding.
  return {info->coded_order, static_cast<size_t>(info->channels)};
}

std::span<const ChannelLabel> expanded_decoded_order(int expanded_layout) {
  const ExpandedLayoutInfo* info = expanded_layout_info(expanded_layout);
  if (!info) return {};
  return {info->decoded_order, static_cast<size_t>(info->channels)};
}

std::span<const ChannelLabel> layout_render_order(int layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  if (!info) return {};
  // Cuts the 24-slot array to the channels in use, so 5.1 gives 6 labels.
  return {info->render_order, static_cast<size_t>(info->channels)};
}

std::span<const ChannelLabel> layout_coded_order(int layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  if (!info) return {};
  return {info->coded_order, static_cast<size_t>(info->channels)};
}

std::span<const SpeakerDirection> layout_directions(int layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  // Binaural has a row in kLayouts with 2 channels, but its row of directions is empty. Without
  // this test the caller would get two zeroed entries that read as loudspeakers straight ahead.
  if (!info || layout == LL_BINAURAL) return {};
  // Must come before the table access below: 16 would index past the 10 rows of kDirections.
  if (layout == LL_22_2) return k22_2Directions;
  return {kDirections[layout], static_cast<size_t>(info->channels)};
}

int loudspeaker_layout_channel_count(int layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  return info ? info->channels : 0;
}

int sound_system_loudspeaker_layout(int sound_system) {
  if (sound_system < 0 || sound_system >= kSoundSystemCount) return -1;
  // May itself be -1 for a valid sound system, so the result needs a check before it is used as a
  // layout.
  return kSoundSystemToLayout[sound_system];
}

// Returns how many entries of positions were written; the others keep their old content, so the
// caller must read no further than the count. The indexes refer to the rows of kOutputChannels and
// have to change with them.
int sound_system_lfe_positions(int sound_system, int positions[2]) {
  switch (sound_system) {
    case SOUND_SYSTEM_A:
    case SOUND_SYSTEM_MONO:
      return 0;
    case SOUND_SYSTEM_F:
      // This system starts with the centre and lists both LFE channels after its ten full-range
      // ones, hence 10 and 11.
      positions[0] = 10;
      positions[1] = 11;
      return 2;
    case SOUND_SYSTEM_H:
      positions[0] = 3;
      positions[1] = 9;
      return 2;
    case SOUND_SYSTEM_EXT_916:
      positions[0] = 15;  // last, after the full-range channels
      return 1;
    default:
      // The remaining valid systems have their one LFE in fourth place. Numbers outside the table
      // also land here and must report none.
      if (sound_system < 0 || sound_system >= kSoundSystemCount) return 0;
      positions[0] = 3;
      return 1;
  }
}

// The top two bits of the byte are the layout type and the next four the sound system; the lowest
// two are ignored. For 0x9C the type is 2 and the system 7, which gives the 24 labels of H.
std::span<const uint8_t> layout_byte_output_channels(uint8_t layout_byte) {
  switch (layout_byte >> 6) {
    case LAYOUT_TYPE_SOUND_SYSTEM: {
      const int sound_system = (layout_byte >> 2) & 0xF;
      // Four bits reach up to 15, but the table ends at 13.
      if (sound_system >= kSoundSystemCount) return {};
      const uint8_t* row = kOutputChannels[sound_system];
      // Counts labels up to the first 0. The row of H fills all 24 slots and has no 0, so the
      // bound on n is what ends the loop there.
      size_t n = 0;
      while (n < static_cast<size_t>(kMaxOutputChannels) && row[n] != 0) ++n;
      return {row, n};
    }
    case LAYOUT_TYPE_BINAURAL:
      return kBinauralChannels;
    default:
      return {};
  }
}

void OutputLayoutDeleter::operator()(OutputLayout* layout) const { ia_output_layout_free(layout); }

// Returns nullptr both for an unknown sound system and when memory runs out. For system 9 the
// result has layout byte 0x80 | 0x24 = 0xA4, 11 + 1 = 12 channels and speaker code 0x470.
OutputLayout* ia_output_layout_create(int sound_system) {
  const SoundSystemInfo* info = sound_system_info(sound_system);
  if (!info) return nullptr;
  auto* layout = new (std::nothrow) OutputLayout;
  if (!layout) return nullptr;
  layout->kind = 0;
  // Type 2 goes into the top bits. The number was range-checked by the lookup above, so the mask
  // drops nothing.
  layout->layout_byte = static_cast<uint8_t>(0x80 | ((sound_system & 0xF) << 2));
  layout->channel_count = info->non_lfe_channels + info->lfe_channels;
  layout->loudspeakers.speaker_code = info->speaker_code;
  layout->loudspeakers.has_lfe = info->lfe_channels > 0;
  layout->loudspeakers.has_second_lfe = info->lfe_channels > 1;
  return layout;
}

// Both LFE flags keep their default of 0. The speaker code is the one in the binaural row of
// kLayouts.
OutputLayout* ia_output_layout_create_binaural() {
  auto* layout = new (std::nothrow) OutputLayout;
  if (!layout) return nullptr;
  layout->kind = 0;
  // Type 3 in the top two bits, with the sound system bits left at 0.
  layout->layout_byte = 0xC0;
  layout->channel_count = 2;
  layout->loudspeakers.speaker_code = kBinauralSpeakerCode;
  return layout;
}

// Accepts null, as delete does nothing then.
void ia_output_layout_free(OutputLayout* layout) { delete layout; }

int ia_layout_byte_channel_count(uint8_t layout_byte) {
  switch (layout_byte >> 6) {
    case LAYOUT_TYPE_SOUND_SYSTEM: {
      const int count = ia_sound_system_channel_count((layout_byte >> 2) & 0xF);
      // Reserved systems 14 and 15 come back as -1; turning that into 0 keeps a negative number
      // out of size calculations.
      return count < 0 ? 0 : count;
    }
    case LAYOUT_TYPE_BINAURAL:
      return 2;
    default:
      return 0;
  }
}

}  // namespace iamf

// Defined outside the namespace with C linkage. Unlike the layout byte variant it reports an
// unknown system as -1, so callers can tell it from a count.
extern "C" int ia_sound_system_channel_count(int sound_system) {
  const iamf::SoundSystemInfo* info = iamf::sound_system_info(sound_system);
  return info ? info->non_lfe_channels + info->lfe_channels : -1;
}
