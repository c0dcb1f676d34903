// The IA sequence header OBU, which opens a descriptor set.
#pragma once

#include <cstdint>
#include <memory>

#include "obu.h"

namespace iamf {

// primary_profile / additional_profile values.
inline constexpr uint8_t PROFILE_SIMPLE = 0;
inline constexpr uint8_t PROFILE_BASE = 1;
inline constexpr uint8_t PROFILE_BASE_ENHANCED = 2;
// The richest profile this decoder plays; sequences above it are discarded.
inline constexpr uint8_t kDecoderProfile = PROFILE_BASE_ENHANCED;

struct SequenceHeader {
  uint32_t obu_type = OBU_SEQUENCE_HEADER;
  uint32_t flags = 0;
  uint32_t ia_code = 0;  // payload bytes 0-3 as they stand (big-endian); not checked
  uint8_t primary_profile = 0;
  uint8_t additional_profile = 0;
};

// Parses a sequence header payload. Nothing when the payload is shorter than
// its six bytes, when primary_profile is above kDecoderProfile, or when
// memory runs out. additional_profile is kept and never refuses a sequence.
// `flags` is left for the caller.
std::unique_ptr<SequenceHeader> sequence_header_create(const ObuHeader& header);

}  // namespace iamf
