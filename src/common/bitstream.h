// MSB-first bit reader over a borrowed byte span, with leb128, string and
// fixed-width byte-field readers, and the signed PCM byte-order readers.
//
// Every read is bounded by the span. Reads past the end yield zero bits and
// zero leb128 values, as the OBU syntax expects; a read of a fixed-width
// field or of a string that does not fit sets `overrun`, so a parser can
// reject the OBU instead of using invented zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace iamf {

inline constexpr uint32_t INT32_BITS = 32;

struct BitReader {
  const uint8_t* data = nullptr;  // borrowed
  uint32_t size = 0;
  uint32_t byte_pos = 0;  // byte holding the next unread bit
  uint32_t bit_pos = 0;   // bits of data[byte_pos] already consumed, from the MSB
  bool overrun = false;   // a fixed-width field or a string ran past the end
};

void bit_reader_init(BitReader& reader, const uint8_t* bytes, uint32_t size);
void bit_reader_init(BitReader& reader, std::span<const uint8_t> bytes);

// The next four bytes from byte_pos (ignoring bit_pos), big-endian; missing
// bytes past the end are zero.
uint32_t bit_reader_peek32(const BitReader& reader);

// The next n bits (0..32) as an unsigned number. n above 32 is a programming
// error and stops execution. Bits past the end read as zero and set overrun;
// the position then stays at the end.
uint32_t bit_reader_read(BitReader& reader, uint32_t n);

// Moves to the next byte boundary when inside a byte.
void bit_reader_align(BitReader& reader);

// Aligns, then reads one leb128 value (at most 8 bytes). At the end of the
// data the value is 0 and the position does not move; a value cut off by the
// end keeps the bits gathered so far. Never sets overrun.
uint64_t bit_reader_leb128(BitReader& reader);

// Aligns, then reads a NUL-terminated string. Copies at most dest_size - 1
// characters and a NUL into dest and always skips the whole string. Returns
// false (and sets overrun, moving to the end) when no NUL occurs before the
// end of the data; dest then holds the truncated text seen so far.
bool bit_reader_string(BitReader& reader, char* dest, size_t dest_size);
// The same into a std::string, keeping at most max_chars characters.
bool bit_reader_string(BitReader& reader, std::string& dest, size_t max_chars = SIZE_MAX);

// Fixed-width byte fields: align, then read from byte_pos. A field that does
// not fit sets overrun, yields 0 and moves to the end.
uint8_t bit_reader_u8(BitReader& reader);
uint16_t bit_reader_u16_be(BitReader& reader);
int16_t bit_reader_s16_be(BitReader& reader);
uint32_t bit_reader_u24_be(BitReader& reader);
uint32_t bit_reader_u32_be(BitReader& reader);
// n raw bytes; an empty span and overrun when fewer remain.
std::span<const uint8_t> bit_reader_bytes(BitReader& reader, uint64_t n);
// Skips n bytes; sets overrun (and moves to the end) when fewer remain.
void bit_reader_skip(BitReader& reader, uint64_t n);

// Whole bytes left after aligning.
uint32_t bit_reader_remaining(const BitReader& reader);
// Bits left from the current position.
uint64_t bit_reader_bits_left(const BitReader& reader);

// One leb128 value from bytes[0..available): at most 8 bytes, never reading
// at or beyond `available`. Returns the bytes taken; *cut_off (when given)
// tells whether the value ran into `available` before it ended.
uint32_t leb128_decode(const uint8_t* bytes, size_t available, uint64_t* value,
                       bool* cut_off = nullptr);

// A gain coded in dB as signed Q7.8 (value / 256), as a linear factor.
float q78_db_to_linear(int16_t value);

// Signed PCM samples starting at byte index pos; 16- and 24-bit values are
// sign-extended. A sample that does not fit in `bytes` reads as 0.
int32_t ia_read_s16_be(std::span<const uint8_t> bytes, size_t pos);
int32_t ia_read_s16_le(std::span<const uint8_t> bytes, size_t pos);
int32_t ia_read_s24_be(std::span<const uint8_t> bytes, size_t pos);
int32_t ia_read_s24_le(std::span<const uint8_t> bytes, size_t pos);
int32_t ia_read_s32_be(std::span<const uint8_t> bytes, size_t pos);
int32_t ia_read_s32_le(std::span<const uint8_t> bytes, size_t pos);

}  // namespace iamf
