// The descriptor database: every descriptor record of the current descriptor
// set, the per-element and per-parameter bookkeeping looked up by id, the
// parameter queues, and the OBU intake that fills it during configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "codec_config.h"
#include "obu.h"
#include "parameter.h"
#include "sequence_header.h"

namespace iamf {

struct AudioElement;
struct MixPresentation;

// Release of the records whose parsers live in their own files.
struct AudioElementDeleter {
  void operator()(AudioElement* element) const;
};
struct MixPresentationDeleter {
  void operator()(MixPresentation* presentation) const;
};
using AudioElementPtr = std::unique_ptr<AudioElement, AudioElementDeleter>;
using MixPresentationPtr = std::unique_ptr<MixPresentation, MixPresentationDeleter>;

// Bits of `intake_flags`.
inline constexpr uint32_t INTAKE_SEQUENCE_HEADER = 1u << 0;
inline constexpr uint32_t INTAKE_CODEC_CONFIG = 1u << 1;
inline constexpr uint32_t INTAKE_AUDIO_ELEMENT = 1u << 2;
inline constexpr uint32_t INTAKE_MIX_PRESENTATION = 1u << 3;
inline constexpr uint32_t INTAKE_COMPLETE = 1u << 4;
inline constexpr uint32_t INTAKE_ALL_KINDS =
    INTAKE_SEQUENCE_HEADER | INTAKE_CODEC_CONFIG | INTAKE_AUDIO_ELEMENT | INTAKE_MIX_PRESENTATION;

// Subblocks one parameter may hold queued; blocks beyond are dropped.
inline constexpr size_t kMaxQueuedSubblocks = 1u << 16;

// Descriptors of one kind a descriptor set keeps (codec configs, audio
// elements, mix presentations); further ones are dropped, so that every
// lookup stays a short scan however long the input.
inline constexpr size_t kMaxDescriptorsOfAKind = 64;

// owner_element_id of mix gain parameters registered by configuration.
inline constexpr uint64_t kNoOwnerElement = UINT64_MAX;

struct ParameterEntry {
  uint64_t parameter_id = 0;
  uint64_t param_definition_type = 0;
  uint64_t start_time = 0;       // ticks at which the first queued subblock begins
  uint64_t queued_duration = 0;  // sum of the queued subblocks' durations
  int64_t position = 0;          // ticks already played of the first queued subblock
  uint64_t owner_element_id = kNoOwnerElement;
  int32_t sample_rate = -1;  // rate of the samples that advance this parameter
  const ParamDefinition* definition = nullptr;  // borrowed from its descriptor
  std::deque<std::unique_ptr<ParameterSubblock>> queue;  // arrival order; never holds none
  float default_gain = 1.0f;  // linear; mix gain entries
  uint32_t using_default = 0;  // mix gain entry before its first block
};

struct ElementEntry {
  uint64_t audio_element_id = 0;
  const CodecConfig* codec_config = nullptr;  // first match at insert time, or none
  const AudioElement* element = nullptr;
  ParameterEntry* demixing_parameter = nullptr;
  ParameterEntry* recon_gain_parameter = nullptr;
  ParameterEntry* mix_gain_parameter = nullptr;  // set by configuration
};

struct DescriptorDatabase {
  std::unique_ptr<SequenceHeader> sequence_header;
  std::vector<std::unique_ptr<CodecConfig>> codec_configs;
  std::vector<AudioElementPtr> audio_elements;
  std::vector<MixPresentationPtr> mix_presentations;
  // Entries are held by pointer so that references to them stay valid as
  // the lists grow.
  std::vector<std::unique_ptr<ElementEntry>> element_entries;
  std::vector<std::unique_ptr<ParameterEntry>> parameter_entries;
  uint32_t intake_flags = 0;  // INTAKE_*
  // Payloads of the stored codec configs and mix presentations by id (the
  // first of each id), so that a repeat equal to one of them is recognised
  // by id and bytes before it is parsed.
  std::unordered_map<uint64_t, std::vector<uint8_t>> codec_config_payloads;
  std::unordered_map<uint64_t, std::vector<uint8_t>> mix_presentation_payloads;
  // Parameter entries by id, and the last element defining each parameter.
  std::unordered_map<uint64_t, ParameterEntry*> parameter_index;
  struct ParameterOwners {
    size_t first_entry = 0;              // index in element_entries of the first
    const AudioElement* last = nullptr;  // the last element defining it
  };
  std::unordered_map<uint64_t, ParameterOwners> parameter_owners;
  // Counts the times the database was emptied, so that views built from its
  // records can tell that they are stale.
  uint64_t generation = 0;
};

// The record made from one OBU: obu_type, flags, and the one record of that
// type (none of them for types that make no record, or when parsing failed).
struct ObuRecord {
  uint32_t obu_type = 0;
  uint32_t flags = 0;  // OBU_FLAG_REDUNDANT
  std::unique_ptr<SequenceHeader> sequence_header;
  std::unique_ptr<CodecConfig> codec_config;
  AudioElementPtr audio_element;
  MixPresentationPtr mix_presentation;
  std::unique_ptr<ParameterBlock> parameter_block;
  std::unique_ptr<AudioFrame> audio_frame;

