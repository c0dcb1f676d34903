// Opus back-end through the substream-group decoder, with frames from the
// writer's libopus encoder.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <memory>

#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace iamf {
namespace {

using codec_test::decode_one;
using codec_test::make_codec_config;
using Packets = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kFrame = 960;

std::vector<uint8_t> opus_config(uint32_t rate, uint16_t pre_skip = 312) {
  const uint8_t version = 1, output_channel_count = 2;
  return {version,
          output_channel_count,
          uint8_t(pre_skip >> 8),
          uint8_t(pre_skip),
          uint8_t(rate >> 24),
          uint8_t(rate >> 16),
          uint8_t(rate >> 8),
          uint8_t(rate),
          0,   // output_gain
          0,   //
          0};  // channel_mapping_family
}

struct OpusStream : codec_test::LossyStream {
  OpusStream(int substreams, int coupled, uint32_t total, uint32_t frame = kFrame)
      : LossyStream(writer::Codec::kOpus, substreams, coupled, total, frame) {}
};

// 128 kb/s per coupled and 64 kb/s per mono substream. The encoder's
// pre-skip is the lag of the decoded signal. Measured SNR on this signal:
// 33.0 and 33.8 dB (coupled pair), 31.9 dB (mono).
TEST(OpusRoundTrip, CoupledAndMonoSubstreamsMeetTheSnr) {
  const uint32_t total = 48000 - 500;  // the last frame is padded
  const OpusStream s(2, 1, total);
  EXPECT_EQ(s.delay, 312u);
  EXPECT_EQ(s.roll, -4);
  ASSERT_EQ(s.config->decoder_config, opus_config(48000, 312));
  // The frames cover the pre-skip as well as the input.
  ASSERT_GE(s.encoded.size() * kFrame, total + s.delay);

  auto dec = core_decoder_create(*s.config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->ctx.codec_sample_rate, 48000u);
  EXPECT_EQ(core_decoder_delay(dec.get()), 0);  // pre-skip is the stream's start trim
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 3);
  ASSERT_GE(decoded.total, total + s.delay);

  const double min_snr[3] = {30.0, 30.8, 28.9};  // measured minus 3 dB
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(
        codec_test::best_lag(s.reference, total, decoded, c, s.delay - 40, s.delay + 40, total),
        s.delay);
    const double snr = codec_test::snr_db(s.reference, total, decoded, c, s.delay, total);
    ::testing::Test::RecordProperty("snr_db_channel_" + std::to_string(c), std::to_string(snr));
    EXPECT_GE(snr, min_snr[c]);
  }
}

// The back-end hands on libopus's float output untouched, each coupled
// pair split into its two channels in order: no rounding to 16 bits (which
// would cost a 24-bit output its precision) and no mixed-up channels.
TEST(OpusRoundTrip, OutputIsTheLibrarysFloatOutputChannelByChannel) {
  const uint32_t total = 9600;
  const OpusStream s(3, 1, total);
  auto dec = core_decoder_create(*s.config, AMBI_NONE, 4, 3, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 4);
  ASSERT_EQ(decoded.total, s.encoded.size() * kFrame);

  int err = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> pair(opus_decoder_create(48000, 2, &err), opus_decoder_destroy);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)>> monos;
  for (int i = 0; i < 2; ++i) {
    monos.emplace_back(opus_decoder_create(48000, 1, &err), opus_decoder_destroy);
    ASSERT_EQ(err, OPUS_OK);
  }
  size_t off_grid = 0;  // samples that are not multiples of 2^-15
  std::vector<float> want(2 * kFrame);
  for (size_t k = 0; k < s.encoded.size(); ++k) {
    const auto& packets = s.encoded[k].packets;
    for (int sub = 0; sub < 3; ++sub) {
      OpusDecoder* st = sub == 0 ? pair.get() : monos[static_cast<size_t>(sub - 1)].get();
      const auto& p = packets[static_cast<size_t>(sub)];
      ASSERT_EQ(opus_decode_float(st, p.data(), opus_int32(p.size()), want.data(), int(kFrame), 0), int(kFrame));
      const int channels = sub == 0 ? 2 : 1;
      for (int ch = 0; ch < channels; ++ch) {
        const int c = sub == 0 ? ch : sub + 1;
        for (uint32_t t = 0; t < kFrame; ++t) {
          const float got = decoded.at(c, uint32_t(k) * kFrame + t);
          ASSERT_EQ(got, want[size_t(t) * size_t(channels) + size_t(ch)]) << "frame " << k << " channel " << c;
          if (got * 32768.0f != std::nearbyint(got * 32768.0f)) ++off_grid;
        }
      }
    }
  }
  EXPECT_GT(off_grid, decoded.planar.size() / 2);
}

