// The audio element OBU: codec config link, substream ids, the demixing and
// recon gain parameter definitions, and the scalable channel layout (layers)
// or the ambisonics configuration of the element.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "obu.h"
#include "parameter.h"
#include "sequence_header.h"  // profiles

namespace iamf {

enum AudioElementType : uint8_t {
  AUDIO_ELEMENT_CHANNEL_BASED = 0,
  AUDIO_ELEMENT_SCENE_BASED = 1,
};

enum AmbisonicsModeValue : uint64_t {
  AMBISONICS_MODE_MONO = 0,
  AMBISONICS_MODE_PROJECTION = 1,
};

struct OutputGainInfo {
  uint8_t output_gain_flags = 0;  // 6 bits
  int16_t output_gain = 0;        // dB in Q7.8
};

// loudspeaker_layout values 10-14 are reserved; 15 (LL_EXPANDED) hands the
// layout over to expanded_loudspeaker_layout.
inline constexpr uint8_t kFirstReservedLayout = 10;

struct ChannelLayerConfig {
  uint8_t loudspeaker_layout = 0;  // LoudspeakerLayout 0-9, or LL_EXPANDED on the first layer
  uint8_t output_gain_is_present_flag = 0;
  uint8_t recon_gain_is_present_flag = 0;
  uint8_t substream_count = 0;
  uint8_t coupled_substream_count = 0;
  std::optional<OutputGainInfo> output_gain_info;  // exactly when the flag is 1
  // 0-12, exactly when loudspeaker_layout is LL_EXPANDED.
  std::optional<uint8_t> expanded_loudspeaker_layout;
};

struct ScalableChannelLayoutConfig {
  // The layers kept: those before the first reserved layout (10-14) or the
  // first expanded layout above layer 0, and none after an expanded layer.
  uint32_t num_layers = 0;
  std::vector<ChannelLayerConfig> layers;  // layer 0 first
};

struct AmbisonicsConfig {
  uint64_t ambisonics_mode = 0;  // AMBISONICS_MODE_*
  uint32_t output_channel_count = 0;
  uint32_t substream_count = 0;
  uint32_t coupled_substream_count = 0;  // projection only
  // Mono: channel_mapping, one byte per output channel. Projection:
  // demixing_matrix as coded, big-endian 16-bit values.
  std::vector<uint8_t> mapping;
  int32_t mapping_size = 0;  // mapping.size()
};

struct AudioElement {
  uint32_t obu_type = OBU_AUDIO_ELEMENT;
  uint32_t flags = 0;  // OBU_FLAG_REDUNDANT
  uint64_t audio_element_id = 0;
  uint8_t audio_element_type = 0;  // AudioElementType; 2-7 reserved
  uint64_t codec_config_id = 0;
  uint64_t num_substreams = 0;               // low 32 bits of the coded value
  std::vector<uint64_t> audio_substream_ids;  // index = substream index in the element
  uint64_t num_parameters = 0;               // low 32 bits of the coded value
  // num_parameters slots in coded order: a DemixingParamDefinition (type 1),
  // a ParamDefinition (type 2, recon gain), or none for skipped types.
  std::vector<std::unique_ptr<ParamDefinition>> param_definitions;
  // Channel-based: the layers; scene-based: the ambisonics configuration;
  // reserved types: none.
  std::variant<std::monostate, ScalableChannelLayoutConfig, AmbisonicsConfig> element_config;

  const ScalableChannelLayoutConfig* scalable_config() const {
    return std::get_if<ScalableChannelLayoutConfig>(&element_config);
  }
  const AmbisonicsConfig* ambisonics_config() const {
    return std::get_if<AmbisonicsConfig>(&element_config);
  }
  // The first definition of the given type, or nullptr.
  const ParamDefinition* find_param_definition(int64_t type) const;
  const DemixingParamDefinition* demixing_definition() const;
};

// Parses an audio element payload. Nothing when a fixed-width field runs
// past the payload, a count claims more entries than the remaining bytes
// can carry, a skipped definition runs past the payload, ambisonics_mode is
// above 1, no channel layer is usable (the first is reserved), an
// expanded_loudspeaker_layout is above 12, the records would take more than 16 bytes per payload byte plus
// 64 KiB, or memory runs out. `flags` is left for the caller.
std::unique_ptr<AudioElement> audio_element_create(const ObuHeader& header);
std::unique_ptr<AudioElement> audio_element_create(std::span<const uint8_t> payload);
void audio_element_free(std::unique_ptr<AudioElement> element);

// Substreams an element may declare.
inline constexpr uint64_t kMaxElementSubstreams = 255;

// Channels a decoder of `profile` (a primary_profile value) handles, summed
// over the elements of one mix presentation before mixing; the same bound
// holds for one element. 0 for a profile this decoder does not play.
uint32_t profile_max_channels(uint8_t profile);

// Channels the element carries: channel-based, its substreams plus the
// coupled ones of all layers; scene-based, the larger of the output channel
// count and the coded channels. 0 for reserved element types.
uint32_t audio_element_channel_count(const AudioElement& element);

// Whether the element's counts agree with each other before anything is
// sized from them: at most kMaxElementSubstreams substreams; per layer no
// more coupled than plain substreams; an expanded layer with the substream
// and coupled counts of its layout; the layers' (or the ambisonics')
// substreams within the element's; and no more than `max_channels` channels.
bool audio_element_consistent(const AudioElement& element, uint32_t max_channels);

}  // namespace iamf
