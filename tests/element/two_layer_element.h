// A channel-based element of two layers, the upper one with recon gain,
// with a decoder that has substream slots only: what the parameter and
// intake tests need of a scalable element without decoding audio.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_element.h"
#include "element/element_decoder.h"

namespace iamf::element_test {

struct TwoLayerElement {
  std::unique_ptr<ElementState> state;
  std::unique_ptr<ElementDecoder> decoder;
};

inline TwoLayerElement two_layer_element(uint64_t id, int lower_layout, int upper_layout, uint32_t slots) {
  TwoLayerElement e;
  e.state = std::make_unique<ElementState>();
  e.state->audio_element_id = id;
  e.state->element_rate = 48000;
  e.state->scalable = std::make_unique<ScalableInfo>();
  e.state->scalable->num_layers = 2;
  e.state->scalable->layers.resize(2);
  e.state->scalable->layers[0].loudspeaker_layout = static_cast<uint8_t>(lower_layout);
  e.state->scalable->layers[1].loudspeaker_layout = static_cast<uint8_t>(upper_layout);
  e.state->scalable->layers[1].recon = ReconGainSet{};
  e.decoder = std::make_unique<ElementDecoder>();
  e.decoder->state = e.state.get();
  e.decoder->samples_per_frame = 960;
  element_decoder_init_slots(*e.decoder, slots);
  return e;
}

}  // namespace iamf::element_test
