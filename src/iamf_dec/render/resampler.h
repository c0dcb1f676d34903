// Output sample-rate conversion of the mix: one libsoxr resampler for all
// channels of the output layout, fed planar float frames.
//
// libsoxr works in blocks and hands its output out in bursts. The stage
// keeps what it made ahead of time and delivers, call by call, the output
// the input so far is worth less a fixed lag that covers what the filter
// holds back, so every call returns a regular count.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace iamf {

struct ElementState;

enum ResampleMode : int32_t {
  RESAMPLE_CREATED = 0,
  RESAMPLE_RUNNING = 1,  // has processed at least one frame
  RESAMPLE_DRAINING = 2,
};

struct SoxrDeleter {
  void operator()(soxr* state) const;
};

struct ResampleStage {
  std::unique_ptr<soxr, SoxrDeleter> resampler;
  // Output made ahead of its delivery, planar: channel c at c * held_capacity.
  std::vector<float> held;
  std::vector<const float*> input_planes;  // one pointer per channel
  std::vector<float*> output_planes;
  int32_t mode = RESAMPLE_CREATED;
  int32_t channels = 0;
  uint32_t input_rate = 0;
  uint32_t output_rate = 0;
  uint32_t input_capacity = 0;  // largest input frame, samples per channel
  uint32_t lag = 0;             // output samples a delivery stays behind the input
  uint32_t held_capacity = 0;   // samples per channel `held` takes
  uint32_t held_count = 0;
  uint64_t consumed = 0;   // input samples per channel taken so far
  uint64_t delivered = 0;  // output samples per channel returned so far
};

// Output samples per channel one regular call may produce for n input
// samples: n * (output_rate / input_rate + 1), the division an integer one.
// Any buffer a regular call writes (mix buffer and output buffer) must hold
// channels times this many samples.
uint32_t ia_resample_output_capacity(uint32_t input_rate, uint32_t output_rate, uint32_t n);

// Output samples per channel a delivery stays behind the input for this pair
// of rates; 0 when the pair cannot be resampled.
uint32_t ia_resample_lag(uint32_t input_rate, uint32_t output_rate);

// Output samples per channel the end-of-stream drain may produce: the lag
// and a margin; 0 when the pair cannot be resampled. Only the buffer that
// takes the drain needs this room.
uint32_t ia_resample_drain_capacity(uint32_t input_rate, uint32_t output_rate);

// Per-channel size of a buffer that takes either a regular call's output for
// frames of up to frame_samples input samples or the drain.
uint32_t ia_resample_buffer_samples(uint32_t input_rate, uint32_t output_rate, uint32_t frame_samples);

// Input capacity of the stage for an element frame length: one frame per
// call.
uint32_t ia_resample_input_capacity(uint32_t frame_samples);

// Null when the rates cannot be converted or memory runs out.
std::unique_ptr<ResampleStage> ia_resample_stage_create(int channels, uint32_t input_rate,
                                                        uint32_t output_rate, uint32_t frame_samples);
// For the first element of a presentation: its output layout's channels and
// its codec rate.
std::unique_ptr<ResampleStage> ia_resample_stage_create(const ElementState& first, uint32_t frame_samples,
                                                        uint32_t output_rate);

// Converts n planar samples per channel of `mix` (channel c at c * n) into
// `output`, planar with a stride equal to the returned count. In
// RESAMPLE_DRAINING mode the input is ignored and everything the stage still
// holds comes out, so that the whole output has the input's duration at the
// output rate.
// Returns the samples per channel produced, IA_ERR_BAD_ARG for a bad argument, IA_ERR_BUFFER_TOO_SMALL when n
// exceeds the stage's input capacity or a buffer cannot hold what the call
// may write (ia_resample_output_capacity / ia_resample_drain_capacity),
// IA_ERR_INTERNAL when libsoxr fails.
int ia_resample_stage_process(ResampleStage* stage, std::span<float> mix, std::span<float> output, int n);

// Switches to the end-of-stream drain.
void ia_resample_stage_start_drain(ResampleStage* stage);

// Output samples per channel the drain of this stage may produce.
uint32_t ia_resample_stage_drain_capacity(const ResampleStage& stage);

void ia_resample_stage_destroy(ResampleStage* stage);

}  // namespace iamf
