// Creation of an element's renderer record and of its downmixer.
#pragma once

#include <cstdint>
#include <memory>

#include "render/render.h"

namespace iamf {

struct ElementState;

// A renderer record for `state` (borrowed, must outlive the record) with its
// downmixer set up. `headphones_rendering_mode` is the value of the sub-mix
// entry of this element. Returns nullptr for an absent state or when memory
// runs out.
std::unique_ptr<ElementRenderState> element_renderer_create(const ElementState* state,
                                                            uint8_t headphones_rendering_mode,
                                                            uint32_t samples_per_frame);

// Gives the record a downmixer when the element is channel-based, the output
// layout is a sound system that maps to a loudspeaker layout (not E, F, G,
// H), and the element declares a demixing parameter. Then any previous
// downmixer is replaced: by a new one from the target layer's layout, set to
// the default mode and weight, or by none when the pair cannot be down-mixed
// or the default mode is not usable (the fixed matrix serves then). In every
// other case the record is left as it is.
void element_renderer_setup_downmix(ElementRenderState* renderer);

// Gives the record an HRTF renderer from `set` when the element is rendered
// through HRTFs (see binaural_renders_element), and removes any renderer
// otherwise or when `set` is absent. Returns 0, or IA_ERR_ALLOC_FAIL.
int element_renderer_setup_binaural(ElementRenderState* renderer, const HrtfSet* set);

}  // namespace iamf
