/*
 * Decides whether a mix presentation fits a profile. Each element it names is looked up in the
 * descriptor database and checked on its own; channels and element kinds are totalled along the
 * way and compared with the limits after the loop. The database is only read.
 */
#include "profile.h"

#include "audio_element.h"
#include "descriptor_db.h"
#include "mix_presentation.h"

namespace iamf {

ProfileLimits profile_limits(uint8_t profile) {
  const int channels = static_cast<int>(profile_max_channels(profile));
  switch (profile) {
    case PROFILE_SIMPLE: return {1, channels};
    case PROFILE_BASE: return {2, channels};
    case PROFILE_BASE_ENHANCED: return {28, channels};
    // With zero elements allowed, the size check in presentation_playable refuses every
    // presentation under an unknown profile.
    default: return {0, 0};
  }
}

namespace {

bool element_recognised(const ElementEntry* entry, uint8_t profile) {
  if (!entry || !entry->element || !entry->codec_config) return false;
  const AudioElement& element = *entry->element;
  // Counts that contradict each other leave nothing to decode.
  if (!audio_element_consistent(element, profile_max_channels(profile))) return false;
  if (element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    const ScalableChannelLayoutConfig* config = element.scalable_config();
    return config && !config->layers.empty();
  }
  // A type that is neither channel-based nor scene-based ends up here and is refused.
  return element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED && element.ambisonics_config();
}

}  // namespace

bool presentation_playable(const DescriptorDatabase& db, const MixPresentation& mix, uint8_t profile) {
  if (mix.submixes.size() != 1) return false;
  const SubMix& submix = mix.submixes.front();
  const ProfileLimits limits = profile_limits(profile);
  if (submix.elements.empty() || submix.elements.size() > static_cast<size_t>(limits.max_elements))
    return false;
  uint64_t channels = 0;
  int scene_based = 0, scalable = 0;
  for (const MixElement& mixed : submix.elements) {
    if (mixed.headphones_rendering_mode > 1) return false;
    const ElementEntry* entry = descriptor_db_find_element_entry(db, mixed.audio_element_id);
    if (!element_recognised(entry, profile)) return false;
    const AudioElement& element = *entry->element;
    channels += audio_element_channel_count(element);
    if (element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) ++scene_based;
    // Only an element with more than one layer counts as scalable; a single layer is not
    // restricted for Base.
    if (const ScalableChannelLayoutConfig* config = element.scalable_config();
        config && config->layers.size() > 1)
      ++scalable;
  }
  if (channels > static_cast<uint64_t>(limits.max_channels)) return false;
  // Two scene-based elements pass Base's limit of 2 elements, yet are refused here. Simple needs
  // no such test, as it allows one element.
  if (profile == PROFILE_BASE && (scene_based > 1 || scalable > 1)) return false;
  return true;
}

}  // namespace iamf
