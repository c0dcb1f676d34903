/*
 * Checks the bit reader over small byte buffers whose results can be worked out by hand: bit
 * fields, LEB128 numbers, zero-terminated strings, big-endian byte fields and the sample readers
 * that take a buffer and an offset. The reader tests share one pattern: wrap a vector in a reader,
 * call it, then compare the value together with byte_pos, bit_pos and overrun. The position
 * matters as much as the value, since the next field is read from there. Much of the rest pins
 * what happens at the end of the data, where reads give zeros and the position stops at size.
 */
#include "bitstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace iamf {
namespace {

// Hands over just the data pointer and a 32-bit size, so the tests keep the vector in a named
// variable for as long as they read. The one temporary passed in is empty.
BitReader reader_over(const std::vector<uint8_t>& bytes) {
  BitReader r;
  bit_reader_init(r, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return r;
}

TEST(BitReader, StartsAtZero) {
  const std::vector<uint8_t> bytes = {0xAB};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(r.byte_pos, 0u);
  EXPECT_EQ(r.bit_pos, 0u);
  EXPECT_EQ(r.size, 1u);
  EXPECT_FALSE(r.overrun);
}

TEST(BitReader, PeekIgnoresBitPositionAndZeroFillsPastEnd) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t byte_pos;
    uint32_t expected;
  };
  // Four bytes are taken from byte_pos, first byte highest, and missing ones count as zero. At
  // byte_pos 3 only 0x78 and 0x9A are left, which gives 0x789A0000. The position may equal the
  // size, and the buffer may be empty.
  const Case cases[] = {
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 0, 0x12345678u},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 1, 0x3456789Au},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 3, 0x789A0000u},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 0x9A000000u},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 0u},
      {{}, 0, 0u},
  };
  for (const auto& c : cases) {
    BitReader r = reader_over(c.bytes);
    r.byte_pos = c.byte_pos;
    r.bit_pos = 5;  // ignored by peek
    EXPECT_EQ(bit_reader_peek32(r), c.expected) << "byte_pos " << c.byte_pos;
  }
}

TEST(BitReader, ReadsFieldsMsbFirstAcrossByteBoundaries) {
  // 1011 0011 1100 0101 1110 0001
  const std::vector<uint8_t> bytes = {0xB3, 0xC5, 0xE1};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_read(r, 1), 1u);
  EXPECT_EQ(bit_reader_read(r, 3), 0b011u);
  EXPECT_EQ(bit_reader_read(r, 6), 0b001111u);  // crosses into byte 1
  // 1 + 3 + 6 = 10 bits are used up, which is byte 1, bit 2. The zero-width read that follows must
  // leave this position alone, or the 14-bit read would not end exactly at bit 24.
  EXPECT_EQ(r.byte_pos, 1u);
  EXPECT_EQ(r.bit_pos, 2u);
  EXPECT_EQ(bit_reader_read(r, 0), 0u);
  EXPECT_EQ(bit_reader_read(r, 14), 0b00010111100001u);
  EXPECT_EQ(r.byte_pos, 3u);
  EXPECT_EQ(r.bit_pos, 0u);
  EXPECT_FALSE(r.overrun);
}

TEST(BitReader, Read32AtBitPosition3SplitsAndKeepsOrder) {
  const std::vector<uint8_t> bytes = {0x1F, 0xFF, 0x00, 0xAA, 0x55, 0x80};
  BitReader r = reader_over(bytes);
  // Starting at bit 3 makes the 32-bit read touch five bytes, one more than a 32-bit peek holds.
  // The value must be joined from two parts, with the earlier bits on top. 3 + 32 = 35 bits end at
  // byte 4, bit 3.
  bit_reader_read(r, 3);
  // The 32 bits after the first three: 1 1111 | 1111 1111 | 0000 0000 | 1010 1010 | 010
  EXPECT_EQ(bit_reader_read(r, 32), 0xFFF80552u);
  EXPECT_EQ(r.byte_pos, 4u);
  EXPECT_EQ(r.bit_pos, 3u);
  EXPECT_FALSE(r.overrun);
}

TEST(BitReader, Read32AlignedIsWholeWord) {
  const std::vector<uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_read(r, 32), 0xDEADBEEFu);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(bit_reader_bits_left(r), 0u);
}

