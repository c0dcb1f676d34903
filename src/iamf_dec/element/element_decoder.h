// The decoder of one audio element: its substream slots, filled by the OBU
// intake once per temporal unit, and its output frame description.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "element/core_decoder.h"
#include "element/demixer.h"
#include "element/element_state.h"
#include "element/trim.h"
#include "render/frame_buffer.h"

namespace iamf {

struct ElementDecoder {
  ElementState* state = nullptr;  // borrowed; outlives the decoder

  // One slot per substream of the element, in the element's substream order.
  // A slot keeps its buffer between units, so filling it allocates only
  // when a frame is larger than any before.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> packet_sizes;
  std::vector<uint8_t> packet_present;  // slot j holds a frame of this unit
  uint32_t num_substreams = 0;
  uint32_t filled = 0;  // slots filled in this temporal unit

  FrameBuffer frame;  // element output description; trims come from the first substream
  uint32_t samples_per_frame = 0;

  // Channel-based: one decoder per layer up to the target layer, and the
  // demixer. Scene-based: the one decoder of all substreams in `core`.
  struct LayerDecoders {
    int32_t count = 0;
    std::vector<std::unique_ptr<CoreDecoder>> decoders;
    DemixerPtr demixer;
  };
  std::unique_ptr<LayerDecoders> layer_decoders;
  std::unique_ptr<CoreDecoder> core;

  // Work buffers, each max(output channels, total_channels) x buffer_samples
  // floats: element output, rendered output, decoded layers.
  std::vector<float> output_buffer;
  std::vector<float> render_buffer;
  std::vector<float> decode_buffer;
  std::vector<const uint8_t*> packet_ptrs;  // per-frame view of the slots

  int32_t missing = 0;  // shortfall of the last channel-based decode
  ElementTrim trim;
};

// Sizes the substream slots for n substreams, all empty.
inline void element_decoder_init_slots(ElementDecoder& decoder, uint32_t n) {
  decoder.packets.assign(n, {});
  decoder.packet_sizes.assign(n, 0);
  decoder.packet_present.assign(n, 0);
  decoder.num_substreams = n;
  decoder.filled = 0;
}

// Empties every slot for the next temporal unit, keeping the buffers.
inline void element_decoder_clear_slots(ElementDecoder& decoder) {
  for (auto& packet : decoder.packets) packet.clear();
  std::fill(decoder.packet_sizes.begin(), decoder.packet_sizes.end(), 0u);
  std::fill(decoder.packet_present.begin(), decoder.packet_present.end(), uint8_t{0});
  decoder.filled = 0;
}

}  // namespace iamf
