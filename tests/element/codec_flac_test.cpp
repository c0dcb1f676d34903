// FLAC back-end through the substream-group decoder, with frames from the
// writer's libFLAC encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec_test_util.h"

namespace iamf {
namespace {

using codec_test::decode_one;
using codec_test::make_codec_config;
using Packets = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kFrame = 480;

// One coupled + one mono substream of random PCM, encoded frame by frame.
struct FlacStreamFixture {
  explicit FlacStreamFixture(int bits, uint32_t frames = 4, uint32_t tail = 100) : bits(bits) {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kFlac;
    ec.samples_per_frame = kFrame;
    ec.substream_count = 2;
    ec.coupled_substream_count = 1;
    ec.bits_per_sample = bits;
    auto enc = writer::make_encoder(ec);
    total = kFrame * frames + tail;
    // Smooth signal plus noise, so that the encoder uses its predictors.
    const auto tones = codec_test::multitone(3, total, 48000, 0.4f);
    auto noise = codec_test::random_pcm(size_t(total) * 3, bits - 6, 7);
    pcm = writer::quantize(tones, bits);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] += noise[i];
    encoded = writer::encode_all(*enc, pcm, total);
    config = codec_test::config_of(*enc);
  }

  Packets packets(size_t k) const { return encoded[k].packets; }
  // Expected decoded value of channel c, sample t of frame k.
  float expected(size_t k, int c, uint32_t t) const {
    return float(pcm[size_t(c) * total + k * kFrame + t]) / std::ldexp(1.0f, bits - 1);
  }
  // Frame k decoded into `out` (stride n) matches the input.
  ::testing::AssertionResult matches(size_t k, const std::vector<float>& out, int n) const {
    for (int c = 0; c < 3; ++c)
      for (int t = 0; t < n; ++t)
        if (out[size_t(c) * n + t] != expected(k, c, uint32_t(t)))
          return ::testing::AssertionFailure()
                 << "frame " << k << " channel " << c << " sample " << t;
    return ::testing::AssertionSuccess();
  }

  int bits;
  uint32_t total = 0;
  std::vector<int32_t> pcm;
  std::vector<writer::EncodedFrame> encoded;
  std::unique_ptr<CodecConfig> config;
};

class FlacRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(FlacRoundTrip, DecodesBitExactly) {
  const FlacStreamFixture s(GetParam());
  ASSERT_EQ(s.encoded.size(), 5u);  // one FLAC frame per audio frame, the last one short
  EXPECT_EQ(s.encoded.back().samples, 100u);
  // The config is the metadata without the stream marker, starting with
  // STREAMINFO; it says two channels (substream 0), so the mono substream
  // depends on the one-channel patch.
  ASSERT_GE(s.config->decoder_config.size(), 38u);
  EXPECT_EQ(s.config->decoder_config[0] & 0x7F, 0);
  EXPECT_EQ((s.config->decoder_config[16] >> 1) & 0x07, 1);

  auto dec = core_decoder_create(*s.config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->ctx.codec_sample_rate, 48000u);
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 3);
  ASSERT_EQ(decoded.total, s.total);
  const float scale = std::ldexp(1.0f, GetParam() - 1);
  for (int c = 0; c < 3; ++c)
    for (uint32_t t = 0; t < s.total; ++t)
      ASSERT_EQ(decoded.at(c, t), float(s.pcm[size_t(c) * s.total + t]) / scale)
          << "channel " << c << " sample " << t;
  EXPECT_EQ(core_decoder_delay(dec.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, FlacRoundTrip, ::testing::Values(16, 24, 32));

class FlacDamage : public codec_test::DamageFixture<FlacStreamFixture> {
 protected:
  FlacDamage() : DamageFixture(kFrame, 16) {}
};

// Every kind of damage fails its frame, and the following good frame
// decodes exactly (not silence, not the samples of an earlier frame).
TEST_F(FlacDamage, FailedFrameThenNextFrameDecodes) {
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    Packets packets;
  };
  Packets truncated = s_.packets(1);
  truncated[0].resize(truncated[0].size() / 2);
  Packets mono_truncated = s_.packets(1);
  mono_truncated[1].resize(mono_truncated[1].size() - 3);
  Packets flipped = s_.packets(1);  // CRC mismatch in the middle of the frame
  flipped[0][flipped[0].size() / 2] ^= 0x5A;
  Packets footer = s_.packets(1);  // intact samples, wrong CRC-16
  footer[1].back() ^= 0x01;
  Packets random = s_.packets(1);
  for (auto& b : random[0]) b = uint8_t(rng());
  Packets empty = {{}, {}};
  Packets swapped = {s_.packets(1)[1], s_.packets(1)[0]};  // channel counts mismatch
  Packets unequal = {s_.packets(1)[0], s_.packets(4)[1]};  // block sizes disagree
  Packets header_only = s_.packets(1);
  header_only[0].resize(6);
  const Case cases[] = {
      {"truncated", truncated}, {"mono truncated", mono_truncated}, {"damaged samples", flipped},
      {"crc footer", footer},   {"random bytes", random},           {"empty", empty},
      {"swapped", swapped},     {"unequal blocks", unequal},        {"header only", header_only}};

  ASSERT_EQ(decode_one(dec_.get(), s_.packets(0), out_, kFrame), int(kFrame));
  ASSERT_TRUE(s_.matches(0, out_, kFrame));
  size_t next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_one(dec_.get(), c.packets, out_, kFrame), IA_ERR_INVALID);
    const size_t k = 1 + (next++ % 3);
    ASSERT_EQ(decode_one(dec_.get(), s_.packets(k), out_, kFrame), int(kFrame));
    EXPECT_TRUE(s_.matches(k, out_, kFrame));
  }
}

