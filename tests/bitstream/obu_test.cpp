/*
 * Checks the OBU header parser on hand-written bytes and on writer output, then the audio frames
 * created from the parsed headers. obu_parse_header returns the total OBU length, or 0 while the
 * buffer does not yet hold the whole OBU, and fills an ObuHeader whose pointers refer into the
 * caller's buffer. audio_frame_create takes that header and points into the same bytes, so the
 * buffer must outlive both. An OBU that is complete but whose inner fields overrun it still
 * reports its length, with an empty payload.
 */
#include "obu.h"

#include <gtest/gtest.h>

#include <vector>

#include "iamf_writer/obu_writer.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

TEST(ObuHeader, SequenceHeaderWithoutFlags) {
  // 0xF8 is type 31 shifted left by three with no flags set. The size of 6 counts the bytes after
  // the size field, giving a total of 8, and the final 0xEE lies outside the OBU.
  const std::vector<uint8_t> bytes = {0xF8, 0x06, 'i', 'a', 'm', 'f', 0x00, 0x00, 0xEE};
  ObuHeader h;
  EXPECT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), 8u);
  EXPECT_EQ(h.obu_type, 31u);
  EXPECT_EQ(h.obu_redundant_copy, 0u);
  EXPECT_EQ(h.obu_trimming_status_flag, 0u);
  EXPECT_EQ(h.obu_extension_flag, 0u);
  EXPECT_EQ(h.total_size, 8u);
  EXPECT_EQ(h.start, bytes.data());
  EXPECT_EQ(h.payload, bytes.data() + 2);
  EXPECT_EQ(obu_payload_size(h), 6u);
}

// The type fills the top five bits; below it come redundant copy (4), trimming (2) and extension
// (1). So 0xFD is 248 + 4 + 1: type 31, redundant and extended, without trimming.
TEST(ObuHeader, TypeAndFlagBits) {
  struct Case {
    uint8_t byte0;
    uint32_t type, redundant, trimming, extension;
  };
  const Case cases[] = {
      {0x00, 0, 0, 0, 0}, {0x04, 0, 1, 0, 0}, {0x18, 3, 0, 0, 0},
      {0x20, 4, 0, 0, 0}, {0x4C, 9, 1, 0, 0}, {0xBC, 23, 1, 0, 0},
      {0xC0, 24, 0, 0, 0}, {0xFD, 31, 1, 0, 1}, {0xFF, 31, 1, 1, 1},
  };
  for (const auto& c : cases) {
    // Enough zero bytes for any optional fields, inside the OBU.
    const std::vector<uint8_t> bytes = {c.byte0, 0x04, 0, 0, 0, 0};
    ObuHeader h;
    ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), 6u) << int(c.byte0);
    EXPECT_EQ(h.obu_type, c.type);
    EXPECT_EQ(h.obu_redundant_copy, c.redundant);
    EXPECT_EQ(h.obu_trimming_status_flag, c.trimming);
    EXPECT_EQ(h.obu_extension_flag, c.extension);
  }
}

// Both counts are leb128 values: 0x85 0x01 is 5 + (1 << 7) = 133. They use three of the four bytes
// in the OBU, so the payload starts at offset 5.
TEST(ObuHeader, TrimmingCountsAreEndFirst) {
  // Type 5 with trimming: end 0x85 0x01 (133), start 0x10 (16), then one
  // payload byte.
  const std::vector<uint8_t> bytes = {0x2A, 0x04, 0x85, 0x01, 0x10, 0x77};
  ObuHeader h;
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), 6u);
  EXPECT_EQ(h.obu_type, 5u);
  EXPECT_EQ(h.num_samples_to_trim_at_end, 133u);
  EXPECT_EQ(h.num_samples_to_trim_at_start, 16u);
  EXPECT_EQ(h.payload, bytes.data() + 5);
  EXPECT_EQ(obu_payload_size(h), 1u);
}

