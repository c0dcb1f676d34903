// HRTF rendering of one audio element to the two ears. A channel-based
// element's channels are virtual loudspeakers at their layout's nominal
// directions; a scene-based element is decoded to the dense virtual layout,
// with the decoder folded into the filters (one filter pair per ambisonic
// channel). LFE channels reach both ears unfiltered.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/convolver.h"

namespace iamf {

struct ElementState;
struct HrtfSet;

struct BinauralRenderer {
  EarConvolver convolver;
  std::vector<int> inputs;     // element channel of each convolver input
  std::vector<int> lfe;        // element channels fed to both ears as they are
  std::vector<float> filters;  // the convolver's filters: input i's ears at (2i)*taps, (2i+1)*taps
  int taps = 0;
};

// Whether `e` is rendered through HRTFs: a channel-based element in a
// layout with directions (not binaural), or a scene-based element of order
// 0-3, with headphones rendering mode 1. Every other element takes the
// stereo render (or passes through, when binaural).
bool binaural_renders_element(const ElementState& e, uint8_t headphones_rendering_mode);

// The block for frames of `samples_per_frame`: its largest divisor up to
// 1024, so that every frame is whole blocks, or 256 when that divisor is
// below 64 (frames then fill blocks in parts).
int binaural_block_for(uint32_t samples_per_frame);

// Builds the renderer of `e` from `set` (whose rate is the element's).
// nullptr when memory runs out or the element has no HRTF rendering.
std::unique_ptr<BinauralRenderer> binaural_renderer_create(const ElementState& e, const HrtfSet& set, int block);

// Renders n samples per channel of the element's planar `input` to the ears.
void binaural_render(BinauralRenderer& renderer, const float* input, float* left, float* right, uint32_t n);

}  // namespace iamf
