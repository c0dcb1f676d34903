// The walk over the OBUs of one temporal unit during decoding: parameter
// blocks into their queues (applied to the elements they steer), audio frames
// into the substream slots of the presentation's elements.
#include "core/temporal_unit.h"

#include <algorithm>

#include "audio_element.h"
#include "core/decoder.h"
#include "core/presentation.h"
#include "descriptor_db.h"
#include "element/element_parameter.h"
#include "element/element_pipeline.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

// Index of the presentation's pipeline for an element id, or -1.
int presentation_index(const PresentationState* presentation, uint64_t audio_element_id) {
  if (!presentation) return -1;
  // The shorter length bounds i, so indexing both arrays stays valid even if one has fewer
  // entries.
  const size_t n = std::min(presentation->element_states.size(), presentation->element_decoders.size());
  for (size_t i = 0; i < n; ++i) {
    const ElementState* state = presentation->element_states[i].get();
    if (state && state->audio_element_id == audio_element_id && presentation->element_decoders[i])
      return static_cast<int>(i);
  }
  return -1;
}

// Gathers what a parameter block's record is created with: the definition registered for its id
// and, for channel-based elements, the layer count and a mask of the layers carrying recon gain.
// What cannot be looked up keeps its default.
ParamBlockContext parameter_context(const DescriptorDatabase& db, uint64_t parameter_id,
                                    const AudioElement* element) {
  ParamBlockContext context;
  if (const ParameterEntry* entry = descriptor_db_find_parameter_entry(db, parameter_id))
    context.definition = entry->definition;
  if (element && element->audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    if (const ScalableChannelLayoutConfig* config = element->scalable_config();
        config && !config->layers.empty()) {
      context.layer_count = static_cast<int32_t>(config->layers.size());
      // Bit i stands for layer i: with flags set on layers 1 and 2 the mask is 6. The bound of 32
      // keeps the shift within the mask's width.
      for (size_t i = 0; i < config->layers.size() && i < 32; ++i) {
        if (config->layers[i].recon_gain_is_present_flag) context.recon_mask |= 1u << i;
      }
    }
  }
  return context;
}

void take_parameter_block(DescriptorDatabase& db, PresentationState* presentation, const ObuHeader& header) {
  uint64_t parameter_id = 0;
  const uint32_t payload_size = obu_payload_size(header);
  if (payload_size > 0) leb128_decode(header.payload, payload_size, &parameter_id);

  const AudioElement* element = descriptor_db_find_element_by_parameter(db, parameter_id);
  const ParamBlockContext context = parameter_context(db, parameter_id, element);
  // Stored before it is applied: element_apply_parameter below is handed only the database and the
  // id, not the block itself.
  descriptor_db_insert(db, obu_record_create(header, &context));

  if (!element) return;
  const int i = presentation_index(presentation, element->audio_element_id);
  if (i >= 0) element_apply_parameter(*presentation->element_decoders[static_cast<size_t>(i)], db, parameter_id);
}

// True once every decoder's filled count equals its substream count. Without a presentation there
// is nothing to wait for, so a single audio frame ends the unit.
bool unit_complete(const PresentationState* presentation) {
  if (!presentation) return true;
  for (const auto& decoder : presentation->element_decoders) {
    if (decoder && decoder->filled != decoder->num_substreams) return false;
  }
  return true;
}

}  // namespace

// Returns the bytes consumed, counting whole OBUs only, so the caller can resume from there. A
// state already at IA_STATE_UNIT_COMPLETE consumes nothing; it has to be changed before the next
// unit is walked.
uint32_t temporal_unit_walk(DescriptorDatabase& db, PresentationState* presentation, int32_t& state,
                            const uint8_t* bytes, size_t size) {
  size_t pos = 0;
  if (!bytes) size = 0;
  while (pos < size && state != IA_STATE_UNIT_COMPLETE) {
    ObuHeader header;
    const uint32_t total = obu_parse_header(bytes + pos, size - pos, header);
    // Nothing parsed means no length to advance by: the walk stops and these bytes stay uncounted.
    if (total == 0) break;
    if (header.obu_type == OBU_PARAMETER_BLOCK) {
      take_parameter_block(db, presentation, header);
    } else if (obu_is_audio_frame(header.obu_type)) {
      if (auto frame = audio_frame_create(header)) {
        if (header.obu_redundant_copy) frame->flags |= OBU_FLAG_REDUNDANT;
        route_audio_frame(db, presentation, *frame);
      }
      if (unit_complete(presentation)) state = IA_STATE_UNIT_COMPLETE;
    } else if (header.obu_type == OBU_SEQUENCE_HEADER && !header.obu_redundant_copy) {
      // A new descriptor set: left for configuration.
      state = IA_STATE_RECONFIGURE;
      // Leaves before pos advances, so the returned count ends just ahead of this header and
      // configuration can read it again.
      break;
    }
    pos += total;
  }
  return static_cast<uint32_t>(pos);
}

uint32_t temporal_unit_walk(IaDecoder* decoder, const uint8_t* bytes, size_t size) {
  if (!decoder) return 0;
  return temporal_unit_walk(decoder->descriptors, decoder->presentation.get(), decoder->state, bytes, size);
}

// Gives the frame to the first element listing its substream id; later elements are not tried. A
// frame no element claims is dropped with IA_OK.
int route_audio_frame(const DescriptorDatabase& db, PresentationState* presentation, const AudioFrame& frame) {
  if (!presentation) return IA_OK;
  const size_t n = std::min(presentation->element_states.size(), presentation->element_decoders.size());
  for (size_t i = 0; i < n; ++i) {
    ElementState* state = presentation->element_states[i].get();
    ElementDecoder* decoder = presentation->element_decoders[i].get();
    if (!state || !decoder) continue;
    const ElementEntry* entry = descriptor_db_find_element_entry(db, state->audio_element_id);
    if (!entry || !entry->element) continue;
    const auto& ids = entry->element->audio_substream_ids;
    const auto it = std::find(ids.begin(), ids.end(), frame.audio_substream_id);
    if (it == ids.end()) continue;
    const auto j = static_cast<uint32_t>(it - ids.begin());
    // The position in the id list is the slot: with ids {5, 9}, a frame for 9 goes to slot 1. Only
    // slot 0 sets the start trim, so the other substreams cannot overwrite it.
    if (j == 0) decoder->trim.start = frame.num_samples_to_trim_at_start;
    return store_substream_frame(*decoder, j, frame);
  }
  return IA_OK;
}

}  // namespace iamf