TEST(BitReader, BitsPastTheEndReadAsZeroAndMarkOverrun) {
  // 12 bits at bit_pos 6 with only the current byte left: 2 real bits.
  const std::vector<uint8_t> bytes = {0x00, 0x03};
  BitReader r = reader_over(bytes);
  r.byte_pos = 1;
  r.bit_pos = 6;
  // The real bits keep their place at the top of the result: 11 from 0x03, then ten zeros. Later
  // reads go on returning zero instead of failing, so a caller can read several fields and look at
  // overrun afterwards.
  EXPECT_EQ(bit_reader_read(r, 12), 0b110000000000u);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.byte_pos, r.size);
  EXPECT_EQ(bit_reader_read(r, 8), 0u);
  EXPECT_EQ(bit_reader_leb128(r), 0u);
}

// overrun means that bits beyond the end were asked for, not that the end was reached. A parser
// that uses up its payload exactly must not see it set.
TEST(BitReader, ReadingExactlyToTheEndIsNoOverrun) {
  const std::vector<uint8_t> bytes = {0xFF};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_read(r, 8), 0xFFu);
  EXPECT_FALSE(r.overrun);
}

TEST(BitReaderDeathTest, MoreThan32BitsStops) {
  // Five bytes hold 40 bits, so the data would cover 33. It is the width that stops the process,
  // not a lack of input. The empty pattern accepts whatever is printed on exit.
  const std::vector<uint8_t> bytes = {0, 0, 0, 0, 0};
  EXPECT_DEATH(
      {
        BitReader r = reader_over(bytes);
        bit_reader_read(r, 33);
      },
      "");
}

TEST(BitReader, AlignMovesOnlyInsideAByte) {
  const std::vector<uint8_t> bytes = {0xFF, 0x01};
  BitReader r = reader_over(bytes);
  // On a byte boundary align does nothing, so calling it twice does not lose a byte. After one bit
  // has been read it drops the other seven and moves to byte 1.
  bit_reader_align(r);
  EXPECT_EQ(r.byte_pos, 0u);
  bit_reader_read(r, 1);
  bit_reader_align(r);
  EXPECT_EQ(r.byte_pos, 1u);
  EXPECT_EQ(r.bit_pos, 0u);
  EXPECT_EQ(bit_reader_read(r, 8), 1u);
}

TEST(Leb128, Values) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t value;
    uint32_t taken;
  };
  // Each byte gives its low seven bits, lowest group first, and bit 7 says that another byte
  // follows. 0x85 0x01 is 5 + (1 << 7) = 133, and 0xC0 0x07 is 64 + 7 * 128 = 960. Eight bytes is
  // the limit, so a value has at most 56 bits.
  const Case cases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 127, 1},
      {{0x85, 0x01}, 133, 2},
      {{0xC0, 0x07}, 960, 2},
      {{0x80, 0x80, 0x00}, 0, 3},  // non-minimal encoding
      {{0xE5, 0x8E, 0x26, 0xFF}, 624485, 3},
      // Eight bytes with bit 7 set: the value ends at the eighth byte.
      {{0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x09},
       1ull | 2ull << 7 | 3ull << 14 | 4ull << 21 | 5ull << 28 | 6ull << 35 | 7ull << 42 | 8ull << 49,
       8},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 56) - 1, 8},
  };
  for (const auto& c : cases) {
    BitReader r = reader_over(c.bytes);
    EXPECT_EQ(bit_reader_leb128(r), c.value);
    EXPECT_EQ(r.byte_pos, c.taken);
    EXPECT_FALSE(r.overrun);

    // The raw decoder must agree with the reader on value and length. cut starts as true so that
    // the check proves the decoder clears it.
    uint64_t v = 0;
    bool cut = true;
    EXPECT_EQ(leb128_decode(c.bytes.data(), c.bytes.size(), &v, &cut), c.taken);
    EXPECT_EQ(v, c.value);
    EXPECT_FALSE(cut);
  }
}

TEST(Leb128, AlignsFirst) {
  const std::vector<uint8_t> bytes = {0xF0, 0x05};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_read(r, 4), 0xFu);
  EXPECT_EQ(bit_reader_leb128(r), 5u);  // the low 4 bits of byte 0 are lost
  EXPECT_EQ(r.byte_pos, 2u);
}

TEST(Leb128, CutOffByTheEndKeepsGatheredBits) {
  const std::vector<uint8_t> bytes = {0x81, 0x82};
  BitReader r = reader_over(bytes);
  // The last byte still announces another one, yet the two groups are kept: 1 + 2 * 128 = 257. The
  // reader leaves overrun clear here, and the raw decoder reports the same case through cut.
  EXPECT_EQ(bit_reader_leb128(r), 1u | (2u << 7));
  EXPECT_EQ(r.byte_pos, 2u);
  EXPECT_FALSE(r.overrun);

  uint64_t v = 0;
  bool cut = false;
  EXPECT_EQ(leb128_decode(bytes.data(), bytes.size(), &v, &cut), 2u);
  EXPECT_TRUE(cut);
}

