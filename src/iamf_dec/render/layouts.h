// Layout model: output sound systems, the loudspeaker layouts channel-based
// elements are coded in, channel labels, and the channel orders of each.
// Enumeration values are fixed: arrays elsewhere are indexed by them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sound_systems.h"  // LAYOUT_TYPE_*, sound_system_name

namespace iamf {

enum SoundSystem : int {
  SOUND_SYSTEM_A = 0,
  SOUND_SYSTEM_B = 1,
  SOUND_SYSTEM_C = 2,
  SOUND_SYSTEM_D = 3,
  SOUND_SYSTEM_E = 4,
  SOUND_SYSTEM_F = 5,
  SOUND_SYSTEM_G = 6,
  SOUND_SYSTEM_H = 7,
  SOUND_SYSTEM_I = 8,
  SOUND_SYSTEM_J = 9,
  SOUND_SYSTEM_EXT_712 = 10,
  SOUND_SYSTEM_EXT_312 = 11,
  SOUND_SYSTEM_MONO = 12,
  SOUND_SYSTEM_EXT_916 = 13,
};
inline constexpr int kSoundSystemCount = 14;

enum LoudspeakerLayout : int {
  LL_MONO = 0,
  LL_STEREO = 1,
  LL_5_1 = 2,
  LL_5_1_2 = 3,
  LL_5_1_4 = 4,
  LL_7_1 = 5,
  LL_7_1_2 = 6,
  LL_7_1_4 = 7,
  LL_3_1_2 = 8,
  LL_BINAURAL = 9,
  // The value that hands the layout over to expanded_loudspeaker_layout.
  LL_EXPANDED = 15,
  // Never in a bitstream: the 22.2 layout (sound system H) that expanded
  // layouts 8-12 are placed into for rendering.
  LL_22_2 = 16,
};
inline constexpr int kLoudspeakerLayoutCount = 10;  // coded values 0-9

enum ChannelLabel : uint8_t {
  CH_NONE = 0,
  CH_L = 1,
  CH_R = 2,
  CH_C = 3,
  CH_LFE = 4,
  CH_LSS = 5,
  CH_RSS = 6,
  CH_LRS = 7,
  CH_RRS = 8,
  CH_LTF = 9,
  CH_RTF = 10,
  CH_LTB = 11,
  CH_RTB = 12,
  CH_MONO = 13,
  CH_L2 = 14,
  CH_R2 = 15,
  CH_LTF3 = 16,
  CH_RTF3 = 17,
  CH_L3 = 18,
  CH_R3 = 19,
  CH_LS5 = 20,
  CH_RS5 = 21,
  CH_LTF2 = 22,
  CH_RTF2 = 23,
  // The 22.2 positions no label above covers. FLc/FRc, FC, LFE1, SiL/SiR,
  // BL/BR, TpFL/TpFR and TpBL/TpBR take the labels of the same positions
  // (L/R, C, LFE, LSS/RSS, LRS/RRS, LTF/RTF, LTB/RTB).
  CH_FL = 24,     // M+060
  CH_FR = 25,     // M-060
  CH_BC = 26,     // M+180
  CH_LFE2 = 27,   // second LFE
  CH_TPFC = 28,   // U+000
  CH_TPC = 29,    // T+000
  CH_TPSIL = 30,  // U+090
  CH_TPSIR = 31,  // U-090
  CH_TPBC = 32,   // U+180
  CH_BTFC = 33,   // B+000
  CH_BTFL = 34,   // B+045
  CH_BTFR = 35,   // B-045
};
inline constexpr int kChannelLabelSlots = 36;  // slot 0 stays empty
inline constexpr int kMaxLayoutChannels = 12;  // per coded loudspeaker layout (0-9)
inline constexpr int kMaxOutputChannels = 24;  // sound system H
inline constexpr int kMaxReferenceChannels = 24;  // 22.2
inline constexpr int kMaxExpandedChannels = 16;   // expanded layout 8 (9.1.6)

inline constexpr uint32_t kBinauralSpeakerCode = 0x1020;

struct SoundSystemInfo {
  int non_lfe_channels;
  int lfe_channels;
  uint32_t speaker_code;   // key of the render tables
};

struct LoudspeakerLayoutInfo {
  int channels;
  int surround;
  int lfe;
  int height;
  uint32_t speaker_code;
  int equivalent_sound_system;
  ChannelLabel render_order[kMaxReferenceChannels];  // CH_NONE-terminated when shorter
  ChannelLabel coded_order[kMaxReferenceChannels];
};

// expanded_loudspeaker_layout values 0-12: a subset of a reference layout
// (5.1.4, 7.1.4 or 22.2), coded in one layer outside the scalable model.
inline constexpr int kExpandedLayoutCount = 13;

struct ExpandedLayoutInfo {
  const char* name;
  int channels;
  // Coded order (the substreams' channels: coupled pairs, then single
  // channels) and decoded order (loudspeaker location order).
  ChannelLabel coded_order[kMaxExpandedChannels];
  ChannelLabel decoded_order[kMaxExpandedChannels];
  int reference_layout;  // LL_5_1_4, LL_7_1_4 or LL_22_2
  uint8_t substream_count;
  uint8_t coupled_substream_count;
};

struct LoudspeakerSet {
  uint32_t speaker_code = 0;
  int32_t has_lfe = 0;
  int32_t has_second_lfe = 0;
};

struct OutputLayout {
  int32_t kind = 0;  // 0 for every layout built here: a render matrix is looked up
  LoudspeakerSet loudspeakers;
  uint8_t layout_byte = 0;
  int32_t channel_count = 0;
};

// Table rows; nullptr outside 0-13 / outside 0-9 and LL_22_2 / outside 0-12.
const SoundSystemInfo* sound_system_info(int sound_system);
const LoudspeakerLayoutInfo* loudspeaker_layout_info(int layout);
const ExpandedLayoutInfo* expanded_layout_info(int expanded_layout);

// Render and coded orders of a loudspeaker layout (LL_22_2 included); empty
// for the other values.
std::span<const ChannelLabel> layout_render_order(int layout);
std::span<const ChannelLabel> layout_coded_order(int layout);
std::span<const ChannelLabel> expanded_coded_order(int expanded_layout);
std::span<const ChannelLabel> expanded_decoded_order(int expanded_layout);

// Nominal direction of a loudspeaker in degrees: azimuth positive to the
// left, elevation positive up. An LFE channel has no direction.
struct SpeakerDirection {
  float azimuth;
  float elevation;
  bool lfe;
};

// Directions of a loudspeaker layout's channels in render order (the
// loudspeaker positions of the equivalent sound system; LL_22_2 those of H);
// empty for binaural and for values without a table.
std::span<const SpeakerDirection> layout_directions(int layout);

// Channel count of a loudspeaker layout (24 for LL_22_2); 0 for values
// 10-15 and the other unused values.
int loudspeaker_layout_channel_count(int layout);

// Target loudspeaker layout of the downmixer for a sound system, -1 for none.
int sound_system_loudspeaker_layout(int sound_system);

// Positions of the LFE channels in a sound system's output order (up to 2).
int sound_system_lfe_positions(int sound_system, int positions[2]);

// Output channels of a layout byte in output order, as IA_CHANNEL_* labels;
// empty for reserved layouts.
std::span<const uint8_t> layout_byte_output_channels(uint8_t layout_byte);

struct OutputLayoutDeleter {
  void operator()(OutputLayout* layout) const;
};
using OutputLayoutPtr = std::unique_ptr<OutputLayout, OutputLayoutDeleter>;

OutputLayout* ia_output_layout_create(int sound_system);
OutputLayout* ia_output_layout_create_binaural();
void ia_output_layout_free(OutputLayout* layout);

// Channel count for a layout byte: type 2 the sound system's count (reserved
// systems 14-15 count 0), type 3 (binaural) 2, types 0 and 1 count 0.
int ia_layout_byte_channel_count(uint8_t layout_byte);

}  // namespace iamf