TEST(OpusOpen, RefusesRatesAndShortConfigs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> config;
    bool opens;
  };
  const Case cases[] = {
      {"48000", opus_config(48000), true},
      {"24000", opus_config(24000), true},
      {"16000", opus_config(16000), true},
      {"8000", opus_config(8000), true},
      {"44100", opus_config(44100), false},
      {"0", opus_config(0), false},
      {"8 bytes", {1, 2, 0, 0, 0, 0, 0xBB, 0x80}, true},
      {"7 bytes", {1, 2, 0, 0, 0, 0, 0xBB}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = make_codec_config(CODEC_ID_OPUS, kFrame, c.config);
    auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
    EXPECT_EQ(dec != nullptr, c.opens);
  }
}

TEST(OpusEncoder, RefusesSettingsItCannotCode) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t frame;
  };
  const Case cases[] = {
      {"1000-sample frames", 48000, 1000}, {"44100 Hz", 44100, 441}, {"no samples", 48000, 0}};
  for (const auto& c : cases) {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kOpus;
    ec.sample_rate = c.rate;
    ec.samples_per_frame = c.frame;
    EXPECT_THROW(writer::make_encoder(ec), std::invalid_argument) << c.name;
  }
  // Every Opus frame length opens, 2.5 to 120 ms.
  for (uint32_t frame : {120u, 240u, 480u, 960u, 1920u, 2880u, 5760u}) {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kOpus;
    ec.samples_per_frame = frame;
    EXPECT_NO_THROW(writer::make_encoder(ec)) << frame;
  }
}

class OpusDamage : public codec_test::DamageFixture<OpusStream> {
 protected:
  OpusDamage() : DamageFixture(kFrame, 2, 1, kFrame * 6) {}
};

// Damage gives a negative status or at most a frame of samples, and the
// next good frame decodes in full.
TEST_F(OpusDamage, DamagedPacketsThenGoodFrame) {
  std::mt19937 rng(5);
  Packets truncated = s_.encoded[1].packets;
  truncated[0].resize(truncated[0].size() / 3);
  const Packets random = codec_test::randomized(s_.encoded[1].packets, rng);
  const Packets long_random = codec_test::random_packets({1500, 700}, rng);
  Packets one_byte = {{0xFF}, {0xFF}};
  Packets empty = {{}, {}};
  const std::pair<const char*, Packets> cases[] = {{"truncated", truncated},
                                                   {"random", random},
                                                   {"long random", long_random},
                                                   {"one byte", one_byte},
                                                   {"empty", empty}};
  ASSERT_EQ(decode_one(dec_.get(), s_.encoded[0].packets, out_, kFrame), int(kFrame));
  for (const auto& [name, packets] : cases) {
    SCOPED_TRACE(name);
    const int r = decode_one(dec_.get(), packets, out_, kFrame);
    EXPECT_LE(r, int(kFrame));
    EXPECT_NE(r, 0);
    for (int i = 0; i < 3 * std::max(r, 0); ++i) ASSERT_LE(std::abs(out_[size_t(i)]), 1.0f);
    EXPECT_EQ(decode_one(dec_.get(), s_.encoded[2].packets, out_, kFrame), int(kFrame));
  }
}

TEST_F(OpusDamage, MissingPacketIsConcealed) {
  const std::vector<uint8_t>& mono = s_.encoded[1].packets[1];
  const uint8_t* ptrs[2] = {nullptr, mono.data()};
  const uint32_t sizes[2] = {0, uint32_t(mono.size())};
  EXPECT_EQ(core_decoder_decode(dec_.get(), ptrs, sizes, 2, out_.data(), kFrame), int(kFrame));
}

TEST_F(OpusDamage, FrameSizesMustFit) {
  // A 20 ms packet does not fit a 10 ms frame: libopus's status comes through.
  EXPECT_EQ(decode_one(dec_.get(), s_.encoded[0].packets, out_, kFrame / 2), -2);
  // Frames longer than any Opus packet are capped to what the buffers hold.
  std::vector<float> big(size_t(8000) * 3);
  EXPECT_EQ(decode_one(dec_.get(), s_.encoded[1].packets, big, 8000), int(kFrame));
  // Substreams that cover different spans of time fail the frame.
  const OpusStream short_frames(2, 1, 480 * 2, 480);
  const Packets mixed = {s_.encoded[2].packets[0], short_frames.encoded[0].packets[1]};
  EXPECT_EQ(decode_one(dec_.get(), mixed, out_, kFrame), IA_ERR_INVALID);
  EXPECT_EQ(decode_one(dec_.get(), s_.encoded[3].packets, out_, kFrame), int(kFrame));
}

}  // namespace
}  // namespace iamf