TEST(Leb128, AtTheEndIsZeroWithoutMoving) {
  const std::vector<uint8_t> bytes = {0x05};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_leb128(r), 5u);
  EXPECT_EQ(bit_reader_leb128(r), 0u);
  EXPECT_EQ(r.byte_pos, 1u);
}

TEST(BitReaderString, CopiesAndSkipsWholeString) {
  const std::vector<uint8_t> bytes = {'e', 'n', 0, 'x', 0};
  BitReader r = reader_over(bytes);
  char dest[8];
  EXPECT_TRUE(bit_reader_string(r, dest, sizeof dest));
  EXPECT_STREQ(dest, "en");
  // The terminator is consumed too, so the next string starts right after it: two letters and a
  // zero take 3 bytes.
  EXPECT_EQ(r.byte_pos, 3u);
  std::string s;
  EXPECT_TRUE(bit_reader_string(r, s));
  EXPECT_EQ(s, "x");
  EXPECT_EQ(r.byte_pos, 5u);
}

TEST(BitReaderString, OverlongStringIsTruncatedInCopyButSkippedWhole) {
  std::vector<uint8_t> bytes(200, 'a');
  bytes.push_back(0);
  bytes.push_back(0x2A);
  BitReader r = reader_over(bytes);
  // The array size counts the terminator, so 128 leaves room for 127 letters. The limit given to
  // the std::string form below counts letters alone, hence 127 there. Both skip 200 letters and
  // the zero, reaching 201, or the next field would be read from the middle of the string.
  char dest[128];
  EXPECT_TRUE(bit_reader_string(r, dest, sizeof dest));
  EXPECT_EQ(std::string(dest), std::string(127, 'a'));
  EXPECT_EQ(r.byte_pos, 201u);
  EXPECT_EQ(bit_reader_u8(r), 0x2A);

  BitReader r2 = reader_over(bytes);
  std::string s;
  EXPECT_TRUE(bit_reader_string(r2, s, 127));
  EXPECT_EQ(s, std::string(127, 'a'));
  EXPECT_EQ(r2.byte_pos, 201u);

  BitReader r3 = reader_over(bytes);
  EXPECT_TRUE(bit_reader_string(r3, s));
  // s still held 127 letters from the read before, so this also shows that the text is replaced
  // and not appended to.
  EXPECT_EQ(s, std::string(200, 'a'));
}

TEST(BitReaderString, EmptyStringAndOneByteDestination) {
  const std::vector<uint8_t> bytes = {0, 'a', 'b', 0};
  BitReader r = reader_over(bytes);
  // The 'z' makes it visible that a terminator is written even when there is no room for any
  // letter.
  char dest[1] = {'z'};
  EXPECT_TRUE(bit_reader_string(r, dest, sizeof dest));
  EXPECT_EQ(dest[0], '\0');
  EXPECT_EQ(r.byte_pos, 1u);
  EXPECT_TRUE(bit_reader_string(r, dest, sizeof dest));
  EXPECT_EQ(dest[0], '\0');
  EXPECT_EQ(r.byte_pos, 4u);
}

TEST(BitReaderString, MissingTerminatorStopsAtTheEnd) {
  const std::vector<uint8_t> bytes = {0x01, 'a', 'b', 'c'};
  BitReader r = reader_over(bytes);
  bit_reader_u8(r);
  char dest[16];
  // False reports the missing terminator, but the letters found so far are still delivered as a
  // terminated string.
  EXPECT_FALSE(bit_reader_string(r, dest, sizeof dest));
  EXPECT_STREQ(dest, "abc");
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.byte_pos, r.size);

  BitReader r2 = reader_over(bytes);
  bit_reader_u8(r2);
  std::string s;
  EXPECT_FALSE(bit_reader_string(r2, s));
  EXPECT_TRUE(r2.overrun);

  BitReader empty = reader_over({});
  EXPECT_FALSE(bit_reader_string(empty, s));
  EXPECT_TRUE(s.empty());
}

TEST(BitReaderFields, ByteFieldsAlignAndAreBounded) {
  const std::vector<uint8_t> bytes = {0x80, 0xFF, 0xFC, 0x12, 0x34, 0x56, 0x01, 0x02, 0x03, 0x04};
  BitReader r = reader_over(bytes);
  EXPECT_EQ(bit_reader_read(r, 1), 1u);
  EXPECT_EQ(bit_reader_s16_be(r), -4);  // aligned to byte 1
  EXPECT_EQ(bit_reader_u24_be(r), 0x123456u);
  // Counted in bytes: ten in all, less six used by the bit, its padding and the two fields.
  EXPECT_EQ(bit_reader_remaining(r), 4u);
  EXPECT_EQ(bit_reader_u32_be(r), 0x01020304u);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(bit_reader_u8(r), 0u);
  EXPECT_TRUE(r.overrun);
}

