#include "render/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <new>

#include "element/element_state.h"
#include "render/layouts.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

void SpeexResamplerDeleter::operator()(SpeexResamplerState_* state) const {
  if (state) speex_resampler_destroy(state);
}

namespace {

using SpeexPtr = std::unique_ptr<SpeexResamplerState_, SpeexResamplerDeleter>;

SpeexPtr make_speex(int channels, uint32_t input_rate, uint32_t output_rate) {
  if (channels <= 0 || input_rate == 0 || output_rate == 0) return nullptr;
  int err = RESAMPLER_ERR_SUCCESS;
  SpeexPtr state(speex_resampler_init_frac(static_cast<spx_uint32_t>(channels), input_rate, output_rate,
                                           input_rate, output_rate, kResampleQuality, &err));
  if (err != RESAMPLER_ERR_SUCCESS) state.reset();
  return state;
}

}  // namespace

uint32_t ia_resample_output_capacity(uint32_t input_rate, uint32_t output_rate, uint32_t n) {
  if (input_rate == 0) return 0;
  const uint64_t capacity = static_cast<uint64_t>(n) * (output_rate / input_rate + 1);
  return capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

uint32_t ia_resample_drain_capacity(uint32_t input_rate, uint32_t output_rate) {
  SpeexPtr state = make_speex(1, input_rate, output_rate);
  if (!state) return 0;
  const int latency = speex_resampler_get_output_latency(state.get());
  return latency > 0 ? static_cast<uint32_t>(latency) : 0;
}

uint32_t ia_resample_buffer_samples(uint32_t input_rate, uint32_t output_rate, uint32_t frame_samples) {
  return std::max(ia_resample_output_capacity(input_rate, output_rate, frame_samples),
                  ia_resample_drain_capacity(input_rate, output_rate));
}

uint32_t ia_resample_input_capacity(uint32_t frame_samples) { return frame_samples; }

std::unique_ptr<ResampleStage> ia_resample_stage_create(int channels, uint32_t input_rate,
                                                        uint32_t output_rate, uint32_t frame_samples) {
  SpeexPtr state = make_speex(channels, input_rate, output_rate);
  if (!state) return nullptr;
  // Leading filter latency is not emitted as zeros, so the output lines up
  // with the input.
  speex_resampler_skip_zeros(state.get());
  std::unique_ptr<ResampleStage> stage(new (std::nothrow) ResampleStage);
  if (!stage) return nullptr;
  stage->input_capacity = ia_resample_input_capacity(frame_samples);
  try {
    stage->interleave_buffer.assign(static_cast<size_t>(channels) * stage->input_capacity, 0.0f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  stage->resampler = std::move(state);
  stage->channels = channels;
  stage->input_rate = input_rate;
  stage->output_rate = output_rate;
  stage->mode = RESAMPLE_CREATED;
  return stage;
}

std::unique_ptr<ResampleStage> ia_resample_stage_create(const ElementState& first, uint32_t frame_samples,
                                                        uint32_t output_rate) {
  if (!first.layout || first.element_rate <= 0) return nullptr;
  return ia_resample_stage_create(first.layout->channel_count, static_cast<uint32_t>(first.element_rate),
                                  output_rate, frame_samples);
}

int ia_resample_stage_process(ResampleStage* stage, std::span<float> mix, std::span<float> output, int n) {
  if (!stage || !stage->resampler || n < 0) return IA_ERR_BAD_ARG;
  const size_t channels = static_cast<size_t>(stage->channels);
  const bool draining = stage->mode == RESAMPLE_DRAINING;

  spx_uint32_t in_len = 0;
  spx_uint32_t out_len = 0;
  const float* in = nullptr;
  if (draining) {
    in_len = static_cast<spx_uint32_t>(std::max(0, speex_resampler_get_input_latency(stage->resampler.get())));
    out_len = ia_resample_stage_drain_capacity(*stage);
  } else {
    if (static_cast<uint32_t>(n) > stage->input_capacity) return IA_ERR_BUFFER_TOO_SMALL;
    if (mix.size() < channels * static_cast<size_t>(n)) return IA_ERR_BUFFER_TOO_SMALL;
    out_len = ia_resample_output_capacity(stage->input_rate, stage->output_rate, static_cast<uint32_t>(n));
    float* interleaved = stage->interleave_buffer.data();
    for (size_t c = 0; c < channels; ++c) {
      const float* src = mix.data() + c * static_cast<size_t>(n);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) interleaved[i * channels + c] = src[i];
    }
    in = interleaved;
    in_len = static_cast<spx_uint32_t>(n);
  }
  const size_t need = channels * out_len;
  if (mix.size() < need || output.size() < need) return IA_ERR_BUFFER_TOO_SMALL;
  if (out_len == 0) return 0;

  speex_resampler_process_interleaved_float(stage->resampler.get(), in, &in_len, mix.data(), &out_len);

  const size_t produced = out_len;
  for (size_t c = 0; c < channels; ++c) {
    float* dst = output.data() + c * produced;
    for (size_t i = 0; i < produced; ++i) dst[i] = mix[i * channels + c];
  }
  if (stage->mode == RESAMPLE_CREATED) stage->mode = RESAMPLE_RUNNING;
  return static_cast<int>(produced);
}

void ia_resample_stage_start_drain(ResampleStage* stage) {
  if (stage) stage->mode = RESAMPLE_DRAINING;
}

uint32_t ia_resample_stage_drain_capacity(const ResampleStage& stage) {
  if (!stage.resampler) return 0;
  const int latency = speex_resampler_get_output_latency(stage.resampler.get());
  return latency > 0 ? static_cast<uint32_t>(latency) : 0;
}

void ia_resample_stage_destroy(ResampleStage* stage) { delete stage; }

}  // namespace iamf
