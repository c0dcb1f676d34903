/*
 * Checks how a codec config OBU is parsed and how a sample rate is found in the codec-specific
 * bytes it carries. The parsing tests build an OBU with the writer, from raw payload bytes or from
 * a filled-in struct, and pass it through the header parser into codec_config_create. The sample
 * rate tests mostly skip that path and fill a CodecConfig directly, so they can hold configs that
 * are short or odd. In those results -1 and 0 differ: -1 goes with a short Opus, LPCM or AAC
 * config, an unknown codec or a FLAC walk that ends without STREAMINFO, while 0 is a rate that was
 * looked up or read as zero.
 */
#include "codec_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "iamf_writer/obu_writer.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

// Parses from a heap block of exactly the OBU's size, so that the sanitizer
// build catches any read past the payload.
std::unique_ptr<CodecConfig> parse(const std::vector<uint8_t>& bytes) {
  const auto obu = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), obu.get());
  ObuHeader h;
  // A null result can come from here or from codec_config_create, and the caller cannot tell
  // which. The block is freed on return, so the config must hold its own copy of the decoder
  // bytes.
  if (obu_parse_header(obu.get(), bytes.size(), h) == 0) return nullptr;
  return codec_config_create(h);
}

// Wraps the payload as it stands, so a test can pass bytes that are cut short or put together by
// hand. Type 0 is the value the parsed config is expected to report.
std::vector<uint8_t> obu_of(const std::vector<uint8_t>& payload) {
  w::ObuHeader header;
  header.obu_type = 0;
  return w::write_obu(header, payload);
}

TEST(CodecConfig, HandMadeOpusConfig) {
  const std::vector<uint8_t> payload = {0x85, 0x01, 'O',  'p',  'u',  's',  0xC0, 0x07, 0xFF, 0xFC,
                                        0x00, 0x02, 0x01, 0x38, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00};
  // The fields in order: 0x85 0x01 is id 133, then four letters, 0xC0 0x07 is 960 samples, and
  // 0xFF 0xFC is a signed big-endian -4. The 11 bytes left over are the decoder config, and its
  // bytes 4 to 7, 0x0000BB80, hold the rate of 48000.
  auto cc = parse(obu_of(payload));
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->obu_type, 0u);
  EXPECT_EQ(cc->codec_config_id, 133u);
  EXPECT_EQ(cc->codec_id, CODEC_ID_OPUS);
  EXPECT_EQ(cc->num_samples_per_frame, 960u);
  EXPECT_EQ(cc->audio_roll_distance, -4);
  EXPECT_EQ(cc->decoder_config_size, 11);
  ASSERT_EQ(cc->decoder_config.size(), 11u);
  EXPECT_EQ(cc->decoder_config[0], 0x00);
  EXPECT_EQ(cc->decoder_config[3], 0x38);
  EXPECT_EQ(codec_config_sample_rate(*cc), 48000);
}

TEST(CodecConfig, RoundTripThroughTheWriter) {
  struct Case {
    w::FourCC codec;
    uint32_t expected_id;
    w::Leb128 config_id;
    w::Leb128 samples;
    int16_t roll;
    std::vector<uint8_t> config;
  };
  // The last row pairs the largest 16-bit roll distance with an empty decoder config, which is
  // accepted with size 0.
  const Case cases[] = {
      {w::kCodecOpus, CODEC_ID_OPUS, 0, 960, -4, {0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0}},
      {w::kCodecAac, CODEC_ID_AAC, {7, 4}, 1024, -1, std::vector<uint8_t>(17, 0x11)},
      {w::kCodecFlac, CODEC_ID_FLAC, 1u << 20, {4096, 3}, 0, {0x80, 0, 0, 0}},
      {w::kCodecLpcm, CODEC_ID_LPCM, 3, 64, 0, {0, 16, 0, 0, 0xBB, 0x80}},
      {w::kCodecLpcm, CODEC_ID_LPCM, 3, 64, 32767, {}},
  };
  for (const auto& c : cases) {
    w::CodecConfigObu obu;
    obu.codec_config_id = c.config_id;
    obu.codec_id = c.codec;
    obu.num_samples_per_frame = c.samples;
    obu.audio_roll_distance = c.roll;
    obu.decoder_config = c.config;
    auto cc = parse(w::write_obu(obu));
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->codec_config_id, c.config_id.value);
    EXPECT_EQ(cc->codec_id, c.expected_id);
    EXPECT_EQ(cc->num_samples_per_frame, c.samples.value);
    EXPECT_EQ(cc->audio_roll_distance, c.roll);
    EXPECT_EQ(cc->decoder_config, c.config);
    EXPECT_EQ(cc->decoder_config_size, static_cast<int32_t>(c.config.size()));
  }
}

