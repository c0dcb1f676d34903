// LPCM back-end through the substream-group decoder, with the writer's LPCM
// encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec_test_util.h"

namespace iamf {
namespace {

using codec_test::decode_one;
using codec_test::make_codec_config;

// Builds the six config bytes: byte-order flag, sample width, then the rate with its high byte
// first whatever the flag says. 48000 is 0x0000BB80, so the last four bytes are 0, 0, 0xBB, 0x80.
// Nothing is checked here, which lets the refusal tests pass widths such as 20 or 0.
std::vector<uint8_t> lpcm_config(uint8_t little_endian, uint8_t sample_size,
                                 uint32_t rate = 48000) {
  return {little_endian,       sample_size,        uint8_t(rate >> 24),
          uint8_t(rate >> 16), uint8_t(rate >> 8), uint8_t(rate)};
}

struct LpcmFormat {
  int bits;
  bool little_endian;
};

class LpcmRoundTrip : public ::testing::TestWithParam<LpcmFormat> {};

// One coupled and one mono substream, full-range random samples, a short
// last frame: every value comes back exactly and in its channel.
TEST_P(LpcmRoundTrip, DecodesBitExactly) {
  const LpcmFormat fmt = GetParam();
  writer::EncoderConfig ec;
  ec.codec = writer::Codec::kLpcm;
  ec.samples_per_frame = 240;
  ec.substream_count = 2;
  ec.coupled_substream_count = 1;
  ec.bits_per_sample = fmt.bits;
  ec.little_endian = fmt.little_endian;
  auto enc = writer::make_encoder(ec);
  // 797 samples per channel make three full frames of 240 and a last one of 77.
  const uint32_t total = 240 * 3 + 77;
  // The samples are planar, channel c starting at c * total. random_pcm also puts the lowest and
  // highest value of the width in the first two samples of channel 0.
  const auto pcm = codec_test::random_pcm(size_t(total) * 3, fmt.bits, uint32_t(fmt.bits));
  const auto frames = writer::encode_all(*enc, pcm, total);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames.back().samples, 77u);

  auto config = codec_test::config_of(*enc);
  EXPECT_EQ(config->decoder_config, lpcm_config(fmt.little_endian ? 1 : 0, uint8_t(fmt.bits)));
  auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->ctx.codec_sample_rate, 48000u);
  const auto decoded = codec_test::decode_frames(dec.get(), frames, 240, 3);
  ASSERT_EQ(decoded.total, total);
  // Full scale is 2^(bits-1), for example 32768 at 16 bits, and dividing by a power of two adds no
  // rounding here. At 32 bits a float cannot hold every integer, so the comparison is with the
  // sample after its conversion to float.
  const float scale = std::ldexp(1.0f, fmt.bits - 1);
  for (int c = 0; c < 3; ++c)
    for (uint32_t t = 0; t < total; ++t)
      ASSERT_EQ(decoded.at(c, t), float(pcm[size_t(c) * total + t]) / scale)
          << "channel " << c << " sample " << t;
  EXPECT_EQ(core_decoder_delay(dec.get()), 0);
}

// The generator names each instance by width and byte order, such as 16_le. gtest needs these
// names to be unique and free of punctuation such as dashes or spaces.
INSTANTIATE_TEST_SUITE_P(AllWidths, LpcmRoundTrip,
                         ::testing::Values(LpcmFormat{16, true}, LpcmFormat{16, false},
                                           LpcmFormat{24, true}, LpcmFormat{24, false},
                                           LpcmFormat{32, true}, LpcmFormat{32, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.bits) +
                                  (info.param.little_endian ? "_le" : "_be");
                         });

// One mono sample as raw packet bytes, with the exact float it must decode to.
struct SampleCase {
  const char* name;
  uint8_t little_endian;
  uint8_t sample_size;
  std::vector<uint8_t> bytes;
  float expected;
};