TEST(ObuHeader, ExtensionBytesAreSkipped) {
  // The size of 5 covers the extension's length byte, its two bytes and the payload, which leaves
  // 5 - 1 - 2 = 2 bytes.
  const std::vector<uint8_t> bytes = {0x19, 0x05, 0x02, 0xAA, 0xBB, 0x01, 0x02};
  ObuHeader h;
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), 7u);
  EXPECT_EQ(h.obu_type, 3u);
  EXPECT_EQ(h.extension_header_size, 2u);
  EXPECT_EQ(h.extension, bytes.data() + 3);
  EXPECT_EQ(h.payload, bytes.data() + 5);
  EXPECT_EQ(obu_payload_size(h), 2u);
}

// A return of 0 covers both a size field that has not ended and a body that is not fully there.
// The huge size is 2^32 - 1: added to its 6 header bytes in 32 bits it would wrap to 5 and seem to
// fit the buffer.
TEST(ObuHeader, IncompleteOrCutOff) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"header byte only", {0xF8}},
      {"size field cut off", {0xF8, 0x80}},
      {"size field cut off after two bytes", {0xF8, 0x81, 0x80}},
      {"one byte short", {0xF8, 0x03, 0x01, 0x02}},
      {"huge size", {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : cases) {
    ObuHeader h;
    EXPECT_EQ(obu_parse_header(c.bytes.data(), c.bytes.size(), h), 0u) << c.name;
  }
}

TEST(ObuHeader, ExactFitAndZeroSize) {
  const std::vector<uint8_t> exact = {0xF8, 0x03, 0x01, 0x02, 0x03};
  ObuHeader h;
  EXPECT_EQ(obu_parse_header(exact.data(), exact.size(), h), 5u);
  EXPECT_EQ(obu_parse_header(exact.data(), exact.size() - 1, h), 0u);

  // A size of 0 is a complete OBU of two bytes, so the result must differ from the 0 that means
  // incomplete.
  const std::vector<uint8_t> empty_obu = {0x20, 0x00};
  EXPECT_EQ(obu_parse_header(empty_obu.data(), empty_obu.size(), h), 2u);
  EXPECT_EQ(obu_payload_size(h), 0u);

  // A non-minimal size field of 8 bytes is complete at its eighth byte.
  const std::vector<uint8_t> wide = {0x20, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0xAB};
  EXPECT_EQ(obu_parse_header(wide.data(), wide.size(), h), 10u);
  EXPECT_EQ(obu_payload_size(h), 1u);
  EXPECT_EQ(h.payload[0], 0xAB);
}

TEST(ObuHeader, FieldsRunningPastTheObuLeaveAnEmptyPayload) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // the OBU, followed by bytes of the next one
  };
  const Case cases[] = {
      // Trimming flag with no room for the counts.
      {"trims absent", {0x2A, 0x00, 0x2A, 0x05}},
      // A trim count whose leb128 runs on past the OBU.
      {"trim cut off", {0x2A, 0x01, 0x81, 0x81, 0x01}},
      // Extension size larger than what is left.
      {"extension too large", {0x19, 0x02, 0x7F, 0xAA, 0xBB, 0xCC}},
      // Extension size of 2^56 - 1.
      {"extension huge", {0x19, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
  };
  for (const auto& c : cases) {
    ObuHeader h;
    const uint32_t total = obu_parse_header(c.bytes.data(), c.bytes.size(), h);
    ASSERT_GT(total, 0u) << c.name;
    // The size fits one byte in each case, so the total is 2 plus that byte. It stays exact
    // despite the bad fields, which lets a reader step to the next OBU.
    EXPECT_EQ(total, 2u + c.bytes[1]) << c.name;
    EXPECT_EQ(obu_payload_size(h), 0u) << c.name;
    // Even for an extension size of 2^56 - 1 the payload pointer must not move beyond the end of
    // the OBU.
    EXPECT_LE(h.payload, h.start + h.total_size) << c.name;
    EXPECT_TRUE(obu_payload(h).empty()) << c.name;
  }
}

TEST(ObuHeader, AgreesWithTheWriter) {
  // Turns on every optional header part at once. The trims, 7 at the start and 300 at the end,
  // differ in value and encoded length, so a swapped order would be noticed.
  w::AudioFrameObu frame = w::audio_frame(40, {1, 2, 3}, 7, 300);
  frame.explicit_substream_id = true;
  frame.header.obu_redundant_copy = true;
  frame.header.obu_extension_flag = true;
  frame.header.extension_header_bytes = {9, 9, 9, 9};
  frame.header.obu_size_width = 3;
  const w::Bytes bytes = w::write_obu(frame);

  ObuHeader h;
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), bytes.size());
  EXPECT_EQ(h.obu_type, 5u);
  EXPECT_EQ(h.obu_redundant_copy, 1u);
  EXPECT_EQ(h.num_samples_to_trim_at_start, 7u);
  EXPECT_EQ(h.num_samples_to_trim_at_end, 300u);
  EXPECT_EQ(h.extension_header_size, 4u);

  // The frame takes its trim counts over from the header, while the substream id is read from the
  // front of the payload.
  auto af = audio_frame_create(h);
  ASSERT_TRUE(af);
  EXPECT_EQ(af->audio_substream_id, 40u);
  EXPECT_EQ(af->num_samples_to_trim_at_start, 7u);
  EXPECT_EQ(af->num_samples_to_trim_at_end, 300u);
  EXPECT_EQ(af->flags, 0u);  // set by the intake
  ASSERT_EQ(af->frame_size, 3u);
  EXPECT_EQ(af->frame_data[0], 1);
  EXPECT_EQ(af->frame_data[2], 3);
}

