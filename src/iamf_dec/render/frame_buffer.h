// Planar float audio of one element or of the mix, passed between element
// decoding, rendering, mixing and the output chain.
#pragma once

#include <cstdint>

namespace iamf {

struct FrameBuffer {
  uint64_t element_id = 0;
  uint64_t timestamp = 0;  // position of the first sample, in samples
  int32_t samples = 0;     // per channel
  int64_t trim_start = 0;
  int64_t trim_end = 0;
  int32_t channels = 0;
  float* data = nullptr;   // channel c at data + c * samples; not owned
};

}  // namespace iamf
