// The decode pipeline of one temporal unit: the OBU walk, per element decode,
// trims, render and element mix gain, then mix, output mix gain, timeline
// advance, resampling, loudness gain, limiter and PCM; and the flush at the
// end of the stream. No audio buffer is allocated per unit: each stage
// writes into a work buffer of the elements that the previous stage left
// free.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "audio_element.h"
#include "codec_config.h"
#include "core/decoder.h"
#include "core/output_stage.h"
#include "core/presentation.h"
#include "core/temporal_unit.h"
#include "descriptor_db.h"
#include "element/core_decoder.h"
#include "element/element_pipeline.h"
#include "element/trim.h"
#include "render/mixer.h"
#include "render/param_gain.h"
#include "render/render.h"
#include "render/resampler.h"

namespace iamf {
namespace {

constexpr uint64_t kNoParameter = UINT64_MAX;

// A planar work buffer that a stage may write into.
struct Buffer {
  float* data = nullptr;
  size_t size = 0;  // floats
  std::span<float> span() const { return {data, size}; }
};

Buffer buffer_of(std::vector<float>& v) { return {v.data(), v.size()}; }

// Samples at `rate` to ticks of `timescale`, rounded to nearest.
int64_t to_timescale(int64_t samples, int32_t rate, int32_t timescale) {
  if (rate == timescale || rate <= 0) return samples;
  return static_cast<int64_t>(static_cast<double>(samples) * timescale / rate + 0.5);
}

// Evaluates mix gain parameter `id` for the frame into `scratch` and applies
// it; a parameter without an entry, or a curve that stops short of the
// frame, leaves the frame as it is.
void apply_mix_gain(const DescriptorDatabase& db, uint64_t id, FrameBuffer& frame, int32_t rate, Buffer scratch) {
  GainCurve curve;
  if (ia_param_gain_evaluate(db, id, frame.timestamp, frame.samples, rate, scratch.span(), curve))
    ia_frame_apply_gain(frame, &curve);
}

// Bytes of one output sample, and the conversion into the host's buffer.
size_t output_sample_bytes(const IaDecoder* dec) { return dec->float_output ? 4 : dec->bit_depth / 8; }

void write_output(const IaDecoder* dec, void* out, const float* planar, int n, int channels) {
  if (dec->float_output) {
    ia_pcm_from_float_to_float(out, planar, n, channels);
  } else {
    ia_pcm_from_float(out, planar, n, channels, static_cast<int>(dec->bit_depth));
  }
}

struct ElementStageResult {
  int status = 1;     // above 0 when every element produced samples
  Buffer mix;         // free buffer for the mix (the last element's element output)
  Buffer spare;       // free once mixed (the last element's render buffer)
};

// Decodes, trims, renders and weights the frame of every element, and puts
// it into the mixer.
ElementStageResult element_stage(IaDecoder* dec, PresentationState& ps, bool flush) {
  ElementStageResult result;
  const int out_channels = dec->output_layout_desc->channel_count;
  const size_t n_elements = ps.element_decoders.size();
  // A lone element renders straight into the mix buffer, which the mix
  // then takes as it is.
  const bool render_into_mix = n_elements == 1 && ps.mix_buffer.size() >= ps.element_decoders.front()->render_buffer.size();
  for (size_t i = 0; i < n_elements; ++i) {
    ElementDecoder& decoder = *ps.element_decoders[i];
    ElementState& state = *ps.element_states[i];
    ElementRenderState& renderer = *ps.element_renderers[i];
    ElementTrim& trim = decoder.trim;
    FrameBuffer& f = decoder.frame;
    const uint32_t frame = decoder.samples_per_frame;

    const int64_t carried = trim_frame_begin(trim, f, flush);
    f.data = decoder.output_buffer.data();
    const uint64_t delay = static_cast<uint64_t>(std::max<int32_t>(trim.delay, 0));
    f.timestamp = state.position > delay ? state.position - delay : 0;

    // Decode.
    int n = element_decode_frame(decoder, f.data);
    element_decoder_clear_slots(decoder);
    if (!flush) trim_apply_pre_skip(trim, f, state.position, frame);

    TrimCut cut;
    Buffer spare;
    if (n > 0 && trim_drops_whole_frame(trim, f, frame)) {
      n = 0;
    } else if (n > 0) {
      f.samples = n;
      if (decoder.missing > 0) f.trim_end += decoder.missing;
      // Render.
      renderer.switch_offset = trim_switch_offset(trim, n);
      float* rendered_to = render_into_mix ? ps.mix_buffer.data() : decoder.render_buffer.data();
      const int rendered = ia_render_element(&renderer, f.data, rendered_to, static_cast<uint32_t>(n));
      if (rendered < 0) {
        n = rendered;
      } else {
        spare = buffer_of(decoder.output_buffer);
        f.data = rendered_to;
        f.channels = out_channels;
        // Trim.
        cut = trim_frame_cut(trim, f, carried, frame, flush);
        if (cut.dropped) {
          n = 0;
        } else if (cut.cut) {
          n = ia_frame_trim(f, cut.leading, cut.trailing, cut.extra);
        }
      }
    }
    trim_frame_end(trim, &cut, carried, frame);

    if (i == 0 && f.trim_start != 0)
      dec->pts_base += to_timescale(f.trim_start, state.element_rate, dec->pts_timescale);

    state.position += frame;
    if (n <= 0) {
      result.status = n;
      continue;
    }
    // Gain, then into the mix.
    const ElementEntry* entry = descriptor_db_find_element_entry(dec->descriptors, state.audio_element_id);
    if (entry && entry->mix_gain_parameter)
      apply_mix_gain(dec->descriptors, entry->mix_gain_parameter->parameter_id, f, state.element_rate, spare);
    IaOutputMetadata& md = dec->metadata;
    if (state.audio_element_type == AUDIO_ELEMENT_CHANNEL_BASED && md.extension_count > 0 && md.extensions &&
        state.scalable && state.scalable->dmixp_mode >= 0)
      md.extensions[0].value = static_cast<uint32_t>(state.scalable->dmixp_mode);
    ia_mixer_set_frame(*ps.mixer, &f);
  }
  result.mix = buffer_of(ps.mix_buffer);
  result.spare = buffer_of(ps.mix_spare);
  return result;
}

// The room a further flush frame needs in the delivery: the frame at the
// output rate, and the tail the flush ends with (resampler drain, limiter
// look-ahead).
uint64_t flush_frame_room(const IaDecoder* dec, const PresentationState& ps) {
  uint32_t frame = 0;
  for (const auto& decoder : ps.element_decoders) frame = std::max(frame, decoder->samples_per_frame);
  uint64_t room = frame;
  if (const ResampleStage* resampler = ps.resampler.get()) {
    room = ia_resample_output_capacity(resampler->input_rate, resampler->output_rate, frame) +
           ia_resample_drain_capacity(resampler->input_rate, resampler->output_rate);
  }
  if (dec->limiter) room += kLimiterLookahead;
  return room;
}

// What the pipeline still holds at the end of the stream: the resampler's
// drain and the limiter's look-ahead, pushed out by zeros. Returns the
// samples per channel written to `pcm`.
int output_flush(IaDecoder* dec, PresentationState& ps, uint8_t* pcm) {
  PeakLimiter* limiter = dec->limiter.get();
  ResampleStage* resampler = ps.resampler.get();
  if (!limiter && !resampler) return 0;
  const int channels = dec->output_layout_desc->channel_count;
  const size_t capacity = static_cast<size_t>(channels) * dec->max_frame_samples;
  // The mix buffers are free once the last frame went out.
  std::span<float> first(ps.mix_buffer), second(ps.mix_spare);
  if (first.size() < capacity || second.size() < capacity) return 0;
  first = first.first(capacity);
  second = second.first(capacity);
  // Only the k samples per channel pushed through are cleared: each stage
  // writes all of its output before the next one reads it.
  int k = limiter ? kLimiterLookahead : 0;
  if (resampler) {
    ia_resample_stage_start_drain(resampler);
    const int m = std::max(ia_resample_stage_process(resampler, first, second, 0), 0);
    k += m;
    std::memset(first.data(), 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(k));
    for (int c = 0; c < channels; ++c) {
      std::copy_n(second.data() + static_cast<size_t>(c) * m, m, first.data() + static_cast<size_t>(c) * k);
    }
    if (!limiter) std::swap(first, second);
  } else {
    std::memset(first.data(), 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(k));
  }
  if (limiter) k = peak_limiter_process(limiter, first.data(), second.data(), k);
  write_output(dec, pcm, second.data(), k, channels);
  return k;
}

}  // namespace
}  // namespace iamf

