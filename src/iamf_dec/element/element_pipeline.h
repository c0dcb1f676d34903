// Element decoding: the decoding plan of an element (ElementState), its
// decoder (layer decoders and demixer, or the scene-based decoder, work
// buffers and substream slots), and the decoding of one frame.
#pragma once

#include <cstdint>
#include <memory>

#include "element/element_decoder.h"
#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/layouts.h"

namespace iamf {

struct AudioElement;
struct AudioFrame;
struct CodecConfig;
struct DescriptorDatabase;

// Element rates the work buffers are sized for; rates outside make pipeline
// creation fail, so no later rate conversion can outgrow the buffers.
inline constexpr int32_t kMinElementRate = 8000;
inline constexpr int32_t kMaxElementRate = 192000;

// Samples per channel of an element's work buffers for its frame length.
uint32_t element_buffer_samples(uint64_t samples_per_frame);

// Labels of the channels `layout` adds over `previous` (-1 for the first
// layer: its whole coded order), in substream order, written to `dst`.
// Returns the number written, or IA_ERR_BUFFER_TOO_SMALL when they exceed
// `capacity` (nothing counted then).
int layer_channel_labels(int previous, int layout, int32_t* dst, int capacity);

// The decoding plan of `element` coded with `config`, for `layout`
// (borrowed). Nothing when memory runs out.
std::unique_ptr<ElementState> element_state_create(const AudioElement& element,
                                                   const CodecConfig& config,
                                                   const OutputLayout* layout);

// Chooses the layer a channel-based element is reconstructed to for the
// output layout, and records the layout.
void element_select_target_layer(ElementState& state, const OutputLayout* layout);

// The decoder of `state` (borrowed, must outlive it), with work buffers
// sized for max(output channels, total_channels) x buffer_samples floats.
// Nothing when a codec decoder, the demixer or memory cannot be had.
std::unique_ptr<ElementDecoder> element_decoder_create(ElementState* state,
                                                       const CodecConfig& config);

// The decoding plan and the decoder of one element; both or neither.
struct ElementPipeline {
  int status = IA_ERR_UNINITIALIZED;
  std::unique_ptr<ElementState> state;
  std::unique_ptr<ElementDecoder> decoder;
};

// Builds state and decoder of `element` (its codec config looked up in `db`)
// for `layout` (borrowed). Status IA_OK; IA_ERR_ALLOC_FAIL;
// IA_ERR_UNINITIALIZED when the element has no codec config, a rate outside
// 8000-192000 Hz, or a decoder that cannot be built.
ElementPipeline element_pipeline_create(const DescriptorDatabase& db, const AudioElement& element,
                                        const OutputLayout* layout);

// Decodes the gathered substream frames of one unit into `out` (the
// element's channels, planar at samples_per_frame stride). Returns the
// samples per channel, 0, or a negative status.
int element_decode_frame(ElementDecoder& decoder, float* out);

// Copies the frame into substream slot j of the decoder (replacing an earlier
// frame of this unit without counting it twice). Returns IA_OK, IA_ERR_BAD_ARG
// for j outside the slots, or IA_ERR_ALLOC_FAIL.
int store_substream_frame(ElementDecoder& decoder, uint32_t j, const AudioFrame& frame);

}  // namespace iamf
