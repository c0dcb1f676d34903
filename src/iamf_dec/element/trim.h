// Trimming of one element's decoded frames, in one place: the start and end
// trims the frame headers signal, the Opus pre-skip of the codec config, the
// codec delay (measured once), leading samples a frame cannot take carried
// into the next ones, and the delayed samples the flush delivers.
//
// Per frame: trim_frame_begin before decoding, trim_measure_delay once the
// codec has decoded, trim_apply_pre_skip, then trim_frame_cut on the
// rendered frame tells what to cut, and trim_frame_end records the carry.
#pragma once

#include <cstdint>

#include "render/frame_buffer.h"

namespace iamf {

struct ElementTrim {
  // Samples to drop at the start of the current frame: its signalled start
  // trim, the codec delay in the frame that measured it, and the pre-skip
  // still due.
  uint64_t start = 0;
  // Leading samples still to drop that earlier frames could not take.
  uint64_t carry = 0;
  // The Opus pre-skip of the codec config, in samples of the element's rate;
  // dropped even where the frames signal no start trim.
  uint64_t pre_skip = 0;
  // The codec delay in samples; -1 until a decoded frame measured it. The
  // flush delivers what is left of it.
  int32_t delay = -1;
};

// What one frame sets aside before decoding: the carry it is to take.
// A flush brings no frame header, so its signalled trims are none.
int64_t trim_frame_begin(ElementTrim& trim, FrameBuffer& frame, bool flush);

// Whether the delay is still to be measured after this frame: a first frame
// trimmed whole leaves the measurement to the next one.
bool trim_wants_delay(const ElementTrim& trim, uint32_t samples_per_frame);
// Records the measured codec delay, which the frame drops at its start.
void trim_set_delay(ElementTrim& trim, int32_t delay);

// The pre-skip due at `position` (the element samples before this frame):
// a frame within the pre-skip is trimmed at least up to its end.
void trim_apply_pre_skip(ElementTrim& trim, FrameBuffer& frame, uint64_t position, uint32_t samples_per_frame);

// Whether a signalled trim takes the whole frame.
bool trim_drops_whole_frame(const ElementTrim& trim, const FrameBuffer& frame, uint32_t samples_per_frame);

// Where updated demixing values take effect in the frame: after the codec
// delay, except in a frame whose start is trimmed away anyway.
uint32_t trim_switch_offset(const ElementTrim& trim, int samples);

// The cut of one rendered frame of `frame.samples` samples.
struct TrimCut {
  bool cut = false;        // something is cut (leading, trailing or extra)
  bool dropped = false;    // the leading samples take the whole frame
  int64_t leading = 0;     // the frame's own start trim
  int64_t trailing = 0;    // its end trim
  int64_t extra = 0;       // codec delay in its frame and the carry
  int64_t carry_over = 0;  // leading samples left for the next frame when dropped
};

// Works out the cut of the rendered frame and updates the delay: an end trim
// counts in stream time, which the delay shifts, so the delay takes it
// first. In a flush the frame holds only delayed samples: at most a frame
// of them is kept, and what is left of the delay stays for the next flush
// frame.
TrimCut trim_frame_cut(ElementTrim& trim, FrameBuffer& frame, int64_t carried, uint32_t samples_per_frame,
                       bool flush);

// Records the leading samples the next frame is to take: what the cut left
// over when it dropped the frame (`cut` may be none: nothing was cut), else
// what the carry exceeds a frame by.
void trim_frame_end(ElementTrim& trim, const TrimCut* cut, int64_t carried, uint32_t samples_per_frame);

// Whether the codec still holds delayed samples for the flush.
bool trim_has_delayed_samples(const ElementTrim& trim);

}  // namespace iamf