TEST(CodecConfig, UnknownCodecIdsAreRejected) {
  // The match is exact to the letter case: "Opus" and "fLaC" parse in other tests, while "opus"
  // and "flac" must not. The conditionals below turn the last entry into four zero bytes.
  for (const char* id : {"opus", "OPUS", "mp4b", "flac", "lpcm", "\0\0\0\0"}) {
    w::CodecConfigObu obu;
    obu.codec_id = {uint8_t(id[0]), uint8_t(id[0] ? id[1] : 0), uint8_t(id[0] ? id[2] : 0),
                    uint8_t(id[0] ? id[3] : 0)};
    obu.decoder_config = {0, 16, 0, 0, 0xBB, 0x80};
    EXPECT_FALSE(parse(w::write_obu(obu))) << id;
  }
}

TEST(CodecConfig, TruncationsBeforeTheRollDistanceAreRejected) {
  // id (1) + codec_id (4) + samples (2) + roll (2) + 6 config bytes.
  const std::vector<uint8_t> payload = {0x01, 'i', 'p', 'c', 'm', 0xC0, 0x07, 0x00, 0x00,
                                        0x00, 0x10, 0x00, 0x00, 0xBB, 0x80};
  for (size_t n = 0; n <= payload.size(); ++n) {
    // Each cut is wrapped in a new OBU, so the header is intact and just the payload is short. The
    // first 9 bytes are required, and what follows them may have any length: n = 9 gives an empty
    // config, n = 15 gives all 6 bytes.
    const std::vector<uint8_t> cut(payload.begin(), payload.begin() + static_cast<long>(n));
    auto cc = parse(obu_of(cut));
    if (n < 9) {
      EXPECT_FALSE(cc) << n << " bytes";
    } else {
      ASSERT_TRUE(cc) << n << " bytes";
      EXPECT_EQ(cc->decoder_config_size, static_cast<int32_t>(n - 9));
    }
  }
}

TEST(CodecConfig, PayloadEndingAfterTheRollDistanceHasNoDecoderConfig) {
  auto cc = parse(obu_of({0x00, 'f', 'L', 'a', 'C', 0x80, 0x08, 0x00, 0x00}));
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->num_samples_per_frame, 1024u);
  EXPECT_EQ(cc->decoder_config_size, 0);
  EXPECT_TRUE(cc->decoder_config.empty());
}

// Sets just the three fields shown. The size is taken from the member after the move, because the
// parameter no longer holds the bytes by then, and it must match the vector.
CodecConfig config_of(uint32_t codec, std::vector<uint8_t> bytes) {
  CodecConfig c;
  c.codec_id = codec;
  c.decoder_config = std::move(bytes);
  c.decoder_config_size = static_cast<int32_t>(c.decoder_config.size());
  return c;
}

// DecoderConfigDescriptor of 15 bytes, then the AudioSpecificConfig.
std::vector<uint8_t> aac_config(std::vector<uint8_t> asc) {
  std::vector<uint8_t> c(15, 0);
  c.insert(c.end(), asc.begin(), asc.end());
  return c;
}

