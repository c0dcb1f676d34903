// The walk over the OBUs of one temporal unit during decoding.
#pragma once

#include <cstddef>
#include <cstdint>

struct IaDecoder;

namespace iamf {

struct AudioFrame;
struct DescriptorDatabase;
struct PresentationState;

// Walks OBUs until one temporal unit is gathered (state := IA_STATE_UNIT_COMPLETE),
// a sequence header that is not a redundant copy is met (state :=
// IA_STATE_RECONFIGURE, the header left unconsumed), the input ends or an
// OBU is incomplete. Parameter blocks are queued; audio frames are copied into
// the substream slots of the presentation's elements. Returns the bytes taken.
uint32_t temporal_unit_walk(DescriptorDatabase& db, PresentationState* presentation, int32_t& state,
                            const uint8_t* bytes, size_t size);
uint32_t temporal_unit_walk(IaDecoder* decoder, const uint8_t* bytes, size_t size);

// Hands a frame to the presentation element that carries its substream.
// Returns IA_OK (also for a frame no element takes) or IA_ERR_ALLOC_FAIL.
int route_audio_frame(const DescriptorDatabase& db, PresentationState* presentation, const AudioFrame& frame);

}  // namespace iamf
