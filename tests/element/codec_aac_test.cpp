// AAC-LC back-end through the substream-group decoder, with access units
// from the writer's fdk-aac encoder.
#include <fdk-aac/aacdecoder_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace iamf {
namespace {

using codec_test::decode_one;
using codec_test::make_codec_config;
using Packets = std::vector<std::vector<uint8_t>>;

// Samples per channel in one coded frame; the decoders, the expected return values and the lags
// below all count in it.
constexpr uint32_t kFrame = 1024;

// Channels follow from the substreams: two per coupled and one per mono. So (2, 1) carries 3
// channels and (3, 2) carries 5, the counts the tests hand to the decoder.
struct AacStream : codec_test::LossyStream {
  AacStream(int substreams, int coupled, uint32_t total)
      : LossyStream(writer::Codec::kAac, substreams, coupled, total, kFrame) {}
};

// A descriptor with the fixed fields, then `asc`.
std::vector<uint8_t> descriptor(std::vector<uint8_t> asc) {
  // Fifteen bytes, so `asc` starts at index 15. The tests below rely on that offset and on the tag
  // at index 14.
  std::vector<uint8_t> d = {0x04, 0x40, 0x15, 0x00, 0x06, 0x00, 0x00, 0x01,
                            0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05};
  d.insert(d.end(), asc.begin(), asc.end());
  return d;
}

// The output delay that an fdk-aac decoder of its own, set up the same way
// (concealment by noise substitution), reports for the first access unit.
int32_t reference_output_delay(const std::vector<uint8_t>& asc, const std::vector<uint8_t>& au) {
  // Raw MP4 access units carry no header of their own, so the config has to go in through
  // aacDecoder_ConfigRaw before the first unit.
  HANDLE_AACDECODER h = aacDecoder_Open(TT_MP4_RAW, 1);
  std::vector<uint8_t> conf = asc;
  UCHAR* conf_ptr = conf.data();
  const UINT conf_size = UINT(conf.size());
  EXPECT_EQ(aacDecoder_ConfigRaw(h, &conf_ptr, &conf_size), AAC_DEC_OK);
  EXPECT_EQ(aacDecoder_SetParam(h, AAC_CONCEAL_METHOD, 1), AAC_DEC_OK);
  std::vector<uint8_t> data = au;
  UCHAR* data_ptr = data.data();
  const UINT size = UINT(data.size());
  // In and out: the call lowers it to the number of bytes it did not take.
  UINT valid = size;
  EXPECT_EQ(aacDecoder_Fill(h, &data_ptr, &size, &valid), AAC_DEC_OK);
  std::vector<INT_PCM> pcm(4096);
  EXPECT_EQ(aacDecoder_DecodeFrame(h, pcm.data(), INT(pcm.size()), 0), AAC_DEC_OK);
  // Read only after a unit has been decoded, when the stream info is filled in, and before the
  // close, because the info belongs to the handle.
  const int32_t delay = int32_t(aacDecoder_GetStreamInfo(h)->outputDelay);
  aacDecoder_Close(h);
  return delay;
}

// 128 kb/s per coupled and 64 kb/s per mono substream. The decoded signal
// lags by the encoder delay plus the decoder's output delay. Measured SNR on
// this signal: 46.1 and 46.4 dB (coupled pair), 43.8 dB (mono).
TEST(AacRoundTrip, CoupledAndMonoSubstreamsMeetTheSnr) {
  const uint32_t total = 48000;
  const AacStream s(2, 1, total);
  EXPECT_EQ(s.roll, -1);
  // 15 descriptor bytes plus a two-byte AudioSpecificConfig.
  ASSERT_EQ(s.config->decoder_config.size(), 17u);
  // Two-channel AudioSpecificConfig: AAC-LC, 48 kHz, channelConfiguration 2.
  EXPECT_EQ(s.config->decoder_config[15], 0x11);
  // 0x11 0x90 in bits is 00010 0011 0010 000: object type 2, rate index 3 (48 kHz), channel
  // configuration 2, then three zero flags.
  EXPECT_EQ(s.config->decoder_config[16], 0x90);
  EXPECT_EQ(codec_config_sample_rate(*s.config), 48000);
  // The coded frames must reach past the source by the encoder delay, or its last samples would
  // never be in the stream.
  ASSERT_GE(s.encoded.size() * kFrame, total + s.delay);

  auto dec = core_decoder_create(*s.config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(core_decoder_delay(dec.get()), 0);  // nothing decoded yet
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 3);
  const std::vector<uint8_t> asc(s.config->decoder_config.begin() + 15,
                                 s.config->decoder_config.end());
  // Taken from the first packet of the first frame, the coupled substream, since the config
  // describes two channels and is passed here unpatched.
  const int32_t output_delay = reference_output_delay(asc, s.encoded[0].packets[0]);
  EXPECT_EQ(core_decoder_delay(dec.get()), output_delay);
  // Both delays add up: decoded sample i + lag belongs to source sample i.
  const uint32_t lag = s.delay + uint32_t(output_delay);

  // For example 46.1 - 3 = 43.1 for the first channel of the pair. The margin leaves room for
  // small differences between codec builds.
  const double min_snr[3] = {43.1, 43.4, 40.8};  // measured minus 3 dB
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // The best match within 40 samples either way must lie exactly at the computed lag, so a wrong
    // reported delay fails here. The subtraction is unsigned and needs a lag of at least 40.
    EXPECT_EQ(codec_test::best_lag(s.reference, total, decoded, c, lag - 40, lag + 40, total), lag);
    const double snr = codec_test::snr_db(s.reference, total, decoded, c, lag, total);
    ::testing::Test::RecordProperty("snr_db_channel_" + std::to_string(c), std::to_string(snr));
    EXPECT_GE(snr, min_snr[c]);
  }
}

