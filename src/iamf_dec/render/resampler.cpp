#include "render/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/layouts.h"

namespace iamf {

void SoxrDeleter::operator()(soxr* state) const {
  if (state) soxr_delete(state);
}

namespace {

using SoxrPtr = std::unique_ptr<soxr, SoxrDeleter>;

// libsoxr at its 16-bit quality (passband flat to 0.003 dB, aliases and
// images 115 dB down), planar float in and out, one thread. DFT blocks of
// 2^11 are the cheapest; the filter then holds back about 20 ms of output at
// 44.1 kHz.
SoxrPtr make_soxr(int channels, uint32_t input_rate, uint32_t output_rate) {
  if (channels <= 0 || input_rate == 0 || output_rate == 0) return nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_min_dft_size = 11;
  runtime.log2_large_dft_size = 11;
  soxr_error_t err = nullptr;
  SoxrPtr state(soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &err, &io, &quality, &runtime));
  if (err) state.reset();
  return state;
}

// Room of the drain beyond the lag, for the rounding of the last deliveries.
constexpr uint32_t kDrainMargin = 256;

constexpr uint32_t kNoMeasure = UINT32_MAX;

// The most output a filter for this pair held back (behind what its input
// was worth) while it took a second of silence in pieces of 64 samples. How
// much that is follows from libsoxr's choice of filter stages and blocks, so
// it is measured rather than assumed; small pieces see every block's edge,
// so frames of any length are held back no more. kNoMeasure when no filter
// could be set up or run.
uint32_t measure_hold(uint32_t input_rate, uint32_t output_rate) {
  SoxrPtr probe = make_soxr(1, input_rate, output_rate);
  if (!probe) return kNoMeasure;
  constexpr size_t kPiece = 64;
  const float zeros[kPiece] = {};
  std::vector<float> sink;
  try {
    sink.resize(4096);
  } catch (const std::bad_alloc&) {
    return kNoMeasure;
  }
  uint64_t consumed = 0, produced = 0, hold = 0;
  while (consumed < input_rate) {
    size_t fed = 0;
    size_t got = 0;
    do {
      const float* in = zeros;
      float* out = sink.data();
      size_t used = 0;
      if (soxr_process(probe.get(), &in, kPiece - fed, &used, &out, sink.size(), &got)) return kNoMeasure;
      if (used == 0 && got == 0 && fed < kPiece) return kNoMeasure;  // no progress
      fed += used;
      produced += got;
    } while (fed < kPiece || got == sink.size());
    consumed += kPiece;
    const uint64_t worth = consumed * output_rate / input_rate;
    if (worth > produced) hold = std::max(hold, worth - produced);
  }
  return hold > UINT32_MAX / 4 ? UINT32_MAX / 4 : static_cast<uint32_t>(hold);
}

// The lag of a delivery: the measured hold and a margin for blocks the
// second of measuring did not meet.
uint32_t lag_for(uint32_t input_rate, uint32_t output_rate) {
  const uint32_t hold = measure_hold(input_rate, output_rate);
  return hold == kNoMeasure ? 0 : hold + hold / 64 + 4;
}

}  // namespace

uint32_t ia_resample_output_capacity(uint32_t input_rate, uint32_t output_rate, uint32_t n) {
  if (input_rate == 0) return 0;
  const uint64_t capacity = static_cast<uint64_t>(n) * (output_rate / input_rate + 1);
  return capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

uint32_t ia_resample_lag(uint32_t input_rate, uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) return 0;
  // Measuring takes a filter's set-up and a second of input; the pairs of a
  // process are few, so the last ones are kept.
  struct Known {
    uint32_t input_rate, output_rate, lag;
  };
  static std::mutex lock;
  static std::array<Known, 8> known{};
  static size_t next = 0;
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (const Known& k : known) {
      if (k.input_rate == input_rate && k.output_rate == output_rate) return k.lag;
    }
  }
  const uint32_t lag = lag_for(input_rate, output_rate);
  if (lag == 0) return 0;
  const std::lock_guard<std::mutex> guard(lock);
  known[next] = Known{input_rate, output_rate, lag};
  next = (next + 1) % known.size();
  return lag;
}

