// LPCM streams from some muxers leave num_samples_per_frame at 0. The frame
// length is then read off the first audio frame of each such codec config,
// before any decoder is built from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iamf {

struct DescriptorDatabase;

// Walks the OBUs of `bytes` (the input that follows the descriptors) and,
// for every LPCM codec config with num_samples_per_frame 0, sets it from the
// first audio frame of a substream of an element using it: the frame's bytes
// divided by the substream's channels and sample size. Configs whose frame
// does not divide evenly, or that meet no frame here, stay at 0. Returns how
// many configs were set.
int lpcm_infer_frame_lengths(DescriptorDatabase& db, const uint8_t* bytes, size_t size);

}  // namespace iamf
