/*
 * Reads big-endian bit fields, leb128 values, strings and byte fields from a borrowed buffer
 * through one cursor, a byte index plus a count of bits used in that byte. Bit reads go through a
 * 32-bit window peeked at the cursor, while the byte-field, raw-byte and skip functions share one
 * helper that aligns and checks the length before the cursor moves. The overrun flag stays set
 * until the reader is initialised again, so a parser can run a series of reads and test it once.
 * The PCM sample readers and the gain conversion at the end are stateless and do not use the
 * cursor.
 */
#include "bitstream.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace iamf {

namespace {

// Position in bits; 64-bit so no sum of sizes and positions can wrap.
uint64_t bit_position(const BitReader& r) {
  return static_cast<uint64_t>(r.byte_pos) * 8 + r.bit_pos;
}

void move_to_end(BitReader& r) {
  r.byte_pos = r.size;
  r.bit_pos = 0;
}

// The caller passes n of at least 1, so the shift stays below 32. With n = 5 and bit_pos = 6 the
// window shifts right by 21, the mask keeps 5 bits, and the cursor moves one byte on to bit 3.
uint32_t read_in_word(BitReader& r, uint32_t n) {
  // n + bit_pos <= 32 here.
  const uint32_t b = r.bit_pos;
  uint32_t v = bit_reader_peek32(r) >> (INT32_BITS - n - b);
  // Shifting a 32-bit one by 32 is undefined, so a full-width read skips the mask; it needs none.
  if (n < INT32_BITS) v &= (1u << n) - 1u;
  r.byte_pos += (b + n) / 8;
  r.bit_pos = (b + n) % 8;
  return v;
}

}  // namespace

void bit_reader_init(BitReader& reader, const uint8_t* bytes, uint32_t size) {
  reader = BitReader{};
  reader.data = bytes;
  // A null buffer gets size 0, so the bounds checks stop every read before the pointer is
  // dereferenced.
  reader.size = bytes ? size : 0;
}

void bit_reader_init(BitReader& reader, std::span<const uint8_t> bytes) {
  // Callers hand in single OBU payloads, which are far below 4 GiB.
  const size_t n = std::min<size_t>(bytes.size(), UINT32_MAX);
  // The clamp above matters because the cast alone would keep the low 32 bits, turning a length of
  // 2^32 + 16 into 16.
  bit_reader_init(reader, bytes.data(), static_cast<uint32_t>(n));
}

uint32_t bit_reader_peek32(const BitReader& reader) {
  if (reader.byte_pos >= reader.size) return 0;
  const uint32_t k = std::min<uint32_t>(4, reader.size - reader.byte_pos);
  uint32_t v = 0;
  for (uint32_t i = 0; i < k; ++i) v = (v << 8) | reader.data[reader.byte_pos + i];
  // Left-justifies a short tail so its bits keep their place in the window: a lone last byte 0xAB
  // gives 0xAB000000.
  if (k < 4) v <<= 8 * (4 - k);
  return v;
}

uint32_t bit_reader_read(BitReader& reader, uint32_t n) {
  if (n > INT32_BITS) {
    assert(n <= INT32_BITS);
    std::abort();
  }
  if (n == 0) return 0;
  // Taken before the reads below move the cursor, since the overrun test needs the starting
  // position.
  const uint64_t end_bits = bit_position(reader) + n;
  uint32_t v;
  if (n + reader.bit_pos <= INT32_BITS) {
    v = read_in_word(reader, n);
  } else {
    // The field touches five bytes, more than one window holds. With n = 30 and bit_pos = 5, r is
    // 3: the first read takes 27 bits and ends on a byte boundary, the second takes the last 3.
    const uint32_t r = n + reader.bit_pos - INT32_BITS;
    const uint32_t first = read_in_word(reader, INT32_BITS - reader.bit_pos);
    const uint32_t second = read_in_word(reader, r);
    v = (first << r) | second;
  }
  // The value is kept even on overrun: 16 bits read with only 0xAB left return 0xAB00. The cursor
  // may have passed the end by now, so it is pulled back.
  if (end_bits > static_cast<uint64_t>(reader.size) * 8) {
    reader.overrun = true;
    move_to_end(reader);
  }
  return v;
}

