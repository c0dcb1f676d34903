/*
 * Reads one OBU header at a time from a byte buffer and turns audio frame headers into frame
 * records. The parser fills an ObuHeader whose pointers refer into the caller's bytes, so that
 * buffer must outlive the header and its frames. A non-zero return is the distance to the next
 * OBU. Payload length is not stored but derived from the header's pointers and total size, and
 * audio_frame_create depends on it.
 */
#include "obu.h"

#include <algorithm>

#include "bitstream.h"

namespace iamf {

uint32_t obu_payload_size(const ObuHeader& header) {
  // Start is still null in a default header and after a parse that fails on the size field.
  if (!header.start || !header.payload) return 0;
  const uint8_t* end = header.start + header.total_size;
  return header.payload >= end ? 0 : static_cast<uint32_t>(end - header.payload);
}

std::span<const uint8_t> obu_payload(const ObuHeader& header) {
  return {header.payload, obu_payload_size(header)};
}

uint32_t obu_parse_header(const uint8_t* bytes, size_t available, ObuHeader& header) {
  if (!bytes || available < 2) return 0;
  header = ObuHeader{};
  // For example, 0x32 gives type 6 with only the trimming flag set.
  const uint8_t b0 = bytes[0];
  header.obu_type = b0 >> 3;
  header.obu_redundant_copy = (b0 >> 2) & 1;
  header.obu_trimming_status_flag = (b0 >> 1) & 1;
  header.obu_extension_flag = b0 & 1;

  uint64_t obu_size = 0;
  bool cut_off = false;
  const uint32_t size_bytes = leb128_decode(bytes + 1, available - 1, &obu_size, &cut_off);
  if (cut_off) return 0;
  const uint64_t h = 1 + size_bytes;
  const uint64_t total = h + obu_size;  // obu_size < 2^56: cannot wrap
  if (total > available || total > UINT32_MAX) return 0;
  header.total_size = static_cast<uint32_t>(total);
  header.start = bytes;

  // The optional fields are read within the OBU; whatever they would need
  // beyond it reads as absent.
  uint64_t p = h;
  auto leb_at = [&](uint64_t& out) {
    if (p >= total) {
      out = 0;
      return;
    }
    // The bound is this OBU's end, not the buffer's, so a field cannot read into the next OBU.
    p += leb128_decode(bytes + p, static_cast<size_t>(total - p), &out);
  };
  if (header.obu_trimming_status_flag) {
    // The end trim is coded before the start trim; swapping these calls would exchange the values.
    leb_at(header.num_samples_to_trim_at_end);
    leb_at(header.num_samples_to_trim_at_start);
  }
  if (header.obu_extension_flag) {
    leb_at(header.extension_header_size);
    header.extension = bytes + std::min<uint64_t>(p, total);
    // An extension larger than the OBU leaves no payload.
    p = header.extension_header_size > total - std::min<uint64_t>(p, total)
            ? total
            : p + header.extension_header_size;
  }
  header.payload = bytes + std::min<uint64_t>(p, total);
  return header.total_size;
}

uint32_t obu_parse_header(std::span<const uint8_t> bytes, ObuHeader& header) {
  return obu_parse_header(bytes.data(), bytes.size(), header);
}

std::unique_ptr<AudioFrame> audio_frame_create(const ObuHeader& header) {
  if (!obu_is_audio_frame(header.obu_type)) return nullptr;
  auto frame = make_record<AudioFrame>();
  if (!frame) return nullptr;
  frame->obu_type = header.obu_type;
  const uint32_t payload_size = obu_payload_size(header);
  uint32_t taken = 0;
  if (header.obu_type == OBU_AUDIO_FRAME) {
    // An empty payload leaves the id at 0 and yields a frame of size 0.
    if (payload_size > 0)
      taken = leb128_decode(header.payload, payload_size, &frame->audio_substream_id);
  } else {
    // Type 8, for instance, is substream 2, and no payload bytes are consumed.
    frame->audio_substream_id = header.obu_type - OBU_AUDIO_FRAME_ID0;
  }
  frame->num_samples_to_trim_at_start = header.num_samples_to_trim_at_start;
  frame->num_samples_to_trim_at_end = header.num_samples_to_trim_at_end;
  frame->frame_data = header.payload + taken;
  frame->frame_size = payload_size - taken;
  return frame;
}

}  // namespace iamf
