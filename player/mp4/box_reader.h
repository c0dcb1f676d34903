// Inside the MP4 demuxer: the box grammar the walker follows, bounded reads
// of the file, and the box handlers the grammar names.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitstream.h"
#include "mp4/mp4_demuxer.h"

namespace iamf {

constexpr uint32_t box_type(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// A handler gets the payload size of its box, with the file positioned at
// the payload, and returns 0 or a negative value.
using BoxHandler = int (*)(Mp4Demuxer& demuxer, uint32_t payload_size);

// NAME: a box type to look for; HANDLER: the function for the box just
// named; CHILDREN: the rules up to END_CHILDREN describe boxes inside it;
// END: the end of an entry point.
enum class RuleKind { kName, kHandler, kChildren, kEndChildren, kEnd };

struct BoxRule {
  RuleKind kind;
  uint32_t name = 0;
  BoxHandler handler = nullptr;
};

// Entry points of the grammar.
extern const BoxRule kFileTypeRules[];
extern const BoxRule kMovieRules[];
extern const BoxRule kMovieHeaderRules[];
extern const BoxRule kTrackRules[];
extern const BoxRule kTrackHeaderRules[];
extern const BoxRule kEditListRules[];
extern const BoxRule kMediaRules[];
// Spliced in by the `hdlr` handler of a sound track: its first entry stands
// for the `hdlr` handler itself, so the walker goes on with the second.
extern const BoxRule kSoundMediaRules[];
extern const BoxRule kSampleDescriptionRules[];
extern const BoxRule kTimeToSampleRules[];
extern const BoxRule kSampleToChunkRules[];
extern const BoxRule kSampleSizeRules[];
extern const BoxRule kChunkOffsetRules[];
extern const BoxRule kSampleEntryRules[];
extern const BoxRule kEncryptedEntryRules[];
extern const BoxRule kFragmentRules[];
extern const BoxRule kFragmentLookAheadRules[];

// File access. Positions are 64-bit; boxes use 32-bit sizes.
int64_t mp4_tell(const Mp4Demuxer& demuxer);
bool mp4_seek(Mp4Demuxer& demuxer, int64_t position);
// Reads up to n bytes; returns how many were read.
size_t mp4_read(Mp4Demuxer& demuxer, void* dest, size_t n);
// The next n bytes, or nothing when the file ends first (nothing is
// allocated for bytes the file does not hold) or memory runs out.
std::optional<std::vector<uint8_t>> mp4_read_payload(Mp4Demuxer& demuxer, uint64_t n);

// Runs the walker on an entry point over [from, end) of the file. The rule
// the caller was working on is restored afterwards.
int mp4_search(Mp4Demuxer& demuxer, const BoxRule* rules, int64_t from, int64_t end);

// A reader over a payload read into memory; fixed-width reads past its end
// set `overrun`.
struct PayloadReader {
  std::vector<uint8_t> bytes;
  BitReader reader;

  explicit PayloadReader(std::vector<uint8_t> payload) : bytes(std::move(payload)) {
    bit_reader_init(reader, bytes);
  }
  // A moved vector keeps its buffer, so the reader stays valid; a copy would not.
  PayloadReader(PayloadReader&&) = default;
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;
  uint8_t u8() { return bit_reader_u8(reader); }
  uint16_t u16() { return bit_reader_u16_be(reader); }
  uint32_t u32() { return bit_reader_u32_be(reader); }
  uint64_t u64() {
    const uint64_t high = u32();
    return (high << 32) | u32();
  }
  void skip(uint64_t n) { bit_reader_skip(reader, n); }
  uint32_t remaining() const { return bit_reader_remaining(reader); }
  bool overrun() const { return reader.overrun; }
};
// Reads at most `limit` bytes of the payload (all of it when larger).
std::optional<PayloadReader> mp4_read_fields(Mp4Demuxer& demuxer, uint32_t payload_size,
                                             uint32_t limit = UINT32_MAX);

// Handlers (mp4_demuxer.cpp).
int mp4_ftyp(Mp4Demuxer& d, uint32_t size);
int mp4_moov(Mp4Demuxer& d, uint32_t size);
int mp4_mvhd(Mp4Demuxer& d, uint32_t size);
int mp4_trak(Mp4Demuxer& d, uint32_t size);
int mp4_tkhd(Mp4Demuxer& d, uint32_t size);
int mp4_mdhd(Mp4Demuxer& d, uint32_t size);
int mp4_hdlr(Mp4Demuxer& d, uint32_t size);
int mp4_stbl(Mp4Demuxer& d, uint32_t size);
int mp4_no_op(Mp4Demuxer& d, uint32_t size);
// (sample_tables.cpp)
int mp4_stts(Mp4Demuxer& d, uint32_t size);
int mp4_stsc(Mp4Demuxer& d, uint32_t size);
int mp4_stsz(Mp4Demuxer& d, uint32_t size);
int mp4_stco(Mp4Demuxer& d, uint32_t size);
int mp4_elst(Mp4Demuxer& d, uint32_t size);
int mp4_moof(Mp4Demuxer& d, uint32_t size);
int mp4_tfhd(Mp4Demuxer& d, uint32_t size);
int mp4_trun(Mp4Demuxer& d, uint32_t size);
// (iamf_sample_entry.cpp)
int mp4_stsd(Mp4Demuxer& d, uint32_t size);
int mp4_iamf(Mp4Demuxer& d, uint32_t size);
int mp4_enca(Mp4Demuxer& d, uint32_t size);

// The description index a `tfhd` announces (iamf_sample_entry.cpp).
void mp4_apply_description_index(Mp4Demuxer& d, Mp4Track& track, uint32_t index);
// The description to put in front of the sample about to be read, or none
// (iamf_sample_entry.cpp).
const SampleDescription* mp4_description_for_next_sample(Mp4Demuxer& d, Mp4Track& track);

// The IAMF configuration OBUs held by the child boxes of an `iamf` sample
// entry (the `iacb` box), or the child boxes as they stand when there is no
// usable `iacb` box.
std::vector<uint8_t> iamf_config_obus(const std::vector<uint8_t>& entry_children);

}  // namespace iamf
