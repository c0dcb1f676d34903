// Arbitrary bytes through the OBU intake as a host would drive it: the
// configuration intake until the descriptor set is complete, then the
// temporal-unit walk over the rest with a presentation of slot-only element
// decoders built for the first mix presentation, reconfiguring at every new
// sequence header.
//
// The first input byte picks the size of the pieces the host hands over
// (1 to 256 bytes, or everything at once), so that OBUs split across calls
// are exercised as well.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_element.h"
#include "core/presentation.h"
#include "core/temporal_unit.h"
#include "descriptor_db.h"
#include "element/element_decoder.h"
#include "iamf_dec/iamf_dec.h"
#include "mix_presentation.h"

namespace {

using namespace iamf;

// Slot-only pipelines for the elements of the first mix presentation.
void build_presentation(const DescriptorDatabase& db, PresentationState& presentation) {
  presentation = PresentationState{};
  if (db.mix_presentations.empty()) return;
  const MixPresentation* mp = db.mix_presentations.front().get();
  presentation.mix_presentation = mp;
  if (mp->submixes.empty()) return;
  for (const MixElement& me : mp->submixes.front().elements) {
    const ElementEntry* entry = descriptor_db_find_element_entry(db, me.audio_element_id);
    if (!entry || !entry->element) continue;
    const AudioElement& element = *entry->element;
    auto state = std::make_unique<ElementState>();
    state->audio_element_id = element.audio_element_id;
    state->element_rate = entry->codec_config ? codec_config_sample_rate(*entry->codec_config) : -1;
    state->audio_element_type = element.audio_element_type;
    if (const ScalableChannelLayoutConfig* config = element.scalable_config()) {
      state->scalable = std::make_unique<ScalableInfo>();
      state->scalable->num_layers = static_cast<int32_t>(config->layers.size());
      for (const ChannelLayerConfig& layer : config->layers) {
        LayerInfo info;
        info.loudspeaker_layout = layer.loudspeaker_layout;
        info.substream_count = layer.substream_count;
        info.coupled_substream_count = layer.coupled_substream_count;
        if (layer.recon_gain_is_present_flag) info.recon = ReconGainSet{};
        state->scalable->layers.push_back(info);
      }
    }
    auto decoder = std::make_unique<ElementDecoder>();
    decoder->state = state.get();
    decoder->samples_per_frame =
        entry->codec_config ? static_cast<uint32_t>(entry->codec_config->num_samples_per_frame) : 0;
    element_decoder_init_slots(*decoder, static_cast<uint32_t>(element.audio_substream_ids.size()));
    presentation.element_states.push_back(std::move(state));
    presentation.element_decoders.push_back(std::move(decoder));
    presentation.element_count++;
  }
}

// What decoding does with a gathered unit, as far as the intake sees it:
// the slots are emptied and the element positions move on by one frame.
void finish_unit(PresentationState& presentation) {
  for (size_t i = 0; i < presentation.element_decoders.size(); ++i) {
    ElementDecoder& decoder = *presentation.element_decoders[i];
    element_decoder_clear_slots(decoder);
    presentation.element_states[i]->position += decoder.samples_per_frame;
  }
}

struct Host {
  DescriptorDatabase db;
  PresentationState presentation;
  int32_t state = IA_STATE_DESCRIPTORS;
  bool configured = false;

  Host() { descriptor_db_init(db); }
  ~Host() {
    presentation = PresentationState{};
    descriptor_db_clear(db);
  }

  // One call of the configure or decode stage on the host's buffer; returns
  // the bytes taken from its front.
  size_t step(const uint8_t* data, size_t size) {
    if (!configured) {
      uint32_t consumed = 0;
      const int r = descriptor_configure_intake(db, data, size, &consumed);
      if (r == IA_OK) {
        build_presentation(db, presentation);
        // Queued blocks are dropped at the end of configuration.
        for (auto& entry : db.parameter_entries) parameter_discard_queue(*entry);
        configured = true;
        state = IA_STATE_CONFIGURED;
      }
      return consumed;
    }
    const uint32_t taken = temporal_unit_walk(db, &presentation, state, data, size);
    if (state == IA_STATE_UNIT_COMPLETE) {
      finish_unit(presentation);
      state = IA_STATE_CONFIGURED;
    } else if (state == IA_STATE_RECONFIGURE) {
      presentation = PresentationState{};
      descriptor_db_clear(db);
      descriptor_db_init(db);
      configured = false;
      state = IA_STATE_DESCRIPTORS;
    }
    return taken;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  ++data;
  --size;

  Host host;
  std::vector<uint8_t> buffer;  // what the host holds: untaken bytes, then new input
  size_t offset = 0;
  // A round that neither takes bytes nor changes the phase appends input;
  // the phase changes at most twice per OBU, so this ends.
  for (;;) {
    if (!buffer.empty()) {
      const bool was_configured = host.configured;
      const size_t taken = host.step(buffer.data(), buffer.size());
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
      if (taken > 0 || host.configured != was_configured) continue;
    }
    if (offset >= size) break;
    const size_t n = std::min(piece, size - offset);
    buffer.insert(buffer.end(), data + offset, data + offset + n);
    offset += n;
  }
  return 0;
}
