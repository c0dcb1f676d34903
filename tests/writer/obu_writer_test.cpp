// Byte-level checks of the OBU writer against bytes worked out by hand from
// the OBU syntax.
#include "iamf_writer/obu_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace iamf::writer {
namespace {

// Joins the parts in the order given. Expected values can then be written as literal header bytes
// followed by a payload constant, without copying the payload by hand.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}


// ---------------------------------------------------------------------------
// leb128

struct LebCase {
  uint64_t value;
  // Zero asks for the shortest encoding, and a positive width asks for exactly that many bytes:
  // 128 with width 0 gives two bytes, while 5 with width 2 gives 0x85 0x00, although one byte
  // would do.
  int width;
  Bytes expected;
};

class Leb128Encoding : public ::testing::TestWithParam<LebCase> {};

// Runs each case through both the free function and BitWriter, so the two routes must agree on the
// requested width as well as on the value.
TEST_P(Leb128Encoding, WritesTheGivenWidth) {
  const LebCase& c = GetParam();
  EXPECT_EQ(encode_leb128(c.value, c.width), c.expected);
  BitWriter w;
  w.write_leb128(Leb128{c.value, c.width});
  EXPECT_EQ(w.bytes(), c.expected);
}

// Groups of seven bits go out lowest first, and the top bit says another byte follows. 960 is 7 *
// 128 + 64, so the low group 0x40 becomes 0xC0 and the rest is 0x07. The two values around 2^56
// mark the step from eight bytes to nine, because eight groups hold exactly 56 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Leb128Encoding,
    ::testing::Values(LebCase{0, 0, {0x00}}, LebCase{127, 0, {0x7F}}, LebCase{128, 0, {0x80, 0x01}},
                      LebCase{960, 0, {0xC0, 0x07}}, LebCase{133, 0, {0x85, 0x01}},
                      LebCase{48000, 0, {0x80, 0xF7, 0x02}},
                      // Non-minimal encodings: continuation bits on every byte but the last.
                      LebCase{0, 4, {0x80, 0x80, 0x80, 0x00}}, LebCase{5, 2, {0x85, 0x00}},
                      LebCase{960, 3, {0xC0, 0x87, 0x00}},
                      LebCase{(uint64_t{1} << 56) - 1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
                      LebCase{uint64_t{1} << 56, 0, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
                      LebCase{1, 10, {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}}));

// Checks both sides of each boundary: 127 is the last value that fits in seven bits and 2^14 - 1
// the last that fits in fourteen. Zero still takes one byte, and a full 64-bit value needs ten
// because nine groups hold just 63 bits.
TEST(Leb128, MinimalWidthCountsSevenBitsPerByte) {
  EXPECT_EQ(leb128_min_width(0), 1);
  EXPECT_EQ(leb128_min_width(127), 1);
  EXPECT_EQ(leb128_min_width(128), 2);
  EXPECT_EQ(leb128_min_width((uint64_t{1} << 14) - 1), 2);
  EXPECT_EQ(leb128_min_width(uint64_t{1} << 14), 3);
  EXPECT_EQ(leb128_min_width(~uint64_t{0}), 10);
}

// The first two calls fail on the value: 128 needs eight bits where one byte offers seven, and
// 2^56 needs 57 where eight bytes offer 56. The last two fail on the width itself, since zero
// would fit in any positive width.
TEST(Leb128, RejectsWidthsThatCannotHoldTheValue) {
  EXPECT_THROW(encode_leb128(128, 1), std::invalid_argument);
  EXPECT_THROW(encode_leb128(uint64_t{1} << 56, 8), std::invalid_argument);
  EXPECT_THROW(encode_leb128(0, 17), std::invalid_argument);
  EXPECT_THROW(encode_leb128(0, -1), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// BitWriter

TEST(BitWriter, PacksBitsMostSignificantFirst) {
  BitWriter w;
  // The first two fields fill one byte, 101 then 11111, which is 0xBF. The next three give 1,
  // 000000 and 1, which is 0x81, so the writer ends on a byte boundary.
  w.write_bits(0b101, 3);
  w.write_bits(0b11111, 5);
  w.write_bit(true);
  w.write_bits(0, 6);
  w.write_bit(true);
  EXPECT_EQ(w.bytes(), (Bytes{0xBF, 0x81}));
  EXPECT_EQ(w.size_bits(), 16u);
  EXPECT_TRUE(w.aligned());
}

TEST(BitWriter, SplitsA32BitFieldAcrossFiveBytes) {
  BitWriter w;
  w.write_bits(0b101, 3);
  w.write_bits(0xABCDEF01u, 32);
  // 101 | 1010 1011 1100 1101 1110 1111 0000 0001, padded with five zero bits.
  EXPECT_EQ(w.bytes(), (Bytes{0xB5, 0x79, 0xBD, 0xE0, 0x20}));
  // The size counts the 35 bits written, not the 40 in the padded result of bytes(). The padding
  // therefore doesn't make the writer count as aligned.
  EXPECT_EQ(w.size_bits(), 35u);
  EXPECT_FALSE(w.aligned());
}

// Each loose bit field is followed by a byte-oriented write, which first pads the open byte with
// zero bits. The single 1 becomes 0x80 before 0x12, the pair 11 becomes 0xC0 before the leb128 of
// 300 (0xAC 0x02), and the next 1 becomes 0x80 before the string. Multi-byte integers go out high
// byte first, so -4 is 0xFF 0xFC.
TEST(BitWriter, ByteFieldsStringsAndLebsStartOnAByteBoundary) {
  BitWriter w;
  w.write_bit(true);
  w.write_u8(0x12);
  w.write_bits(0b11, 2);
  w.write_leb128(300);
  w.write_bits(1, 1);
  w.write_string("en");
  w.write_s16(-4);
  w.write_u24(0x0102FF);
  w.write_u32(0xDEADBEEF);
  // An empty string still writes its terminator, which is the final 0x00 in the expected bytes.
  w.write_string("");
  EXPECT_EQ(w.bytes(), (Bytes{0x80, 0x12, 0xC0, 0xAC, 0x02, 0x80, 'e', 'n', 0x00, 0xFF, 0xFC, 0x01, 0x02, 0xFF,
                              0xDE, 0xAD, 0xBE, 0xEF, 0x00}));
}

TEST(BitWriter, RejectsValuesWiderThanTheirField) {
  BitWriter w;
  EXPECT_THROW(w.write_bits(4, 2), std::invalid_argument);
  EXPECT_THROW(w.write_bits(1, 0), std::invalid_argument);
  EXPECT_THROW(w.write_bits(0, 33), std::invalid_argument);
  EXPECT_THROW(w.write_u24(0x1000000), std::invalid_argument);
  // A rejected write must leave nothing behind. All four calls share one writer, so a partial
  // write by any of them would show up here.
  EXPECT_TRUE(w.bytes().empty());
}

// After take() the same writer can be used again from a clean start: the single bit written next
// lands at the top of a new first byte. The parameter definition tests depend on this when they
// reuse one writer for several checks.
TEST(BitWriter, TakeEmptiesTheWriter) {
  BitWriter w;
  w.write_u16(0x1234);
  EXPECT_EQ(w.take(), (Bytes{0x12, 0x34}));
  EXPECT_EQ(w.size_bytes(), 0u);
  w.write_bits(1, 1);
  EXPECT_EQ(w.bytes(), (Bytes{0x80}));
}

// ---------------------------------------------------------------------------
// OBU header

const Bytes kSequencePayload = {'i', 'a', 'm', 'f', 0x01, 0x00};

struct HeaderCase {
  // Shown through SCOPED_TRACE, so a failure inside the loop names its case.
  const char* name;
  ObuHeader header;
  Bytes payload;
  Bytes expected;
};

ObuHeader header_of(uint8_t type) {
  ObuHeader h;
  h.obu_type = type;
  return h;
}

// The first header byte is the type shifted left by three, plus 4 for a redundant copy, 2 for
// trimming and 1 for an extension. Type 31 alone gives 0xF8, and type 7 with trimming and
// extension gives 0x38 + 3 = 0x3B. The leb128 size after it counts everything that follows the
// size field, including trims and extension, not just the payload.
std::vector<HeaderCase> header_cases() {
  std::vector<HeaderCase> cases;
  cases.push_back({"plain", header_of(31), kSequencePayload, concat({{0xF8, 0x06}, kSequencePayload})});
  {
    ObuHeader h = header_of(31);
    // Forces a three-byte size field, so the payload length 6 is written as 0x86 0x80 0x00 instead
    // of 0x06.
    h.obu_size_width = 3;
    cases.push_back({"wide_size", h, kSequencePayload, concat({{0xF8, 0x86, 0x80, 0x00}, kSequencePayload})});
  }
  {
    ObuHeader h = header_of(0);
    h.obu_redundant_copy = true;
    cases.push_back({"redundant", h, {0xAA}, {0x04, 0x01, 0xAA}});
  }
  {
    // Trims are written end first, then start, and obu_size covers them.
    ObuHeader h = header_of(5);
    h.obu_trimming_status_flag = true;
    h.num_samples_to_trim_at_end = 3;
    h.num_samples_to_trim_at_start = 312;
    cases.push_back({"trims", h, {0x14, 0xAA, 0xBB}, {0x2A, 0x06, 0x03, 0xB8, 0x02, 0x14, 0xAA, 0xBB}});
  }
  {
    ObuHeader h = header_of(6);
    // The flag alone decides whether trims are written, so zero trims still take space. The end
    // trim keeps its two-byte width and the start trim takes one byte, which makes the size 3 with
    // no payload.
    h.obu_trimming_status_flag = true;
    h.num_samples_to_trim_at_end = Leb128{0, 2};
    h.num_samples_to_trim_at_start = 0;
    cases.push_back({"zero_trims_wide", h, {}, {0x32, 0x03, 0x80, 0x00, 0x00}});
  }
  {
    ObuHeader h = header_of(31);
    h.obu_extension_flag = true;
    // The extension is written as its own size and then its bytes. The OBU size is 9: one byte for
    // the extension size, two extension bytes and six of payload.
    h.extension_header_bytes = {0xEE, 0xEF};
    cases.push_back({"extension", h, kSequencePayload,
                     concat({{0xF9, 0x09, 0x02, 0xEE, 0xEF}, kSequencePayload})});
  }
  {
    // Both trims and extension: trims come first.
    ObuHeader h = header_of(7);
    h.obu_trimming_status_flag = true;
    h.num_samples_to_trim_at_end = 1;
    h.num_samples_to_trim_at_start = 2;
    h.obu_extension_flag = true;
    h.extension_header_bytes = {0x55};
    cases.push_back({"trims_and_extension", h, {0x99}, {0x3B, 0x05, 0x01, 0x02, 0x01, 0x55, 0x99}});
  }
  {
    ObuHeader h = header_of(31);
    h.obu_extension_flag = true;
    // The override changes the extension size that is written, not the bytes that follow or the
    // OBU size. The header claims 7 extension bytes while obu_size stays 1, for the size field
    // itself.
    h.extension_header_size_override = 7;
    cases.push_back({"extension_size_lies", h, {}, {0xF9, 0x01, 0x07}});
  }
  {
    ObuHeader h = header_of(31);
    // Replaces the computed size with 200 (0xC8 0x01) while the six payload bytes are written
    // unchanged. This is how a stream with a wrong size can be produced on purpose.
    h.obu_size_override = 200;
    cases.push_back({"size_lies", h, kSequencePayload, concat({{0xF8, 0xC8, 0x01}, kSequencePayload})});
  }
  // A reserved type is written like any other, because this overload takes the payload as plain
  // bytes.
  cases.push_back({"reserved_type", header_of(24), {1, 2, 3}, {0xC0, 0x03, 1, 2, 3}});
  return cases;
}

TEST(ObuHeaderWriter, WritesFlagsSizesTrimsAndExtension) {
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_obu(c.header, c.payload), c.expected);
  }
}

// The type has five bits in the first byte, so 32 can't be represented and is refused instead of
// spilling out of its field.
TEST(ObuHeaderWriter, RejectsTypesAbove31) { EXPECT_THROW(write_obu(header_of(32), {}), std::invalid_argument); }

// ---------------------------------------------------------------------------
// Sequence header, codec config, temporal delimiter, audio frames

TEST(SequenceHeaderWriter, WritesCodeAndProfiles) {
  // The code is left at its default, which comes out as the letters iamf. write_obu adds the type
  // 31 header and size, while write_payload further down returns the fields alone.
  SequenceHeaderObu sh;
  sh.primary_profile = 1;
  sh.additional_profile = 2;
  EXPECT_EQ(write_obu(sh), (Bytes{0xF8, 0x06, 'i', 'a', 'm', 'f', 0x01, 0x02}));
  sh.ia_code = fourcc("abcd");
  // Trailing bytes are added after the last known field, so a payload longer than the known syntax
  // can be built.
  sh.trailing_bytes = {0x77};
  EXPECT_EQ(write_payload(sh), (Bytes{'a', 'b', 'c', 'd', 0x01, 0x02, 0x77}));
  EXPECT_THROW(fourcc("toolong"), std::invalid_argument);
}

TEST(CodecConfigWriter, WritesIdCodecFrameLengthRollAndConfigBytes) {
  CodecConfigObu cc;
  cc.codec_config_id = 133;
  cc.codec_id = kCodecOpus;
  cc.num_samples_per_frame = 960;
  cc.audio_roll_distance = -4;
  cc.decoder_config = Bytes(11, 0x5A);
  // The size 0x15 is 21: two bytes of id, four of codec id, two of frame length, two of roll
  // distance and eleven of config. The roll distance is a signed 16-bit field, so -4 becomes 0xFF
  // 0xFC.
  const Bytes expected =
      concat({{0x00, 0x15, 0x85, 0x01, 'O', 'p', 'u', 's', 0xC0, 0x07, 0xFF, 0xFC}, Bytes(11, 0x5A)});
  EXPECT_EQ(write_obu(cc), expected);

  // Non-minimal leb128s and an empty decoder config.
  cc.codec_config_id = Leb128{1, 2};
  cc.num_samples_per_frame = Leb128{1024, 4};
  cc.codec_id = kCodecLpcm;
  cc.audio_roll_distance = 0;
  cc.decoder_config.clear();
  EXPECT_EQ(write_payload(cc), (Bytes{0x81, 0x00, 'i', 'p', 'c', 'm', 0x80, 0x88, 0x80, 0x00, 0x00, 0x00}));
}

TEST(TemporalDelimiterWriter, IsAnEmptyType4Obu) {
  EXPECT_EQ(write_obu(TemporalDelimiterObu{}), (Bytes{0x20, 0x00}));
}

struct FrameCase {
  const char* name;
  AudioFrameObu frame;
  uint8_t type;
  Bytes expected;
};

// Substream ids 0 to 17 are carried by the OBU type itself, as id + 6, so id 3 gives type 9 and id
// 17 gives type 23 with no id in the payload. In the explicit form the type is 5 and the id is
// written as a leb128 ahead of the audio data.
TEST(AudioFrameWriter, ImplicitAndExplicitSubstreamIds) {
  std::vector<FrameCase> cases;
  cases.push_back({"implicit_3", audio_frame(3, {0x01, 0x02}), 9, {0x48, 0x02, 0x01, 0x02}});
  cases.push_back({"implicit_17", audio_frame(17, {0x01}), 23, {0xB8, 0x01, 0x01}});
  // Ids above 17 have no implicit type: the helper writes them explicitly.
  cases.push_back({"explicit_18", audio_frame(18, {0x01}), 5, {0x28, 0x02, 0x12, 0x01}});
  {
    AudioFrameObu f = audio_frame(0, {0xAA});
    // The flag wins over the id: 0 would have an implicit type, yet the frame becomes type 5. Its
    // id takes three bytes, so the size is 4 with the one data byte.
    f.explicit_substream_id = true;
    f.audio_substream_id = Leb128{0, 3};
    cases.push_back({"explicit_0_wide", f, 5, {0x28, 0x04, 0x80, 0x80, 0x00, 0xAA}});
  }
  // The helper takes the start trim before the end trim, the reverse of the written order. 312 and
  // 5 therefore come out as 0x05 and then 0xB8 0x02.
  cases.push_back({"trimmed", audio_frame(1, {0xAB}, 312, 5), 7, {0x3A, 0x04, 0x05, 0xB8, 0x02, 0xAB}});
  {
    AudioFrameObu f = audio_frame(2, {});
    f.header.obu_redundant_copy = true;
    cases.push_back({"redundant_empty", f, 8, {0x44, 0x00}});
  }
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obu_type_of(c.frame), c.type);
    EXPECT_EQ(write_obu(c.frame), c.expected);
  }
}