uint32_t ia_resample_drain_capacity(uint32_t input_rate, uint32_t output_rate) {
  const uint32_t lag = ia_resample_lag(input_rate, output_rate);
  return lag > 0 ? lag + kDrainMargin : 0;
}

uint32_t ia_resample_buffer_samples(uint32_t input_rate, uint32_t output_rate, uint32_t frame_samples) {
  return std::max(ia_resample_output_capacity(input_rate, output_rate, frame_samples),
                  ia_resample_drain_capacity(input_rate, output_rate));
}

uint32_t ia_resample_input_capacity(uint32_t frame_samples) { return frame_samples; }

std::unique_ptr<ResampleStage> ia_resample_stage_create(int channels, uint32_t input_rate,
                                                        uint32_t output_rate, uint32_t frame_samples) {
  SoxrPtr state = make_soxr(channels, input_rate, output_rate);
  if (!state) return nullptr;
  std::unique_ptr<ResampleStage> stage(new (std::nothrow) ResampleStage);
  if (!stage) return nullptr;
  stage->input_capacity = ia_resample_input_capacity(frame_samples);
  stage->lag = ia_resample_lag(input_rate, output_rate);
  if (stage->lag == 0) return nullptr;  // the pair could not be measured
  stage->held_capacity = ia_resample_drain_capacity(input_rate, output_rate);
  try {
    stage->held.assign(static_cast<size_t>(channels) * stage->held_capacity, 0.0f);
    stage->input_planes.assign(static_cast<size_t>(channels), nullptr);
    stage->output_planes.assign(static_cast<size_t>(channels), nullptr);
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

namespace {

// Moves up to `want` samples per channel from the front of `held` to
// `output` (channel c at c * stride); returns how many.
uint32_t take_held(ResampleStage& stage, float* output, size_t stride, uint32_t want) {
  const uint32_t k = std::min(want, stage.held_count);
  if (k == 0) return 0;
  const size_t rest = stage.held_count - k;
  for (size_t c = 0; c < static_cast<size_t>(stage.channels); ++c) {
    float* plane = stage.held.data() + c * stage.held_capacity;
    std::memcpy(output + c * stride, plane, sizeof(float) * k);
    if (rest > 0) std::memmove(plane, plane + k, sizeof(float) * rest);
  }
  stage.held_count -= k;
  return k;
}

// Points the output planes at `base` + offset, channel c at c * stride.
void aim(ResampleStage& stage, float* base, size_t stride, size_t offset) {
  for (size_t c = 0; c < static_cast<size_t>(stage.channels); ++c) stage.output_planes[c] = base + c * stride + offset;
}

// Moves the first k samples of planes at a stride of `from` to a stride of
// `to`.
void restride(float* output, size_t channels, size_t from, size_t to, size_t k) {
  if (from == to || k == 0) return;
  if (to < from) {
    for (size_t c = 1; c < channels; ++c) std::memmove(output + c * to, output + c * from, sizeof(float) * k);
  } else {
    for (size_t c = channels; c-- > 1;) std::memmove(output + c * to, output + c * from, sizeof(float) * k);
  }
}

int drain(ResampleStage& stage, std::span<float> output) {
  const size_t channels = static_cast<size_t>(stage.channels);
  const size_t stride = stage.held_capacity;
  if (output.size() < channels * stride) return IA_ERR_BUFFER_TOO_SMALL;
  uint32_t k = take_held(stage, output.data(), stride, stage.held_count);
  while (k < stride) {
    aim(stage, output.data(), stride, k);
    size_t got = 0;
    if (soxr_process(stage.resampler.get(), nullptr, 0, nullptr, stage.output_planes.data(), stride - k, &got))
      return IA_ERR_INTERNAL;
    if (got == 0) break;
    k += static_cast<uint32_t>(got);
  }
  restride(output.data(), channels, stride, k, k);
  stage.delivered += k;
  return static_cast<int>(k);
}

}  // namespace

int ia_resample_stage_process(ResampleStage* stage, std::span<float> mix, std::span<float> output, int n) {
  if (!stage || !stage->resampler || n < 0) return IA_ERR_BAD_ARG;
  if (stage->mode == RESAMPLE_DRAINING) return drain(*stage, output);
  const size_t channels = static_cast<size_t>(stage->channels);
  if (static_cast<uint32_t>(n) > stage->input_capacity) return IA_ERR_BUFFER_TOO_SMALL;
  const uint32_t capacity =
      ia_resample_output_capacity(stage->input_rate, stage->output_rate, static_cast<uint32_t>(n));
  if (mix.size() < channels * static_cast<size_t>(n) || output.size() < channels * capacity)
    return IA_ERR_BUFFER_TOO_SMALL;

  // Due: what the input so far is worth at the output rate, less the lag.
  const uint64_t consumed = stage->consumed + static_cast<uint64_t>(n);
  const uint64_t worth = consumed * stage->output_rate / stage->input_rate;
  const uint64_t target = worth > stage->lag ? worth - stage->lag : 0;
  const uint32_t want = static_cast<uint32_t>(
      std::min<uint64_t>(target > stage->delivered ? target - stage->delivered : 0, capacity));

  // What was made ahead first, then the filter's output straight into
  // `output` until the due count, the rest of it into `held`. The planes are
  // laid out for the due count, which is what comes out unless the filter
  // falls short.
  size_t stride = want;
  uint32_t k = take_held(*stage, output.data(), stride, want);
  size_t taken = 0;
  while (taken < static_cast<size_t>(n)) {
    const bool into_held = k >= want && stage->held_count < stage->held_capacity;
    size_t room = 0;
    if (into_held) {
      aim(*stage, stage->held.data(), stage->held_capacity, stage->held_count);
      room = stage->held_capacity - stage->held_count;
    } else {
      if (k >= want && stride != capacity) {
        // Past the due count only when `held` is full, which the lag rules
        // out: delivering early then beats losing input.
        restride(output.data(), channels, stride, capacity, k);
        stride = capacity;
      }
      aim(*stage, output.data(), stride, k);
      room = (k < want ? want : capacity) - k;
    }
    for (size_t c = 0; c < channels; ++c)
      stage->input_planes[c] = mix.data() + c * static_cast<size_t>(n) + taken;
    size_t used = 0, got = 0;
    if (room == 0 || soxr_process(stage->resampler.get(), stage->input_planes.data(),
                                  static_cast<size_t>(n) - taken, &used, stage->output_planes.data(), room, &got))
      return IA_ERR_INTERNAL;
    if (used == 0 && got == 0) return IA_ERR_INTERNAL;  // no progress
    taken += used;
    if (into_held) {
      stage->held_count += static_cast<uint32_t>(got);
    } else {
      k += static_cast<uint32_t>(got);
    }
  }
  restride(output.data(), channels, stride, k, k);
  stage->consumed = consumed;
  stage->delivered += k;
  if (stage->mode == RESAMPLE_CREATED) stage->mode = RESAMPLE_RUNNING;
  return static_cast<int>(k);
}

void ia_resample_stage_start_drain(ResampleStage* stage) {
  if (stage) stage->mode = RESAMPLE_DRAINING;
}

uint32_t ia_resample_stage_drain_capacity(const ResampleStage& stage) {
  return stage.resampler ? stage.held_capacity : 0;
}

void ia_resample_stage_destroy(ResampleStage* stage) { delete stage; }

}  // namespace iamf