// Two coupled and one mono substream: the mono decoder only decodes its
// single-channel units with the one-channel patch of the shared config.
TEST(AacRoundTrip, TwoCoupledAndOneMono) {
  const uint32_t total = 4 * kFrame;
  const AacStream s(3, 2, total);
  auto dec = core_decoder_create(*s.config, AMBI_NONE, 5, 3, 2, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 5);
  // No unit may be lost or cut short: every coded frame gives a full 1024 samples per channel.
  ASSERT_EQ(decoded.total, s.encoded.size() * kFrame);
  // Ask for the delay only after decoding; a decoder that has decoded nothing reports 0.
  const uint32_t lag = s.delay + uint32_t(core_decoder_delay(dec.get()));
  for (int c = 0; c < 5; ++c)
    EXPECT_GE(codec_test::snr_db(s.reference, total, decoded, c, lag, total), 20.0) << c;
}

// The same units under an AudioSpecificConfig that codes 48 kHz as an
// explicit rate (index 15): the mono substream only decodes when the patch
// lands on byte 4.
TEST(AacRoundTrip, ExplicitRateConfig) {
  const uint32_t total = 4 * kFrame;
  const AacStream s(2, 1, total);
  // Index 15 is followed by a 24-bit rate, here 0x00BB80 = 48000, which moves the channel
  // configuration from byte 1 to byte 4. There 0x10 is 0 0010 000, two channels.
  auto config = make_codec_config(CODEC_ID_AAC, kFrame, descriptor({0x17, 0x80, 0x5D, 0xC0, 0x10}));
  EXPECT_EQ(codec_config_sample_rate(*config), 48000);
  auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  const auto decoded = codec_test::decode_frames(dec.get(), s.encoded, kFrame, 3);
  ASSERT_EQ(decoded.total, s.encoded.size() * kFrame);
  const uint32_t lag = s.delay + uint32_t(core_decoder_delay(dec.get()));
  for (int c = 0; c < 3; ++c)
    EXPECT_GE(codec_test::snr_db(s.reference, total, decoded, c, lag, total), 20.0) << c;
}

// Each case spoils one setting and keeps the other usable, so the exception can be traced to that
// setting.
TEST(AacEncoder, RefusesSettingsItCannotCode) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t frame;
  };
  const Case cases[] = {{"960-sample frames", 48000, 960}, {"rate 12345", 12345, 1024}};
  for (const auto& c : cases) {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kAac;
    ec.sample_rate = c.rate;
    ec.samples_per_frame = c.frame;
    EXPECT_THROW(writer::make_encoder(ec), std::invalid_argument) << c.name;
  }
}

