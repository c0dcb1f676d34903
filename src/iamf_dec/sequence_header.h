// The IA sequence header OBU, which opens a descriptor set.
#pragma once

#include <cstdint>
#include <memory>

#include "obu.h"

namespace iamf {

struct SequenceHeader {
  uint32_t obu_type = OBU_SEQUENCE_HEADER;
  uint32_t flags = 0;
  uint32_t ia_code = 0;  // payload bytes 0-3 as they stand (big-endian); not checked
  uint8_t primary_profile = 0;
  uint8_t additional_profile = 0;
};

// Parses a sequence header payload. Nothing when the payload is shorter than
// its six bytes, when primary_profile is 2 or higher, or when memory runs
// out. `flags` is left for the caller.
std::unique_ptr<SequenceHeader> sequence_header_create(const ObuHeader& header);

}  // namespace iamf