TEST(AudioFrame, ImplicitSubstreamIdTakesTheWholePayload) {
  // Types above 5 carry the substream id in the type itself: 9 - 6 = 3. No payload byte is spent
  // on it, so frame_data starts where the payload does.
  const std::vector<uint8_t> bytes = {9 << 3, 0x03, 0xA1, 0xA2, 0xA3};
  ObuHeader h;
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), 5u);
  auto f = audio_frame_create(h);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->obu_type, 9u);
  EXPECT_EQ(f->audio_substream_id, 3u);
  EXPECT_EQ(f->frame_size, 3u);
  EXPECT_EQ(f->frame_data, bytes.data() + 2);
}

// Type 5 puts a leb128 id in front of the frame data. An id that is missing or cut off does not
// reject the frame; it yields id 0 and no data.
TEST(AudioFrame, ExplicitSubstreamId) {
  struct Case {
    std::vector<uint8_t> payload;
    uint64_t id;
    uint32_t frame_size;
  };
  const Case cases[] = {
      {{0x85, 0x01, 0xEE, 0xEE}, 133, 2},
      {{0x05}, 5, 0},
      {{}, 0, 0},            // an empty payload gives id 0
      {{0x80, 0x80}, 0, 0},  // an id cut off by the payload's end
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = {5 << 3, static_cast<uint8_t>(c.payload.size())};
    bytes.insert(bytes.end(), c.payload.begin(), c.payload.end());
    ObuHeader h;
    ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), h), bytes.size());
    auto f = audio_frame_create(h);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->audio_substream_id, c.id);
    EXPECT_EQ(f->frame_size, c.frame_size);
    // The frame ends where the OBU ends, even when it is empty, so frame_data then points at the
    // end of the buffer and must not be read.
    EXPECT_EQ(f->frame_data + f->frame_size, bytes.data() + bytes.size());
  }
}

// Audio frames are types 5 to 23; 4 and 24 are the neighbours just outside that range, and other
// types give a null frame.
TEST(AudioFrame, OnlyForAudioFrameTypes) {
  for (uint32_t type : {0u, 3u, 4u, 24u, 31u}) {
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(type << 3), 0x01, 0x00};
    ObuHeader h;
    ASSERT_GT(obu_parse_header(bytes.data(), bytes.size(), h), 0u);
    EXPECT_FALSE(audio_frame_create(h)) << type;
  }
  EXPECT_TRUE(obu_is_audio_frame(5));
  EXPECT_TRUE(obu_is_audio_frame(23));
  EXPECT_FALSE(obu_is_audio_frame(24));
}

}  // namespace
}  // namespace iamf