// Each packet decodes as itself, whatever came before it: a gap in the
// frame numbers is not filled with silence.
TEST_F(FlacDamage, FramesOutOfSequenceDecodeAsThemselves) {
  for (size_t k : {0u, 2u, 1u, 3u, 3u, 0u}) {
    ASSERT_EQ(decode_one(dec_.get(), s_.packets(k), out_, kFrame), int(kFrame)) << k;
    EXPECT_TRUE(s_.matches(k, out_, kFrame));
  }
}

TEST_F(FlacDamage, MissingPacketFailsTheFrame) {
  const std::vector<uint8_t> good = s_.packets(0)[0];
  const uint8_t* ptrs[2] = {good.data(), nullptr};
  const uint32_t sizes[2] = {uint32_t(good.size()), 0};
  EXPECT_EQ(core_decoder_decode(dec_.get(), ptrs, sizes, 2, out_.data(), kFrame), IA_ERR_INVALID);
  ASSERT_EQ(decode_one(dec_.get(), s_.packets(2), out_, kFrame), int(kFrame));
  EXPECT_TRUE(s_.matches(2, out_, kFrame));
}

TEST_F(FlacDamage, BlockLargerThanTheFrameFails) {
  EXPECT_EQ(decode_one(dec_.get(), s_.packets(0), out_, kFrame - 1), IA_ERR_INVALID);
  // The short last frame fits any samples_per_frame of at least its size.
  ASSERT_EQ(decode_one(dec_.get(), s_.packets(4), out_, 100), 100);
  EXPECT_TRUE(s_.matches(4, out_, 100));
}