TEST(CodecConfigSampleRate, PerCodec) {
  struct Case {
    const char* name;
    CodecConfig config;
    int32_t rate;
  };
  // Opus keeps its rate in bytes 4 to 7 and LPCM in bytes 2 to 5, both big-endian, so 7 and 5
  // bytes are one too few. AAC has 5 bits of object type, then a 4-bit index: 0x11 0x90 is 00010
  // 0011, type 2 and index 3, or 48000. Index 12 is 7350, and index 13 has no rate and gives 0.
  const Case cases[] = {
      {"opus", config_of(CODEC_ID_OPUS, {0, 2, 0, 0, 0, 0, 0xBB, 0x80}), 48000},
      {"opus 16k", config_of(CODEC_ID_OPUS, {0, 1, 0, 0, 0, 0, 0x3E, 0x80, 0, 0, 0}), 16000},
      {"opus short", config_of(CODEC_ID_OPUS, {0, 2, 0, 0, 0, 0, 0xBB}), -1},
      {"lpcm", config_of(CODEC_ID_LPCM, {0x00, 0x10, 0x00, 0x00, 0xBB, 0x80}), 48000},
      {"lpcm 44.1k", config_of(CODEC_ID_LPCM, {0x01, 0x18, 0x00, 0x00, 0xAC, 0x44}), 44100},
      {"lpcm short", config_of(CODEC_ID_LPCM, {0x00, 0x10, 0x00, 0x00, 0xBB}), -1},
      {"aac 48k", config_of(CODEC_ID_AAC, aac_config({0x11, 0x90})), 48000},
      {"aac 44.1k", config_of(CODEC_ID_AAC, aac_config({0x12, 0x10})), 44100},
      {"aac 7350", config_of(CODEC_ID_AAC, aac_config({0x16, 0x00})), 7350},
      {"aac index 13", config_of(CODEC_ID_AAC, aac_config({0x16, 0x80})), 0},
      // object type 2, index 15, then 24 bits 0x012345 as they are.
      {"aac explicit", config_of(CODEC_ID_AAC, aac_config({0x17, 0x80, 0x91, 0xA2, 0x80})), 0x012345},
      // object type 31 escape: six more bits, then index 3.
      {"aac escape", config_of(CODEC_ID_AAC, aac_config({0xF8, 0x06})), 48000},
      {"aac only descriptor", config_of(CODEC_ID_AAC, std::vector<uint8_t>(15, 0)), -1},
      {"unknown codec", config_of(0x41424344, {0, 0, 0, 0, 0, 0, 0xBB, 0x80}), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_config_sample_rate(c.config), c.rate) << c.name;
}

// STREAMINFO with a 48 kHz rate: block sizes and frame sizes (10 bytes), then
// 20 bits of rate, 3 bits channels, 5 bits depth, 36 bits samples, MD5.
std::vector<uint8_t> streaminfo_block(bool last, uint32_t rate) {
  // Four header bytes: the last-block flag in the top bit, type 0 in the other seven, then a
  // 24-bit length of 34.
  std::vector<uint8_t> b = {static_cast<uint8_t>(last ? 0x80 : 0x00), 0x00, 0x00, 34};
  const std::vector<uint8_t> sizes = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), sizes.begin(), sizes.end());
  // The rate is spread over two and a half bytes: 96000 is 0x17700, stored as 0x17, 0x70 and the
  // high half of 0x02. The low half holds the channel bits 001 and the first depth bit. A rate
  // must fit in 20 bits.
  b.push_back(static_cast<uint8_t>(rate >> 12));
  b.push_back(static_cast<uint8_t>(rate >> 4));
  b.push_back(static_cast<uint8_t>((rate & 0xF) << 4 | 0x02));
  b.resize(4 + 34, 0);
  return b;
}

std::vector<uint8_t> padding_block(bool last, uint8_t length) {
  // Type 1 is padding. The filler 0xAA, read as a header, would be a last block of another type,
  // so a walk that steps by the wrong length does not find a STREAMINFO in it.
  std::vector<uint8_t> b = {static_cast<uint8_t>((last ? 0x80 : 0x00) | 1), 0x00, 0x00, length};
  b.resize(4 + length, 0xAA);
  return b;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CodecConfigSampleRate, FlacMetadataWalk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blocks;
    int32_t rate;
  };
  // The walk steps over a block by its header and length, here 4 + 4 bytes, until it meets type 0
  // or a block flagged last. In the third row the flag ends it, so the STREAMINFO behind the
  // padding does not count and the result is -1.
  const Case cases[] = {
      {"streaminfo first", streaminfo_block(true, 48000), 48000},
      {"padding then streaminfo", concat(padding_block(false, 4), streaminfo_block(true, 96000)), 96000},
      {"padding flagged last", concat(padding_block(true, 4), streaminfo_block(true, 96000)), -1},
      // Past the end the headers read as zero: a STREAMINFO of rate 0.
      {"walk runs off the end", padding_block(false, 4), 0},
      {"block longer than the config", {0x01, 0x00, 0xFF, 0xFF, 0xAA}, 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codec_config_sample_rate(config_of(CODEC_ID_FLAC, c.blocks)), c.rate) << c.name;
}

}  // namespace
}  // namespace iamf
