/*
 * Reads the four-byte code and both profile bytes before testing overrun once, so a short payload
 * and a primary profile above kDecoderProfile both end in null.
 */
#include "sequence_header.h"

#include "bitstream.h"

namespace iamf {

std::unique_ptr<SequenceHeader> sequence_header_create(const ObuHeader& header) {
  BitReader r;
  bit_reader_init(r, obu_payload(header));
  auto seq = make_record<SequenceHeader>();
  if (!seq) return nullptr;
  seq->obu_type = OBU_SEQUENCE_HEADER;
  seq->ia_code = bit_reader_u32_be(r);
  seq->primary_profile = bit_reader_u8(r);
  seq->additional_profile = bit_reader_u8(r);
  if (r.overrun || seq->primary_profile > kDecoderProfile) return nullptr;
  return seq;
}

}  // namespace iamf
