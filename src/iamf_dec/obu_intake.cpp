// The OBU intake of configuration: descriptor OBUs into the database.
#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

uint32_t descriptor_intake(DescriptorDatabase& db, const uint8_t* bytes, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    ObuHeader header;
    const uint32_t total = obu_parse_header(bytes + pos, size - pos, header);
    if (total == 0) break;
    const bool all_kinds = (db.intake_flags & INTAKE_ALL_KINDS) == INTAKE_ALL_KINDS;
    if (header.obu_redundant_copy && all_kinds) {
      pos += total;
      continue;
    }
    // Reserved OBUs may sit among the descriptors: before the first mix
    // presentation they are passed over; after it they end the set like a
    // temporal unit's first OBU, and the walk skips them.
    if (header.obu_type >= OBU_RESERVED_FIRST && header.obu_type <= OBU_RESERVED_LAST &&
        !(db.intake_flags & INTAKE_MIX_PRESENTATION)) {
      pos += total;
      continue;
    }
    if (header.obu_type > OBU_MIX_PRESENTATION && header.obu_type != OBU_SEQUENCE_HEADER) {
      // The first OBU of the first temporal unit ends the descriptor set.
      if (all_kinds) db.intake_flags |= INTAKE_COMPLETE;
      break;
    }
    pos += total;
    // A repeat of a stored descriptor costs a comparison, not a parse.
    const bool repeat = descriptor_db_holds(db, header);
    if (!repeat) {
      ObuRecord record = obu_record_create(header, nullptr);
      if (!record) continue;
      if (descriptor_db_insert(db, std::move(record), obu_payload(header)) != 0) continue;
    }
    switch (header.obu_type) {
      case OBU_CODEC_CONFIG: db.intake_flags |= INTAKE_CODEC_CONFIG; break;
      case OBU_AUDIO_ELEMENT: db.intake_flags |= INTAKE_AUDIO_ELEMENT; break;
      case OBU_MIX_PRESENTATION: db.intake_flags |= INTAKE_MIX_PRESENTATION; break;
      case OBU_SEQUENCE_HEADER: db.intake_flags = INTAKE_SEQUENCE_HEADER; break;
      default: break;
    }
  }
  return static_cast<uint32_t>(pos);
}

int descriptor_configure_intake(DescriptorDatabase& db, const uint8_t* bytes, size_t size,
                                uint32_t* consumed) {
  size_t taken = 0;
  if (!bytes) size = 0;
  if (!(db.intake_flags & INTAKE_SEQUENCE_HEADER)) {
    if (size > 0) {
      // Whatever precedes the sequence header that opens a set is skipped.
      bool incomplete = false;
      while (taken < size) {
        ObuHeader header;
        const uint32_t total = obu_parse_header(bytes + taken, size - taken, header);
        if (total == 0) {
          incomplete = true;
          break;
        }
        if (header.obu_type == OBU_SEQUENCE_HEADER) break;
        taken += total;
      }
      if (!incomplete) taken += descriptor_intake(db, bytes + taken, size - taken);
    }
  } else {
    taken = descriptor_intake(db, bytes, size);
  }
  if (consumed) *consumed = static_cast<uint32_t>(taken);
  return (db.intake_flags & INTAKE_COMPLETE) ? IA_OK : IA_ERR_BUFFER_TOO_SMALL;
}

}  // namespace iamf
