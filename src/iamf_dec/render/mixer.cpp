/*
 * Collects the rendered frames of a sub-mix by element id, sums them into one planar buffer and
 * trims frames in place. Setup creates the slots and has to come first; frames are then put into
 * them, and mixing reads the slots without clearing them. The frames stay owned by the caller and
 * must outlive the mixing.
 */
#include "render/mixer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

int ia_mixer_setup(Mixer& mixer, const DescriptorDatabase& db, std::span<const uint64_t> element_ids) {
  mixer = Mixer{};
  if (element_ids.empty()) return IA_ERR_INVALID;
  try {
    mixer.element_ids.assign(element_ids.begin(), element_ids.end());
    mixer.frames.assign(element_ids.size(), nullptr);
  } catch (const std::bad_alloc&) {
    // The ids may already be stored when allocating the frame slots fails, so both are dropped
    // together.
    mixer = Mixer{};
    return IA_ERR_ALLOC_FAIL;
  }
  const ElementEntry* first = descriptor_db_find_element_entry(db, element_ids.front());
  if (!first || !first->codec_config) {
    mixer = Mixer{};
    return IA_ERR_INVALID;
  }
  // Set last, so a nonzero count means that setup succeeded.
  mixer.count = static_cast<uint32_t>(element_ids.size());
  return IA_OK;
}

int ia_mixer_set_frame(Mixer& mixer, FrameBuffer* frame) {
  if (!frame) return IA_ERR_BAD_ARG;
  for (size_t i = 0; i < mixer.element_ids.size() && i < mixer.frames.size(); ++i) {
    if (mixer.element_ids[i] == frame->element_id) {
      // Stores the pointer alone and replaces an earlier frame; with equal ids the first slot
      // takes it.
      mixer.frames[i] = frame;
      return IA_OK;
    }
  }
  return IA_ERR_BAD_ARG;
}

int ia_mix_elements(const Mixer& mixer, FrameBuffer& mix, size_t mix_capacity, bool signed_zeros) {
  const FrameBuffer* first = nullptr;
  const FrameBuffer* in_place = nullptr;
  size_t with_data = 0;
  // Checks all frames before anything is written, so a mismatch leaves the mix untouched. A frame
  // without data still counts as the reference.
  for (const FrameBuffer* f : mixer.frames) {
    if (!f) continue;
    if (!first) {
      first = f;
    } else if (f->samples != first->samples || f->timestamp != first->timestamp) {
      return 0;
    }
    if (f->data) ++with_data;
    if (f->data && f->data == mix.data) in_place = f;
  }
  if (!first || first->samples <= 0 || first->channels <= 0) return 0;
  const size_t n = static_cast<size_t>(first->samples);
  const size_t channels = static_cast<size_t>(first->channels);
  if (!mix.data || n * channels > mix_capacity) return 0;
  // Writing another frame first would overwrite samples that lie in the mix buffer.
  if (in_place && (with_data != 1 || in_place->channels != first->channels)) return 0;

  mix.timestamp = first->timestamp;
  mix.samples = first->samples;
  mix.trim_start = first->trim_start;
  mix.channels = first->channels;
  // The first frame with data is written rather than added to zeros: a
  // single element passes through in one pass.
  bool started = false;
  for (const FrameBuffer* f : mixer.frames) {
    if (!f || !f->data) continue;
    // Surplus channels of a frame are dropped. With 960 samples, a mono frame in a stereo mix
    // fills 0-959, and 960-1919 is zeroed if it comes first.
    const size_t shared = std::min(channels, static_cast<size_t>(std::max(f->channels, 0)));
    if (!started) {
      started = true;
      if (f == in_place && !signed_zeros) continue;
      // + 0.0f: the same result as adding to zeros (-0 becomes +0).
      for (size_t i = 0; i < shared * n; ++i) mix.data[i] = f->data[i] + 0.0f;
      std::fill(mix.data + shared * n, mix.data + n * channels, 0.0f);
      continue;
    }
    for (size_t i = 0; i < shared * n; ++i) mix.data[i] += f->data[i];
  }
  // Frames without any data give silence, not an error.
  if (!started) std::fill(mix.data, mix.data + n * channels, 0.0f);
  return first->samples;
}

int ia_frame_trim(FrameBuffer& frame, int64_t leading, int64_t trailing, int64_t extra_leading) {
  if (leading < 0 || trailing < 0 || extra_leading < 0 || frame.samples < 0) return IA_ERR_BAD_ARG;
  const int64_t samples = frame.samples;
  // Bounding each trim by the frame length first keeps the subtraction below from overflowing.
  if (leading > samples || trailing > samples || extra_leading > samples) return IA_ERR_BAD_ARG;
  const int64_t kept = samples - leading - trailing - extra_leading;
  if (kept < 0) return IA_ERR_BAD_ARG;
  const int64_t skip = leading + extra_leading;
  if (kept > 0 && kept != samples && frame.data) {
    for (int64_t c = 0; c < frame.channels; ++c) {
      // Channels must move in ascending order, so that no write reaches a later channel's unread
      // samples. With 1024 samples, 100 leading and 24 trailing, 900 are kept and channel 1 moves
      // from 1124 to 900; the ranges overlap, hence memmove.
      std::memmove(frame.data + c * kept, frame.data + c * samples + skip, sizeof(float) * static_cast<size_t>(kept));
    }
  }
  frame.timestamp += static_cast<uint64_t>(leading);
  frame.samples = static_cast<int32_t>(kept);
  return static_cast<int>(kept);
}

}  // namespace iamf