TEST(AacOpen, DescriptorFieldsAtFixedPositions) {
  const std::vector<uint8_t> asc = {0x11, 0x90};
  struct Case {
    const char* name;
    std::vector<uint8_t> config;
    bool opens;
  };
  // Header without a config, used to cut off the tag at index 14 as well.
  const std::vector<uint8_t> header = descriptor({});
  // Changes one byte of an otherwise valid descriptor, so the outcome depends on that byte alone.
  auto with = [&](size_t pos, uint8_t value) {
    auto d = descriptor(asc);
    d[pos] = value;
    return d;
  };
  // Byte 2 packs three fields: streamType in the upper six bits, upStream in bit 1 and a reserved
  // bit 0. 0x15 is type 5 with upStream clear; 0x11 gives type 4, 0x17 sets upStream, and 0x14
  // clears only the reserved bit and still opens.
  const Case cases[] = {
      {"valid", descriptor(asc), true},
      {"byte 0 not examined", with(0, 0x00), true},
      {"bytes 3-13 not examined", with(9, 0xEE), true},
      {"reserved bit clear", with(2, 0x14), true},
      {"objectTypeIndication 0x67", with(1, 0x67), false},
      {"streamType 4", with(2, 0x11), false},
      {"upStream set", with(2, 0x17), false},
      {"DecSpecificInfo tag 0x06", with(14, 0x06), false},
      {"no AudioSpecificConfig", descriptor({}), false},
      {"14 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 14), false},
      {"unusable AudioSpecificConfig", descriptor({0xFF, 0xFF, 0xFF}), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = make_codec_config(CODEC_ID_AAC, kFrame, c.config);
    auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
    EXPECT_EQ(dec != nullptr, c.opens);
    if (dec) {
      // Nothing of the config is kept once the back-end is open.
      EXPECT_EQ(dec->ctx.config, nullptr);
      EXPECT_EQ(dec->ctx.config_size, 0u);
    }
  }
}

// The patch rewrites four bits, 6 to 3, to 0001 and keeps the rest: 0x90 (1 0010 000) becomes 0x88
// (1 0001 000). The rate index spans both first bytes, so 0x17 0x80 is index 15 and moves the
// field to byte 4, while 0x17 0x10 is index 7 and leaves it in byte 1. A config too short to hold
// the field stays as it is.
TEST(AacPatch, ChannelConfigurationBecomesMono) {
  struct Case {
    const char* name;
    std::vector<uint8_t> asc;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"48 kHz stereo", {0x11, 0x90}, {0x11, 0x88}},
      {"44.1 kHz 5.1", {0x12, 0x30}, {0x12, 0x08}},
      {"bits outside the field kept", {0x11, 0xF7}, {0x11, 0x8F}},
      {"explicit rate: byte 4",
       {0x17, 0x80, 0xBB, 0x80, 0x10, 0x00},
       {0x17, 0x80, 0xBB, 0x80, 0x08, 0x00}},
      {"explicit rate, byte 4 missing", {0x17, 0x80, 0xBB, 0x80}, {0x17, 0x80, 0xBB, 0x80}},
      {"index 7 with low bit of byte 1 clear", {0x17, 0x10}, {0x17, 0x08}},
      {"one byte", {0x11}, {0x11}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patch works in place, so it gets a copy of the const case.
    std::vector<uint8_t> bytes = c.asc;
    aac_patch_channel_configuration_mono(bytes);
    EXPECT_EQ(bytes, c.expected);
  }
}

// One coupled and one mono substream over eight frames of source, which leaves enough good units
// for the damage cases.
class AacDamage : public codec_test::DamageFixture<AacStream> {
 protected:
  AacDamage() : DamageFixture(kFrame, 2, 1, kFrame * 8) {}
};

TEST_F(AacDamage, DamagedUnitsThenGoodFrame) {
  // A fixed seed gives the same damaged bytes on every run.
  std::mt19937 rng(9);
  Packets truncated = s_.encoded[2].packets;
  // The coupled packet keeps its first half, the mono one only three bytes, so both substreams are
  // damaged at once.
  truncated[0].resize(truncated[0].size() / 2);
  truncated[1].resize(3);
  const Packets random = codec_test::randomized(s_.encoded[2].packets, rng);
  const Packets long_random = codec_test::random_packets({5000, 3000}, rng);
  Packets empty = {{}, {}};
  const std::pair<const char*, Packets> cases[] = {
      {"truncated", truncated}, {"random", random}, {"long random", long_random}, {"empty", empty}};
  ASSERT_EQ(decode_one(dec_.get(), s_.encoded[0].packets, out_, kFrame), int(kFrame));
  ASSERT_EQ(decode_one(dec_.get(), s_.encoded[1].packets, out_, kFrame), int(kFrame));
  // Unit 2 only serves as raw material for the damage. The four cases then use up good units 3 to
  // 6, one each.
  size_t next = 3;
  for (const auto& [name, packets] : cases) {
    SCOPED_TRACE(name);
    const int r = decode_one(dec_.get(), packets, out_, kFrame);
    // Damaged input may be refused or concealed, so only the upper bound is fixed: never more than
    // one frame.
    EXPECT_LE(r, int(kFrame));
    // The same decoder must give a full frame for the very next good unit, so damage may not leave
    // it stuck.
    EXPECT_EQ(decode_one(dec_.get(), s_.encoded[next].packets, out_, kFrame), int(kFrame));
    ++next;
  }
}

TEST_F(AacDamage, MissingUnitFlushes) {
  ASSERT_EQ(decode_one(dec_.get(), s_.encoded[0].packets, out_, kFrame), int(kFrame));
  // Null pointers with zero sizes stand for a missing unit in each substream.
  const uint8_t* ptrs[2] = {nullptr, nullptr};
  const uint32_t sizes[2] = {0, 0};
  // The flush hands out what the filter banks still hold.
  EXPECT_EQ(core_decoder_decode(dec_.get(), ptrs, sizes, 2, out_.data(), kFrame), int(kFrame));
  // Flushing does not end decoding: the next unit still yields a full frame.
  EXPECT_EQ(decode_one(dec_.get(), s_.encoded[1].packets, out_, kFrame), int(kFrame));
}

}  // namespace
}  // namespace iamf