// Blocks up to FLAC's largest decode whole and exactly, mono or stereo,
// however long; the same block is refused when the frame is one sample
// shorter.
TEST(FlacLongBlocks, DecodeUpToTheLargestBlock) {
  struct Case {
    int coupled;
    uint32_t block;
  };
  const Case cases[] = {{1, 16385}, {0, 32769}, {1, 65535}, {0, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kFlac;
    ec.samples_per_frame = c.block;
    ec.substream_count = 1;
    ec.coupled_substream_count = c.coupled;
    const int channels = 1 + c.coupled;
    auto enc = writer::make_encoder(ec);
    const auto pcm = codec_test::random_pcm(size_t(c.block) * channels, 16, c.block);
    const auto frames = writer::encode_all(*enc, pcm, c.block);
    ASSERT_EQ(frames.size(), 1u);
    auto config = codec_test::config_of(*enc);
    auto dec = core_decoder_create(*config, AMBI_NONE, channels, 1, c.coupled, nullptr, 0);
    ASSERT_NE(dec, nullptr);
    std::vector<float> out(size_t(c.block) * channels);
    ASSERT_EQ(decode_one(dec.get(), frames[0].packets, out, c.block), int(c.block));
    size_t wrong = 0;
    for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != float(pcm[i]) / 32768.0f;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(decode_one(dec.get(), frames[0].packets, out, c.block - 1), IA_ERR_INVALID);
  }
}

// A STREAMINFO total length shorter than the stream (a config copied from
// another encode) does not end decoding early.
TEST(FlacStreaminfo, TotalSamplesDoNotEndDecoding) {
  const FlacStreamFixture s(16);
  auto config = make_codec_config(CODEC_ID_FLAC, kFrame, s.config->decoder_config);
  // total samples: 36 bits from the low nibble of body byte 13; set to one frame.
  std::vector<uint8_t>& c = config->decoder_config;
  c[4 + 13] &= 0xF0;
  c[4 + 14] = 0;
  c[4 + 15] = 0;
  c[4 + 16] = uint8_t(kFrame >> 8);
  c[4 + 17] = uint8_t(kFrame);
  auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  std::vector<float> out(size_t(kFrame) * 3);
  for (size_t k = 0; k < s.encoded.size(); ++k) {
    const int n = decode_one(dec.get(), s.packets(k), out, kFrame);
    ASSERT_EQ(n, int(s.encoded[k].samples)) << "frame " << k;
    EXPECT_TRUE(s.matches(k, out, n));
  }
}

TEST(FlacEncoder, RefusesSettingsItCannotCode) {
  struct Case {
    const char* name;
    int bits;
    uint32_t frame;
  };
  const Case cases[] = {
      {"8 bits", 8, 960}, {"15-sample blocks", 16, 15}, {"65536-sample blocks", 16, 65536}};
  for (const auto& c : cases) {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kFlac;
    ec.bits_per_sample = c.bits;
    ec.samples_per_frame = c.frame;
    EXPECT_THROW(writer::make_encoder(ec), std::invalid_argument) << c.name;
  }
}

// A header walk that changes only the channel bits of STREAMINFO.
TEST(FlacStreaminfoPatch, ChangesOnlyTheChannelCount) {
  const FlacStreamFixture s(16, 1, 0);
  std::vector<uint8_t> header = {'f', 'L', 'a', 'C'};
  header.insert(header.end(), s.config->decoder_config.begin(), s.config->decoder_config.end());
  // The encoder writes a second block (VORBIS_COMMENT) after STREAMINFO.
  ASSERT_EQ(header[4] & 0x80, 0) << "STREAMINFO is not the last block";
  ASSERT_GT(header.size(), 4u + 38u + 4u);
  std::vector<uint8_t> patched = header;
  flac_patch_streaminfo_mono(patched);
  for (size_t i = 0; i < header.size(); ++i) {
    if (i == 20) {
      EXPECT_EQ(patched[i], header[i] & 0xF1);
      EXPECT_EQ((patched[i] >> 1) & 0x07, 0);  // one channel
    } else {
      ASSERT_EQ(patched[i], header[i]) << "byte " << i;
    }
  }
}

std::vector<uint8_t> block(uint8_t flags_type, std::vector<uint8_t> body) {
  std::vector<uint8_t> b = {flags_type, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                            uint8_t(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(FlacStreaminfoPatch, WalksBlockByBlock) {
  std::vector<uint8_t> streaminfo(34, 0xFF);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> blocks;
    int patched_at;  // -1: nothing changes
  };
  const Case cases[] = {
      {"padding then streaminfo", {block(0x01, {0, 0, 0, 0}), block(0x80, streaminfo)}, 4 + 8 + 16},
      {"last padding stops the walk", {block(0x81, {0, 0, 0, 0}), block(0x80, streaminfo)}, -1},
      {"streaminfo first", {block(0x00, streaminfo), block(0x81, {1, 2})}, 4 + 16},
      {"streaminfo cut short", {block(0x80, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, -1},
      {"block length past the end", {{0x01, 0xFF, 0x00, 0x00, 0, 0}, block(0x80, streaminfo)}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> header = {'f', 'L', 'a', 'C'};
    for (const auto& b : c.blocks) header.insert(header.end(), b.begin(), b.end());
    std::vector<uint8_t> patched = header;
    flac_patch_streaminfo_mono(patched);
    for (size_t i = 0; i < header.size(); ++i)
      EXPECT_EQ(patched[i], int(i) == c.patched_at ? (header[i] & 0xF1) : header[i])
          << "byte " << i;
  }
}

TEST(FlacOpen, RefusesUnusableConfigs) {
  const FlacStreamFixture s(16, 1, 0);
  std::vector<uint8_t> no_last_flag = s.config->decoder_config;
  // Clear the last-block flag of the final block: the metadata never ends.
  size_t pos = 0;
  while (pos + 4 <= no_last_flag.size()) {
    const size_t len = (size_t(no_last_flag[pos + 1]) << 16) | (no_last_flag[pos + 2] << 8) |
                       no_last_flag[pos + 3];
    if (no_last_flag[pos] & 0x80) {
      no_last_flag[pos] &= 0x7F;
      break;
    }
    pos += 4 + len;
  }
  std::vector<uint8_t> random(40);
  std::mt19937 rng(11);
  for (auto& b : random) b = uint8_t(rng());
  const std::vector<uint8_t> cases[] = {
      {},
      block(0x81, {0, 0, 0, 0}),  // no STREAMINFO
      random,
      no_last_flag,
  };
  for (const auto& bytes : cases) {
    auto config = make_codec_config(CODEC_ID_FLAC, kFrame, bytes);
    EXPECT_EQ(core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0), nullptr)
        << bytes.size() << " config bytes";
  }
  // The intact config opens.
  EXPECT_NE(core_decoder_create(*s.config, AMBI_NONE, 3, 2, 1, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace iamf
