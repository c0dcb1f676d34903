// Output sample-rate conversion of the mix: one speexdsp resampler for all
// channels of the output layout, fed planar float frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct SpeexResamplerState_;

namespace iamf {

struct ElementState;

inline constexpr int kResampleQuality = 4;

enum ResampleMode : int32_t {
  RESAMPLE_CREATED = 0,
  RESAMPLE_RUNNING = 1,  // has processed at least one frame
  RESAMPLE_DRAINING = 2,
};

struct SpeexResamplerDeleter {
  void operator()(SpeexResamplerState_* state) const;
};

struct ResampleStage {
  std::unique_ptr<SpeexResamplerState_, SpeexResamplerDeleter> resampler;
  std::vector<float> interleave_buffer;  // channels x input_capacity
  int32_t mode = RESAMPLE_CREATED;
  int32_t channels = 0;
  uint32_t input_rate = 0;
  uint32_t output_rate = 0;
  uint32_t input_capacity = 0;  // largest input frame, samples per channel
};

// Output samples per channel one regular call may produce for n input
// samples: n * (output_rate / input_rate + 1), the division an integer one.
// Any buffer a regular call writes (mix buffer and output buffer) must hold
// channels times this many samples.
uint32_t ia_resample_output_capacity(uint32_t input_rate, uint32_t output_rate, uint32_t n);

// Output samples per channel the end-of-stream drain may produce (the
// filter's output latency for this pair of rates); 0 when the pair cannot be
// resampled. Builds and releases a throwaway filter, so call it at setup.
uint32_t ia_resample_drain_capacity(uint32_t input_rate, uint32_t output_rate);

// Per-channel size of a buffer that takes either a regular call's output for
// frames of up to frame_samples input samples or the drain.
uint32_t ia_resample_buffer_samples(uint32_t input_rate, uint32_t output_rate, uint32_t frame_samples);

// Input capacity of the stage for an element frame length: 6144 samples for
// frames of up to 1024 samples, else six frames.
uint32_t ia_resample_input_capacity(uint32_t frame_samples);

// Null when the rates cannot be converted or memory runs out.
std::unique_ptr<ResampleStage> ia_resample_stage_create(int channels, uint32_t input_rate,
                                                        uint32_t output_rate, uint32_t frame_samples);
// For the first element of a presentation: its output layout's channels and
// its codec rate.
std::unique_ptr<ResampleStage> ia_resample_stage_create(const ElementState& first, uint32_t frame_samples,
                                                        uint32_t output_rate);

// Converts n planar samples per channel of `mix` (channel c at c * n) into
// `output`, planar with a stride equal to the returned count. `mix` is also
// the interleaved scratch of the result. In RESAMPLE_DRAINING mode the input
// is ignored and the samples still inside the filter come out.
// Returns the samples per channel produced, IA_ERR_BAD_ARG for a bad argument, IA_ERR_BUFFER_TOO_SMALL when n
// exceeds the stage's input capacity or a buffer cannot hold what the call
// may write (ia_resample_output_capacity / ia_resample_drain_capacity).
int ia_resample_stage_process(ResampleStage* stage, std::span<float> mix, std::span<float> output, int n);

// Switches to the end-of-stream drain.
void ia_resample_stage_start_drain(ResampleStage* stage);

// Output samples per channel the drain of this stage may produce.
uint32_t ia_resample_stage_drain_capacity(const ResampleStage& stage);

void ia_resample_stage_destroy(ResampleStage* stage);

}  // namespace iamf