namespace iamf {
namespace {

// The descriptor as some muxers write it: a length after each tag (here one
// byte after the descriptor tag and four after the DecSpecificInfo tag).
std::vector<uint8_t> with_length_fields(const std::vector<uint8_t>& compact) {
  const std::vector<uint8_t> asc(compact.begin() + 15, compact.end());
  // The length counts the 13 fixed bytes, the 5 bytes of the inner tag and its length, and the
  // config: 20 for a two-byte config. One length byte holds at most 127.
  std::vector<uint8_t> out = {compact[0], static_cast<uint8_t>(13 + 5 + asc.size())};
  // Copies bytes 1 to 13 and stops before the tag at index 14, which the next insert writes
  // together with its length.
  out.insert(out.end(), compact.begin() + 1, compact.begin() + 14);
  // In each length byte the top bit says that another follows and the lower seven carry the value,
  // so three 0x80 add nothing and the last byte alone holds the size.
  out.insert(out.end(), {0x05, 0x80, 0x80, 0x80, static_cast<uint8_t>(asc.size())});
  out.insert(out.end(), asc.begin(), asc.end());
  return out;
}

TEST(AacDescriptor, LengthFieldsAfterTheTagsAreReadToo) {
  const uint32_t total = 4 * kFrame;
  const AacStream s(2, 1, total);
  auto compact = codec_test::make_codec_config(CODEC_ID_AAC, kFrame, s.config->decoder_config);
  auto sized = codec_test::make_codec_config(CODEC_ID_AAC, kFrame, with_length_fields(s.config->decoder_config));
  // If both configs held the same bytes, the comparison below would prove nothing.
  ASSERT_NE(sized->decoder_config, compact->decoder_config);
  EXPECT_EQ(codec_config_sample_rate(*sized), 48000);
  auto a = core_decoder_create(*compact, AMBI_NONE, 3, 2, 1, nullptr, 0);
  auto b = core_decoder_create(*sized, AMBI_NONE, 3, 2, 1, nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const auto from_compact = codec_test::decode_frames(a.get(), s.encoded, kFrame, 3);
  const auto from_sized = codec_test::decode_frames(b.get(), s.encoded, kFrame, 3);
  EXPECT_EQ(from_sized.planar, from_compact.planar);

  // Lengths that run past the bytes, or an object type other than audio,
  // are refused.
  std::vector<uint8_t> cut = with_length_fields(s.config->decoder_config);
  // The lengths still announce the full config, but its last byte is gone.
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> video = with_length_fields(s.config->decoder_config);
  // The length byte after the first tag moves the object type from index 1 to index 2.
  video[2] = 0x20;
  for (const auto& bad : {cut, video}) {
    auto config = codec_test::make_codec_config(CODEC_ID_AAC, kFrame, bad);
    EXPECT_EQ(core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0), nullptr);
    // The extraction itself signals refusal with an empty result, in line with the null decoder.
    EXPECT_TRUE(aac_audio_specific_config(config->decoder_config).empty());
  }
}

}  // namespace
}  // namespace iamf
