#include "lpcm_frame_length.h"

#include "audio_element.h"
#include "codec_config.h"
#include "descriptor_db.h"
#include "obu.h"

namespace iamf {
namespace {

// Audio frames looked at for the frame lengths.
constexpr size_t kMaxFramesLooked = 1024;

// Bytes per sample of an LPCM config, 0 when it gives none usable.
uint32_t lpcm_sample_bytes(const CodecConfig& config) {
  if (config.decoder_config.size() < 2) return 0;
  const uint32_t bits = config.decoder_config[1];
  return (bits == 16 || bits == 24 || bits == 32) ? bits / 8 : 0;
}

// Channels carried by substream `index` of the element: 2 for a coupled
// substream, 1 for a mono one, 0 when the index is outside the element.
uint32_t substream_channels(const AudioElement& element, uint64_t index) {
  if (const ScalableChannelLayoutConfig* layers = element.scalable_config()) {
    uint64_t first = 0;
    for (const ChannelLayerConfig& layer : layers->layers) {
      if (index < first + layer.substream_count)
        return index - first < layer.coupled_substream_count ? 2 : 1;
      first += layer.substream_count;
    }
    return 0;
  }
  if (const AmbisonicsConfig* ambi = element.ambisonics_config()) {
    if (index >= ambi->substream_count) return 0;
    return index < ambi->coupled_substream_count ? 2 : 1;
  }
  return 0;
}

bool needs_frame_length(const CodecConfig* config) {
  return config && config->codec_id == CODEC_ID_LPCM && config->num_samples_per_frame == 0;
}

}  // namespace

int lpcm_infer_frame_lengths(DescriptorDatabase& db, const uint8_t* bytes, size_t size) {
  int pending = 0;
  for (const auto& entry : db.element_entries)
    if (needs_frame_length(entry->codec_config)) ++pending;
  int set = 0;
  size_t offset = 0;
  // The first frame of every substream comes in the first temporal unit; a
  // bounded look keeps configuration linear in what it is given.
  size_t frames_left = kMaxFramesLooked;
  while (pending > 0 && offset < size && frames_left > 0) {
    ObuHeader header;
    const uint32_t taken = obu_parse_header(bytes + offset, size - offset, header);
    if (taken == 0) break;
    offset += taken;
    if (header.obu_type == OBU_SEQUENCE_HEADER && !header.obu_redundant_copy) break;
    if (!obu_is_audio_frame(header.obu_type)) continue;
    --frames_left;
    const auto frame = audio_frame_create(header);
    if (!frame) continue;
    for (const auto& entry : db.element_entries) {
      if (!needs_frame_length(entry->codec_config) || !entry->element) continue;
      const auto& ids = entry->element->audio_substream_ids;
      for (size_t j = 0; j < ids.size(); ++j) {
        if (ids[j] != frame->audio_substream_id) continue;
        const uint32_t unit = substream_channels(*entry->element, j) * lpcm_sample_bytes(*entry->codec_config);
        if (unit == 0 || frame->frame_size == 0 || frame->frame_size % unit != 0) break;
        // The database owns its configs; the element entry only borrows one.
        for (auto& config : db.codec_configs) {
          if (config.get() == entry->codec_config) {
            config->num_samples_per_frame = frame->frame_size / unit;
            ++set;
          }
        }
        break;
      }
    }
    pending = 0;
    for (const auto& entry : db.element_entries)
      if (needs_frame_length(entry->codec_config)) ++pending;
  }
  return set;
}

}  // namespace iamf
