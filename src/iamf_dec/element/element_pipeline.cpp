/*
 * Turns an audio element's description into a decoding plan and a decoder, then decodes the
 * element one frame at a time. The plan is built first, because the decoder keeps a pointer to it
 * and sizes its buffers from the target layer chosen there. For each frame, packets are copied
 * into substream slots and then decoded together. Channel-based layers land in decode_buffer and
 * pass through the demixer, or through a plain placement step for an expanded layout, while
 * scene-based elements decode straight into the caller's output. The codec delay read along the
 * way goes to the trim state and the demixer.
 */
#include "element/element_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio_element.h"
#include "codec_config.h"
#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"
#include "obu.h"
#include "worker_pool.h"

namespace iamf {
namespace {

// The longest frame each codec codes; longer claims are refused before the
// work buffers are sized from them.
uint64_t codec_max_samples_per_frame(CodecKind kind) {
  switch (kind) {
    case CODEC_OPUS: return 5760;  // 120 ms at 48 kHz
    case CODEC_AAC: return 2048;
    case CODEC_FLAC: return 65535;
    case CODEC_LPCM: return 65536;
    default: return 65536;
  }
}

// A mode other than mono or projection becomes AMBI_NONE, the value that channel-based layers also
// pass to their core decoders.
AmbisonicsMode ambisonics_mode_of(uint64_t ambisonics_mode) {
  switch (ambisonics_mode) {
    case AMBISONICS_MODE_MONO: return AMBI_MONO;
    case AMBISONICS_MODE_PROJECTION: return AMBI_PROJECTION;
    default: return AMBI_NONE;
  }
}

// The widest of the three uses decides the size: an expanded element with 2 coded channels, a
// 12-channel reference layout and stereo output needs 12 channels.
size_t buffer_channels(const ElementState& state) {
  const int out = state.layout ? state.layout->channel_count : 0;
  return static_cast<size_t>(std::max({out, state.total_channels, element_render_channels(state)}));
}

// Sets up the placement of an expanded element into its reference layout.
// False when a coded channel has no place there.
bool plan_expanded(ScalableInfo& scalable, int expanded_layout) {
  const ExpandedLayoutInfo* info = expanded_layout_info(expanded_layout);
  if (!info) return false;
  const std::span<const ChannelLabel> coded = expanded_coded_order(expanded_layout);
  const std::span<const ChannelLabel> reference = layout_render_order(info->reference_layout);
  scalable.expanded_layout = expanded_layout;
  // Each coded channel is looked up by label, so a label found at index 4 of the render order
  // gives placement 4. On failure the plan is left half filled, and the caller has to discard it.
  for (size_t c = 0; c < coded.size(); ++c) {
    const auto at = std::find(reference.begin(), reference.end(), coded[c]);
    if (at == reference.end()) return false;
    scalable.labels[c] = coded[c];
    scalable.placement[c] = static_cast<int8_t>(at - reference.begin());
  }
  // Both indices start at -1 and are set as a pair, because place_expanded tests only
  // lfe_copy_from before using the two.
  scalable.lfe_copy_from = scalable.lfe_copy_to = -1;
  if (info->reference_layout == LL_22_2 && std::find(coded.begin(), coded.end(), CH_LFE) != coded.end()) {
    scalable.lfe_copy_from = static_cast<int32_t>(std::find(reference.begin(), reference.end(), CH_LFE) - reference.begin());
    scalable.lfe_copy_to = static_cast<int32_t>(std::find(reference.begin(), reference.end(), CH_LFE2) - reference.begin());
  }
  return true;
}

// Writes the decoded channels of an expanded element (coded order, frame
// stride) to their places in the reference layout; every other channel is
// silent.
void place_expanded(const ScalableInfo& scalable, int channels, const float* decoded, float* out, uint32_t frame) {
  // The whole reference layout is cleared first because only the coded channels are written
  // afterwards; `out` must hold target_channels * frame floats.
  std::fill(out, out + static_cast<size_t>(scalable.target_channels) * frame, 0.0f);
  for (int c = 0; c < channels; ++c) {
    std::copy_n(decoded + static_cast<size_t>(c) * frame, frame,
                out + static_cast<size_t>(scalable.placement[c]) * frame);
  }
  // This reads the LFE back from `out`, so it has to follow the placement loop.
  if (scalable.lfe_copy_from >= 0) {
    std::copy_n(out + static_cast<size_t>(scalable.lfe_copy_from) * frame, frame,
                out + static_cast<size_t>(scalable.lfe_copy_to) * frame);
  }
}

// Channels the layers up to the target layer decode into decode_buffer;
// scene-based elements decode straight into the output buffer.
size_t decoded_channels(const ElementState& state) {
  // This sum must match the way element_decode_frame advances through decode_buffer. Layers of 2,
  // 4 and 6 channels with target layer 1 need 6 channels, since the third layer is not decoded.
  if (state.audio_element_type != AUDIO_ELEMENT_CHANNEL_BASED || !state.scalable) return 0;
  const ScalableInfo& scalable = *state.scalable;
  size_t channels = 0;
  for (int i = 0; i <= scalable.target_layer && i < scalable.num_layers; ++i)
    channels += scalable.layers[static_cast<size_t>(i)].channels;
  return channels;
}

// A layer that decoded r < frame samples wrote its channels at stride r;
// moves them to the frame stride the demixer reads at, zeroing each tail.
void spread_to_frame_stride(float* layer, int channels, int r, uint32_t frame) {
  // The last channel moves first, because each destination lies at or beyond its source. With r =
  // 3, frame = 4 and two channels, channel 1 moves from samples 3-5 to 4-6; had channel 0 gone
  // first, zeroing its tail at index 3 would have wiped channel 1's first sample. Source and
  // destination can overlap, hence memmove.
  for (int c = channels - 1; c >= 0; --c) {
    float* dst = layer + static_cast<size_t>(c) * frame;
    std::memmove(dst, layer + static_cast<size_t>(c) * r, sizeof(float) * r);
    std::fill(dst + r, dst + frame, 0.0f);
  }
}

// Piece `index` of a frame's layers: the substreams of layer 0, then of
// layer 1, ...
void decode_layer_substream(void* context, size_t index) {
  auto& layers = *static_cast<ElementDecoder::LayerDecoders*>(context);
  // The flat index is reduced layer by layer: with 1 substream in layer 0 and 3 in layer 1, index
  // 2 becomes substream 1 of layer 1. An index past the last substream decodes nothing.
  auto i = static_cast<uint32_t>(index);
  for (int l = 0; l < layers.count; ++l) {
    CoreDecoder* core = layers.decoders[static_cast<size_t>(l)].get();
    const uint32_t substreams = core_decoder_substreams(core);
    if (i < substreams) {
      core_decoder_decode_substream(core, i);
      return;
    }
    i -= substreams;
  }
}

}  // namespace

uint32_t element_buffer_samples(uint64_t samples_per_frame) {
  // A length beyond 32 bits saturates instead of wrapping to a small value; element_decoder_create
  // refuses such lengths before it allocates.
  return static_cast<uint32_t>(std::min<uint64_t>(samples_per_frame, UINT32_MAX));
}

int layer_channel_labels(int previous, int layout, int32_t* dst, int capacity) {
  int32_t labels[kMaxLayoutChannels];
  int count = 0;
  if (previous < 0) {
    for (ChannelLabel label : layout_coded_order(layout)) {
      if (count == kMaxLayoutChannels) return IA_ERR_BUFFER_TOO_SMALL;  // not a coded layout
      labels[count++] = label;
    }
  } else {
    const LoudspeakerLayoutInfo* prev = loudspeaker_layout_info(previous);
    const LoudspeakerLayoutInfo* next = loudspeaker_layout_info(layout);
    // A layout without an info record counts as zero surround and zero height channels, so an
    // unknown `layout` adds no labels.
    const int s = prev ? prev->surround : 0, t = prev ? prev->height : 0;
    const int s2 = next ? next->surround : 0, t2 = next ? next->height : 0;
    auto add = [&](int32_t a, int32_t b) {
      labels[count++] = a;
      if (b != CH_NONE) labels[count++] = b;
    };
    // The order of these tests is the order of the labels, so it must not change. Going from
    // surround 2, height 0 to surround 5, height 2 yields L, R, LTF2, RTF2, C, LFE.
    if (s < 5 && s2 >= 5) add(CH_L, CH_R);
    if (s < 7 && s2 >= 7) add(CH_LSS, CH_RSS);
    if (t2 != t && t2 == 4) add(CH_LTF, CH_RTF);
    // Reaching height 4 from height 0 adds both top pairs, the front one having been added just
    // above; from height 2 it adds only the front pair.
    if (t2 - t == 4) {
      add(CH_LTB, CH_RTB);
    } else if (t == 0 && t2 == 2) {
      if (s2 < 5) add(CH_LTF3, CH_RTF3);
      else add(CH_LTF2, CH_RTF2);
    }
    if (s < 3 && s2 >= 3) add(CH_C, CH_LFE);
    // Going from one to two surround channels adds a single channel; CH_NONE tells `add` that
    // there is no partner.
    if (s < 2 && s2 >= 2) add(CH_L2, CH_NONE);
  }
  // The labels are gathered locally and checked before the copy, so `dst` is untouched when they
  // do not fit.
  if (count > capacity) return IA_ERR_BUFFER_TOO_SMALL;
  std::copy(labels, labels + count, dst);
  return count;
}

void element_select_target_layer(ElementState& state, const OutputLayout* layout) {
  state.layout = layout;
  ScalableInfo* scalable = state.scalable.get();
  if (state.audio_element_type != AUDIO_ELEMENT_CHANNEL_BASED || !scalable) return;
  const int n = scalable->num_layers;
  // With a single layer or no output layout, the target layer keeps its earlier value.
  if (n > 1 && layout) {
    int chosen = -1;
    const uint8_t byte = layout->layout_byte;
    if ((byte >> 6) == LAYOUT_TYPE_BINAURAL) {
      chosen = n - 1;
    } else {
      // The first layer whose sound system equals the output's wins. Failing that, it is the first
      // layer with more channels than the output, and failing that the top layer. For layers of 2,
      // 6 and 12 channels and an unmatched 8-channel output, the 12-channel layer is chosen.
      const int system = (byte >> 2) & 0xF;
      for (int i = 0; i < n && chosen < 0; ++i) {
        const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(scalable->layers[i].loudspeaker_layout);
        if (info && info->equivalent_sound_system == system) chosen = i;
      }
      const int system_channels = ia_sound_system_channel_count(system);
      for (int i = 0; i < n && chosen < 0; ++i) {
        if (loudspeaker_layout_channel_count(scalable->layers[i].loudspeaker_layout) > system_channels)
          chosen = i;
      }
      if (chosen < 0) chosen = n - 1;
    }
    scalable->target_layer = chosen;
  }
  if (scalable->expanded_layout >= 0) {
    // Rendered from its reference layout, whatever the output.
    const ExpandedLayoutInfo* info = expanded_layout_info(scalable->expanded_layout);
    // The info lookup has already succeeded in plan_expanded, which sets expanded_layout only
    // after it. The target channel count is that of the reference layout, not the number of coded
    // channels.
    scalable->target_layer = 0;
    scalable->target_layout = info->reference_layout;
    scalable->target_channels = loudspeaker_layout_channel_count(info->reference_layout);
  } else if (scalable->target_layer >= 0 && scalable->target_layer < n) {
    scalable->target_layout = scalable->layers[scalable->target_layer].loudspeaker_layout;
    scalable->target_channels = loudspeaker_layout_channel_count(scalable->target_layout);
  }
}

std::unique_ptr<ElementState> element_state_create(const AudioElement& element,
                                                   const CodecConfig& config,
                                                   const OutputLayout* layout) {
  auto state = make_record<ElementState>();
  if (!state) return nullptr;
  state->audio_element_id = element.audio_element_id;
  state->codec_config_id = element.codec_config_id;
  state->codec_kind = codec_kind_from_id(config.codec_id);
  state->element_rate = codec_config_sample_rate(config);
  state->audio_element_type = element.audio_element_type;
  // Clamping keeps a huge 64-bit count from turning negative in the signed field.
  state->num_substreams = static_cast<int32_t>(std::min<uint64_t>(element.num_substreams, INT32_MAX));
  state->buffer_samples = element_buffer_samples(config.num_samples_per_frame);

  if (const ScalableChannelLayoutConfig* layers = element.scalable_config();
      layers && element.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED) {
    auto scalable = std::make_unique<ScalableInfo>();
    scalable->layers.reserve(layers->layers.size());
    int filled = 0;
    int previous = -1;
    for (const ChannelLayerConfig& layer : layers->layers) {
      LayerInfo info;
      info.loudspeaker_layout = layer.loudspeaker_layout;
      info.substream_count = layer.substream_count;
      info.coupled_substream_count = layer.coupled_substream_count;
      // Each substream carries one channel and each coupled one a second: 3 substreams with 1
      // coupled make 4 channels.
      info.channels = static_cast<uint8_t>(layer.substream_count + layer.coupled_substream_count);
      if (layer.output_gain_info) {
        OutputGain gain;
        gain.output_gain_flags = layer.output_gain_info->output_gain_flags;
        gain.output_gain_linear = q78_db_to_linear(layer.output_gain_info->output_gain);
        info.output_gain = gain;
      }
      // The presence of this set is what later lets apply_recon_gain fill the layer and
      // element_decode_frame pass its gains on. It starts with mask 0 and no gains.
      if (layer.recon_gain_is_present_flag) info.recon = ReconGainSet{};
      // Each layer appends its labels behind those of the layers before it, within the room that
      // is left. A negative result adds nothing, and `filled` stays put.
      const int added = layer_channel_labels(previous, layer.loudspeaker_layout,
                                             scalable->labels + filled, kMaxLayoutChannels - filled);
      if (added > 0) filled += added;
      state->total_coupled += layer.coupled_substream_count;
      previous = layer.loudspeaker_layout;
      scalable->layers.push_back(std::move(info));
    }
    scalable->num_layers = static_cast<int32_t>(scalable->layers.size());
    // The top layer is the default target; element_select_target_layer below may lower it to suit
    // the output layout.
    scalable->target_layer = scalable->num_layers - 1;
    const ChannelLayerConfig* first = layers->layers.empty() ? nullptr : &layers->layers.front();
    if (first && first->loudspeaker_layout == LL_EXPANDED) {
      // One layer, no demixing, output gain or recon gain: whatever
      // definitions or flags the stream carries are not used.
      if (!first->expanded_loudspeaker_layout || !plan_expanded(*scalable, *first->expanded_loudspeaker_layout))
        return nullptr;
      scalable->layers.front().output_gain.reset();
      scalable->layers.front().recon.reset();
    } else if (const DemixingParamDefinition* demixing = element.demixing_definition()) {
      scalable->default_dmixp_mode = demixing->dmixp_mode;
      scalable->default_w = demixing->default_w;
    }
    state->total_channels = state->total_coupled + state->num_substreams;
    state->scalable = std::move(scalable);
    element_select_target_layer(*state, layout);
  } else if (const AmbisonicsConfig* ambi = element.ambisonics_config();
             ambi && element.audio_element_type == AUDIO_ELEMENT_SCENE_BASED) {
    // For scene-based elements the counts come from the ambisonics configuration and replace the
    // substream count taken from the element above.
    state->total_channels = static_cast<int32_t>(ambi->output_channel_count);
    state->num_substreams = static_cast<int32_t>(ambi->substream_count);
    state->total_coupled = static_cast<int32_t>(ambi->coupled_substream_count);
    auto info = std::make_unique<AmbisonicsInfo>();
    info->mode = ambisonics_mode_of(ambi->ambisonics_mode);
    // This points into the element's own mapping instead of copying it, so the mapping must stay
    // alive and unmoved for as long as the pointer is read.
    info->extra = ambi->mapping.empty() ? nullptr : ambi->mapping.data();
    info->extra_size = static_cast<int32_t>(ambi->mapping.size());
    state->ambisonics = std::move(info);
    // For a scene-based element this call only records the output layout.
    element_select_target_layer(*state, layout);
  } else {
    state->layout = layout;
  }
  return state;
}

std::unique_ptr<ElementDecoder> element_decoder_create(ElementState* state, const CodecConfig& config) {
  if (!state) return nullptr;
  // An empty or overlong frame is refused here, ahead of the allocations that scale with the frame
  // length.
  if (config.num_samples_per_frame == 0 ||
      config.num_samples_per_frame > codec_max_samples_per_frame(static_cast<CodecKind>(state->codec_kind)))
    return nullptr;
  auto decoder = make_record<ElementDecoder>();
  if (!decoder) return nullptr;
  decoder->state = state;
  decoder->samples_per_frame = static_cast<uint32_t>(config.num_samples_per_frame);
  // The pre-skip is counted at 48 kHz and is rescaled to the element's rate: 312 becomes 312 *
  // 16000 / 48000 = 104 at 16 kHz. The 64-bit product avoids overflow.
  if (state->element_rate > 0)
    decoder->trim.pre_skip = uint64_t{config.opus_pre_skip} * static_cast<uint64_t>(state->element_rate) / 48000;
  const uint32_t slots = static_cast<uint32_t>(std::max(state->num_substreams, 0));
  const size_t samples = state->buffer_samples;
  const int out_channels = state->layout ? std::max(state->layout->channel_count, 0) : 0;
  try {
    element_decoder_init_slots(*decoder, slots);
    decoder->packet_ptrs.assign(slots, nullptr);
    decoder->output_buffer.assign(buffer_channels(*state) * samples, 0.0f);
    decoder->render_buffer.assign(static_cast<size_t>(out_channels) * samples, 0.0f);
    decoder->decode_buffer.assign(decoded_channels(*state) * samples, 0.0f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  decoder->frame.element_id = state->audio_element_id;
  decoder->frame.channels = state->total_channels;

  if (state->audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED && state->scalable) {
    ScalableInfo& scalable = *state->scalable;
    if (scalable.num_layers <= 0 || scalable.target_layer < 0) return nullptr;
    auto layers = std::make_unique<ElementDecoder::LayerDecoders>();
    // Layers above the target get no decoder, so their packets may fill slots but are not decoded.
    layers->count = scalable.target_layer + 1;
    uint32_t substreams = 0;
    for (int i = 0; i < layers->count; ++i) {
      const LayerInfo& layer = scalable.layers[i];
      substreams += layer.substream_count;
      // The layers read their packets one after another from the slots.
      if (substreams > slots) return nullptr;
      auto core = core_decoder_create(config, AMBI_NONE, layer.channels, layer.substream_count,
                                      layer.coupled_substream_count, nullptr, 0);
      if (!core) return nullptr;
      layers->decoders.push_back(std::move(core));
    }
    // The demixer or the placement step outputs the target layout, whose channel count can differ
    // from the coded total, for example when a lower layer is the target.
    if (decoder->frame.channels != scalable.target_channels)
      decoder->frame.channels = scalable.target_channels;
    // An expanded element gets no demixer, and element_decode_frame takes the null pointer as the
    // sign to place channels instead.
    if (scalable.expanded_layout < 0) {
      layers->demixer = demixer_create(static_cast<int32_t>(decoder->samples_per_frame));
      if (!layers->demixer || demixer_configure(*layers->demixer, *state) != IA_OK) return nullptr;
    }
    decoder->layer_decoders = std::move(layers);
  } else if (state->audio_element_type == AUDIO_ELEMENT_SCENE_BASED && state->ambisonics) {
    const AmbisonicsInfo& ambi = *state->ambisonics;
    decoder->core = core_decoder_create(config, ambi.mode, state->total_channels, state->num_substreams,
                                        state->total_coupled, ambi.extra,
                                        static_cast<uint32_t>(std::max(ambi.extra_size, 0)));
    if (!decoder->core) return nullptr;
  }
  return decoder;
}

int element_decode_frame(ElementDecoder& decoder, float* out) {
  ElementState& state = *decoder.state;
  const uint32_t frame = decoder.samples_per_frame;
  // The pointers are refreshed for every frame because storing a packet can reallocate its slot. A
  // null pointer marks a substream that did not arrive.
  for (uint32_t j = 0; j < decoder.num_substreams; ++j)
    decoder.packet_ptrs[j] = decoder.packet_present[j] ? decoder.packets[j].data() : nullptr;

  int r = 0;
  CoreDecoder* first = nullptr;
  ElementDecoder::LayerDecoders* layers = decoder.layer_decoders.get();
  if (layers) {
    const ScalableInfo& scalable = *state.scalable;
    decoder.missing = 0;
    // Every layer's substreams decode together, on the handle's threads if
    // it has several; the layers are then checked in order.
    float* p = decoder.decode_buffer.data();
    uint32_t k = 0;
    size_t pieces = 0;
    for (int i = 0; i < layers->count; ++i) {
      const LayerInfo& layer = scalable.layers[i];
      // Each layer gets its own run of packet slots, starting at k, and its own slice of
      // decode_buffer, starting at p. Both advance by the full layer, whatever it later decodes.
      core_decoder_begin(layers->decoders[i].get(), decoder.packet_ptrs.data() + k, decoder.packet_sizes.data() + k,
                         layer.substream_count, p, frame);
      p += static_cast<size_t>(layer.channels) * frame;
      k += layer.substream_count;
      pieces += core_decoder_substreams(layers->decoders[i].get());
    }
    // Every layer must have begun before this call, since the piece indices run across the
    // substreams of all layers. The results are read only afterwards, by core_decoder_finish.
    run_pieces(current_worker_pool(), pieces, decode_layer_substream, layers);
    p = decoder.decode_buffer.data();
    for (int i = 0; i < layers->count; ++i) {
      const LayerInfo& layer = scalable.layers[i];
      r = core_decoder_finish(layers->decoders[i].get());
      // The first failing layer ends the check, and its negative status becomes the result of the
      // whole frame.
      if (r < 0) break;
      if (r < static_cast<int>(frame)) spread_to_frame_stride(p, layer.channels, r, frame);
      p += static_cast<size_t>(layer.channels) * frame;
    }
    // A short frame is reported as a full one, because the tails were zeroed: with a 960-sample
    // frame and r = 900, missing becomes 60 and r becomes 960. The count comes from the last layer
    // checked.
    if (r > 0 && r != static_cast<int>(frame)) {
      decoder.missing = static_cast<int32_t>(frame) - r;
      r = static_cast<int>(frame);
    }
    first = layers->decoders.empty() ? nullptr : layers->decoders[0].get();
  } else if (decoder.core) {
    // Scene-based elements write directly to `out`, and a short count is returned unchanged.
    r = core_decoder_decode(decoder.core.get(), decoder.packet_ptrs.data(), decoder.packet_sizes.data(),
                            decoder.num_substreams, out, frame);
    first = decoder.core.get();
  } else {
    return 0;
  }

  // The codec delay is known once a frame went through the decoder; a first
  // frame that is trimmed whole leaves it for the next one.
  if (trim_wants_delay(decoder.trim, frame)) {
    trim_set_delay(decoder.trim, first ? core_decoder_delay(first) : 0);
    // The demixer is given the same delay as the trim state, before it processes the frame that
    // revealed it.
    if (layers && layers->demixer) demixer_set_delay(*layers->demixer, decoder.trim.delay);
  }

  if (layers && !layers->demixer) {
    const ScalableInfo& scalable = *state.scalable;
    // When nothing was decoded, `out` is left untouched.
    if (r > 0) place_expanded(scalable, scalable.layers[0].channels, decoder.decode_buffer.data(), out, frame);
  } else if (layers) {
    const ScalableInfo& scalable = *state.scalable;
    Demixer& demixer = *layers->demixer;
    const LayerInfo& target = scalable.layers[scalable.target_layer];
    // Gains and mode apply to this frame, so they must be set before demixer_process runs. A mode
    // that is not valid skips the advance.
    if (target.recon) demixer_set_recon_gains(demixer, *target.recon);
    if (dmixp_mode_valid(scalable.dmixp_mode)) demixer_advance_mode(demixer, scalable.dmixp_mode);
    const size_t out_floats = static_cast<size_t>(std::max(scalable.target_channels, 0)) * frame;
    demixer_process(demixer, std::span<float>(out, out_floats),
                    std::span<float>(decoder.decode_buffer.data(), decoder.decode_buffer.size()), r);
  }
  return r;
}

ElementPipeline element_pipeline_create(const DescriptorDatabase& db, const AudioElement& element,
                                        const OutputLayout* layout) {
  ElementPipeline pipeline;
  const ElementEntry* entry = descriptor_db_find_element_entry(db, element.audio_element_id);
  const CodecConfig* config = entry ? entry->codec_config : nullptr;
  // The status starts out as IA_ERR_UNINITIALIZED, so the early returns report that without
  // setting it.
  if (!config) return pipeline;
  const int32_t rate = codec_config_sample_rate(*config);
  if (rate < kMinElementRate || rate > kMaxElementRate) return pipeline;

  auto state = element_state_create(element, *config, layout);
  if (!state) {
    pipeline.status = IA_ERR_ALLOC_FAIL;
    return pipeline;
  }
  auto decoder = element_decoder_create(state.get(), *config);
  if (!decoder) return pipeline;
  pipeline.status = IA_OK;
  // Moving the unique_ptr leaves the state at the same address, so the decoder's raw pointer to it
  // stays valid.
  pipeline.state = std::move(state);
  pipeline.decoder = std::move(decoder);
  return pipeline;
}

int store_substream_frame(ElementDecoder& decoder, uint32_t j, const AudioFrame& frame) {
  if (j >= decoder.num_substreams || j >= decoder.packets.size() || j >= decoder.packet_sizes.size() ||
      j >= decoder.packet_present.size())
    return IA_ERR_BAD_ARG;
  try {
    // The bytes are copied, so the caller may release the frame afterwards. Size, presence flag
    // and fill count change only once the copy has succeeded.
    decoder.packets[j].assign(frame.frame_data, frame.frame_data + frame.frame_size);
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  decoder.packet_sizes[j] = frame.frame_size;
  if (!decoder.packet_present[j]) {
    decoder.packet_present[j] = 1;
    ++decoder.filled;
  }
  // Only substream 0 supplies the trim counts of the unit. They are clamped so that a huge
  // unsigned value cannot turn negative.
  if (j == 0) {
    auto as_trim = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
    decoder.frame.trim_start = as_trim(frame.num_samples_to_trim_at_start);
    decoder.frame.trim_end = as_trim(frame.num_samples_to_trim_at_end);
  }
  return IA_OK;
}

}  // namespace iamf
