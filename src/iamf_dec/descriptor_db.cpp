#include "descriptor_db.h"

#include <new>

#include "audio_element.h"
#include "iamf_dec/iamf_dec.h"
#include "mix_presentation.h"

namespace iamf {

void AudioElementDeleter::operator()(AudioElement* element) const {
  audio_element_free(std::unique_ptr<AudioElement>(element));
}

void MixPresentationDeleter::operator()(MixPresentation* presentation) const {
  mix_presentation_free(std::unique_ptr<MixPresentation>(presentation));
}

ObuRecord::operator bool() const {
  return sequence_header || codec_config || audio_element || mix_presentation || parameter_block ||
         audio_frame;
}

ObuRecord obu_record_create(const ObuHeader& header, const ParamBlockContext* context) {
  ObuRecord record;
  record.obu_type = header.obu_type;
  const uint32_t flags = header.obu_redundant_copy ? OBU_FLAG_REDUNDANT : 0;
  switch (header.obu_type) {
    case OBU_CODEC_CONFIG:
      if ((record.codec_config = codec_config_create(header))) record.codec_config->flags = flags;
      break;
    case OBU_AUDIO_ELEMENT:
      if ((record.audio_element = AudioElementPtr(audio_element_create(header).release())))
        record.audio_element->flags = flags;
      break;
    case OBU_MIX_PRESENTATION:
      if ((record.mix_presentation = MixPresentationPtr(mix_presentation_create(header).release())))
        record.mix_presentation->flags = flags;
      break;
    case OBU_PARAMETER_BLOCK:
      if (context && (record.parameter_block = parameter_block_create(header, context)))
        record.parameter_block->flags = flags;
      break;
    case OBU_SEQUENCE_HEADER:
      if ((record.sequence_header = sequence_header_create(header))) record.sequence_header->flags = flags;
      break;
    default:
      if (obu_is_audio_frame(header.obu_type) && (record.audio_frame = audio_frame_create(header)))
        record.audio_frame->flags = flags;
      break;  // temporal delimiters and reserved types make no record
  }
  if (record) record.flags = flags;
  return record;
}

void obu_record_free(ObuRecord&& record) { ObuRecord released = std::move(record); }

int descriptor_db_init(DescriptorDatabase& db) {
  const uint32_t flags = db.intake_flags;
  const uint64_t generation = db.generation;
  db = DescriptorDatabase{};
  db.intake_flags = flags;
  db.generation = generation + 1;
  return IA_OK;
}

void descriptor_db_clear(DescriptorDatabase& db) {
  // Entries refer to the descriptors, so they go first.
  db.element_entries.clear();
  db.parameter_entries.clear();
  db.mix_presentations.clear();
  db.audio_elements.clear();
  db.codec_configs.clear();
  db.sequence_header.reset();
  descriptor_db_init(db);
}

namespace {

// Descriptor lists grow six entries at a time.
template <class List, class Item>
void append_descriptor(List& list, Item&& item) {
  if (list.size() == list.capacity()) list.reserve(list.size() + 6);
  list.push_back(std::forward<Item>(item));
}

void queue_parameter_block(DescriptorDatabase& db, ParameterBlock& block) {
  ParameterEntry* entry = descriptor_db_find_parameter_entry(db, block.parameter_id);
  if (!entry) return;
  if ((block.flags & OBU_FLAG_REDUNDANT) && entry->queued_duration > 0) return;
  // A queue only drains as playback reaches its subblocks; one whose head
  // lasts (nearly) for ever would otherwise grow with the stream.
  if (entry->queue.size() + block.subblocks.size() > kMaxQueuedSubblocks) return;
  if (entry->param_definition_type == PARAM_MIX_GAIN) entry->using_default = 0;
  for (auto& subblock : block.subblocks) {
    // Subblocks that made no record carry nothing to queue.
    if (!subblock) continue;
    const uint64_t d = subblock->subblock_duration;
    try {
      entry->queue.push_back(std::move(subblock));
    } catch (const std::bad_alloc&) {
      continue;
    }
    entry->queued_duration += d;
  }
}

int insert_audio_element(DescriptorDatabase& db, AudioElementPtr element) {
  if (descriptor_db_find_element_entry(db, element->audio_element_id)) return 0;
  const AudioElement* stored = element.get();
  auto entry = make_record<ElementEntry>();
  if (!entry) return IA_ERR_ALLOC_FAIL;
  entry->audio_element_id = stored->audio_element_id;
  for (const auto& config : db.codec_configs) {
    if (config->codec_config_id == stored->codec_config_id) {
      entry->codec_config = config.get();
      break;
    }
  }
  entry->element = stored;
  const int32_t rate = entry->codec_config ? codec_config_sample_rate(*entry->codec_config) : -1;
  append_descriptor(db.audio_elements, std::move(element));
  db.element_entries.push_back(std::move(entry));
  for (const auto& definition : stored->param_definitions) {
    if (!definition) continue;
    const int r = parameter_entry_register(db, definition.get(), stored->audio_element_id, rate);
    if (r == IA_ERR_ALLOC_FAIL) return r;
  }
  return 0;
}

int insert(DescriptorDatabase& db, ObuRecord&& record) {
  if (record.codec_config) {
    append_descriptor(db.codec_configs, std::move(record.codec_config));
    return 0;
  }
  if (record.mix_presentation) {
    append_descriptor(db.mix_presentations, std::move(record.mix_presentation));
    return 0;
  }
  if (record.audio_element) return insert_audio_element(db, std::move(record.audio_element));
  if (record.parameter_block) {
    queue_parameter_block(db, *record.parameter_block);
    return 0;
  }
  if (record.sequence_header) {
    db.sequence_header = std::move(record.sequence_header);
    return 0;
  }
  return 0;  // anything else is released
}

}  // namespace

int descriptor_db_insert(DescriptorDatabase& db, ObuRecord&& record) {
  ObuRecord owned = std::move(record);
  if (!owned) return -1;
  try {
    return insert(db, std::move(owned));
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
}

const MixPresentation* descriptor_db_find_mix_presentation(const DescriptorDatabase& db, uint64_t id) {
  for (const auto& mp : db.mix_presentations)
    if (mp->mix_presentation_id == id) return mp.get();
  return nullptr;
}

ElementEntry* descriptor_db_find_element_entry(DescriptorDatabase& db, uint64_t id) {
  for (const auto& e : db.element_entries)
    if (e->audio_element_id == id) return e.get();
  return nullptr;
}

const ElementEntry* descriptor_db_find_element_entry(const DescriptorDatabase& db, uint64_t id) {
  return descriptor_db_find_element_entry(const_cast<DescriptorDatabase&>(db), id);
}

ParameterEntry* descriptor_db_find_parameter_entry(DescriptorDatabase& db, uint64_t id) {
  for (const auto& p : db.parameter_entries)
    if (p->parameter_id == id) return p.get();
  return nullptr;
}

const ParameterEntry* descriptor_db_find_parameter_entry(const DescriptorDatabase& db, uint64_t id) {
  return descriptor_db_find_parameter_entry(const_cast<DescriptorDatabase&>(db), id);
}

const AudioElement* descriptor_db_find_element_by_parameter(const DescriptorDatabase& db,
                                                            uint64_t parameter_id) {
  const AudioElement* found = nullptr;
  for (const auto& entry : db.element_entries) {
    const AudioElement* element = entry->element;
    if (!element) continue;
    for (const auto& definition : element->param_definitions) {
      if (definition && definition->parameter_id == parameter_id) found = element;
    }
    if (!found && entry->mix_gain_parameter && entry->mix_gain_parameter->parameter_id == parameter_id)
      return element;
  }
  return found;
}

int parameter_entry_register(DescriptorDatabase& db, const ParamDefinition* definition,
                             uint64_t owner_element_id, int32_t sample_rate) {
  if (!definition) return -1;
  if (descriptor_db_find_parameter_entry(db, definition->parameter_id)) return 0;
  auto entry = make_record<ParameterEntry>();
  if (!entry) return IA_ERR_ALLOC_FAIL;
  entry->parameter_id = definition->parameter_id;
  entry->param_definition_type = static_cast<uint64_t>(definition->param_definition_type);
  entry->owner_element_id = owner_element_id;
  entry->sample_rate = sample_rate;
  entry->definition = definition;
  entry->using_default = definition->param_definition_type == PARAM_MIX_GAIN ? 1 : 0;
  ParameterEntry* registered = entry.get();
  try {
    db.parameter_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  if (ElementEntry* owner = descriptor_db_find_element_entry(db, owner_element_id)) {
    if (registered->param_definition_type == PARAM_DEMIXING) owner->demixing_parameter = registered;
    if (registered->param_definition_type == PARAM_RECON_GAIN) owner->recon_gain_parameter = registered;
  }
  return 0;
}

}  // namespace iamf