// The helper sets the flag when either trim is nonzero. With neither given it stays clear, so no
// trim fields are written.
TEST(AudioFrameWriter, TrimmingFlagOnlyWhenATrimIsGiven) {
  EXPECT_FALSE(audio_frame(0, {}).header.obu_trimming_status_flag);
  EXPECT_TRUE(audio_frame(0, {}, 0, 1).header.obu_trimming_status_flag);
  EXPECT_TRUE(audio_frame(0, {}, 1, 0).header.obu_trimming_status_flag);
}

TEST(AudioFrameWriter, RejectsImplicitIdsAbove17) {
  // Builds the frame directly, since audio_frame() would switch id 18 to the explicit form. Left
  // implicit, the id has no matching type and the write throws.
  AudioFrameObu f;
  f.audio_substream_id = 18;
  EXPECT_THROW(write_obu(f), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Parameter definitions

struct DefinitionCase {
  const char* name;
  ParamDefinition def;
  Bytes expected;
};

TEST(ParamDefinitionWriter, TimingFieldsOnlyInMode0) {
  std::vector<DefinitionCase> cases;
  cases.push_back({"mode1", param_definition_mode1(9, 48000), {0x09, 0x80, 0xF7, 0x02, 0x80}});
  // The mode is the top bit of the byte after the rate, so mode 0 gives 0x00 and mode 1 gives
  // 0x80. This helper call also sets the constant subblock duration to the whole duration, which
  // is why 960 appears twice.
  cases.push_back({"mode0_constant", param_definition_mode0(9, 48000, 960),
                   {0x09, 0x80, 0xF7, 0x02, 0x00, 0xC0, 0x07, 0xC0, 0x07}});
  {
    ParamDefinition d = param_definition_mode0(10, 48000, 1000);
    d.constant_subblock_duration = 480;
    cases.push_back({"mode0_1000_480", d, {0x0A, 0x80, 0xF7, 0x02, 0x00, 0xE8, 0x07, 0xE0, 0x03}});
  }
  {
    ParamDefinition d = param_definition_mode0(10, 48000, 1000);
    // A constant duration of zero is what makes the count and the list of durations appear. The
    // list is written as given, without being checked against the total: 300 + 660 is 960, while
    // the duration is 1000.
    d.constant_subblock_duration = 0;
    d.subblock_durations = {300, 660};
    cases.push_back({"mode0_list", d,
                     {0x0A, 0x80, 0xF7, 0x02, 0x00, 0xE8, 0x07, 0x00, 0x02, 0xAC, 0x02, 0x94, 0x05}});
    // The count becomes 3 in two bytes (0x83 0x00), but the two real durations still follow.
    d.num_subblocks_override = Leb128{3, 2};
    cases.push_back({"mode0_list_count_lies", d,
                     {0x0A, 0x80, 0xF7, 0x02, 0x00, 0xE8, 0x07, 0x00, 0x83, 0x00, 0xAC, 0x02, 0x94, 0x05}});
  }
  {
    // Timing fields of a mode-1 definition are not written.
    ParamDefinition d = param_definition_mode1(1, 0);
    // Mode 1 leaves timing to the parameter blocks, so these values must have no effect on the
    // output.
    d.duration = 5;
    d.constant_subblock_duration = 5;
    cases.push_back({"mode1_ignores_timing", d, {0x01, 0x00, 0x80}});
  }
  for (const DefinitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    write_param_definition(w, c.def);
    EXPECT_EQ(w.bytes(), c.expected);
  }
  // The mode is a single bit, so 2 is refused.
  ParamDefinition bad;
  bad.param_definition_mode = 2;
  BitWriter w;
  EXPECT_THROW(write_param_definition(w, bad), std::invalid_argument);
}

TEST(ParamDefinitionWriter, ElementDefinitionsCarryTheirType) {
  BitWriter w;
  DemixingParamDefinition demix;
  demix.base = param_definition_mode1(5, 48000);
  // The mode sits in the top three bits of its byte and default_w in the top four of the next. 5
  // << 5 and 10 << 4 both happen to be 0xA0, so swapping the two fields would not change the
  // expected bytes here.
  demix.dmixp_mode = 5;
  demix.default_w = 10;
  write_element_param_definition(w, demix);
  EXPECT_EQ(w.take(), (Bytes{0x01, 0x05, 0x80, 0xF7, 0x02, 0x80, 0xA0, 0xA0}));

  write_element_param_definition(w, ReconGainParamDefinition{param_definition_mode0(6, 48000, 960)});
  EXPECT_EQ(w.take(), (Bytes{0x02, 0x06, 0x80, 0xF7, 0x02, 0x00, 0xC0, 0x07, 0xC0, 0x07}));

  // An opaque definition carries a size between its type and its bytes, which the demixing and
  // recon gain forms don't have. That size lets a reader step over a type it doesn't know.
  OpaqueParamDefinition opaque;
  opaque.param_definition_type = 5;
  opaque.bytes = {1, 2, 3};
  write_element_param_definition(w, opaque);
  EXPECT_EQ(w.take(), (Bytes{0x05, 0x03, 1, 2, 3}));

  opaque.param_definition_type = 0;  // a mix gain inside an element is skipped by size too
  opaque.param_definition_size_override = 100;
  write_element_param_definition(w, opaque);
  EXPECT_EQ(w.take(), (Bytes{0x00, 0x64, 1, 2, 3}));

  // The mode has three bits, so 7 is the largest value that fits.
  demix.dmixp_mode = 8;
  EXPECT_THROW(write_element_param_definition(w, demix), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Audio element

TEST(AudioElementWriter, ChannelBasedWithParametersLayersAndOutputGain) {
  AudioElementObu e;
  e.audio_element_id = 1;
  e.audio_element_type = 0;
  e.codec_config_id = 2;
  // The five ids match the layers set up below, whose substream counts are 1 and 4. A change to
  // either needs a matching change to the other to keep the element consistent.
  e.audio_substream_ids = {0, 1, 2, 3, 4};
  DemixingParamDefinition demix;
  demix.base = param_definition_mode0(5, 48000, 960);
  demix.dmixp_mode = 5;
  demix.default_w = 10;
  e.param_definitions.emplace_back(demix);
  e.param_definitions.emplace_back(ReconGainParamDefinition{param_definition_mode1(6, 48000)});
  e.param_definitions.emplace_back(OpaqueParamDefinition{5, {1, 2, 3}, std::nullopt});
  ChannelLayerConfig stereo;
  stereo.loudspeaker_layout = 1;
  stereo.substream_count = 1;
  stereo.coupled_substream_count = 1;
  ChannelLayerConfig l512;
  l512.loudspeaker_layout = 3;
  l512.recon_gain_is_present_flag = true;
  l512.substream_count = 4;
  l512.coupled_substream_count = 2;
  // Having a value here sets the gain flag in the layer byte: 3 << 4 for the layout, plus 8 for
  // the gain and 4 for recon gain, is 0x3C. The gain flags take the upper six bits of their byte,
  // so 0x03 appears as 0x0C, followed by -256 as 0xFF 0x00.
  l512.output_gain = OutputGainInfo{0x03, -256};
  e.scalable.layers = {stereo, l512};

  const Bytes expected = {
      0x08, 0x2B,                                                    // type 1, size 43
      0x01, 0x00, 0x02, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x03,    // id, type, config, substreams, params
      0x01, 0x05, 0x80, 0xF7, 0x02, 0x00, 0xC0, 0x07, 0xC0, 0x07, 0xA0, 0xA0,  // demixing
      0x02, 0x06, 0x80, 0xF7, 0x02, 0x80,                            // recon gain, mode 1
      0x05, 0x03, 0x01, 0x02, 0x03,                                  // opaque type 5
      0x40,                                                          // two layers
      0x10, 0x01, 0x01,                                              // stereo
      0x3C, 0x04, 0x02, 0x0C, 0xFF, 0x00,                            // 5.1.2, gain and recon flags
  };
  EXPECT_EQ(write_obu(e), expected);
}

TEST(AudioElementWriter, CountsCanLie) {
  AudioElementObu e;
  e.audio_element_id = 1;
  e.codec_config_id = 0;
  e.audio_substream_ids = {0};
  // Each override changes a count and nothing else. The stated 2^32 substreams are followed by the
  // single real id, the 2 parameters by none, and the 7 layers (7 << 5 = 0xE0) by no layer data.
  e.num_substreams_override = Leb128{uint64_t{1} << 32};
  e.num_parameters_override = 2;
  e.scalable.num_layers_override = 7;
  EXPECT_EQ(write_payload(e), (Bytes{0x01, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x02, 0xE0}));
  // The layer count has three bits, so even an override can't carry 8.
  e.scalable.num_layers_override = 8;
  EXPECT_THROW(write_payload(e), std::invalid_argument);
}

TEST(AudioElementWriter, SceneBasedMonoAndProjection) {
  AudioElementObu e;
  e.audio_element_id = 2;
  e.audio_element_type = 1;
  e.codec_config_id = 0;
  e.audio_substream_ids = {0, 1, 2, 3};
  // Four mono channels are written as mode 0, the channel count, the substream count and then one
  // mapping byte per channel, 0 to 3.
  e.ambisonics = ambisonics_mono(4);
  EXPECT_EQ(write_payload(e),
            (Bytes{0x02, 0x20, 0x00, 0x04, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0x02, 0x03}));

  e.audio_substream_ids = {0, 1};
  e.ambisonics.ambisonics_mode = 1;
  e.ambisonics.output_channel_count = 4;
  e.ambisonics.substream_count = 2;
  e.ambisonics.coupled_substream_count = 2;
  // Projection needs one 16-bit value for each pair of output channel and decoded channel: 4 * (2
  // + 2) = 16 entries, or 32 bytes. Setting just the first and last entries pins both ends of the
  // matrix, its byte order and its sign handling.
  e.ambisonics.demixing_matrix.assign(16, 0);
  e.ambisonics.demixing_matrix[0] = 32767;
  e.ambisonics.demixing_matrix[15] = -2;
  Bytes expected = {0x02, 0x20, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x04, 0x02, 0x02};
  Bytes matrix(32, 0x00);
  matrix[0] = 0x7F;
  matrix[1] = 0xFF;
  matrix[30] = 0xFF;
  matrix[31] = 0xFE;
  EXPECT_EQ(write_payload(e), concat({expected, matrix}));

  // A mode the reader refuses is written alone; reserved element types carry no config.
  e.ambisonics.ambisonics_mode = 2;
  e.audio_substream_ids.clear();
  EXPECT_EQ(write_payload(e), (Bytes{0x02, 0x20, 0x00, 0x00, 0x00, 0x02}));
  e.audio_element_type = 3;
  e.trailing_bytes = {0xEE};
  EXPECT_EQ(write_payload(e), (Bytes{0x02, 0x60, 0x00, 0x00, 0x00, 0xEE}));
}

// ---------------------------------------------------------------------------
// Mix presentation

MixPresentationObu full_mix_presentation() {
  // Fixture for all the mix presentation tests. Some of them index into its serialized bytes, so a
  // change in the length of any field here moves the offsets they check.
  MixPresentationObu mp;
  mp.mix_presentation_id = 7;
  mp.language_labels = {"en"};
  mp.presentation_labels = {"Mix"};
  SubMix sub;
  MixElement me;
  me.audio_element_id = 1;
  me.element_labels = {"El"};
  // Written in the top two bits of its byte, so mode 1 gives 0x40. The extension size and its
  // bytes come after it.
  me.headphones_rendering_mode = 1;
  me.rendering_config_extension = {0xAB, 0xCD};
  me.element_mix_gain.base = param_definition_mode1(9, 48000);
  me.element_mix_gain.default_mix_gain = -1536;
  sub.elements.push_back(me);
  sub.output_mix_gain.base = param_definition_mode0(10, 48000, 1000);
  sub.output_mix_gain.base.constant_subblock_duration = 0;
  sub.output_mix_gain.base.subblock_durations = {300, 660};
  MixLayout a;
  a.layout_type = 2;
  a.sound_system = 2;
  // The info type is a set of bits that choose the optional loudness fields. Here 3 adds the true
  // peak (1) and the anchor list (2). The binaural layout uses 4, which adds extension bytes with
  // a size in front, and the last layout leaves it at its default and gets just the two basic
  // loudness values.
  a.loudness.info_type = 3;
  a.loudness.integrated_loudness = -6144;
  a.loudness.digital_peak = -256;
  a.loudness.true_peak = -128;
  a.loudness.anchors = {{1, -5000}, {2, 0x0102}};
  MixLayout binaural;
  binaural.layout_type = 3;
  binaural.loudness.info_type = 4;
  binaural.loudness.integrated_loudness = 1;
  binaural.loudness.digital_peak = 2;
  binaural.loudness.extension_bytes = {0x11, 0x22};
  MixLayout reserved;
  reserved.layout_type = 1;
  reserved.sound_system = 9;  // not written for type 1
  sub.layouts = {a, binaural, reserved};
  mp.sub_mixes.push_back(sub);
  return mp;
}

TEST(MixPresentationWriter, WritesEveryOptionalField) {
  // The label count is written once, near the start, and covers the language, presentation and
  // element labels alike. That is why no count stands before the element's label. In the layout
  // bytes the type takes the top two bits and the sound system the next four, so type 2 with
  // system 2 gives 0x88.
  const Bytes expected = {
      0x07, 0x01, 'e', 'n', 0x00, 'M', 'i', 'x', 0x00,  // id, count_label, labels
      0x01, 0x01, 0x01, 'E', 'l', 0x00,                 // one sub-mix, one element, its label
      0x40, 0x02, 0xAB, 0xCD,                           // headphones mode 1, extension
      0x09, 0x80, 0xF7, 0x02, 0x80, 0xFA, 0x00,         // element mix gain, default -1536
      0x0A, 0x80, 0xF7, 0x02, 0x00, 0xE8, 0x07, 0x00, 0x02, 0xAC, 0x02, 0x94, 0x05, 0x00, 0x00,  // output gain
      0x03,                                                              // three layouts
      0x88, 0x03, 0xE8, 0x00, 0xFF, 0x00, 0xFF, 0x80,                    // sound system 2, true peak
      0x02, 0x01, 0xEC, 0x78, 0x02, 0x01, 0x02,                          // two anchors
      0xC0, 0x04, 0x00, 0x01, 0x00, 0x02, 0x02, 0x11, 0x22,              // binaural, extension
      0x40, 0x00, 0x00, 0x00, 0x00, 0x00,                                // type 1
  };
  EXPECT_EQ(write_payload(full_mix_presentation()), expected);
}

TEST(MixPresentationWriter, CountOverridesAndLongLabels) {
  MixPresentationObu mp;
  mp.mix_presentation_id = 1;
  // The stated label count is 2^32 with no labels behind it, so the sub-mix count follows
  // directly.
  mp.count_label_override = uint64_t{1} << 32;
  mp.num_sub_mixes_override = 0;
  EXPECT_EQ(write_payload(mp), (Bytes{0x01, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00}));

  mp = full_mix_presentation();
  mp.count_label_override.reset();
  mp.presentation_labels = {std::string(200, 'x')};
  const Bytes payload = write_payload(mp);
  // Guards the fixed indexes below. The id, the count and "en" with its terminator take five
  // bytes, so the 200 characters run from index 5 to 204.
  ASSERT_GT(payload.size(), 206u);
  EXPECT_EQ(payload[5], 'x');
  EXPECT_EQ(payload[204], 'x');
  EXPECT_EQ(payload[205], 0x00);
  EXPECT_EQ(payload[206], 0x01);  // num_sub_mixes follows the terminator

  SubMix& sub = mp.sub_mixes[0];
  // From here stated counts part from content: three elements claimed but one written, an
  // extension size of 5 with no bytes, and a zero layout count stretched to two bytes (0x80 0x00).
  sub.num_audio_elements_override = 3;
  sub.num_layouts_override = Leb128{0, 2};
  sub.layouts.clear();
  sub.elements[0].rendering_config_extension_size_override = 5;
  sub.elements[0].rendering_config_extension.clear();
  mp.presentation_labels = {"p"};
  const Bytes expected = {
      0x07, 0x01, 'e', 'n', 0x00, 'p', 0x00, 0x01, 0x03, 0x01, 'E', 'l', 0x00, 0x40, 0x05,
      0x09, 0x80, 0xF7, 0x02, 0x80, 0xFA, 0x00,
      0x0A, 0x80, 0xF7, 0x02, 0x00, 0xE8, 0x07, 0x00, 0x02, 0xAC, 0x02, 0x94, 0x05, 0x00, 0x00,
      0x80, 0x00,
  };
  EXPECT_EQ(write_payload(mp), expected);
}

TEST(MixPresentationWriter, LoudnessCountOverrides) {
  MixPresentationObu mp = full_mix_presentation();
  LoudnessInfo& l = mp.sub_mixes[0].layouts[0].loudness;
  l.num_anchored_loudness_override = 9;
  // 0x80 is the smallest size that needs two leb128 bytes. It grows the payload by one, and the
  // two extension bytes that follow stay as they were.
  mp.sub_mixes[0].layouts[1].loudness.info_type_size_override = 0x80;
  const Bytes payload = write_payload(mp);
  // Layout 0 starts at byte 42 and its anchor count is its byte 8; the
  // binaural layout follows at 57 with its extension size at 63.
  ASSERT_EQ(payload.size(), 73u);  // 72, plus one for the two-byte extension size
  EXPECT_EQ(payload[42], 0x88);
  EXPECT_EQ(payload[50], 0x09);
  EXPECT_EQ(payload[51], 0x01);  // the two anchors are still written
  EXPECT_EQ(payload[57], 0xC0);
  EXPECT_EQ(payload[63], 0x80);
  EXPECT_EQ(payload[64], 0x01);
  EXPECT_EQ(payload[65], 0x11);
}

// ---------------------------------------------------------------------------
// Parameter blocks

struct BlockCase {
  const char* name;
  ParameterBlockObu block;
  Bytes expected;
};

// The duration reaches the output just when the block has explicit timing and a constant duration
// of zero. Other cases can leave it at its default.
ParameterSubblock sub(SubblockData data, uint64_t duration = 0) { return {Leb128{duration}, std::move(data)}; }

std::vector<BlockCase> block_cases() {
  std::vector<BlockCase> cases;
  {
    ParameterBlockObu b;
    b.parameter_id = 9;
    // With no explicit timing the subblocks follow the id directly. The fields are animation type,
    // start, end, control point and its relative time, and type 0 writes the start value alone, so
    // 100, 200 and 7 are dropped.
    b.subblocks = {sub(MixGainSubblock{0, -1536, 100, 200, 7})};
    cases.push_back({"mode0_step", b, {0x09, 0x00, 0xFA, 0x00}});
  }
  {
    ParameterBlockObu b;
    b.parameter_id = 9;
    // Type 1 adds the end value, and type 2 adds the control point and a one-byte time as well.
    // The unknown type 7 is written with start and end, like type 1.
    b.subblocks = {sub(MixGainSubblock{1, 0, -256, 5, 5}), sub(MixGainSubblock{2, 1, 2, 3, 255}),
                   sub(MixGainSubblock{7, 1, 2, 3, 4})};
    cases.push_back({"mode0_linear_bezier_unknown", b,
                     {0x09, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF,
                      0x07, 0x00, 0x01, 0x00, 0x02}});
  }
  {
    // Mode 1, constant 0: count and one duration per subblock.
    ParameterBlockObu b;
    b.parameter_id = 9;
    b.explicit_timing = true;
    b.duration = 960;
    b.constant_subblock_duration = 0;
    b.subblocks = {sub(MixGainSubblock{0, 0, 0, 0, 0}, 480), sub(MixGainSubblock{0, 256, 0, 0, 0}, 480)};
    cases.push_back({"mode1_list", b,
                     {0x09, 0xC0, 0x07, 0x00, 0x02, 0xE0, 0x03, 0x00, 0x00, 0x00, 0xE0, 0x03, 0x00, 0x01, 0x00}});
    // Here the count agrees with the one subblock that remains after the resize. What changes is
    // its width, so 1 is written as 0x81 0x80 0x00.
    b.num_subblocks_override = Leb128{1, 3};
    b.subblocks.resize(1);
    cases.push_back({"mode1_list_count_override", b,
                     {0x09, 0xC0, 0x07, 0x00, 0x81, 0x80, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x00}});
  }
  {
    // Mode 1, constant 480 of 1000: no count, no per-subblock durations.
    ParameterBlockObu b;
    b.parameter_id = 1;
    b.explicit_timing = true;
    b.duration = 1000;
    b.constant_subblock_duration = 480;
    // Three subblocks cover 1000 in steps of 480, the last one being shorter. The 999 must not
    // appear in the output, and the modes take the top three bits of their bytes: 0x20, 0x80 and
    // 0xE0.
    b.subblocks = {sub(DemixingSubblock{1}, 999), sub(DemixingSubblock{4}), sub(DemixingSubblock{7})};
    cases.push_back({"mode1_constant_demixing", b, {0x01, 0xE8, 0x07, 0xE0, 0x03, 0x20, 0x80, 0xE0}});
  }
  {
    ParameterBlockObu b;
    b.parameter_id = 2;
    // The flags are a leb128, and each set bit has one gain byte. 0x803 has bits 0, 1 and 11 set,
    // so it is written as 0x83 0x10 and followed by three gains. The second layer has no bits set
    // and is a lone 0x00.
    b.subblocks = {sub(ReconGainSubblock{{ReconGainLayer{0x803, {255, 128, 0}}, ReconGainLayer{0, {}}}})};
    cases.push_back({"recon_gain", b, {0x02, 0x83, 0x10, 0xFF, 0x80, 0x00, 0x00}});
  }
  {
    ParameterBlockObu b;
    b.parameter_id = 3;
    // Without an override the size is the real byte count, 2. The second subblock states 2^40 and
    // has no data, so the trailing byte comes right after its size.
    b.subblocks = {sub(OpaqueSubblock{{0xAA, 0xBB}, std::nullopt}),
                   sub(OpaqueSubblock{{}, Leb128{uint64_t{1} << 40}})};
    b.trailing_bytes = {0x01};
    cases.push_back({"opaque", b, {0x03, 0x02, 0xAA, 0xBB, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x01}});
  }
  return cases;
}

TEST(ParameterBlockWriter, EveryTimingModeAndSubblockKind) {
  for (const BlockCase& c : block_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_payload(c.block), c.expected);
    const Bytes obu = write_obu(c.block);
    // The two extra bytes are the type byte, 3 << 3 = 0x18, and the size. A one-byte size holds
    // just for payloads under 128 bytes, so a longer case added above would fail here.
    ASSERT_EQ(obu.size(), c.expected.size() + 2);
    EXPECT_EQ(obu[0], 0x18);
    EXPECT_EQ(obu[1], c.expected.size());
  }
}

TEST(ParameterBlockWriter, DemixingModeMustFitThreeBits) {
  BitWriter w;
  // Calls the subblock writer directly, without a block around it. 8 needs four bits and must be
  // refused, not cut down to 0.
  EXPECT_THROW(write_subblock_data(w, DemixingSubblock{8}), std::invalid_argument);
}

}  // namespace
}  // namespace iamf::writer
