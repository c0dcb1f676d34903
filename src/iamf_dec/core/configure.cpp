// Configuration: descriptor intake, the output layout and limiter, the choice
// of one mix presentation and the setup of its element pipelines, mixer, mix
// gains and resampler, and the output metadata.
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "audio_element.h"
#include "codec_config.h"
#include "core/decoder.h"
#include "core/output_stage.h"
#include "core/presentation.h"
#include "descriptor_db.h"
#include "lpcm_frame_length.h"
#include "element/core_decoder.h"
#include "element/element_pipeline.h"
#include "mix_presentation.h"
#include "profile.h"
#include "render/element_renderer.h"
#include "render/hrtf_set.h"
#include "render/mixer.h"
#include "render/resampler.h"

namespace iamf {
namespace {

constexpr uint64_t kNoMixPresentation = UINT64_MAX;
// Bytes the work buffers of one presentation may take. Long frames, many
// elements, a wide output layout and a large rate conversion multiply; past
// this the presentation is refused rather than sized for.
constexpr uint64_t kMaxWorkBufferBytes = uint64_t{40} << 20;
constexpr uint64_t kNoParameter = UINT64_MAX;

// How well a sub-mix layout fits the output layout. The exact layout wins;
// below it the score falls with the output's channel count c: a sound system
// scores its own channel count + kScoreBase - c (so more channels score
// higher), binaural kScoreBinaural - c, a sound system this decoder does not
// know kScoreUnknownSystem - c, no layout kScoreBase - c.
constexpr int kScoreExact = 100;
constexpr int kScoreBase = 50;
constexpr int kScoreBinaural = 52;
constexpr int kScoreUnknownSystem = 49;

int layout_type_of(uint8_t layout_byte) { return layout_byte >> 6; }
int sound_system_of(uint8_t layout_byte) { return (layout_byte >> 2) & 0xF; }

int layout_score(const std::optional<LoudnessLayout>& layout, const OutputLayout& output) {
  const int out_type = layout_type_of(output.layout_byte);
  const int c = output.channel_count;
  // Types 0 and 1 are kept as no layout: they match nothing.
  const int type = layout ? layout->layout_type : -1;
  if (type == out_type && (out_type == LAYOUT_TYPE_BINAURAL ||
                           (type == LAYOUT_TYPE_SOUND_SYSTEM && layout->sound_system == sound_system_of(output.layout_byte))))
    return kScoreExact;
  if (type == LAYOUT_TYPE_SOUND_SYSTEM) {
    if (layout->sound_system > SOUND_SYSTEM_EXT_916) return kScoreUnknownSystem - c;
    return ia_sound_system_channel_count(layout->sound_system) + kScoreBase - c;
  }
  if (type == LAYOUT_TYPE_BINAURAL) return kScoreBinaural - c;
  return kScoreBase - c;
}

const SubMix* submix_of(const MixPresentation& mix) { return mix.submixes.empty() ? nullptr : &mix.submixes.front(); }

bool first_layer_is_binaural(const AudioElement& element) {
  if (element.audio_element_type != AUDIO_ELEMENT_CHANNEL_BASED) return false;
  const ScalableChannelLayoutConfig* layers = element.scalable_config();
  return layers && !layers->layers.empty() && layers->layers.front().loudspeaker_layout == LL_BINAURAL;
}

int presentation_score(const DescriptorDatabase& db, const MixPresentation& mix, const OutputLayout& output) {
  const SubMix* submix = submix_of(mix);
  if (!submix) return 0;
  if (layout_type_of(output.layout_byte) == LAYOUT_TYPE_BINAURAL) {
    for (const MixElement& element : submix->elements) {
      const ElementEntry* entry = descriptor_db_find_element_entry(db, element.audio_element_id);
      if (entry && entry->element && first_layer_is_binaural(*entry->element)) return kScoreExact;
    }
  }
  int best = 0;
  for (const auto& layout : submix->layouts) best = std::max(best, layout_score(layout, output));
  return best;
}

// Integrated loudness of the sub-mix layout that best matches the output
// (the first among equal scores); 0 when none scores above 0.
float presentation_loudness(const MixPresentation* mix, const OutputLayout& output) {
  const SubMix* submix = mix ? submix_of(*mix) : nullptr;
  if (!submix) return 0.0f;
  int best = 0;
  const LoudnessInfo* chosen = nullptr;
  const size_t n = std::min(submix->layouts.size(), submix->loudness.size());
  for (size_t i = 0; i < n; ++i) {
    const int score = layout_score(submix->layouts[i], output);
    if (score > best) {
      best = score;
      chosen = &submix->loudness[i];
    }
  }
  return chosen ? static_cast<float>(chosen->integrated_loudness) / 256.0f : 0.0f;
}

const MixPresentation* select_mix_presentation(const IaDecoder& dec) {
  // Only presentations this decoder can play take part; among them the
  // usual preference applies.
  std::vector<const MixPresentation*> list;
  try {
    for (const auto& mix : dec.descriptors.mix_presentations) {
      if (mix && presentation_playable(dec.descriptors, *mix, kDecoderProfile)) list.push_back(mix.get());
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (list.empty()) return nullptr;
  if (list.size() == 1) return list.front();
  for (const MixPresentation* mix : list) {
    if (mix->mix_presentation_id == dec.mix_presentation_id) return mix;
  }
  // The exact layout first, then the one with the most channels; the
  // earlier presentation wins a tie.
  const MixPresentation* chosen = nullptr;
  int best = 0;
  for (const MixPresentation* mix : list) {
    const int score = presentation_score(dec.descriptors, *mix, *dec.output_layout_desc);
    if (score > best) {
      best = score;
      chosen = mix;
    }
  }
  return chosen;
}

int rebuild_output_layout(IaDecoder* dec) {
  OutputLayout* fresh = nullptr;
  switch (layout_type_of(dec->output_layout)) {
    case LAYOUT_TYPE_SOUND_SYSTEM: fresh = ia_output_layout_create(sound_system_of(dec->output_layout)); break;
    case LAYOUT_TYPE_BINAURAL: fresh = ia_output_layout_create_binaural(); break;
    default: break;
  }
  if (!fresh) return IA_ERR_INVALID;  // the old layout stays
  // The current pipelines render to the old layout, which goes now: they
  // cannot be carried into the next setup, and nothing may use them.
  dec->presentation.reset();
  dec->output_layout_desc.reset(fresh);
  return IA_OK;
}

float limiter_threshold(float threshold_db) {
  return static_cast<float>(std::pow(10.0, static_cast<double>(threshold_db / 20.0f)));
}

// The limiter starts afresh, except across a reconfiguration of a running
// stream with the same channel count: there its delay line holds the last
// samples of the previous sequence, which must still come out, so only the
// threshold is refreshed.
void limiter_configure(IaDecoder* dec, bool keep_running) {
  PeakLimiter* limiter = dec->limiter.get();
  if (!limiter) return;
  const int channels = ia_layout_byte_channel_count(dec->output_layout);
  const bool fed = limiter->started || limiter->skip_remaining < limiter->lookahead;
  if (keep_running && fed && limiter->channel_count == std::min(channels, kLimiterMaxChannels)) {
    limiter->threshold = limiter_threshold(dec->peak_threshold_db);
    return;
  }
  peak_limiter_init(limiter, dec->peak_threshold_db, channels, kLimiterAttackTime, kLimiterReleaseTime);
}

// Moves the pipeline of `element` from the previous presentation into the new
// one. False when the previous presentation has none (or memory runs out).
bool carry_pipeline(PresentationState& from, PresentationState& to, const AudioElement& element) {
  const size_t n = std::min({from.element_states.size(), from.element_decoders.size(), from.element_renderers.size()});
  for (size_t i = 0; i < n; ++i) {
    ElementState* state = from.element_states[i].get();
    if (!state || state->audio_element_id != element.audio_element_id || !from.element_decoders[i] ||
        !from.element_renderers[i])
      continue;
    try {
      to.element_states.reserve(to.element_states.size() + 1);
      to.element_decoders.reserve(to.element_decoders.size() + 1);
      to.element_renderers.reserve(to.element_renderers.size() + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // What the plan borrowed from the previous descriptors now comes from
    // their redundant copies.
    if (state->ambisonics) {
      if (const AmbisonicsConfig* ambi = element.ambisonics_config()) {
        state->ambisonics->extra = ambi->mapping.empty() ? nullptr : ambi->mapping.data();
        state->ambisonics->extra_size = static_cast<int32_t>(ambi->mapping.size());
      }
    }
    element_renderer_setup_downmix(from.element_renderers[i].get());
    to.element_states.push_back(std::move(from.element_states[i]));
    to.element_decoders.push_back(std::move(from.element_decoders[i]));
    to.element_renderers.push_back(std::move(from.element_renderers[i]));
    ++to.element_count;
    return true;
  }
  return false;
}

// Registers (when new) the mix gain parameter of `definition` and sets its
// default gain; nothing when the entry cannot be had.
ParameterEntry* mix_gain_entry(DescriptorDatabase& db, const MixGainParamDefinition& definition, int32_t rate,
                               bool refresh_default) {
  ParameterEntry* entry = descriptor_db_find_parameter_entry(db, definition.parameter_id);
  if (!entry) {
    if (parameter_entry_register(db, &definition, kNoOwnerElement, rate) != IA_OK) return nullptr;
    entry = descriptor_db_find_parameter_entry(db, definition.parameter_id);
    refresh_default = true;
  }
  if (entry && refresh_default) entry->default_gain = q78_db_to_linear(definition.default_mix_gain);
  return entry;
}

// Binaural output through HRTFs reads the set at the rate of the mix (once
// while file and rate stay the same) and gives each element that is
// rendered through it its filters; every other output leaves the elements
// on their loudspeaker renders.
int binaural_setup(IaDecoder* dec, PresentationState& presentation) {
  const HrtfSet* set = nullptr;
  const bool hrtf = layout_type_of(dec->output_layout_desc->layout_byte) == LAYOUT_TYPE_BINAURAL &&
                    dec->binaural_renderer == IA_BINAURAL_HRTF;
  if (hrtf && !presentation.element_states.empty() && presentation.element_states.front()->element_rate > 0) {
    const uint32_t rate = static_cast<uint32_t>(presentation.element_states.front()->element_rate);
    try {
      const std::string path = dec->hrtf_path.empty() ? std::string(hrtf_default_path()) : dec->hrtf_path;
      if (!dec->hrtf || dec->hrtf->path != path || dec->hrtf->sample_rate != rate) {
        dec->hrtf.reset();
        std::string reason;
        std::unique_ptr<HrtfSet> fresh = hrtf_set_open(path, rate, &reason);
        if (!fresh) {
          dec->error_message = "cannot read HRTF set " + path + ": " + reason;
          return IA_ERR_INVALID;
        }
        dec->hrtf.reset(fresh.release());
      }
    } catch (const std::bad_alloc&) {
      return IA_ERR_ALLOC_FAIL;
    }
    set = dec->hrtf.get();
  }
  for (const auto& renderer : presentation.element_renderers) {
    // A carried pipeline keeps its filters and the input they still hold.
    if (set && renderer->binaural) continue;
    if (const int status = element_renderer_setup_binaural(renderer.get(), set); status != IA_OK) return status;
  }
  return IA_OK;
}

// The headphones rendering mode the sub-mix gives the element (its first
// entry there); 0 when it lists none.
uint8_t headphones_rendering_mode_of(const MixPresentation& mix, uint64_t audio_element_id) {
  const SubMix* submix = submix_of(mix);
  if (!submix) return 0;
  for (const MixElement& mixed : submix->elements) {
    if (mixed.audio_element_id == audio_element_id) return mixed.headphones_rendering_mode;
  }
  return 0;
}

// Builds state, decoder and renderer of `element` and appends them to the
// presentation. Nothing of the element is kept on failure.
int add_pipeline(PresentationState& presentation, const DescriptorDatabase& db, const AudioElement& element,
                 const OutputLayout* layout) {
  ElementPipeline pipeline = element_pipeline_create(db, element, layout);
  if (pipeline.status != IA_OK) return pipeline.status;
  const uint8_t mode = presentation.mix_presentation
                           ? headphones_rendering_mode_of(*presentation.mix_presentation, element.audio_element_id)
                           : 0;
  auto renderer = element_renderer_create(pipeline.state.get(), mode, pipeline.decoder->samples_per_frame);
  if (!renderer) return IA_ERR_ALLOC_FAIL;
  try {
    presentation.element_states.reserve(presentation.element_states.size() + 1);
    presentation.element_decoders.reserve(presentation.element_decoders.size() + 1);
    presentation.element_renderers.reserve(presentation.element_renderers.size() + 1);
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  presentation.element_states.push_back(std::move(pipeline.state));
  presentation.element_decoders.push_back(std::move(pipeline.decoder));
  presentation.element_renderers.push_back(std::move(renderer));
  ++presentation.element_count;
  return IA_OK;
}

// What the work buffers of the sub-mix's elements and of the mix will take,
// before any is allocated: per element its output, render and decode
// buffers of one frame, and two mix buffers of a whole resampled delivery.
uint64_t work_buffer_bytes(const IaDecoder& dec, const SubMix& submix) {
  const uint64_t out = static_cast<uint64_t>(std::max(dec.output_layout_desc->channel_count, 0));
  uint64_t floats = 0;
  uint64_t longest = 0;
  int32_t rate = -1;
  for (const MixElement& mixed : submix.elements) {
    const ElementEntry* entry = descriptor_db_find_element_entry(dec.descriptors, mixed.audio_element_id);
    if (!entry || !entry->element || !entry->codec_config) continue;
    const uint64_t frame = std::min<uint64_t>(entry->codec_config->num_samples_per_frame, 65536);
    const uint64_t channels = audio_element_channel_count(*entry->element);
    floats += frame * (2 * std::max(out, channels) + channels);
    longest = std::max(longest, frame);
    if (rate < 0) rate = codec_config_sample_rate(*entry->codec_config);
  }
  const uint64_t output_rate = static_cast<uint64_t>(std::max(dec.output_sample_rate, 0));
  const uint64_t growth = rate > 0 && output_rate != static_cast<uint64_t>(rate) ? output_rate / rate + 1 : 1;
  // 4096 stands for the resampler's drain, which is shorter.
  floats += 2 * out * (longest * growth + 4096 + kLimiterLookahead);
  return floats * sizeof(float);
}

int presentation_setup(IaDecoder* dec, const MixPresentation& mix) {
  DescriptorDatabase& db = dec->descriptors;
  PresentationStatePtr fresh(new (std::nothrow) PresentationState);
  if (!fresh) return IA_ERR_ALLOC_FAIL;
  fresh->mix_presentation = &mix;
  fresh->output_gain_parameter_id = kNoParameter;
  // The handle holds no presentation while the new one is built: a failed
  // setup leaves nothing to decode with.
  PresentationStatePtr old = std::move(dec->presentation);
  PresentationState& presentation = *fresh;
  const SubMix* submix = submix_of(mix);

  std::vector<uint64_t> ids;
  if (submix) {
    // Counts are checked before anything is sized from them: claimed
    // substreams and channels beyond what the profile decodes would
    // otherwise size the work buffers.
    const uint32_t max_channels = profile_max_channels(kDecoderProfile);
    uint64_t channels = 0;
    for (const MixElement& mixed : submix->elements) {
      const ElementEntry* entry = descriptor_db_find_element_entry(db, mixed.audio_element_id);
      if (!entry || !entry->element) continue;
      if (!audio_element_consistent(*entry->element, max_channels)) return IA_ERR_INVALID;
      channels += audio_element_channel_count(*entry->element);
    }
    if (channels > max_channels) return IA_ERR_INVALID;
    if (work_buffer_bytes(*dec, *submix) > kMaxWorkBufferBytes) return IA_ERR_INVALID;
    for (const MixElement& mixed : submix->elements) {
      ElementEntry* entry = descriptor_db_find_element_entry(db, mixed.audio_element_id);
      // An element the stream never described cannot be played; the rest of
      // the sub-mix still is.
      if (!entry || !entry->element) continue;
      const AudioElement& element = *entry->element;
      const CodecConfig* config = entry->codec_config;
      const int32_t rate = config ? codec_config_sample_rate(*config) : -1;
      entry->mix_gain_parameter = mix_gain_entry(db, mixed.element_mix_gain, rate, false);
      if (!config) continue;

      const bool redundant = (config->flags & OBU_FLAG_REDUNDANT) && (element.flags & OBU_FLAG_REDUNDANT);
      if (!(redundant && old && carry_pipeline(*old, presentation, element))) {
        if (const int status = add_pipeline(presentation, db, element, dec->output_layout_desc.get());
            status != IA_OK)
          return status;
      }
      try {
        ids.push_back(element.audio_element_id);
      } catch (const std::bad_alloc&) {
        return IA_ERR_ALLOC_FAIL;
      }
    }
  }

  if (const int status = binaural_setup(dec, presentation); status != IA_OK) return status;

  const int channels = dec->output_layout_desc->channel_count;
  presentation.mix_output.channels = channels;

  // The largest delivery of one call, in output samples: a frame (of delayed
  // samples, in a flush) at the output rate, the resampler's drain and the
  // limiter's look-ahead. The element buffers receive the mix and the
  // resampled mix, so they are sized for it too.
  uint32_t frame = 0;
  for (const auto& decoder : presentation.element_decoders) frame = std::max(frame, decoder->samples_per_frame);
  const ElementState* first = presentation.element_states.empty() ? nullptr : presentation.element_states.front().get();
  const uint32_t input_rate = first && first->element_rate > 0 ? static_cast<uint32_t>(first->element_rate) : 0;
  const uint32_t output_rate = static_cast<uint32_t>(dec->output_sample_rate);
  const bool convert = first && input_rate != output_rate;
  // A codec delay (AAC's) may exceed a frame; the flush delivers it in one
  // call, so there is room for two frames of delayed samples.
  uint32_t flush_frames = 1;
  for (const auto& state : presentation.element_states) {
    if (state->codec_kind == CODEC_AAC) flush_frames = 2;
  }
  uint32_t delivery = frame * flush_frames;
  if (convert) {
    delivery = ia_resample_output_capacity(input_rate, output_rate, frame) * flush_frames +
               ia_resample_drain_capacity(input_rate, output_rate);
  }
  delivery += kLimiterLookahead;
  dec->max_frame_samples = std::max(dec->max_frame_samples, delivery);
  if (const int status = presentation_buffers_resize(presentation, channels, dec->max_frame_samples);
      status != IA_OK)
    return status;

  presentation.mixer = make_record<Mixer>();
  if (!presentation.mixer) return IA_ERR_ALLOC_FAIL;
  if (const int status = ia_mixer_setup(*presentation.mixer, db, ids); status != IA_OK) return status;

  if (submix) {
    if (mix_gain_entry(db, submix->output_mix_gain, dec->output_sample_rate, true))
      presentation.output_gain_parameter_id = submix->output_mix_gain.parameter_id;
  }

  // A running resampler continues across a reconfiguration when it still
  // fits: same channels, rates and frame capacity.
  std::unique_ptr<ResampleStage> carried = old ? std::move(old->resampler) : nullptr;
  if (carried && first && carried->channels == channels && carried->input_rate == input_rate &&
      carried->output_rate == output_rate && carried->input_capacity >= ia_resample_input_capacity(frame)) {
    presentation.resampler = std::move(carried);
  } else if (convert) {
    presentation.resampler = ia_resample_stage_create(*first, frame, output_rate);
    if (!presentation.resampler) return IA_ERR_INVALID;
  }
  dec->presentation = std::move(fresh);
  return IA_OK;
}

// Classification of one set-up element for content_kind.
int content_kind_of(const ElementState& state, uint8_t layout_byte) {
  if (state.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) {
    if (layout_type_of(layout_byte) == LAYOUT_TYPE_SOUND_SYSTEM) return sound_system_of(layout_byte) != 0 ? 1 : 0;
    if (layout_type_of(layout_byte) == LAYOUT_TYPE_BINAURAL) return 2;
    return -2;
  }
  if (state.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED && state.scalable) {
    const int layout = state.scalable->target_layout;
    if (layout == LL_MONO || layout == LL_STEREO) return 0;
    if (layout == LL_BINAURAL) return 2;
    return 1;
  }
  return -2;
}

int fold_content_kind(int running, int value) {
  if (running == -2) return value;
  if (value == -2 || value == running) return running;
  return (running == 2 || value == 2) ? -1 : 1;
}

void fill_metadata(IaDecoder* dec, const MixPresentation& mix) {
  IaOutputMetadata& md = dec->metadata;
  ia_metadata_clear(&md);
  const uint8_t layout_byte = dec->output_layout_desc->layout_byte;
  md.sound_system = layout_type_of(layout_byte) == LAYOUT_TYPE_SOUND_SYSTEM ? sound_system_of(layout_byte) : -1;
  md.bit_depth = dec->float_output ? 32 : dec->bit_depth;
  md.sample_rate = 48000;
  int kind = -2;
  for (const auto& state : dec->presentation->element_states) kind = fold_content_kind(kind, content_kind_of(*state, layout_byte));
  md.content_kind = kind;

  const SubMix* submix = submix_of(mix);
  if (!submix) return;
  const size_t n = std::min(submix->layouts.size(), submix->loudness.size());
  if (n > 0) {
    auto* layouts = new (std::nothrow) uint8_t[n];
    auto* info = new (std::nothrow) IaLoudnessInfo[n];
    if (!layouts || !info) {
      delete[] layouts;
      delete[] info;
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      const auto& layout = submix->layouts[i];
      uint8_t byte = 0;
      if (layout) {
        byte = static_cast<uint8_t>(layout->layout_type << 6);
        if (layout->layout_type == LAYOUT_TYPE_SOUND_SYSTEM) byte |= static_cast<uint8_t>((layout->sound_system & 0xF) << 2);
      }
      layouts[i] = byte;
      info[i] = loudness_info_public(submix->loudness[i]);
    }
    md.loudness_layouts = layouts;
    md.loudness_info = info;
    md.loudness_layout_count = static_cast<int32_t>(n);
  }
  bool demixing = false;
  for (const MixElement& mixed : submix->elements) {
    const ElementEntry* entry = descriptor_db_find_element_entry(dec->descriptors, mixed.audio_element_id);
    if (entry && entry->demixing_parameter) demixing = true;
  }
  if (demixing) {
    auto* extension = new (std::nothrow) IaMetadataExtension[1];
    if (!extension) return;
    extension[0] = IaMetadataExtension{8, 1, 0};
    md.extensions = extension;
    md.extension_count = 1;
  }
}

// A configuration that fails leaves no presentation to decode with; the
// handle then refuses decode until a configuration succeeds.
int fail(IaDecoder* dec, int status) {
  if (!dec->presentation && dec->state == IA_STATE_CONFIGURED) dec->state = IA_STATE_DESCRIPTORS;
  return status;
}

}  // namespace

int presentation_buffers_resize(PresentationState& presentation, int channels, uint32_t& max_frame_samples) {
  uint32_t largest = max_frame_samples;
  for (const auto& state : presentation.element_states) largest = std::max(largest, state->buffer_samples);
  max_frame_samples = largest;
  // Only the mix and what follows it (resampling, limiter, flush) handle a
  // whole delivery; the elements' own buffers stay at their frame length.
  const size_t floats = static_cast<size_t>(std::max(channels, 0)) * largest;
  if (presentation.mix_buffer.size() >= floats && presentation.mix_spare.size() >= floats) return IA_OK;
  try {
    presentation.mix_buffer.assign(floats, 0.0f);
    presentation.mix_spare.assign(floats, 0.0f);
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  return IA_OK;
}

}  // namespace iamf

extern "C" int ia_decoder_configure(IaDecoder* dec, const uint8_t* data, uint32_t size, uint32_t* consumed) {
  using namespace iamf;
  if (!dec) return IA_ERR_BAD_ARG;
  if (consumed) *consumed = 0;
  dec->error_message.clear();
  const bool with_data = data && size > 0;
  // Nothing pending, or nothing configured to apply it to: nothing changes.
  if (!with_data && (dec->change_flags == 0 || dec->state < IA_STATE_CONFIGURED)) return IA_ERR_BAD_ARG;

  const bool layout_changed = dec->change_flags & kChangeOutputLayout;
  if (layout_changed) {
    if (const int status = rebuild_output_layout(dec); status != IA_OK) return fail(dec, status);
  }

  if (with_data) {
    if (dec->state == IA_STATE_OPENED) dec->state = IA_STATE_DESCRIPTORS;
    if (dec->state == IA_STATE_CONFIGURED) dec->state = IA_STATE_RECONFIGURE;
    if (dec->state == IA_STATE_RECONFIGURE) {
      // A new descriptor set; the presentation stays until setup replaces it.
      descriptor_db_clear(dec->descriptors);
      descriptor_db_init(dec->descriptors);
      ia_metadata_clear(&dec->metadata);
      dec->state = IA_STATE_DESCRIPTORS;
    }
    limiter_configure(dec, !layout_changed);
    uint32_t taken = 0;
    const int status = descriptor_configure_intake(dec->descriptors, data, size, &taken);
    if (consumed) *consumed = taken;
    if (status != IA_OK) return status;
    // The first temporal unit follows the descriptors: LPCM configs that
    // leave the frame length at 0 take it from there.
    lpcm_infer_frame_lengths(dec->descriptors, data + taken, size - taken);
    dec->change_flags = 0;
  } else {
    int r = IA_OK;
    if (dec->change_flags & kChangeMixPresentation) {
      // Before the first setup there is nothing to compare with: selection
      // decides, as it does with data. Asking for no particular presentation
      // is always possible.
      const uint64_t wanted = dec->mix_presentation_id;
      const MixPresentation* current = dec->presentation ? dec->presentation->mix_presentation : nullptr;
      if (current && wanted != kNoMixPresentation && wanted != current->mix_presentation_id &&
          !descriptor_db_find_mix_presentation(dec->descriptors, wanted))
        r = IA_ERR_INVALID;
    }
    if (layout_changed) limiter_configure(dec, false);
    dec->change_flags = 0;
    if (r != IA_OK) return fail(dec, r);
  }

  if (!dec->output_layout_desc) return fail(dec, IA_ERR_INVALID);  // no layout was ever set
  const MixPresentation* mix = select_mix_presentation(*dec);
  if (!mix) return fail(dec, IA_ERR_INTERNAL);

  // A setup that fails leaves the handle without a presentation.
  const int r = presentation_setup(dec, *mix);
  if (r == IA_OK) {
    fill_metadata(dec, *mix);
    dec->state = IA_STATE_CONFIGURED;
  }
  dec->measured_loudness_lkfs = presentation_loudness(mix, *dec->output_layout_desc);
  for (const auto& entry : dec->descriptors.parameter_entries) parameter_discard_queue(*entry);
  return r == IA_OK ? r : fail(dec, r);
}

extern "C" int ia_decoder_reset(IaDecoder* dec) {
  using namespace iamf;
  if (!dec) return IA_ERR_BAD_ARG;
  if (dec->state != IA_STATE_CONFIGURED || !dec->presentation || !dec->presentation->mix_presentation)
    return IA_ERR_BAD_ARG;
  const MixPresentation& mix = *dec->presentation->mix_presentation;
  // Nothing of the old pipelines may survive: codec, demixer, resampler and
  // trim state all start again, as in a handle that had just been
  // configured with these descriptors.
  dec->presentation.reset();
  for (const auto& entry : dec->descriptors.parameter_entries) {
    parameter_discard_queue(*entry);
    entry->start_time = 0;
    entry->position = 0;
    entry->using_default = entry->param_definition_type == PARAM_MIX_GAIN ? 1 : 0;
  }
  const int r = presentation_setup(dec, mix);
  if (r != IA_OK) {
    dec->presentation.reset();
    dec->state = IA_STATE_DESCRIPTORS;
    return r;
  }
  limiter_configure(dec, false);
  for (uint32_t i = 0; i < dec->metadata.extension_count && dec->metadata.extensions; ++i)
    dec->metadata.extensions[i].value = 0;
  dec->output_sample_count = 0;
  dec->last_output_samples = 0;
  return IA_OK;
}
