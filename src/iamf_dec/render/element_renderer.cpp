/*
 * Builds the render record of one element and decides which optional renderers it gets.
 * element_renderer_create() attaches the element and sets up the down-mixer;
 * element_renderer_setup_binaural() is a separate, later step that uses the mode and frame size
 * stored at creation. A renderer that does not apply is left empty, not reported as an error.
 */
#include "render/element_renderer.h"

#include <new>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/hrtf_set.h"
#include "render/layouts.h"

namespace iamf {

std::unique_ptr<ElementRenderState> element_renderer_create(const ElementState* state,
                                                            uint8_t headphones_rendering_mode,
                                                            uint32_t samples_per_frame) {
  if (!state) return nullptr;
  std::unique_ptr<ElementRenderState> renderer(new (std::nothrow) ElementRenderState);
  if (!renderer) return nullptr;
  renderer->element = state;
  // The matrices are expanded on first use; do it here, at setup, rather
  // than inside the first frame.
  render_matrices();
  // Needs renderer->element, which is why that is set first; without it the call returns having
  // done nothing.
  element_renderer_setup_downmix(renderer.get());
  renderer->headphones_rendering_mode = headphones_rendering_mode;
  renderer->samples_per_frame = samples_per_frame;
  return renderer;
}

int element_renderer_setup_binaural(ElementRenderState* renderer, const HrtfSet* set) {
  if (!renderer || !renderer->element) return IA_ERR_BAD_ARG;
  const ElementState& e = *renderer->element;
  // An element at 44100 Hz with a set at 48000 Hz ends up here too. The result is still IA_OK, so
  // success alone does not mean that a binaural renderer exists.
  if (!set || !binaural_renders_element(e, renderer->headphones_rendering_mode) ||
      e.element_rate != static_cast<int32_t>(set->sample_rate)) {
    renderer->binaural.reset();
    return IA_OK;
  }
  renderer->binaural = binaural_renderer_create(e, *set, binaural_block_for(renderer->samples_per_frame));
  return renderer->binaural ? IA_OK : IA_ERR_ALLOC_FAIL;
}

void element_renderer_setup_downmix(ElementRenderState* renderer) {
  if (!renderer || !renderer->element) return;
  const ElementState& e = *renderer->element;
  if (e.audio_element_type != 0 || !e.scalable || !e.layout) return;
  if ((e.layout->layout_byte >> 6) != LAYOUT_TYPE_SOUND_SYSTEM) return;
  if (e.scalable->default_dmixp_mode < 0) return;
  // The type sits in the top two bits and the sound system in the four below: 0x88 gives type 2
  // and sound system 2.
  const int target = sound_system_loudspeaker_layout((e.layout->layout_byte >> 2) & 0xF);
  if (target < 0) return;

  renderer->downmixer = ia_downmixer_create(e.scalable->target_layout, target);
  // A reserved default mode would leave every weight at 0 and silence the
  // down-mixed channels; the fixed matrix renders such an element instead.
  if (renderer->downmixer && ia_downmixer_set_mode(renderer->downmixer.get(),
                                                   e.scalable->default_dmixp_mode,
                                                   e.scalable->default_w) != 0) {
    renderer->downmixer.reset();
  }
}

}  // namespace iamf
