#include "wav_channels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

constexpr uint32_t FL = kSpeakerFrontLeft, FR = kSpeakerFrontRight, FC = kSpeakerFrontCenter,
                   LFE = kSpeakerLowFrequency, BL = kSpeakerBackLeft, BR = kSpeakerBackRight, SL = kSpeakerSideLeft,
                   SR = kSpeakerSideRight, TFL = kSpeakerTopFrontLeft, TFR = kSpeakerTopFrontRight,
                   TBL = kSpeakerTopBackLeft, TBR = kSpeakerTopBackRight;

// The speaker bit of every channel of a sound system, in the decoder's output
// order. Surrounds at ±110 degrees are the side pair, as in the usual 5.1
// side layout; the 7.1 pairs at ±90 and ±135 degrees are side and back.
// Layouts with a channel WAV has no bit for (a bottom speaker, a second LFE,
// screen speakers, the 22.2 set) are left out: their mask is 0.
//
// 9.1.6 names the twelve channels WAV has bits for (FLc/FRc as front left and
// right at M+-030, SiL/SiR side, BL/BR back, the four top corners, centre and
// LFE); FL/FR at M+-060 and TpSiL/TpSiR at U+-090 have none and follow them
// as the extensible format's unassigned channels, in that order.
struct SpeakerRow {
  uint32_t sound_system;
  std::array<uint32_t, 16> bits;  // 0: a channel no speaker bit names
  int count;
};
constexpr SpeakerRow kSpeakerRows[] = {
    {IA_SOUND_SYSTEM_A, {FL, FR}, 2},
    {IA_SOUND_SYSTEM_B, {FL, FR, FC, LFE, SL, SR}, 6},
    {IA_SOUND_SYSTEM_C, {FL, FR, FC, LFE, SL, SR, TFL, TFR}, 8},
    {IA_SOUND_SYSTEM_D, {FL, FR, FC, LFE, SL, SR, TFL, TFR, TBL, TBR}, 10},
    {IA_SOUND_SYSTEM_I, {FL, FR, FC, LFE, SL, SR, BL, BR}, 8},
    {IA_SOUND_SYSTEM_J, {FL, FR, FC, LFE, SL, SR, BL, BR, TFL, TFR, TBL, TBR}, 12},
    {IA_SOUND_SYSTEM_EXT_712, {FL, FR, FC, LFE, SL, SR, BL, BR, TFL, TFR}, 10},
    {IA_SOUND_SYSTEM_EXT_312, {FL, FR, FC, LFE, TFL, TFR}, 6},
    {IA_SOUND_SYSTEM_MONO, {FC}, 1},
    // FLc FC FRc FL FR SiL SiR BL BR TpFL TpFR TpSiL TpSiR TpBL TpBR LFE
    {IA_SOUND_SYSTEM_EXT_916, {FL, FC, FR, 0, 0, SL, SR, BL, BR, TFL, TFR, 0, 0, TBL, TBR, LFE}, 16},
};

// Sort key of a channel: its bit, unassigned channels last.
uint64_t wav_position(uint32_t bit) { return bit ? bit : UINT64_MAX; }

}  // namespace

bool WavChannelMap::reorders() const {
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] != static_cast<int>(i)) return true;
  return false;
}

WavChannelMap wav_channel_map(const OutputLayoutSetting& layout, int channels) {
  WavChannelMap map;
  map.order.resize(static_cast<size_t>(std::max(channels, 0)));
  std::iota(map.order.begin(), map.order.end(), 0);
  const SpeakerRow* row = nullptr;
  static constexpr SpeakerRow kBinaural{0, {FL, FR}, 2};
  if (layout.layout_type == LAYOUT_TYPE_BINAURAL) row = &kBinaural;
  if (layout.layout_type == LAYOUT_TYPE_SOUND_SYSTEM)
    for (const SpeakerRow& r : kSpeakerRows)
      if (r.sound_system == layout.sound_system) row = &r;
  if (!row || row->count != channels) return map;
  for (int c = 0; c < channels; ++c) map.mask |= row->bits[static_cast<size_t>(c)];
  // WAV channels follow the order of their bits.
  std::stable_sort(map.order.begin(), map.order.end(), [&](int a, int b) {
    return wav_position(row->bits[static_cast<size_t>(a)]) < wav_position(row->bits[static_cast<size_t>(b)]);
  });
  return map;
}

void wav_reorder(const WavChannelMap& map, const uint8_t* in, uint8_t* out, size_t frames, size_t bytes_per_sample) {
  const size_t channels = map.order.size();
  const size_t frame_bytes = channels * bytes_per_sample;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* src = in + f * frame_bytes;
    uint8_t* dst = out + f * frame_bytes;
    for (size_t c = 0; c < channels; ++c)
      std::memcpy(dst + c * bytes_per_sample, src + static_cast<size_t>(map.order[c]) * bytes_per_sample,
                  bytes_per_sample);
  }
}

}  // namespace iamf