void bit_reader_align(BitReader& reader) {
  if (reader.bit_pos != 0) {
    reader.byte_pos += 1;
    reader.bit_pos = 0;
  }
}

// Each byte adds 7 bits, lowest group first, so eight bytes give at most 56 bits. For example E5
// 8E 26 gives 101 + (14 << 7) + (38 << 14) = 624485. Empty input counts as cut off.
uint32_t leb128_decode(const uint8_t* bytes, size_t available, uint64_t* value, bool* cut_off) {
  uint64_t v = 0;
  uint32_t taken = 0;
  bool more = false;
  while (taken < 8 && taken < available) {
    const uint8_t byte = bytes[taken];
    v |= static_cast<uint64_t>(byte & 0x7F) << (7 * taken);
    ++taken;
    more = (byte & 0x80) != 0;
    if (!more) break;
  }
  // A value ends at its eighth byte whatever that byte's top bit says.
  if (cut_off) *cut_off = (taken == 0 && available == 0) || (more && taken < 8);
  if (value) *value = v;
  return taken;
}

uint64_t bit_reader_leb128(BitReader& reader) {
  bit_reader_align(reader);
  if (reader.byte_pos >= reader.size) return 0;
  uint64_t v = 0;
  reader.byte_pos += leb128_decode(reader.data + reader.byte_pos, reader.size - reader.byte_pos, &v);
  return v;
}

namespace {

// Length of the NUL-terminated string at byte_pos including the NUL, or 0
// when the data ends first.
uint32_t string_length(const BitReader& r) {
  if (r.byte_pos >= r.size) return 0;
  const void* nul = std::memchr(r.data + r.byte_pos, 0, r.size - r.byte_pos);
  if (!nul) return 0;
  return static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (r.data + r.byte_pos)) + 1;
}

}  // namespace

bool bit_reader_string(BitReader& reader, char* dest, size_t dest_size) {
  bit_reader_align(reader);
  // The length includes the NUL, so an empty string gives 1 and 0 can only mean that no terminator
  // was found.
  const uint32_t c = string_length(reader);
  const uint32_t avail = reader.byte_pos < reader.size ? reader.size - reader.byte_pos : 0;
  // Without a terminator the text up to the end is what we have.
  const size_t text = c ? c - 1 : avail;
  if (dest && dest_size > 0) {
    // One place is held back for the NUL: "hello" into a dest_size of 4 stores "hel", yet the
    // cursor still moves 6 bytes.
    const size_t copy = std::min(text, dest_size - 1);
    if (copy) std::memcpy(dest, reader.data + reader.byte_pos, copy);
    dest[copy] = '\0';
  }
  if (c == 0) {
    reader.overrun = true;
    move_to_end(reader);
    return false;
  }
  reader.byte_pos += c;
  return true;
}

bool bit_reader_string(BitReader& reader, std::string& dest, size_t max_chars) {
  bit_reader_align(reader);
  const uint32_t c = string_length(reader);
  const uint32_t avail = reader.byte_pos < reader.size ? reader.size - reader.byte_pos : 0;
  const size_t text = c ? c - 1 : avail;
  const size_t keep = std::min(text, max_chars);
  // With nothing to keep, the pointer is not advanced, so a reader over a null buffer does no
  // arithmetic on it.
  dest.assign(reinterpret_cast<const char*>(reader.data) + (keep ? reader.byte_pos : 0), keep);
  if (c == 0) {
    reader.overrun = true;
    move_to_end(reader);
    return false;
  }
  reader.byte_pos += c;
  return true;
}

uint32_t bit_reader_remaining(const BitReader& reader) {
  // A partly used byte counts as gone, unlike in bit_reader_bits_left: with size 10, byte_pos 3
  // and bit_pos 1 this gives 6 bytes, the other 55 bits.
  const uint64_t pos = reader.byte_pos + (reader.bit_pos ? 1u : 0u);
  return pos >= reader.size ? 0 : static_cast<uint32_t>(reader.size - pos);
}

uint64_t bit_reader_bits_left(const BitReader& reader) {
  const uint64_t total = static_cast<uint64_t>(reader.size) * 8;
  const uint64_t pos = bit_position(reader);
  return pos >= total ? 0 : total - pos;
}

