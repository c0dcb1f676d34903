// Rendering of one decoded audio element to the output layout: the down-mix
// of a channel-based element, its fixed render matrix, or the ambisonic
// decoder of a scene-based element.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "render/ambisonic_decoders.h"
#include "render/binaural.h"
#include "render/downmixer.h"
#include "render/render_matrices.h"

namespace iamf {

struct ElementState;

// The renderer record of one element of the configured sub-mix.
struct ElementRenderState {
  const ElementState* element = nullptr;  // borrowed; outlives this record
  std::unique_ptr<Downmixer> downmixer;   // present: down-mix instead of the matrix
  uint32_t switch_offset = 0;  // sample at which updated demixing values take effect
  uint32_t samples_per_frame = 0;
  uint8_t headphones_rendering_mode = 0;
  // Present: binaural output renders the element through HRTFs.
  std::unique_ptr<BinauralRenderer> binaural;
};

// Renders n samples per channel of `input` (the element's channels, channel j
// at input + j*n) to the element's output layout (channel k at output + k*n,
// channel_count channels). Every output channel is written: an element that
// no method applies to (a layout without a matrix, a layout with more
// channels than the element decodes, an element type other than 0 or 1)
// renders silence.
// Returns 0 (n = 0 writes nothing and leaves the downmixer as it is);
// IA_ERR_BAD_ARG for absent arguments or an element without an
// output layout; IA_ERR_INVALID for a scene-based element whose channel count
// is not 1, 4, 9 or 16, or an output layout wider than 24 channels (nothing
// is written then). A record with a binaural renderer on a two-channel
// output renders the ears through it.
int ia_render_element(ElementRenderState* state, const float* input, float* output, uint32_t n);

// out_k = sum_j in_j * M[j][k] through the matrix's non-zero coefficients.
// Output channels beyond the matrix's columns are set to 0. Returns 0, or
// IA_ERR_BAD_ARG when fewer input channels than the matrix's rows are given.
int ia_render_matrix(const RenderMatrix& matrix, std::span<const float* const> input,
                     std::span<float* const> output, uint32_t n);

// Decodes the ACN input channels to the decoder's non-LFE rows, placed in
// output order around the LFE positions; LFE channels and any channels past
// the last row are set to 0. Returns 0, or IA_ERR_BAD_ARG when fewer input
// channels than the decoder takes are given.
int ia_render_ambisonics(const AmbisonicDecoder& decoder, std::span<const float* const> input,
                         std::span<float* const> output, uint32_t n);

}  // namespace iamf
