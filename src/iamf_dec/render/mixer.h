// Summing the rendered elements of a sub-mix into the mix frame, and the
// trimming of a frame's leading and trailing samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/frame_buffer.h"

namespace iamf {

struct DescriptorDatabase;

// One slot per sub-mix element, in presentation order; decode puts each
// element's frame of the current temporal unit into the slot of its id.
struct Mixer {
  std::vector<uint64_t> element_ids;
  uint32_t count = 0;
  std::vector<FrameBuffer*> frames;  // borrowed; null until filled
};

// Sets up the mixer with one slot per element id of the sub-mix, in order.
// IA_OK; IA_ERR_INVALID without elements or when the first element has no
// codec config in the database's element list (the mixer is then left
// empty); IA_ERR_ALLOC_FAIL when
// memory runs out.
int ia_mixer_setup(Mixer& mixer, const DescriptorDatabase& db, std::span<const uint64_t> element_ids);

// Puts the frame into the slot whose id is its element_id. IA_OK, or
// IA_ERR_BAD_ARG when no
// slot has that id.
int ia_mixer_set_frame(Mixer& mixer, FrameBuffer* frame);

// Sums the frames of the mixer into `mix`, whose data holds `mix_capacity`
// floats. The mix takes the first frame's timestamp, samples, trim_start and
// channels. Empty slots (elements without a pipeline) add nothing. Returns
// the samples mixed; 0 when the frames disagree in sample count or
// timestamp, no frame is present, or the mix buffer is too small.
//
// A frame rendered into the mix buffer itself (its data is mix.data, its
// channels the mix's) must be the only frame with data, else nothing is
// mixed; it is taken where it lies. With `signed_zeros` it still gets the
// pass that turns -0 into +0 as summing onto zeros does; without (for
// integer output, which cannot tell them apart) it is not touched at all.
int ia_mix_elements(const Mixer& mixer, FrameBuffer& mix, size_t mix_capacity, bool signed_zeros = true);

// Cuts `leading` + `extra_leading` samples at the start and `trailing` at
// the end of every channel, compacting the planar data to the new length.
// Only `leading` moves the timestamp. Returns the samples kept, or IA_ERR_BAD_ARG for a
// negative argument or trims longer than the frame (frame unchanged).
int ia_frame_trim(FrameBuffer& frame, int64_t leading, int64_t trailing, int64_t extra_leading);

}  // namespace iamf
