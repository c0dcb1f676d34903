// Mix-gain animation over one frame (step, linear, quadratic Bezier), its
// application to a frame, and the advance of every parameter timeline once
// a frame has been delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "render/frame_buffer.h"

namespace iamf {

struct DescriptorDatabase;

// Gain of one parameter over one frame. Without per-sample gains the whole
// covered part of the frame takes `constant_gain`.
struct GainCurve {
  int32_t valid_samples = 0;  // samples of the frame the curve covers
  float constant_gain = 1.0f;
  float* per_sample = nullptr;  // valid_samples gains, or null
  std::vector<float> owned;     // backs per_sample unless a reusable buffer was given
};

// Gain of parameter `parameter_id` for the frame of `samples` samples at
// `rate` Hz that starts at sample `position`. The frame position and the
// parameter's start time are compared in samples: the start time (ticks at
// the parameter rate) is converted to the frame rate and rounded.
// Returns a new curve, or null when the parameter has no entry or memory
// runs out; a curve that covers fewer samples than the frame means the
// queue ended inside it.
std::unique_ptr<GainCurve> ia_param_gain_for_frame(const DescriptorDatabase& db, uint64_t parameter_id,
                                                   uint64_t position, int32_t samples, int32_t rate);

// The same evaluation into a caller's curve, writing per-sample gains into
// `buffer` (sized once, at least `samples` floats) so nothing is allocated.
// False when the parameter has no entry or the buffer is too small.
bool ia_param_gain_evaluate(const DescriptorDatabase& db, uint64_t parameter_id, uint64_t position,
                            int32_t samples, int32_t rate, std::span<float> buffer, GainCurve& curve);

// Applies the curve to every channel of the frame. IA_OK; IA_ERR_BAD_ARG
// without a curve; IA_ERR_INVALID when the curve covers fewer samples than
// the frame (nothing changed).
// A constant gain of 1.0, or not above 0, leaves the frame as it is.
int ia_frame_apply_gain(FrameBuffer& frame, const GainCurve* curve);

// After a delivered frame of `samples` samples at `rate` Hz, moves every
// parameter timeline on and releases the subblocks played to their end.
// `frame_end` is the position just past the frame, in samples at `rate`: a
// parameter with nothing queued moves its start time there, so a block that
// arrives after a gap starts at the frame it arrives with instead of in the
// past. Returns 0.
int ia_params_advance(DescriptorDatabase& db, int64_t samples, int32_t rate, uint64_t frame_end);

}  // namespace iamf