// The bytes are assembled in the configured order, sign-extended from the sample width and divided
// by full scale. Big-endian FF FF FE at 24 bits is -2, so the result is -2 / 2^23; little-endian
// 00 00 00 40 is 2^30, and over 2^31 that gives 0.5.
TEST(LpcmSamples, ByteOrderAndSignExtension) {
  const SampleCase cases[] = {
      {"s24 be min", 0, 24, {0x80, 0x00, 0x00}, -1.0f},
      {"s24 le min", 1, 24, {0x00, 0x00, 0x80}, -1.0f},
      {"s24 be -2", 0, 24, {0xFF, 0xFF, 0xFE}, -2.0f / 8388608.0f},
      {"s24 le max", 1, 24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
      {"s16 le min", 1, 16, {0x00, 0x80}, -1.0f},
      {"s16 be 1", 0, 16, {0x00, 0x01}, 1.0f / 32768.0f},
      {"s32 be min", 0, 32, {0x80, 0x00, 0x00, 0x00}, -1.0f},
      {"s32 le half", 1, 32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = make_codec_config(CODEC_ID_LPCM, 4, lpcm_config(c.little_endian, c.sample_size));
    auto dec = core_decoder_create(*config, AMBI_NONE, 1, 1, 0, nullptr, 0);
    ASSERT_NE(dec, nullptr);
    // 99 lies outside the decoded range, so an output that was never written cannot pass for a
    // result.
    std::vector<float> out(4, 99.0f);
    ASSERT_EQ(decode_one(dec.get(), {c.bytes}, out, 4), 1);
    EXPECT_EQ(out[0], c.expected);
  }
}

// 8 bytes of one coupled 16-bit substream are two sample pairs.
TEST(LpcmSamples, CoupledSubstreamSplitsPairs) {
  auto config = make_codec_config(CODEC_ID_LPCM, 16, lpcm_config(0, 16));
  auto dec = core_decoder_create(*config, AMBI_NONE, 2, 1, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  // The buffer has room for 16 samples per channel but only two are decoded. Channel 1 then starts
  // at out[2], because the planar stride is the returned count and not samples_per_frame.
  std::vector<float> out(32, 99.0f);
  ASSERT_EQ(decode_one(dec.get(), {{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}}, out, 16), 2);
  const float q = 1.0f / 32768.0f;
  EXPECT_EQ(out[0], 1 * q);  // channel 0: bytes 0-1
  EXPECT_EQ(out[1], 3 * q);  // channel 0: bytes 4-5
  EXPECT_EQ(out[2], 2 * q);  // channel 1: bytes 2-3
  EXPECT_EQ(out[3], 4 * q);  // channel 1: bytes 6-7
  EXPECT_EQ(out[4], 99.0f);  // nothing written past 2 x n values
}

// `expected` is either the decoded samples per channel or the error status.
struct PacketCase {
  const char* name;
  std::vector<std::vector<uint8_t>> packets;  // substreams: one coupled, one mono; 16-bit
  uint32_t samples_per_frame;
  int expected;
};

TEST(LpcmPackets, SizesThatDisagreeFailTheFrame) {
  auto config = make_codec_config(CODEC_ID_LPCM, 4, lpcm_config(1, 16));
  auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  const std::vector<uint8_t> pair8(8, 0x11);
  const std::vector<uint8_t> mono4(4, 0x22);
  const PacketCase cases[] = {
      {"equal", {pair8, mono4}, 4, 2},
      {"mono longer", {pair8, std::vector<uint8_t>(6, 1)}, 4, IA_ERR_INVALID},
      {"mono shorter", {pair8, std::vector<uint8_t>(2, 1)}, 4, IA_ERR_INVALID},
      {"coupled partial sample", {std::vector<uint8_t>(9, 1), mono4}, 4, IA_ERR_INVALID},
      {"mono partial sample", {pair8, std::vector<uint8_t>(5, 1)}, 4, IA_ERR_INVALID},
      {"coupled half pair",
       {std::vector<uint8_t>(6, 1), std::vector<uint8_t>(3, 1)},
       4,
       IA_ERR_INVALID},
      {"more than samples_per_frame", {pair8, mono4}, 1, IA_ERR_INVALID},
      {"exactly samples_per_frame", {pair8, mono4}, 2, 2},
      {"empty", {{}, {}}, 4, 0},
  };
  // Sized for three channels at the largest samples_per_frame in the table; raising that value in
  // a case means enlarging this too.
  std::vector<float> out(3 * 4);
  // The cases share one decoder, so the good ones placed after failures also show that no error
  // sticks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_one(dec.get(), c.packets, out, c.samples_per_frame), c.expected);
  }
  // A failed frame leaves the decoder usable.
  EXPECT_EQ(decode_one(dec.get(), {pair8, mono4}, out, 4), 2);
  // With two samples per channel, index 4 is the first sample of channel 2, the mono substream. It
  // is 0x2222 = 8738 before scaling.
  EXPECT_EQ(out[4], float(int16_t(0x2222)) / 32768.0f);
}

TEST(LpcmOpen, RefusesUnusableConfigs) {
  // The five-byte entry has a valid width, so only its missing last rate byte can get it refused.
  const std::vector<uint8_t> cases[] = {
      {},                   // no config
      {1, 16, 0, 0, 0xBB},  // 5 bytes
      lpcm_config(1, 8),    // widths other than 16, 24, 32
      lpcm_config(1, 20),
      lpcm_config(0, 0),
      lpcm_config(1, 64),
  };
  for (const auto& bytes : cases) {
    auto config = make_codec_config(CODEC_ID_LPCM, 4, bytes);
    EXPECT_EQ(core_decoder_create(*config, AMBI_NONE, 1, 1, 0, nullptr, 0), nullptr)
        << "config of " << bytes.size() << " bytes, width " << (bytes.size() > 1 ? bytes[1] : 0);
  }
}

TEST(LpcmEncoder, RefusesOtherWidthsAndLongFrames) {
  for (int bits : {8, 20, 0}) {
    writer::EncoderConfig ec;
    ec.bits_per_sample = bits;
    EXPECT_THROW(writer::make_encoder(ec), std::invalid_argument) << bits;
  }
  // Only the frame length is set; the codec, width and substream counts stay at the EncoderConfig
  // defaults, on which this part depends.
  writer::EncoderConfig ec;
  ec.samples_per_frame = 4;
  auto enc = writer::make_encoder(ec);
  const std::vector<int32_t> pcm(8, 0);
  // The refused call must not count as the end of the stream, since the next encode on the same
  // encoder has to succeed.
  EXPECT_THROW(enc->encode(pcm, 5), std::invalid_argument);
  // A short frame is the last one.
  EXPECT_EQ(enc->encode(pcm, 3).size(), 1u);
  // Four samples would be a valid full frame, so the refusal comes from the short frame before it.
  EXPECT_THROW(enc->encode(pcm, 4), std::invalid_argument);
}

TEST(LpcmOpen, ReadsRateAndByteOrder) {
  // Spelled out byte by byte so that the field positions are checked independently of lpcm_config:
  // flag 0, width 0x10 = 16, rate 0x0000BB80 = 48000.
  auto config = make_codec_config(CODEC_ID_LPCM, 4, {0x00, 0x10, 0x00, 0x00, 0xBB, 0x80});
  auto dec = core_decoder_create(*config, AMBI_NONE, 1, 1, 0, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->ctx.codec_sample_rate, 48000u);
  EXPECT_EQ(dec->ctx.sample_size, 16u);
  EXPECT_EQ(dec->ctx.lpcm_little_endian, 0);
}

}  // namespace
}  // namespace iamf
