#include "audio_element.h"

#include <algorithm>
#include <new>

#include "bitstream.h"
#include "render/layouts.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

// Bytes the records of one OBU may hold: a count is checked against the
// bytes left before its entries are allocated, but a parameter definition
// record is far larger than the four bytes its shortest coding takes, so an
// element packed with definitions could still grow large from few bytes.
class AllocationBudget {
 public:
  explicit AllocationBudget(size_t payload_size)
      : left_(16 * static_cast<uint64_t>(payload_size) + 64 * 1024) {}
  bool can_take(uint64_t bytes) const { return bytes <= left_; }
  bool take(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  uint64_t left_;
};

uint64_t low32(uint64_t v) { return v & 0xFFFFFFFFu; }

// Parses one demixing (type 1) or recon gain (type 2) definition.
std::unique_ptr<ParamDefinition> parse_definition(int64_t type, BitReader& r) {
  std::unique_ptr<ParamDefinition> def;
  DemixingParamDefinition* demixing = nullptr;
  if (type == PARAM_DEMIXING) {
    auto d = std::make_unique<DemixingParamDefinition>();
    demixing = d.get();
    def = std::move(d);
  } else {
    def = std::make_unique<ParamDefinition>();
  }
  if (param_definition_parse(*def, type, r) != IA_OK) return nullptr;
  if (demixing) {
    demixing->dmixp_mode = static_cast<uint8_t>(bit_reader_read(r, 3));
    bit_reader_read(r, 5);
    demixing->default_w = static_cast<uint8_t>(bit_reader_read(r, 4));
    bit_reader_read(r, 4);
  }
  return def;
}

bool is_reserved_layout(uint8_t layout) {
  return layout >= kFirstReservedLayout && layout < LL_EXPANDED;
}

// Reads the layers. A reserved layout, or an expanded layout above the first
// layer, ends the usable layers: it and every later layer are dropped
// (num_layers counts those kept). False when no layer is left, when a field
// runs past the payload, or for an expanded layout this decoder does not
// know (the element is then not recognised at all).
bool parse_scalable(BitReader& r, ScalableChannelLayoutConfig& config) {
  const uint32_t coded_layers = bit_reader_read(r, 3);
  bit_reader_read(r, 5);
  if (r.overrun) return false;
  config.layers.reserve(coded_layers);
  for (uint32_t k = 0; k < coded_layers; ++k) {
    ChannelLayerConfig layer;
    layer.loudspeaker_layout = static_cast<uint8_t>(bit_reader_read(r, 4));
    layer.output_gain_is_present_flag = static_cast<uint8_t>(bit_reader_read(r, 1));
    layer.recon_gain_is_present_flag = static_cast<uint8_t>(bit_reader_read(r, 1));
    bit_reader_read(r, 2);
    if (is_reserved_layout(layer.loudspeaker_layout) || (layer.loudspeaker_layout == LL_EXPANDED && k > 0)) break;
    layer.substream_count = bit_reader_u8(r);
    layer.coupled_substream_count = bit_reader_u8(r);
    if (layer.output_gain_is_present_flag) {
      OutputGainInfo gain;
      gain.output_gain_flags = static_cast<uint8_t>(bit_reader_read(r, 6));
      bit_reader_read(r, 2);
      gain.output_gain = bit_reader_s16_be(r);
      layer.output_gain_info = gain;
    }
    if (layer.loudspeaker_layout == LL_EXPANDED) {
      const uint8_t expanded = bit_reader_u8(r);
      if (r.overrun || !expanded_layout_info(expanded)) return false;
      layer.expanded_loudspeaker_layout = expanded;
    }
    if (r.overrun) return false;
    config.layers.push_back(layer);
    // Nothing can build on an expanded layout: later layers are not read.
    if (layer.loudspeaker_layout == LL_EXPANDED) break;
  }
  config.num_layers = static_cast<uint32_t>(config.layers.size());
  return coded_layers == 0 || !config.layers.empty();
}

bool parse_ambisonics(BitReader& r, AmbisonicsConfig& config) {
  config.ambisonics_mode = bit_reader_leb128(r);
  if (config.ambisonics_mode > AMBISONICS_MODE_PROJECTION) return false;
  config.output_channel_count = bit_reader_u8(r);
  config.substream_count = bit_reader_u8(r);
  uint64_t mapping_size = config.output_channel_count;
  if (config.ambisonics_mode == AMBISONICS_MODE_PROJECTION) {
    config.coupled_substream_count = bit_reader_u8(r);
    mapping_size = 2ull * (config.substream_count + config.coupled_substream_count) *
                   config.output_channel_count;
  }
  // The span is empty (and overrun set) when the bytes are not all there, so
  // nothing is allocated for a mapping the payload does not hold.
  const auto mapping = bit_reader_bytes(r, mapping_size);
  if (r.overrun) return false;
  config.mapping.assign(mapping.begin(), mapping.end());
  config.mapping_size = static_cast<int32_t>(mapping_size);
  return true;
}

std::unique_ptr<AudioElement> parse(std::span<const uint8_t> payload) {
  BitReader r;
  bit_reader_init(r, payload);
  AllocationBudget budget(r.size);
  auto element = make_record<AudioElement>();
  if (!element) return nullptr;
  element->obu_type = OBU_AUDIO_ELEMENT;
  element->audio_element_id = bit_reader_leb128(r);
  element->audio_element_type = static_cast<uint8_t>(bit_reader_read(r, 3));
  bit_reader_read(r, 5);
  element->codec_config_id = bit_reader_leb128(r);

  // Every id and every definition takes at least one byte.
  element->num_substreams = low32(bit_reader_leb128(r));
  if (r.overrun || element->num_substreams > bit_reader_remaining(r)) return nullptr;
  if (!budget.take(element->num_substreams * sizeof(uint64_t))) return nullptr;
  element->audio_substream_ids.resize(element->num_substreams);
  for (auto& id : element->audio_substream_ids) id = bit_reader_leb128(r);

  element->num_parameters = low32(bit_reader_leb128(r));
  if (element->num_parameters > bit_reader_remaining(r)) return nullptr;
  if (!budget.take(element->num_parameters * sizeof(std::unique_ptr<ParamDefinition>))) {
    return nullptr;
  }
  element->param_definitions.resize(element->num_parameters);
  for (auto& slot : element->param_definitions) {
    const uint64_t type = bit_reader_leb128(r);
    if (type == PARAM_DEMIXING || type == PARAM_RECON_GAIN) {
      // Room for the record and for a duration list as long as the bytes
      // left allow must remain before the definition is parsed.
      const uint64_t record =
          type == PARAM_DEMIXING ? sizeof(DemixingParamDefinition) : sizeof(ParamDefinition);
      if (!budget.can_take(record + uint64_t{bit_reader_remaining(r)} * sizeof(uint64_t))) {
        return nullptr;
      }
      slot = parse_definition(static_cast<int64_t>(type), r);
      if (!slot || r.overrun) return nullptr;
      if (!budget.take(record + slot->subblock_durations.capacity() * sizeof(uint64_t))) {
        return nullptr;
      }
    } else {
      // Mix gains belong to mix presentations; other types are not known here.
      const uint64_t param_definition_size = bit_reader_leb128(r);
      bit_reader_skip(r, param_definition_size);
      if (r.overrun) return nullptr;
    }
  }

  switch (element->audio_element_type) {
    case AUDIO_ELEMENT_CHANNEL_BASED: {
      auto& config = element->element_config.emplace<ScalableChannelLayoutConfig>();
      if (!parse_scalable(r, config)) return nullptr;
      break;
    }
    case AUDIO_ELEMENT_SCENE_BASED: {
      auto& config = element->element_config.emplace<AmbisonicsConfig>();
      if (!parse_ambisonics(r, config)) return nullptr;
      break;
    }
    default:
      break;  // reserved types carry nothing this decoder reads
  }
  if (r.overrun) return nullptr;
  return element;
}

}  // namespace

