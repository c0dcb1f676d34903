// The describe calls of the public API: public records of the descriptor
// set, built once per set from the database and handed out by pointer.
#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio_element.h"
#include "codec_config.h"
#include "core/decoder.h"
#include "core/presentation.h"
#include "mix_presentation.h"

namespace iamf {

namespace {

// NUL-terminated copies of a label list and the pointer array over them.
struct TextList {
  std::deque<std::string> texts;  // a deque keeps c_str() pointers stable as it grows
  std::vector<const char*> pointers;

  // Expects an empty list: the second loop walks all texts, so calling it on a filled list would
  // add the earlier pointers twice.
  void assign(const LabelList& labels) {
    for (size_t i = 0; i < labels.size(); ++i) texts.emplace_back(labels[i]);
    for (const auto& text : texts) pointers.push_back(text.c_str());
  }
  // Copies the view, because a string_view need not end in a NUL and its source may go away.
  void push_back(std::string_view text) {
    texts.emplace_back(text);
    pointers.push_back(texts.back().c_str());
  }
  // An empty list yields null rather than a pointer to no entries, so readers must go by the
  // count.
  const char* const* data() const { return pointers.empty() ? nullptr : pointers.data(); }
};

// The layers and parameters stay beside the info record and are handed out one at a time by index.
struct ElementRecords {
  IaAudioElementInfo info{};
  std::vector<IaChannelLayerInfo> layers;
  std::vector<IaParameterInfo> parameters;
};

// info points at labels and mix_gain in the same object, so a copied record would still refer to
// the original's members.
struct MixElementRecords {
  IaMixElementInfo info{};
  TextList labels;
  IaParameterInfo mix_gain{};
};

struct PresentationRecords {
  // Used as an identity: its address is compared with the active presentation's mix to fill in the
  // selected flag.
  const MixPresentation* source = nullptr;
  IaMixPresentationInfo info{};
  TextList languages;
  TextList labels;
  TextList tag_names;
  TextList tag_values;
  std::string content_language;
  IaParameterInfo output_mix_gain{};
  std::deque<MixElementRecords> elements;  // records refer into themselves: never moved
  std::vector<IaMixLayoutInfo> layouts;
};

}  // namespace

struct StreamDescription {
  // Database generation the records were built from; a mismatch makes description() rebuild them.
  uint64_t generation = 0;
  IaSequenceInfo sequence{};
  // A plain vector is enough here: pointers to its entries are handed out after the build has
  // finished, when it no longer grows.
  std::vector<IaCodecConfigInfo> codec_configs;
  std::deque<ElementRecords> elements;
  std::deque<PresentationRecords> presentations;
};

void StreamDescriptionDeleter::operator()(StreamDescription* description) const { delete description; }

namespace {

// An unknown id gives an empty string, not null, so callers can print the result directly.
const char* codec_name(uint32_t codec_id) {
  switch (codec_id) {
    case CODEC_ID_OPUS: return "Opus";
    case CODEC_ID_AAC: return "AAC-LC";
    case CODEC_ID_FLAC: return "FLAC";
    case CODEC_ID_LPCM: return "LPCM";
    default: return "";
  }
}

// Reads two bytes, high one first, without a bounds check: at + 1 must lie inside the vector.
// Bytes 0x01 0x38 give 312.
uint16_t be16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Starts from a zeroed record, so bit_depth stays 0 for codecs other than LPCM and codec_delay
// stays 0 where the switch sets nothing.
IaCodecConfigInfo describe_codec_config(const CodecConfig& config) {
  IaCodecConfigInfo info{};
  info.codec_config_id = config.codec_config_id;
  info.codec_id = config.codec_id;
  info.codec_name = codec_name(config.codec_id);
  info.sample_rate = codec_config_sample_rate(config);
  // Clamps instead of truncating: a plain cast would turn 4294968256 into 960.
  info.frame_samples = static_cast<uint32_t>(std::min<uint64_t>(config.num_samples_per_frame, UINT32_MAX));
  info.audio_roll_distance = config.audio_roll_distance;
  const auto& c = config.decoder_config;
  switch (config.codec_id) {
    // A config shorter than four bytes reports a delay of 0 instead of reading past its end.
    case CODEC_ID_OPUS: info.codec_delay = c.size() >= 4 ? be16(c, 2) : 0; break;  // pre_skip
    // -1 means not known yet; ia_decoder_codec_config_info replaces it on each request.
    case CODEC_ID_AAC: info.codec_delay = -1; break;                                // measured when decoding
    case CODEC_ID_LPCM: info.bit_depth = c.size() >= 2 ? c[1] : 0; break;         // sample_size
    default: break;
  }
  return info;
}

// Copies the common fields, then uses dynamic_cast to find out which kind of definition it holds.
// The cast gives null for other kinds, so their specific fields keep the defaults.
IaParameterInfo describe_parameter(const ParamDefinition& definition) {
  IaParameterInfo info{};
  info.type = static_cast<int32_t>(definition.param_definition_type);
  info.parameter_id = definition.parameter_id;
  info.parameter_rate = definition.parameter_rate;
  info.param_definition_mode = definition.param_definition_mode;
  info.duration = definition.duration;
  info.constant_subblock_duration = definition.constant_subblock_duration;
  info.num_subblocks = definition.num_subblocks;
  // -1 tells a parameter without demixing data from one whose mode or weight is really 0.
  info.dmixp_mode = -1;
  info.default_w = -1;
  if (const auto* demixing = dynamic_cast<const DemixingParamDefinition*>(&definition)) {
    info.dmixp_mode = demixing->dmixp_mode;
    info.default_w = demixing->default_w;
  }
  if (const auto* mix_gain = dynamic_cast<const MixGainParamDefinition*>(&definition)) {
    info.default_mix_gain = mix_gain->default_mix_gain;
  }
  return info;
}

// Gives the position in the database, which is also the public index because description() adds
// records in the same order. The first match wins, and an id without a config gives -1.
int32_t index_of_codec_config(const DescriptorDatabase& db, uint64_t id) {
  for (size_t i = 0; i < db.codec_configs.size(); ++i)
    if (db.codec_configs[i]->codec_config_id == id) return static_cast<int32_t>(i);
  return -1;
}

int32_t index_of_audio_element(const DescriptorDatabase& db, uint64_t id) {
  for (size_t i = 0; i < db.audio_elements.size(); ++i)
    if (db.audio_elements[i]->audio_element_id == id) return static_cast<int32_t>(i);
  return -1;
}

// Fills the record for one element, either channel-based with its layers or ambisonics, and then
// its parameters. Fields that do not apply to the element's kind keep the -1 set at the start.
void describe_element(const DescriptorDatabase& db, const AudioElement& element, ElementRecords& out) {
  IaAudioElementInfo& info = out.info;
  info.audio_element_id = element.audio_element_id;
  info.element_type = element.audio_element_type;
  info.codec_config_id = element.codec_config_id;
  info.codec_config_index = index_of_codec_config(db, element.codec_config_id);
  info.substream_count = static_cast<uint32_t>(element.audio_substream_ids.size());
  info.loudspeaker_layout = -1;
  info.ambisonics_mode = -1;
  info.ambisonics_channels = -1;
  info.ambisonics_order = -1;
  info.expanded_layout = -1;
  if (const auto* scalable = element.scalable_config()) {
    for (const ChannelLayerConfig& layer : scalable->layers) {
      IaChannelLayerInfo l{};
      l.loudspeaker_layout = layer.loudspeaker_layout;
      l.substream_count = layer.substream_count;
      l.coupled_substream_count = layer.coupled_substream_count;
      // A coupled substream carries two channels and is already counted once in substream_count: 3
      // substreams, 2 of them coupled, make 5 channels. This covers the layer's own substreams,
      // not those of earlier layers.
      l.channel_count = l.substream_count + l.coupled_substream_count;
      l.output_gain_present = layer.output_gain_info.has_value() ? 1 : 0;
      if (layer.output_gain_info) {
        l.output_gain_flags = layer.output_gain_info->output_gain_flags;
        l.output_gain = layer.output_gain_info->output_gain;
      }
      l.recon_gain_present = layer.recon_gain_is_present_flag ? 1 : 0;
      l.expanded_layout = layer.expanded_loudspeaker_layout ? *layer.expanded_loudspeaker_layout : -1;
      out.layers.push_back(l);
    }
    if (!out.layers.empty()) {
      // The last layer stands for the whole element; without layers the -1 values remain.
      info.loudspeaker_layout = out.layers.back().loudspeaker_layout;
      info.expanded_layout = out.layers.back().expanded_layout;
    }
  } else if (const auto* ambisonics = element.ambisonics_config()) {
    info.ambisonics_mode = static_cast<int32_t>(ambisonics->ambisonics_mode);
    info.ambisonics_channels = static_cast<int32_t>(ambisonics->output_channel_count);
    // Finds the highest order n whose (n + 1)² channels fit. For 4 channels the tests 1 <= 4 and 4
    // <= 4 pass and 9 <= 4 fails, so the order is 1; 16 channels give 3, and 0 channels leave -1.
    int32_t order = -1;
    while (static_cast<uint32_t>((order + 2) * (order + 2)) <= ambisonics->output_channel_count) ++order;
    info.ambisonics_order = order;
  }
  info.layer_count = static_cast<uint32_t>(out.layers.size());
  // Null definitions are skipped, so a public parameter index can differ from the position in the
  // element's own list. The count is taken from the result for that reason.
  for (const auto& definition : element.param_definitions)
    if (definition) out.parameters.push_back(describe_parameter(*definition));
  info.parameter_count = static_cast<uint32_t>(out.parameters.size());
}

// Fills out in place and stores pointers to its own members in info, so out must already sit at
// its final address. Missing submixes leave output_mix_gain null and the element and layout counts
// at 0.
void describe_presentation(const DescriptorDatabase& db, const MixPresentation& mix, PresentationRecords& out) {
  out.source = &mix;
  IaMixPresentationInfo& info = out.info;
  info.mix_presentation_id = mix.mix_presentation_id;
  out.languages.assign(mix.language_labels);
  out.labels.assign(mix.presentation_labels);
  // Both lists hold count_label entries when parsed; the shorter bounds the pairs.
  info.label_count = static_cast<uint32_t>(std::min(out.languages.pointers.size(), out.labels.pointers.size()));
  // Taken after the lists are filled, because adding entries can move the pointer array.
  info.languages = out.languages.data();
  info.labels = out.labels.data();
  for (const MixPresentationTag& tag : mix.tags) {
    out.tag_names.push_back(tag.tag_name);
    out.tag_values.push_back(tag.tag_value);
  }
  info.tag_count = static_cast<uint32_t>(mix.tags.size());
  info.tag_names = out.tag_names.data();
  info.tag_values = out.tag_values.data();
  // Held as a string in the record so that the pointer taken next lives as long as the
  // description.
  out.content_language = mix.content_language();
  info.content_language = out.content_language.c_str();
  // The public record describes the first submix; further ones do not appear in it.
  if (!mix.submixes.empty()) {
    const SubMix& submix = mix.submixes.front();
    out.output_mix_gain = describe_parameter(submix.output_mix_gain);
    info.output_mix_gain = &out.output_mix_gain;
    for (const MixElement& element : submix.elements) {
      // Created inside the deque before being filled, so the pointers stored in e.info below refer
      // to its final place.
      MixElementRecords& e = out.elements.emplace_back();
      e.info.audio_element_id = element.audio_element_id;
      // Becomes -1 when the submix names an element the database does not hold.
      e.info.audio_element_index = index_of_audio_element(db, element.audio_element_id);
      e.labels.assign(element.element_labels);
      e.info.label_count = static_cast<uint32_t>(e.labels.pointers.size());
      e.info.labels = e.labels.data();
      e.info.headphones_rendering_mode = element.headphones_rendering_mode;
      e.mix_gain = describe_parameter(element.element_mix_gain);
      e.info.element_mix_gain = &e.mix_gain;
    }
    // Layouts and loudness values are paired by position; the shorter list sets the limit so
    // neither is read past its end.
    const size_t layouts = std::min(submix.layouts.size(), submix.loudness.size());
    for (size_t i = 0; i < layouts; ++i) {
      IaMixLayoutInfo l{};
      const auto& layout = submix.layouts[i];
      // Reserved layout types keep no record of their type; they show as 0.
      l.layout_type = layout ? layout->layout_type : 0;
      // -1 covers both a null layout and a type without a sound system, since 0 is itself a valid
      // system.
      l.sound_system = layout && layout->layout_type == LAYOUT_TYPE_SOUND_SYSTEM ? layout->sound_system : -1;
      l.loudness = loudness_info_public(submix.loudness[i]);
      out.layouts.push_back(l);
    }
  }
  info.element_count = static_cast<uint32_t>(out.elements.size());
  info.layout_count = static_cast<uint32_t>(out.layouts.size());
}

// The header test lets description() dereference sequence_header without checking it again.
bool descriptors_complete(const DescriptorDatabase& db) {
  return (db.intake_flags & INTAKE_COMPLETE) && db.sequence_header;
}

// The description of the current set, built on first use; nullptr before
// the set is complete or when memory runs out.
StreamDescription* description(IaDecoder* dec) {
  if (!dec) return nullptr;
  const DescriptorDatabase& db = dec->descriptors;
  if (!descriptors_complete(db)) return nullptr;
  // While the generation matches, the same records are returned, so pointers from earlier calls
  // stay valid.
  if (dec->description && dec->description->generation == db.generation) return dec->description.get();
  // Pointers handed out for the previous set become invalid here. Callers must fetch them again
  // after the descriptors change.
  dec->description.reset();
  try {
    // Built under a local owner and moved into the handle at the end: if memory runs out midway,
    // the partial records are freed and the next call starts afresh.
    StreamDescriptionPtr d(new StreamDescription);
    d->generation = db.generation;
    d->sequence.ia_code = db.sequence_header->ia_code;
    d->sequence.primary_profile = db.sequence_header->primary_profile;
    d->sequence.additional_profile = db.sequence_header->additional_profile;
    for (const auto& config : db.codec_configs) d->codec_configs.push_back(describe_codec_config(*config));
    for (const auto& element : db.audio_elements) describe_element(db, *element, d->elements.emplace_back());
    for (const auto& mix : db.mix_presentations) describe_presentation(db, *mix, d->presentations.emplace_back());
    dec->description = std::move(d);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return dec->description.get();
}

// The pointer to member lets one function count any of the lists, whether vector or deque.
template <class List>
int count_of(IaDecoder* dec, List StreamDescription::*list) {
  if (!dec) return IA_ERR_BAD_ARG;
  StreamDescription* d = description(dec);
  // A null description has two causes: with a complete set memory ran out, otherwise more
  // descriptors are needed.
  if (!d) return descriptors_complete(dec->descriptors) ? IA_ERR_ALLOC_FAIL : IA_ERR_BUFFER_TOO_SMALL;
  return static_cast<int>((d->*list).size());
}

// The AAC decoder reports its delay after its first frame: take it from a
// set-up element of this config once known.
int32_t measured_delay(const IaDecoder* dec, uint64_t codec_config_id) {
  if (!dec->presentation) return -1;
  const PresentationState& p = *dec->presentation;
  // The two lists are walked in parallel, bounded by the shorter, and either may hold null
  // entries. A negative delay means no measurement yet, so the search goes on to another element
  // with the same config.
  for (size_t i = 0; i < p.element_states.size() && i < p.element_decoders.size(); ++i) {
    if (p.element_states[i] && p.element_decoders[i] && p.element_states[i]->codec_config_id == codec_config_id &&
        p.element_decoders[i]->trim.delay >= 0)
      return p.element_decoders[i]->trim.delay;
  }
  return -1;
}

}  // namespace
}  // namespace iamf

using iamf::StreamDescription;

extern "C" {

// The record belongs to the handle, as with the other describe calls; the caller must not free it.
const IaSequenceInfo* ia_decoder_sequence_info(IaDecoder* dec) {
  StreamDescription* d = iamf::description(dec);
  return d ? &d->sequence : nullptr;
}

int ia_decoder_codec_config_count(IaDecoder* dec) { return iamf::count_of(dec, &StreamDescription::codec_configs); }

const IaCodecConfigInfo* ia_decoder_codec_config_info(IaDecoder* dec, uint32_t index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || index >= d->codec_configs.size()) return nullptr;
  IaCodecConfigInfo& info = d->codec_configs[index];
  // Looked up on every call instead of once at build time, because the delay appears only after
  // decoding has begun. It is written into the cached record, so a pointer obtained earlier shows
  // the new value too.
  if (info.codec_id == IA_CODEC_ID_AAC) info.codec_delay = iamf::measured_delay(dec, info.codec_config_id);
  return &info;
}

int ia_decoder_audio_element_count(IaDecoder* dec) { return iamf::count_of(dec, &StreamDescription::elements); }

const IaAudioElementInfo* ia_decoder_audio_element_info(IaDecoder* dec, uint32_t index) {
  StreamDescription* d = iamf::description(dec);
  // Null stands for an incomplete set, lack of memory and an index out of range alike; the
  // matching count call tells them apart.
  if (!d || index >= d->elements.size()) return nullptr;
  return &d->elements[index].info;
}

const IaChannelLayerInfo* ia_decoder_audio_element_layer(IaDecoder* dec, uint32_t element_index,
                                                         uint32_t layer_index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || element_index >= d->elements.size()) return nullptr;
  const auto& layers = d->elements[element_index].layers;
  // Ambisonics elements have no layers, so every layer index gives null for them.
  return layer_index < layers.size() ? &layers[layer_index] : nullptr;
}

