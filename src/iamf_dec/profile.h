// What a profile lets a decoder play: the elements and channels one mix
// presentation may bring, and which presentations the decoder can take.
#pragma once

#include <cstdint>

#include "sequence_header.h"

namespace iamf {

struct AudioElement;
struct DescriptorDatabase;
struct MixPresentation;

struct ProfileLimits {
  int max_elements;  // audio elements reconstructed and mixed per presentation
  int max_channels;  // channels summed over those elements, before mixing
};

// Limits of a profile this decoder plays (the channels are
// profile_max_channels); nothing may be played under any other.
ProfileLimits profile_limits(uint8_t profile);

// Whether configuration can play `mix` under `profile`: every element it
// names was recognised (its OBU parsed, a codec config, a known type with a
// usable layer, counts consistent with each other and the profile), no headphones_rendering_mode is reserved (2, 3), and the
// presentation stays within the profile's elements and channels (counted by
// audio_element_channel_count: an expanded layout counts its own channels,
// not those of its reference layout); a Base
// decoder also takes at most one scene-based and one multi-layer
// channel-based element.
bool presentation_playable(const DescriptorDatabase& db, const MixPresentation& mix, uint8_t profile);

}  // namespace iamf
