/*
 * Works out how many samples to cut from each decoded frame, combining the stream's trim counts,
 * the codec's pre-skip and its delay. ElementTrim carries the state between frames: a delay that
 * is negative until measured, and a carry of samples that earlier frames were too short to give
 * up. The carry is read at the start of a frame, used in computing the cut, and replaced at the
 * end. A flush drains the samples still delayed.
 */
#include "element/trim.h"

#include <algorithm>

namespace iamf {
namespace {

int64_t as_signed(uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); }

}  // namespace

int64_t trim_frame_begin(ElementTrim& trim, FrameBuffer& frame, bool flush) {
  if (!flush) return as_signed(trim.carry);
  frame.trim_start = 0;
  frame.trim_end = 0;
  trim.start = 0;
  return 0;
}

bool trim_wants_delay(const ElementTrim& trim, uint32_t samples_per_frame) {
  return trim.start != samples_per_frame && trim.delay < 0;
}

void trim_set_delay(ElementTrim& trim, int32_t delay) {
  trim.delay = delay;
  trim.start += static_cast<uint64_t>(delay);
}

void trim_apply_pre_skip(ElementTrim& trim, FrameBuffer& frame, uint64_t position, uint32_t samples_per_frame) {
  if (position >= trim.pre_skip) return;
  const int64_t due = static_cast<int64_t>(std::min<uint64_t>(trim.pre_skip - position, samples_per_frame));
  if (frame.trim_start >= due) return;
  // Both counters rise by the same amount, so the pre-skip is not counted again as extra in
  // trim_frame_cut.
  trim.start += static_cast<uint64_t>(due - frame.trim_start);
  frame.trim_start = due;
}

bool trim_drops_whole_frame(const ElementTrim& trim, const FrameBuffer& frame, uint32_t samples_per_frame) {
  const int64_t whole = samples_per_frame;
  // Behind a codec delay, a frame whose end trim is the whole frame still
  // holds the delayed samples of the frame before: the delay takes the trim
  // first, in the cut.
  return frame.trim_start == whole || (frame.trim_end == whole && trim.delay <= 0);
}

uint32_t trim_switch_offset(const ElementTrim& trim, int samples) {
  if (trim.start != 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int32_t>(trim.delay, 0), samples));
}

TrimCut trim_frame_cut(ElementTrim& trim, FrameBuffer& frame, int64_t carried, uint32_t samples_per_frame,
                       bool flush) {
  const int64_t whole = samples_per_frame;
  if (flush) {
    const int64_t delayed = std::min<int64_t>(std::max<int32_t>(trim.delay, 0), whole);
    // Only the delayed samples are kept: a delay of 312 in a 960-sample frame gives an end trim of
    // 648.
    frame.trim_end = whole - delayed;
    trim.delay = std::max<int32_t>(trim.delay, 0) - static_cast<int32_t>(delayed);
  }
  TrimCut cut;
  // The codec delay in the frame that measured it, and what earlier frames
  // could not take.
  cut.extra = std::max<int64_t>(as_signed(trim.start) - frame.trim_start, 0) + carried;
  if (frame.trim_start == 0 && frame.trim_end == 0 && cut.extra == 0) return cut;
  cut.cut = true;
  if (!flush && frame.trim_end != 0 && trim.delay > 0) {
    // The delay absorbs the end trim first. Delay 312 with trim 100 leaves delay 212 and trim 0;
    // with trim 500 it leaves delay 0 and trim 188.
    if (trim.delay > frame.trim_end) {
      trim.delay -= static_cast<int32_t>(frame.trim_end);
      frame.trim_end = 0;
    } else {
      frame.trim_end -= trim.delay;
      trim.delay = 0;
    }
  }
  const int64_t leading = frame.trim_start + cut.extra;
  // When the cut swallows the frame, the rest is carried on: 1200 extra against 960 samples
  // carries 240.
  if (frame.trim_start >= 0 && cut.extra > 0 && leading >= frame.samples) {
    cut.dropped = true;
    cut.carry_over = leading - frame.samples;
    return cut;
  }
  cut.leading = frame.trim_start;
  cut.trailing = frame.trim_end;
  return cut;
}

void trim_frame_end(ElementTrim& trim, const TrimCut* cut, int64_t carried, uint32_t samples_per_frame) {
  // Without a drop, the old carry shrinks by one frame and stops at zero.
  const int64_t next = cut && cut->dropped ? cut->carry_over : std::max<int64_t>(carried - samples_per_frame, 0);
  trim.carry = static_cast<uint64_t>(next);
}

bool trim_has_delayed_samples(const ElementTrim& trim) { return trim.delay > 0; }

}  // namespace iamf
