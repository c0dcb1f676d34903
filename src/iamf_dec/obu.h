// OBU header parsing, the OBU type values, and the audio frame record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace iamf {

enum ObuType : uint32_t {
  OBU_CODEC_CONFIG = 0,
  OBU_AUDIO_ELEMENT = 1,
  OBU_MIX_PRESENTATION = 2,
  OBU_PARAMETER_BLOCK = 3,
  OBU_TEMPORAL_DELIMITER = 4,
  OBU_AUDIO_FRAME = 5,      // explicit substream id
  OBU_AUDIO_FRAME_ID0 = 6,  // 6..23: implicit substream id 0..17
  OBU_AUDIO_FRAME_ID17 = 23,
  OBU_RESERVED_FIRST = 24,
  OBU_RESERVED_LAST = 30,
  OBU_SEQUENCE_HEADER = 31,
};

inline constexpr bool obu_is_audio_frame(uint32_t obu_type) {
  return obu_type >= OBU_AUDIO_FRAME && obu_type <= OBU_AUDIO_FRAME_ID17;
}

// Bit 0 of every OBU record's `flags`: the OBU was a redundant copy.
inline constexpr uint32_t OBU_FLAG_REDUNDANT = 1;

// Value-initialised record, or nothing when memory runs out: record
// creation reports allocation failure by returning nothing.
template <class T>
std::unique_ptr<T> make_record() {
  return std::unique_ptr<T>(new (std::nothrow) T{});
}

struct ObuHeader {
  const uint8_t* start = nullptr;  // the header byte
  uint32_t total_size = 0;         // header byte + obu_size field + obu_size
  uint32_t obu_type = 0;
  uint32_t obu_redundant_copy = 0;
  uint32_t obu_trimming_status_flag = 0;
  uint32_t obu_extension_flag = 0;
  uint64_t num_samples_to_trim_at_start = 0;
  uint64_t num_samples_to_trim_at_end = 0;
  const uint8_t* extension = nullptr;
  uint64_t extension_header_size = 0;
  const uint8_t* payload = nullptr;  // never beyond start + total_size
};

// Payload length: start + total_size - payload. Header fields that run past
// the OBU's end leave an empty payload, so the OBU is skipped whole.
uint32_t obu_payload_size(const ObuHeader& header);
std::span<const uint8_t> obu_payload(const ObuHeader& header);

// Parses the header of the OBU at bytes[0]. Returns its total_size when the
// whole OBU lies within `available` bytes, else 0 (fewer than 2 bytes, a size
// field cut off, or the OBU extends past `available`).
uint32_t obu_parse_header(const uint8_t* bytes, size_t available, ObuHeader& header);
uint32_t obu_parse_header(std::span<const uint8_t> bytes, ObuHeader& header);

struct AudioFrame {
  uint32_t obu_type = 0;  // 5..23
  uint32_t flags = 0;     // OBU_FLAG_REDUNDANT
  uint64_t audio_substream_id = 0;
  uint64_t num_samples_to_trim_at_start = 0;
  uint64_t num_samples_to_trim_at_end = 0;
  const uint8_t* frame_data = nullptr;  // borrowed from the input buffer
  uint32_t frame_size = 0;
};

// Builds the audio frame record of an audio frame header (types 5..23);
// nothing for other types or when memory runs out. `flags` is left for the
// caller. The record borrows the header's bytes.
std::unique_ptr<AudioFrame> audio_frame_create(const ObuHeader& header);

}  // namespace iamf
