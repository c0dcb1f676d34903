// The presentation state: the selected mix presentation with one pipeline
// per audio element of its sub-mix (state, decoder, renderer; entry i of the
// three arrays belongs to the same element), the mixer, the mix output frame
// and the output resampler.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "element/element_decoder.h"
#include "element/element_state.h"
#include "render/frame_buffer.h"
#include "render/mixer.h"
#include "render/render.h"
#include "render/resampler.h"

namespace iamf {

struct MixPresentation;

struct PresentationState {
  const MixPresentation* mix_presentation = nullptr;  // owned by the descriptor database
  std::vector<std::unique_ptr<ElementState>> element_states;
  uint32_t element_count = 0;
  std::vector<std::unique_ptr<ElementDecoder>> element_decoders;
  std::vector<std::unique_ptr<ElementRenderState>> element_renderers;
  std::unique_ptr<ResampleStage> resampler;  // none when no rate conversion is needed
  std::unique_ptr<Mixer> mixer;
  uint64_t output_gain_parameter_id = UINT64_MAX;  // none set up
  FrameBuffer mix_output;
  // The mix and its resampled and limited forms: output channels x the
  // handle's max_frame_samples floats each, set by presentation_buffers_resize.
  std::vector<float> mix_buffer;
  std::vector<float> mix_spare;
};

// Raises `max_frame_samples` to the largest buffer_samples of the
// presentation's elements and sizes the mix buffers for `channels` x
// max_frame_samples floats. IA_ERR_ALLOC_FAIL when they cannot grow.
int presentation_buffers_resize(PresentationState& presentation, int channels, uint32_t& max_frame_samples);

}  // namespace iamf