  // Whether a record was made.
  explicit operator bool() const;
};

// Parses the OBU of `header` into its record; a parameter block only with a
// context. Sets OBU_FLAG_REDUNDANT in the record's flags for a redundant copy.
ObuRecord obu_record_create(const ObuHeader& header, const ParamBlockContext* context);

// Empties the database; intake_flags are kept, generation advances.
// Returns IA_OK.
int descriptor_db_init(DescriptorDatabase& db);
// Releases every record and entry; intake_flags are kept.
void descriptor_db_clear(DescriptorDatabase& db);

// Takes ownership of the record in every case (stored, queued or released).
// Returns 0; -1 for no record; IA_ERR_ALLOC_FAIL when a list cannot grow.
// A descriptor beyond kMaxDescriptorsOfAKind of its kind is released.
int descriptor_db_insert(DescriptorDatabase& db, ObuRecord&& record);
// The same, remembering the payload the record was parsed from.
int descriptor_db_insert(DescriptorDatabase& db, ObuRecord&& record, std::span<const uint8_t> payload);

const MixPresentation* descriptor_db_find_mix_presentation(const DescriptorDatabase& db, uint64_t id);
ElementEntry* descriptor_db_find_element_entry(DescriptorDatabase& db, uint64_t id);
const ElementEntry* descriptor_db_find_element_entry(const DescriptorDatabase& db, uint64_t id);
ParameterEntry* descriptor_db_find_parameter_entry(DescriptorDatabase& db, uint64_t id);
const ParameterEntry* descriptor_db_find_parameter_entry(const DescriptorDatabase& db, uint64_t id);
// The audio element that defines parameter `parameter_id` (the last such in
// arrival order), or the element whose selected mix gain it is.
const AudioElement* descriptor_db_find_element_by_parameter(const DescriptorDatabase& db,
                                                            uint64_t parameter_id);

// Whether the descriptor OBU of `header` repeats a stored one: an audio
// element whose id is stored, or a codec config or mix presentation with the
// id and payload bytes of a stored one. Such an OBU changes nothing.
bool descriptor_db_holds(const DescriptorDatabase& db, const ObuHeader& header);

// Creates the entry of a parameter unless its id is registered already (the
// first definition wins). Returns 0; -1 for no definition; IA_ERR_ALLOC_FAIL.
int parameter_entry_register(DescriptorDatabase& db, const ParamDefinition* definition,
                             uint64_t owner_element_id, int32_t sample_rate);

// The queued subblock of parameter `parameter_id` that covers `time` (in the
// parameter's ticks): with s the entry's start_time and q its
// queued_duration, times in (s, s + q] are looked up; nothing otherwise.
const ParameterSubblock* parameter_find_subblock(const DescriptorDatabase& db, uint64_t parameter_id,
                                                 uint64_t time);

// Releases every queued subblock of the entry; its times stay as they are.
void parameter_discard_queue(ParameterEntry& entry);

// ---------------------------------------------------------------------------
// Intake (obu_intake.cpp).

// Takes descriptor OBUs from the start of the input; returns the bytes taken.
// Stops in front of the first non-descriptor OBU (marking the set complete
// when all four kinds were seen) and in front of an incomplete OBU.
uint32_t descriptor_intake(DescriptorDatabase& db, const uint8_t* bytes, size_t size);

// Configuration's intake of one piece of input: skips whatever precedes the
// first sequence header of a new set. *consumed receives the bytes taken.
// Returns IA_OK when the descriptor set is complete, else
// IA_ERR_BUFFER_TOO_SMALL.
int descriptor_configure_intake(DescriptorDatabase& db, const uint8_t* bytes, size_t size,
                                uint32_t* consumed);

}  // namespace iamf