const IaParameterInfo* ia_decoder_audio_element_parameter(IaDecoder* dec, uint32_t element_index,
                                                          uint32_t parameter_index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || element_index >= d->elements.size()) return nullptr;
  const auto& parameters = d->elements[element_index].parameters;
  return parameter_index < parameters.size() ? &parameters[parameter_index] : nullptr;
}

int ia_decoder_mix_presentation_count(IaDecoder* dec) {
  return iamf::count_of(dec, &StreamDescription::presentations);
}

const IaMixPresentationInfo* ia_decoder_mix_presentation_info(IaDecoder* dec, uint32_t index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || index >= d->presentations.size()) return nullptr;
  auto& p = d->presentations[index];
  // While a new set is taken in (or after its selection failed) the
  // presentation state refers to the records of the old set.
  const bool current = dec->presentation && dec->state != IA_STATE_OPENED && dec->state != IA_STATE_DESCRIPTORS;
  // Recomputed on each call because the selection can change while the description stays cached.
  // The comparison is by address, and a pointer obtained earlier to this record sees the update.
  p.info.selected = current && dec->presentation->mix_presentation == p.source ? 1 : 0;
  return &p.info;
}

const IaMixElementInfo* ia_decoder_mix_presentation_element(IaDecoder* dec, uint32_t presentation_index,
                                                            uint32_t element_index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || presentation_index >= d->presentations.size()) return nullptr;
  const auto& elements = d->presentations[presentation_index].elements;
  // The labels and gain reached through this record live in the description as well and expire
  // with it.
  return element_index < elements.size() ? &elements[element_index].info : nullptr;
}

const IaMixLayoutInfo* ia_decoder_mix_presentation_layout(IaDecoder* dec, uint32_t presentation_index,
                                                          uint32_t layout_index) {
  StreamDescription* d = iamf::description(dec);
  if (!d || presentation_index >= d->presentations.size()) return nullptr;
  const auto& layouts = d->presentations[presentation_index].layouts;
  // Layouts without a matching loudness entry were left out at build time, so valid indexes end at
  // layout_count.
  return layout_index < layouts.size() ? &layouts[layout_index] : nullptr;
}

}  // extern "C"