extern "C" int ia_decoder_decode(IaDecoder* dec, const uint8_t* data, uint32_t size, uint32_t* consumed,
                                 void* pcm) {
  using namespace iamf;
  if (!dec || dec->state != IA_STATE_CONFIGURED || !pcm) return IA_ERR_BAD_ARG;
  // Samples of another width could not be written: refuse rather than
  // report samples that never reach the buffer.
  if (!dec->float_output && dec->bit_depth != 16 && dec->bit_depth != 24 && dec->bit_depth != 32)
    return IA_ERR_BAD_ARG;
  if (consumed) *consumed = 0;
  PresentationState* ps = dec->presentation.get();
  if (!ps || ps->element_decoders.empty() || !ps->mixer || !dec->output_layout_desc) return IA_ERR_INVALID;

  // The back-ends split their frames over the handle's threads.
  const CurrentWorkerPool workers(dec->workers.get());
  const bool flush = !data || size == 0;
  if (!flush) {
    const uint32_t taken = temporal_unit_walk(dec, data, size);
    if (consumed) *consumed = taken;
    if (dec->state == IA_STATE_RECONFIGURE) return IA_ERR_INVALID_STATE;
    if (dec->state != IA_STATE_UNIT_COMPLETE) return 0;  // what was taken stays gathered
  }

  const int channels = dec->output_layout_desc->channel_count;
  auto* out = static_cast<uint8_t*>(pcm);
  const size_t bytes_per_frame = static_cast<size_t>(channels) * output_sample_bytes(dec);
  int n = 0;
  // A flush decodes on, frame by frame, while the codec still holds delayed
  // samples and the delivery has room for another frame and the tail.
  bool more = !flush || trim_has_delayed_samples(ps->element_decoders.front()->trim);
  while (more) {
    const ElementStageResult stage = element_stage(dec, *ps, flush);
    if (stage.status <= 0 && !flush) {
      dec->state = IA_STATE_CONFIGURED;
      return stage.status;
    }
    int m = 0;
    if (stage.status > 0) {
      FrameBuffer& mix = ps->mix_output;
      mix.data = stage.mix.data;
      m = ia_mix_elements(*ps->mixer, mix, stage.mix.size, dec->float_output);
      const ElementState& first = *ps->element_states.front();
      const FrameBuffer& lead = ps->element_decoders.front()->frame;
      const int32_t rate = first.element_rate;
      if (m > 0 && ps->output_gain_parameter_id != kNoParameter)
        apply_mix_gain(dec->descriptors, ps->output_gain_parameter_id, mix, rate, stage.spare);
      ia_params_advance(dec->descriptors, m, rate, lead.timestamp + static_cast<uint64_t>(std::max(lead.samples, 0)));

      Buffer current = stage.mix;
      Buffer spare = stage.spare;
      if (ps->resampler && m > 0) {
        const int r = ia_resample_stage_process(ps->resampler.get(), current.span(), spare.span(), m);
        m = std::max(r, 0);
        std::swap(current, spare);
      }
      if (dec->loudness_target_lkfs != 0.0f) {
        ia_pcm_scale(current.data, m, channels,
                     ia_loudness_normalization_gain(dec->loudness_target_lkfs, dec->measured_loudness_lkfs));
      }
      uint8_t* dst = out + static_cast<size_t>(n) * bytes_per_frame;
      PeakLimiter* limiter = dec->limiter.get();
      if (limiter && !dec->float_output && limiter->channel_count == channels) {
        // Limited straight into the host's buffer.
        m = peak_limiter_process_to_pcm(limiter, current.data, dst, m, static_cast<int>(dec->bit_depth));
      } else {
        if (limiter) {
          m = peak_limiter_process(limiter, current.data, spare.data, m);
          std::swap(current, spare);
        }
        write_output(dec, dst, current.data, m, channels);
      }
    }
    n += m;
    more = flush && trim_has_delayed_samples(ps->element_decoders.front()->trim) &&
           static_cast<uint64_t>(n) + flush_frame_room(dec, *ps) <= dec->max_frame_samples;
  }

  if (flush) n += output_flush(dec, *ps, out + static_cast<size_t>(n) * bytes_per_frame);
  dec->output_sample_count += n;
  dec->last_output_samples = static_cast<uint32_t>(n);
  dec->state = IA_STATE_CONFIGURED;
  return n;
}
