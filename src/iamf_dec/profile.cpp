#include "profile.h"

#include "audio_element.h"
#include "descriptor_db.h"
#include "mix_presentation.h"

namespace iamf {

ProfileLimits profile_limits(uint8_t profile) {
  switch (profile) {
    case PROFILE_SIMPLE: return {1, 16};
    case PROFILE_BASE: return {2, 18};
    default: return {28, 28};
  }
}

int element_channel_count(const AudioElement& element) {
  if (element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    const ScalableChannelLayoutConfig* config = element.scalable_config();
    if (!config) return 0;
    int channels = 0;
    for (const ChannelLayerConfig& layer : config->layers)
      channels += layer.substream_count + layer.coupled_substream_count;
    return channels;
  }
  if (element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) {
    const AmbisonicsConfig* config = element.ambisonics_config();
    return config ? static_cast<int>(config->output_channel_count) : 0;
  }
  return 0;
}

namespace {

bool element_recognised(const ElementEntry* entry) {
  if (!entry || !entry->element || !entry->codec_config) return false;
  const AudioElement& element = *entry->element;
  if (element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    const ScalableChannelLayoutConfig* config = element.scalable_config();
    return config && !config->layers.empty();
  }
  return element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED && element.ambisonics_config();
}

}  // namespace

bool presentation_playable(const DescriptorDatabase& db, const MixPresentation& mix, uint8_t profile) {
  if (mix.submixes.size() != 1) return false;
  const SubMix& submix = mix.submixes.front();
  const ProfileLimits limits = profile_limits(profile);
  if (submix.elements.empty() || submix.elements.size() > static_cast<size_t>(limits.max_elements))
    return false;
  int channels = 0, scene_based = 0, scalable = 0;
  for (const MixElement& mixed : submix.elements) {
    if (mixed.headphones_rendering_mode > 1) return false;
    const ElementEntry* entry = descriptor_db_find_element_entry(db, mixed.audio_element_id);
    if (!element_recognised(entry)) return false;
    const AudioElement& element = *entry->element;
    channels += element_channel_count(element);
    if (element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) ++scene_based;
    if (const ScalableChannelLayoutConfig* config = element.scalable_config();
        config && config->layers.size() > 1)
      ++scalable;
  }
  if (channels > limits.max_channels) return false;
  if (profile == PROFILE_BASE && (scene_based > 1 || scalable > 1)) return false;
  return true;
}

}  // namespace iamf