TEST(BitReaderFields, FieldThatDoesNotFitYieldsZeroAndMovesToEnd) {
  struct Case {
    const char* name;
    uint32_t (*read)(BitReader&);
    size_t width;
  };
  const Case cases[] = {
      {"u8", [](BitReader& r) { return uint32_t{bit_reader_u8(r)}; }, 1},
      {"u16", [](BitReader& r) { return uint32_t{bit_reader_u16_be(r)}; }, 2},
      {"u24", [](BitReader& r) { return bit_reader_u24_be(r); }, 3},
      {"u32", [](BitReader& r) { return bit_reader_u32_be(r); }, 4},
  };
  for (const auto& c : cases) {
    // One byte too few, filled with 0xFF, so a value built from the bytes that are there would not
    // be zero. For u8 the buffer is empty.
    const std::vector<uint8_t> bytes(c.width - 1, 0xFF);
    BitReader r = reader_over(bytes);
    EXPECT_EQ(c.read(r), 0u) << c.name;
    EXPECT_TRUE(r.overrun) << c.name;
    EXPECT_EQ(r.byte_pos, r.size) << c.name;
  }
}

TEST(BitReaderFields, BytesAndSkip) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  BitReader r = reader_over(bytes);
  auto span = bit_reader_bytes(r, 2);
  ASSERT_EQ(span.size(), 2u);
  EXPECT_EQ(span[0], 1);
  EXPECT_EQ(span[1], 2);
  bit_reader_skip(r, 2);
  EXPECT_EQ(bit_reader_u8(r), 5);
  EXPECT_FALSE(r.overrun);

  BitReader r2 = reader_over(bytes);
  // A request that does not fit gives an empty result, not the five bytes that are there.
  EXPECT_TRUE(bit_reader_bytes(r2, 6).empty());
  EXPECT_TRUE(r2.overrun);
  BitReader r3 = reader_over(bytes);
  bit_reader_skip(r3, UINT64_MAX);
  EXPECT_TRUE(r3.overrun);
  EXPECT_EQ(r3.byte_pos, r3.size);
}

TEST(ByteOrderReaders, SignExtensionAndOrder) {
  const std::vector<uint8_t> ffffe = {0xFF, 0xFF, 0xFE};
  // The 24-bit value has to be widened with its sign: 0xFFFFFE - 0x1000000 = -2. Read the other
  // way round the same bytes are 0xFEFFFF, which gives -65537.
  EXPECT_EQ(ia_read_s24_be(ffffe, 0), -2);
  EXPECT_EQ(ia_read_s24_le(ffffe, 0), -65537);  // 0xFEFFFF
  const std::vector<uint8_t> b = {0x00, 0x80, 0x01, 0x7F, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ia_read_s16_le(b, 0), -32768);
  EXPECT_EQ(ia_read_s16_be(b, 0), 128);
  // The offset counts bytes, not samples, and may be odd.
  EXPECT_EQ(ia_read_s16_be(b, 1), -32767);  // 0x8001
  EXPECT_EQ(ia_read_s16_le(b, 2), 0x7F01);
  EXPECT_EQ(ia_read_s24_be(b, 1), 0x80017F - 0x1000000);
  EXPECT_EQ(ia_read_s24_le(b, 4), 0x563412);
  EXPECT_EQ(ia_read_s32_be(b, 4), 0x12345678);
  EXPECT_EQ(ia_read_s32_le(b, 4), 0x78563412);
  const std::vector<uint8_t> neg = {0x80, 0x00, 0x00, 0x00};
  EXPECT_EQ(ia_read_s32_be(neg, 0), INT32_MIN);
  EXPECT_EQ(ia_read_s32_le(neg, 0), 0x80);
}

TEST(ByteOrderReaders, SampleBeyondTheBufferReadsZero) {
  const std::vector<uint8_t> b = {0x7F, 0x7F, 0x7F};
  EXPECT_EQ(ia_read_s16_be(b, 2), 0);
  EXPECT_EQ(ia_read_s24_be(b, 1), 0);
  EXPECT_EQ(ia_read_s32_le(b, 0), 0);
  // Adding the sample width to this offset would wrap round to 1 and look as if it fits, so the
  // bounds check must hold without that sum.
  EXPECT_EQ(ia_read_s16_le(b, SIZE_MAX), 0);
  EXPECT_EQ(ia_read_s24_be(b, 0), 0x7F7F7F);
}

}  // namespace
}  // namespace iamf
