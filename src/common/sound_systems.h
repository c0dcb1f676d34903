// The layout-type codes of a layout byte (bits 7-6) and the printed names
// of the sound systems 0-13: one table for the library and the player.
#pragma once

#include <cstdint>
#include <iterator>

namespace iamf {

inline constexpr uint8_t LAYOUT_TYPE_SOUND_SYSTEM = 2;
inline constexpr uint8_t LAYOUT_TYPE_BINAURAL = 3;

inline constexpr const char* kSoundSystemNames[] = {"A", "B", "C", "D", "E", "F", "G",
                                                    "H", "I", "J", "EXT 712", "EXT 312", "MONO", "EXT 916"};

// "A" ... "J", "EXT 712", "EXT 312", "MONO", "EXT 916"; nullptr above 13.
constexpr const char* sound_system_name(uint32_t sound_system) {
  return sound_system < std::size(kSoundSystemNames) ? kSoundSystemNames[sound_system] : nullptr;
}

}  // namespace iamf