const ParamDefinition* AudioElement::find_param_definition(int64_t type) const {
  for (const auto& def : param_definitions) {
    if (def && def->param_definition_type == type) return def.get();
  }
  return nullptr;
}

const DemixingParamDefinition* AudioElement::demixing_definition() const {
  // Checked, as records built by hand may hold a plain definition of type 1.
  return dynamic_cast<const DemixingParamDefinition*>(find_param_definition(PARAM_DEMIXING));
}

std::unique_ptr<AudioElement> audio_element_create(std::span<const uint8_t> payload) {
  try {
    return parse(payload);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<AudioElement> audio_element_create(const ObuHeader& header) {
  return audio_element_create(obu_payload(header));
}

void audio_element_free(std::unique_ptr<AudioElement> element) { element.reset(); }

uint32_t profile_max_channels(uint8_t profile) {
  switch (profile) {
    case PROFILE_SIMPLE: return 16;
    case PROFILE_BASE: return 18;
    case PROFILE_BASE_ENHANCED: return 28;
    default: return 0;
  }
}

uint32_t audio_element_channel_count(const AudioElement& element) {
  if (element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    uint64_t channels = element.num_substreams;
    if (const ScalableChannelLayoutConfig* config = element.scalable_config()) {
      for (const ChannelLayerConfig& layer : config->layers) channels += layer.coupled_substream_count;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(channels, UINT32_MAX));
  }
  if (element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) {
    const AmbisonicsConfig* ambi = element.ambisonics_config();
    if (!ambi) return 0;
    return std::max(ambi->output_channel_count, ambi->substream_count + ambi->coupled_substream_count);
  }
  return 0;
}

bool audio_element_consistent(const AudioElement& element, uint32_t max_channels) {
  if (element.num_substreams > kMaxElementSubstreams) return false;
  if (element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    if (const ScalableChannelLayoutConfig* config = element.scalable_config()) {
      uint64_t substreams = 0;
      for (const ChannelLayerConfig& layer : config->layers) {
        if (layer.coupled_substream_count > layer.substream_count) return false;
        // An expanded layout codes each of its pairs as one coupled
        // substream: other counts do not fit its channels.
        if (layer.expanded_loudspeaker_layout) {
          const ExpandedLayoutInfo* info = expanded_layout_info(*layer.expanded_loudspeaker_layout);
          if (!info || layer.substream_count != info->substream_count ||
              layer.coupled_substream_count != info->coupled_substream_count)
            return false;
        }
        substreams += layer.substream_count;
      }
      if (substreams > element.num_substreams) return false;
    }
  } else if (element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) {
    if (const AmbisonicsConfig* ambi = element.ambisonics_config()) {
      if (ambi->coupled_substream_count > ambi->substream_count) return false;
      if (ambi->substream_count > element.num_substreams) return false;
    }
  }
  return audio_element_channel_count(element) <= max_channels;
}

}  // namespace iamf
