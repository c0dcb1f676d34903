/*
 * Turns OBUs into records, keeps the descriptors of the current set and answers lookups over them
 * by id. obu_record_create parses an OBU into an ObuRecord, which descriptor_db_insert then
 * stores, queues or releases. Arrival order matters: an audio element is linked to its codec
 * config once, at insert time, and a parameter block is dropped unless its parameter is already
 * registered. Entries and indexes borrow raw pointers to records owned by the lists, so emptying
 * the database invalidates every pointer handed out, and the advanced generation is the sign of
 * it.
 */
#include "descriptor_db.h"

#include <algorithm>
#include <new>
#include <span>

#include "audio_element.h"
#include "iamf_dec/iamf_dec.h"
#include "mix_presentation.h"

namespace iamf {

// The header only forward-declares AudioElement, so the deleter is defined here, where
// audio_element.h is included. The temporary unique_ptr takes the raw pointer over and hands it on
// to audio_element_free.
void AudioElementDeleter::operator()(AudioElement* element) const {
  audio_element_free(std::unique_ptr<AudioElement>(element));
}

void MixPresentationDeleter::operator()(MixPresentation* presentation) const {
  mix_presentation_free(std::unique_ptr<MixPresentation>(presentation));
}

// obu_type and flags do not count, since obu_type is set even for an OBU whose parser returned
// nothing.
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
      // The parser's unique_ptr has the default deleter, so the pointer is released from it and
      // wrapped again with the deleter that the header declares.
      if ((record.audio_element = AudioElementPtr(audio_element_create(header).release())))
        record.audio_element->flags = flags;
      break;
    case OBU_MIX_PRESENTATION:
      if ((record.mix_presentation = MixPresentationPtr(mix_presentation_create(header).release())))
        record.mix_presentation->flags = flags;
      break;
    case OBU_PARAMETER_BLOCK:
      // Without a context the record stays empty, and descriptor_db_insert then answers -1 for it.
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

int descriptor_db_init(DescriptorDatabase& db) {
  // These two values must be saved before the assignment below, which resets every member.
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
  // Until this call parameter_index, parameter_owners and the payload maps still hold entries for
  // records released above; the reset drops them and advances generation.
  descriptor_db_init(db);
}

namespace {

// Descriptor lists grow geometrically (the vector's own growth), so that
// appending stays O(1) amortised; a kind already holding its maximum drops
// the descriptor.
template <class List, class Item>
bool append_descriptor(List& list, Item&& item) {
  // On refusal the item has not been moved from, so the caller still owns it and releases it. With
  // 64 stored, the 65th is refused.
  if (list.size() >= kMaxDescriptorsOfAKind) return false;
  list.push_back(std::forward<Item>(item));
  return true;
}

// Relies on the payload starting with the descriptor's id in LEB128 form. UINT64_MAX stands for an
// id that could not be decoded.
uint64_t leading_id(std::span<const uint8_t> payload) {
  uint64_t id = 0;
  if (leb128_decode(payload.data(), payload.size(), &id) == 0) return UINT64_MAX;
  return id;
}

void remember_payload(std::unordered_map<uint64_t, std::vector<uint8_t>>& payloads, std::span<const uint8_t> payload) {
  if (payload.empty()) return;
  // try_emplace keeps the first payload of an id. A later descriptor with the same id but other
  // bytes is stored in its list without replacing the remembered bytes.
  payloads.try_emplace(leading_id(payload), payload.begin(), payload.end());
}

bool holds_payload(const std::unordered_map<uint64_t, std::vector<uint8_t>>& payloads,
                   std::span<const uint8_t> payload) {
  if (payload.empty()) return false;
  const auto it = payloads.find(leading_id(payload));
  // The four-iterator form of std::equal also compares lengths, so a payload that is merely a
  // prefix of the stored one does not match.
  return it != payloads.end() && std::equal(payload.begin(), payload.end(), it->second.begin(), it->second.end());
}

// Moves the subblocks out of the block into the queue of its parameter. The size limit is applied
// to the block as a whole: with 65530 subblocks queued, a block of 10 would exceed 65536 and none
// of it is taken.
void queue_parameter_block(DescriptorDatabase& db, ParameterBlock& block) {
  ParameterEntry* entry = descriptor_db_find_parameter_entry(db, block.parameter_id);
  if (!entry) return;
  // While anything is still queued, a redundant copy would add the same stretch of time twice;
  // with an empty queue it stands in for a block that did not arrive.
  if ((block.flags & OBU_FLAG_REDUNDANT) && entry->queued_duration > 0) return;
  // A queue only drains as playback reaches its subblocks; one whose head
  // lasts (nearly) for ever would otherwise grow with the stream.
  if (entry->queue.size() + block.subblocks.size() > kMaxQueuedSubblocks) return;
  // Comes after the drop checks, so a rejected block leaves the default gain in use.
  if (entry->param_definition_type == PARAM_MIX_GAIN) entry->using_default = 0;
  for (auto& subblock : block.subblocks) {
    // Subblocks that made no record carry nothing to queue.
    if (!subblock) continue;
    // Read before the move, which leaves the pointer empty.
    const uint64_t d = subblock->subblock_duration;
    try {
      entry->queue.push_back(std::move(subblock));
    } catch (const std::bad_alloc&) {
      // The failed push leaves the queue unchanged; skipping the sum as well keeps queued_duration
      // equal to the durations actually queued.
      continue;
    }
    entry->queued_duration += d;
  }
}

int insert_audio_element(DescriptorDatabase& db, AudioElementPtr element) {
  // The first element of an id wins; a repeat is released on return and counts as success.
  if (descriptor_db_find_element_entry(db, element->audio_element_id)) return 0;
  // Moving the owning pointer into the list does not move the element itself, so this address
  // remains valid for the entry and the parameter owners.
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
  // Without a matching codec config the parameters are registered with a rate of -1.
  const int32_t rate = entry->codec_config ? codec_config_sample_rate(*entry->codec_config) : -1;
  // A refused element leaves no trace: its entry has not been listed and none of its parameters
  // registered yet.
  if (!append_descriptor(db.audio_elements, std::move(element))) return 0;
  // Must precede the registrations below, because parameter_entry_register looks this entry up to
  // set its demixing and recon gain pointers.
  db.element_entries.push_back(std::move(entry));
  for (const auto& definition : stored->param_definitions) {
    if (!definition) continue;
    const auto [owners, fresh] = db.parameter_owners.try_emplace(definition->parameter_id);
    // first_entry is fixed by the first definer while last moves on with each later one. If
    // elements 0 and 2 both define parameter 7, first_entry stays 0 and last ends as element 2.
    if (fresh) owners->second.first_entry = db.element_entries.size() - 1;
    owners->second.last = stored;
    const int r = parameter_entry_register(db, definition.get(), stored->audio_element_id, rate);
    if (r == IA_ERR_ALLOC_FAIL) return r;
  }
  return 0;
}

int insert(DescriptorDatabase& db, ObuRecord&& record, std::span<const uint8_t> payload) {
  if (record.codec_config) {
    // Ids are not checked for duplicates here; searches run from the front of the list, so the
    // first descriptor of an id is the one found.
    if (append_descriptor(db.codec_configs, std::move(record.codec_config)))
      remember_payload(db.codec_config_payloads, payload);
    return 0;
  }
  if (record.mix_presentation) {
    if (append_descriptor(db.mix_presentations, std::move(record.mix_presentation)))
      remember_payload(db.mix_presentation_payloads, payload);
    return 0;
  }
  if (record.audio_element) return insert_audio_element(db, std::move(record.audio_element));
  if (record.parameter_block) {
    queue_parameter_block(db, *record.parameter_block);
    return 0;
  }
  if (record.sequence_header) {
    // Unlike the listed descriptors, a newer sequence header replaces the stored one, which is
    // released.
    db.sequence_header = std::move(record.sequence_header);
    return 0;
  }
  return 0;  // anything else is released
}

}  // namespace

int descriptor_db_insert(DescriptorDatabase& db, ObuRecord&& record, std::span<const uint8_t> payload) {
  // Taking the record into a local makes sure it is released on every path, including the early
  // return and an exception.
  ObuRecord owned = std::move(record);
  if (!owned) return -1;
  try {
    return insert(db, std::move(owned), payload);
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
}

int descriptor_db_insert(DescriptorDatabase& db, ObuRecord&& record) {
  return descriptor_db_insert(db, std::move(record), {});
}

bool descriptor_db_holds(const DescriptorDatabase& db, const ObuHeader& header) {
  const std::span<const uint8_t> payload = obu_payload(header);
  switch (header.obu_type) {
    case OBU_CODEC_CONFIG: return holds_payload(db.codec_config_payloads, payload);
    case OBU_MIX_PRESENTATION: return holds_payload(db.mix_presentation_payloads, payload);
    case OBU_AUDIO_ELEMENT:
      // The id alone decides, matching insert_audio_element, which ignores an element whose id is
      // stored whatever its bytes.
      return !payload.empty() && descriptor_db_find_element_entry(db, leading_id(payload)) != nullptr;
    default: return false;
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
  // The cast is sound because the non-const overload only reads the database; constness is
  // restored on return.
  return descriptor_db_find_element_entry(const_cast<DescriptorDatabase&>(db), id);
}

ParameterEntry* descriptor_db_find_parameter_entry(DescriptorDatabase& db, uint64_t id) {
  const auto it = db.parameter_index.find(id);
  return it == db.parameter_index.end() ? nullptr : it->second;
}

const ParameterEntry* descriptor_db_find_parameter_entry(const DescriptorDatabase& db, uint64_t id) {
  return descriptor_db_find_parameter_entry(const_cast<DescriptorDatabase&>(db), id);
}

const AudioElement* descriptor_db_find_element_by_parameter(const DescriptorDatabase& db,
                                                            uint64_t parameter_id) {
  // The last element defining the parameter, unless an element before the
  // first one defining it has it as its selected mix gain.
  const auto owner = db.parameter_owners.find(parameter_id);
  // Only entries ahead of the first definer can take precedence through their mix gain. With
  // first_entry 2, entries 0 and 1 are examined; for a parameter no element defines, all entries
  // are.
  const size_t n = owner == db.parameter_owners.end() ? db.element_entries.size()
                                                      : std::min(owner->second.first_entry, db.element_entries.size());
  for (size_t i = 0; i < n; ++i) {
    const ElementEntry& entry = *db.element_entries[i];
    if (entry.element && entry.mix_gain_parameter && entry.mix_gain_parameter->parameter_id == parameter_id)
      return entry.element;
  }
  return owner == db.parameter_owners.end() ? nullptr : owner->second.last;
}

int parameter_entry_register(DescriptorDatabase& db, const ParamDefinition* definition,
                             uint64_t owner_element_id, int32_t sample_rate) {
  if (!definition) return -1;
  // Keeping the existing entry also preserves its queue and timing when several elements define
  // the same parameter.
  if (descriptor_db_find_parameter_entry(db, definition->parameter_id)) return 0;
  auto entry = make_record<ParameterEntry>();
  if (!entry) return IA_ERR_ALLOC_FAIL;
  entry->parameter_id = definition->parameter_id;
  entry->param_definition_type = static_cast<uint64_t>(definition->param_definition_type);
  entry->owner_element_id = owner_element_id;
  entry->sample_rate = sample_rate;
  entry->definition = definition;
  entry->using_default = definition->param_definition_type == PARAM_MIX_GAIN ? 1 : 0;
  // Taken before the move below; the entry lives on the heap, so the index can keep this address
  // while parameter_entries grows.
  ParameterEntry* registered = entry.get();
  try {
    db.parameter_index.emplace(registered->parameter_id, registered);
    db.parameter_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    // If the list could not grow, the index would be left pointing at an entry about to be
    // released. Erasing is harmless when the emplace itself failed.
    db.parameter_index.erase(registered->parameter_id);
    return IA_ERR_ALLOC_FAIL;
  }
  // No element entry is found for a mix gain registered with kNoOwnerElement, so nothing is linked
  // then.
  if (ElementEntry* owner = descriptor_db_find_element_entry(db, owner_element_id)) {
    if (registered->param_definition_type == PARAM_DEMIXING) owner->demixing_parameter = registered;
    if (registered->param_definition_type == PARAM_RECON_GAIN) owner->recon_gain_parameter = registered;
  }
  return 0;
}

const ParameterSubblock* parameter_find_subblock(const DescriptorDatabase& db, uint64_t parameter_id,
                                                 uint64_t time) {
  const ParameterEntry* entry = descriptor_db_find_parameter_entry(db, parameter_id);
  if (!entry) return nullptr;
  const uint64_t s = entry->start_time;
  const uint64_t q = entry->queued_duration;
  // Comparing the difference with q avoids computing s + q, which could wrap; the first test keeps
  // the subtraction from going below zero.
  if (time <= s || time - s > q) return nullptr;
  uint64_t a = time - s;
  for (const auto& sb : entry->queue) {
    if (!sb) return nullptr;
    // With s = 100 and two subblocks of 10 ticks, time 105 gives a = 5 and the first one; time 110
    // gives a = 10, which passes the first and finds the second at 0.
    if (a < sb->subblock_duration) return sb.get();
    a -= sb->subblock_duration;
  }
  return nullptr;
}

void parameter_discard_queue(ParameterEntry& entry) {
  entry.queue.clear();
  // Nothing is queued any more; a stale sum would make the intake drop the
  // next redundant copy of a block as if its original were still queued.
  entry.queued_duration = 0;
}

}  // namespace iamf
