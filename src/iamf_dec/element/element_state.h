// The decoding plan of one audio element: codec, channel counts, the layer it
// is reconstructed to, channel labels, demixing defaults and trim counters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/layouts.h"

namespace iamf {

struct AudioElement;
struct CodecConfig;

// Recon gains of one layer for the current frame; entry i of `gains`
// belongs to entry i of `labels`.
struct ReconGainSet {
  uint16_t mask = 0;   // the layer's 12-bit recon gain flags
  uint16_t count = 0;  // set bits of mask
  float gains[12] = {};
  int32_t labels[12] = {};
};

struct OutputGain {
  uint32_t output_gain_flags = 0;  // the 6-bit field
  float output_gain_linear = 1.0f;
};

struct LayerInfo {
  uint8_t loudspeaker_layout = 0;
  uint8_t channels = 0;  // substream_count + coupled_substream_count
  uint8_t substream_count = 0;
  uint8_t coupled_substream_count = 0;
  std::optional<OutputGain> output_gain;
  std::optional<ReconGainSet> recon;
};

struct ScalableInfo {
  int32_t num_layers = 0;
  std::vector<LayerInfo> layers;
  int32_t target_layer = 0;
  int32_t target_layout = 0;
  int32_t target_channels = 0;
  // Coded channels, layer after layer, in substream order (an expanded
  // layout's up to 16).
  int32_t labels[kMaxReferenceChannels] = {};
  int32_t dmixp_mode = -1;  // -1 until a demixing parameter is applied
  int32_t default_dmixp_mode = -1;
  int32_t default_w = -1;
  // An element in one expanded layout (0-12), -1 for none. It is decoded
  // without demixing and placed into its reference layout (target_layout):
  // coded channel c goes to channel placement[c] of the reference's render
  // order, the others are silent, and a 22.2 reference with an LFE copies
  // channel lfe_copy_from into lfe_copy_to (LFE2 := LFE1).
  int32_t expanded_layout = -1;
  int8_t placement[kMaxExpandedChannels] = {};
  int32_t lfe_copy_from = -1;
  int32_t lfe_copy_to = -1;
};

enum AmbisonicsMode : int { AMBI_NONE = 0, AMBI_MONO = 1, AMBI_PROJECTION = 2 };

struct AmbisonicsInfo {
  AmbisonicsMode mode = AMBI_NONE;
  const uint8_t* extra = nullptr;  // channel_mapping or demixing_matrix, borrowed
  int32_t extra_size = 0;
};

struct ElementState {
  uint64_t audio_element_id = 0;
  uint64_t codec_config_id = 0;
  int32_t codec_kind = 0;     // CodecKind; 0 for an unknown codec
  int32_t element_rate = -1;
  uint8_t audio_element_type = 0;  // 0 channel-based, 1 scene-based
  int32_t total_channels = 0;
  int32_t num_substreams = 0;
  int32_t total_coupled = 0;
  const OutputLayout* layout = nullptr;
  std::unique_ptr<ScalableInfo> scalable;      // channel-based
  std::unique_ptr<AmbisonicsInfo> ambisonics;  // scene-based
  uint64_t position = 0;  // element samples decoded so far
  uint32_t buffer_samples = 0;
};

inline bool element_is_expanded(const ElementState& e) { return e.scalable && e.scalable->expanded_layout >= 0; }

// Channels the element hands the renderer: an expanded element its whole
// reference layout, any other its decoded channels.
inline int32_t element_render_channels(const ElementState& e) {
  return element_is_expanded(e) ? e.scalable->target_channels : e.total_channels;
}

}  // namespace iamf
