// Speaker positions of the output layouts as WAV channel-mask bits, and the
// order in which an extensible WAV must carry the channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli.h"

namespace iamf {

// WAV speaker bits (the WAVE_FORMAT_EXTENSIBLE dwChannelMask values).
inline constexpr uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr uint32_t kSpeakerFrontRight = 0x2;
inline constexpr uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr uint32_t kSpeakerLowFrequency = 0x8;
inline constexpr uint32_t kSpeakerBackLeft = 0x10;
inline constexpr uint32_t kSpeakerBackRight = 0x20;
inline constexpr uint32_t kSpeakerSideLeft = 0x200;
inline constexpr uint32_t kSpeakerSideRight = 0x400;
inline constexpr uint32_t kSpeakerTopFrontLeft = 0x1000;
inline constexpr uint32_t kSpeakerTopFrontRight = 0x4000;
inline constexpr uint32_t kSpeakerTopBackLeft = 0x8000;
inline constexpr uint32_t kSpeakerTopBackRight = 0x20000;

struct WavChannelMap {
  // 0 when the layout has channels WAV cannot name; for 9.1.6 the bits of
  // the twelve it can, the other four carried last as unassigned channels.
  uint32_t mask = 0;
  // order[i]: the decoder's channel that goes to WAV channel i. The identity
  // when the mask is 0 or the decoder's order already is mask order.
  std::vector<int> order;
  bool reorders() const;
};

// The mask and channel order for an output layout with `channels` channels.
WavChannelMap wav_channel_map(const OutputLayoutSetting& layout, int channels);

// Rearranges `frames` interleaved frames of `bytes_per_sample`-byte samples
// from `in` (decoder order) into `out` (WAV order).
void wav_reorder(const WavChannelMap& map, const uint8_t* in, uint8_t* out, size_t frames, size_t bytes_per_sample);

}  // namespace iamf