namespace {

// Aligns and checks that n whole bytes are left; on failure marks the
// overrun and moves to the end.
bool take_bytes(BitReader& r, uint64_t n) {
  // The comparison uses the full 64-bit n, so once it succeeds n fits 32 bits and callers can
  // narrow it without loss.
  bit_reader_align(r);
  if (n > bit_reader_remaining(r)) {
    r.overrun = true;
    move_to_end(r);
    return false;
  }
  return true;
}

// All or nothing, unlike bit_reader_read: a 4-byte field with 3 bytes left yields 0 and drops
// those 3 bytes.
uint32_t read_be(BitReader& r, uint32_t n) {
  if (!take_bytes(r, n)) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | r.data[r.byte_pos + i];
  r.byte_pos += n;
  return v;
}

}  // namespace

uint8_t bit_reader_u8(BitReader& reader) { return static_cast<uint8_t>(read_be(reader, 1)); }
uint16_t bit_reader_u16_be(BitReader& reader) { return static_cast<uint16_t>(read_be(reader, 2)); }
int16_t bit_reader_s16_be(BitReader& reader) { return static_cast<int16_t>(read_be(reader, 2)); }
uint32_t bit_reader_u24_be(BitReader& reader) { return read_be(reader, 3); }
uint32_t bit_reader_u32_be(BitReader& reader) { return read_be(reader, 4); }

std::span<const uint8_t> bit_reader_bytes(BitReader& reader, uint64_t n) {
  if (!take_bytes(reader, n)) return {};
  // The span points into the reader's buffer, so it is valid only as long as that buffer is.
  std::span<const uint8_t> out(reader.data + reader.byte_pos, static_cast<size_t>(n));
  reader.byte_pos += static_cast<uint32_t>(n);
  return out;
}

void bit_reader_skip(BitReader& reader, uint64_t n) {
  if (take_bytes(reader, n)) reader.byte_pos += static_cast<uint32_t>(n);
}

namespace {

bool fits(std::span<const uint8_t> bytes, size_t pos, size_t width) {
  // Testing pos first keeps the subtraction from wrapping, and pos + width, which could overflow,
  // is never formed.
  return pos <= bytes.size() && bytes.size() - pos >= width;
}

// Expects the bits above the given width to be zero. For 16 bits, 0xFFFE ^ 0x8000 is 0x7FFE, and
// subtracting 0x8000 wraps to 0xFFFFFFFE, which is -2; 0x7FFF comes back unchanged.
int32_t sign_extend(uint32_t v, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

}  // namespace

int32_t ia_read_s16_be(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 2)) return 0;
  return sign_extend((uint32_t{b[pos]} << 8) | b[pos + 1], 16);
}

int32_t ia_read_s16_le(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 2)) return 0;
  return sign_extend((uint32_t{b[pos + 1]} << 8) | b[pos], 16);
}

int32_t ia_read_s24_be(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 3)) return 0;
  return sign_extend((uint32_t{b[pos]} << 16) | (uint32_t{b[pos + 1]} << 8) | b[pos + 2], 24);
}

int32_t ia_read_s24_le(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 3)) return 0;
  return sign_extend((uint32_t{b[pos + 2]} << 16) | (uint32_t{b[pos + 1]} << 8) | b[pos], 24);
}

int32_t ia_read_s32_be(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 4)) return 0;
  // Bytes are widened to unsigned before shifting, because a top byte of 0x80 or more would
  // otherwise shift into the sign bit of an int.
  return static_cast<int32_t>((uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) |
                              (uint32_t{b[pos + 2]} << 8) | b[pos + 3]);
}

int32_t ia_read_s32_le(std::span<const uint8_t> b, size_t pos) {
  if (!fits(b, pos, 4)) return 0;
  return static_cast<int32_t>((uint32_t{b[pos + 3]} << 24) | (uint32_t{b[pos + 2]} << 16) |
                              (uint32_t{b[pos + 1]} << 8) | b[pos]);
}

float q78_db_to_linear(int16_t value) {
  // The 0.05 is the division by 20 for amplitude decibels: -1536 is -6 dB, giving about 0.501, and
  // 0 gives 1.
  return std::pow(10.0f, (static_cast<float>(value) * (1.0f / 256.0f)) * 0.05f);
}

}  // namespace iamf
