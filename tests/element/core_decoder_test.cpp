// The substream-group decoder: back-end selection, creation checks, packet
// count, and the ambisonics mapping and projection (over LPCM, which decodes
// exactly).
#include "element/core_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec_test_util.h"
#include "obu.h"

namespace iamf {
namespace {

using codec_test::decode_one;
using codec_test::make_codec_config;
using Packets = std::vector<std::vector<uint8_t>>;

// Shared by the LPCM tests. The packets that go with it in this file put the low byte of each
// 16-bit sample first.
const std::vector<uint8_t> kLpcm16Le = {1, 16, 0, 0, 0xBB, 0x80};

// The two lower-case four-character codes must give CODEC_NONE, so the lookup compares the whole
// id and does not fold case. Id 0 is treated as unknown too.
TEST(CodecKinds, CodecIdSelectsTheBackEnd) {
  struct Case {
    uint32_t codec_id;
    CodecKind kind;
  };
  const Case cases[] = {
      {CODEC_ID_OPUS, CODEC_OPUS},
      {CODEC_ID_AAC, CODEC_AAC},
      {CODEC_ID_FLAC, CODEC_FLAC},
      {CODEC_ID_LPCM, CODEC_LPCM},
      {fourcc('o', 'p', 'u', 's'), CODEC_NONE},
      {fourcc('f', 'l', 'a', 'c'), CODEC_NONE},
      {0, CODEC_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_kind_from_id(c.codec_id), c.kind) << c.codec_id;
}

// Kinds outside the table, including -1 and CODEC_KIND_COUNT itself, must give null rather than
// index past either end. The loop also needs the kinds to be contiguous from CODEC_OPUS, and each
// entry's own kind must equal its index.
TEST(CodecKinds, TableIsIndexedByKind) {
  EXPECT_EQ(codec_ops(CODEC_NONE), nullptr);
  EXPECT_EQ(codec_ops(CodecKind(CODEC_KIND_COUNT)), nullptr);
  EXPECT_EQ(codec_ops(CodecKind(-1)), nullptr);
  for (int k = CODEC_OPUS; k < CODEC_KIND_COUNT; ++k) {
    const CodecOps* ops = codec_ops(CodecKind(k));
    ASSERT_NE(ops, nullptr) << k;
    EXPECT_EQ(ops->kind, k);
    EXPECT_GT(ops->private_size, 0u);
    EXPECT_NE(ops->open, nullptr);
    EXPECT_NE(ops->begin, nullptr);
    EXPECT_NE(ops->decode_substream, nullptr);
    EXPECT_NE(ops->finish, nullptr);
    EXPECT_NE(ops->close, nullptr);
    // Only AAC has a decoder delay to query.
    EXPECT_EQ(ops->query_delay != nullptr, k == CODEC_AAC);
  }
}

// Creation needs at least one substream, 0 <= m <= n, at most 255 channels and, with AMBI_NONE,
// channels equal to n + m. The first four rows keep that sum right (3 = 1 + 2, 1 = 2 - 1, 256 =
// 200 + 56), so the sum check cannot be what refuses them.
TEST(CoreDecoderCreate, RefusesBadCounts) {
  auto config = make_codec_config(CODEC_ID_LPCM, 4, kLpcm16Le);
  struct Case {
    const char* name;
    int channels, n, m;
  };
  const Case cases[] = {
      {"no substreams", 0, 0, 0},
      {"more coupled than substreams", 3, 1, 2},
      {"negative coupled", 1, 2, -1},
      {"over 255 channels", 256, 200, 56},
      {"channel count is not N + M", 2, 2, 1},
      {"negative channel count", -1, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core_decoder_create(*config, AMBI_NONE, c.channels, c.n, c.m, nullptr, 0), nullptr)
        << c.name;
  // 200 + 55 = 255 is the largest accepted channel count, one below the refused 256.
  EXPECT_NE(core_decoder_create(*config, AMBI_NONE, 255, 200, 55, nullptr, 0), nullptr);
}

TEST(CoreDecoderCreate, RefusesUnknownCodecAndMode) {
  // The counts fit one mono substream, so the codec id alone is left to cause the refusal.
  auto unknown = make_codec_config(fourcc('i', 'p', 'c', 'x'), 4, kLpcm16Le);
  EXPECT_EQ(core_decoder_create(*unknown, AMBI_NONE, 1, 1, 0, nullptr, 0), nullptr);
  auto config = make_codec_config(CODEC_ID_LPCM, 4, kLpcm16Le);
  const uint8_t map[1] = {0};
  // The map has the one entry that one channel needs, which leaves the mode value as the reason
  // for the null result.
  EXPECT_EQ(core_decoder_create(*config, AmbisonicsMode(3), 1, 1, 0, map, 1), nullptr);
}

TEST(CoreDecoderCreate, KeepsTheCountsAndNoPointerIntoTheConfig) {
  auto config = make_codec_config(CODEC_ID_LPCM, 4, kLpcm16Le);
  auto dec = core_decoder_create(*config, AMBI_NONE, 5, 3, 2, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->kind, CODEC_LPCM);
  // The decoder shares the static table entry for its kind, so the pointers compare equal.
  EXPECT_EQ(dec->ops, codec_ops(CODEC_LPCM));
  EXPECT_EQ(dec->ctx.substream_count, 3);
  EXPECT_EQ(dec->ctx.coupled_substream_count, 2);
  EXPECT_EQ(dec->ctx.channel_count, 5);
  // A reconfiguration may release the codec config while the decoder lives
  // on, so the decoder keeps no pointer into it.
  EXPECT_EQ(dec->ctx.config, nullptr);
  EXPECT_EQ(dec->ctx.config_size, 0u);
  EXPECT_EQ(dec->ctx.delay, 0);
  // Destroying takes ownership through the move. An empty pointer is accepted as well, so callers
  // need no null check first.
  core_decoder_destroy(std::move(dec));
  core_decoder_destroy(nullptr);
}

TEST(CoreDecoderCreate, DecodesAfterItsCodecConfigIsReleased) {
  auto config = make_codec_config(CODEC_ID_LPCM, 2, kLpcm16Le);
  auto dec = core_decoder_create(*config, AMBI_NONE, 1, 1, 0, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  // Releasing the config before the first decode means that any pointer still held into it would
  // be read after its memory is gone.
  config.reset();
  // With the low byte first, 00 40 is 0x4000 = 16384, and 16384 / 32768 = 0.5. The bytes 00 C0 are
  // 0xC000, which as a signed value is -16384.
  const uint8_t packet[4] = {0x00, 0x40, 0x00, 0xC0};  // 0.5, -0.5
  const uint8_t* packets[1] = {packet};
  const uint32_t sizes[1] = {4};
  float out[2] = {};
  // The result is the number of samples per channel: 4 bytes of 16-bit mono make 2, which is also
  // the capacity passed last.
  ASSERT_EQ(core_decoder_decode(dec.get(), packets, sizes, 1, out, 2), 2);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -0.5f);
}

// Each writer encoder's codec config goes through the OBU writer and parser
// unchanged, and its decoder_config is what the back-end opens.
TEST(CoreDecoderCreate, OpensWhatTheEncodersWrite) {
  struct Case {
    writer::Codec codec;
    uint32_t codec_id;
    uint32_t frame;
    int16_t roll;
  };
  const Case cases[] = {{writer::Codec::kLpcm, CODEC_ID_LPCM, 960, 0},
                        {writer::Codec::kFlac, CODEC_ID_FLAC, 960, 0},
                        {writer::Codec::kOpus, CODEC_ID_OPUS, 960, -4},
                        {writer::Codec::kAac, CODEC_ID_AAC, 1024, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec_id);
    writer::EncoderConfig ec;
    ec.codec = c.codec;
    ec.samples_per_frame = c.frame;
    // Two substreams, one of them coupled, carry three channels. The decoder is created below with
    // the same 3, 2, 1 and must agree with the encoder, or the packets would not fit it.
    ec.substream_count = 2;
    ec.coupled_substream_count = 1;
    ec.bits_per_sample = 24;
    ec.little_endian = false;
    // The depth is set before the encoder is made and used again when the PCM is quantised, so
    // both sides work on samples of the same width.
    if (c.codec == writer::Codec::kOpus || c.codec == writer::Codec::kAac) ec.bits_per_sample = 16;
    auto enc = writer::make_encoder(ec);
    const auto obu = writer::write_obu(writer::codec_config_obu(*enc, 7));
    ObuHeader header;
    // The parser returns the bytes it consumed. Equality with the OBU size shows that nothing is
    // left over and nothing is cut short.
    ASSERT_EQ(obu_parse_header(obu, header), obu.size());
    auto config = codec_config_create(header);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->codec_config_id, 7u);
    EXPECT_EQ(config->codec_id, c.codec_id);
    EXPECT_EQ(config->num_samples_per_frame, c.frame);
    EXPECT_EQ(config->audio_roll_distance, c.roll);
    // The bytes must survive writing and parsing exactly, because the back-end opens the parsed
    // copy and not the encoder's.
    EXPECT_EQ(config->decoder_config, enc->decoder_config());
    EXPECT_EQ(codec_config_sample_rate(*config), 48000);

    auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
    ASSERT_NE(dec, nullptr);
    const auto pcm =
        writer::quantize(codec_test::multitone(3, 4 * c.frame, 48000), ec.bits_per_sample);
    const auto frames = writer::encode_all(*enc, pcm, 4 * c.frame);
    const auto decoded = codec_test::decode_frames(dec.get(), frames, c.frame, 3);
    // Only a lower bound on the decoded length is checked, and no sample values are compared, so
    // lossy codecs can share the loop with the lossless ones.
    EXPECT_GE(decoded.total, 4 * c.frame);
  }
}

// Every back-end: a packet count other than N is refused before decoding.
TEST(CoreDecoderDecode, PacketCountMustBeN) {
  const std::vector<uint8_t> opus = {1, 2, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0};
  // The FLAC config is taken from a writer encoder with otherwise default settings, through a
  // lambda that is called on the spot.
  const std::vector<uint8_t> flac_header = [] {
    writer::EncoderConfig ec;
    ec.codec = writer::Codec::kFlac;
    return writer::make_encoder(ec)->decoder_config();
  }();
  const std::vector<uint8_t> aac = {0x04, 0x40, 0x15, 0, 0, 0,    0,    0,   0,
                                    0,    0,    0,    0, 0, 0x05, 0x11, 0x90};
  const std::pair<uint32_t, std::vector<uint8_t>> configs[] = {{CODEC_ID_LPCM, kLpcm16Le},
                                                               {CODEC_ID_OPUS, opus},
                                                               {CODEC_ID_FLAC, flac_header},
                                                               {CODEC_ID_AAC, aac}};
  for (const auto& [id, bytes] : configs) {
    auto config = make_codec_config(id, 960, bytes);
    auto dec = core_decoder_create(*config, AMBI_NONE, 3, 2, 1, nullptr, 0);
    ASSERT_NE(dec, nullptr) << id;
    std::vector<float> out(960 * 3);
    const std::vector<uint8_t> p(4, 0);
    // Three valid entries back the largest count tried, so even the call with too many packets
    // never points outside the arrays. The packet contents do not matter, since the refusal comes
    // before decoding.
    const uint8_t* ptrs[3] = {p.data(), p.data(), p.data()};
    const uint32_t sizes[3] = {4, 4, 4};
    // N is 2, so 0 and 1 are too few and 3 is too many. 3 is also the channel count, which catches
    // a check made against channels instead of substreams.
    for (uint32_t count : {0u, 1u, 3u})
      EXPECT_EQ(core_decoder_decode(dec.get(), ptrs, sizes, count, out.data(), 960),
                IA_ERR_BUFFER_TOO_SMALL)
          << id << " with " << count << " packets";
    // Refused calls leave the reported delay at 0, for AAC too, the back-end that can query one.
    EXPECT_EQ(core_decoder_delay(dec.get()), 0);
  }
}

// One pointer is dropped per call while the rest stay valid, so each null is seen to be refused by
// itself. Asking a null decoder for its delay gives 0 and not an error code.
TEST(CoreDecoderDecode, MissingArraysAreRefused) {
  auto config = make_codec_config(CODEC_ID_LPCM, 4, kLpcm16Le);
  auto dec = core_decoder_create(*config, AMBI_NONE, 1, 1, 0, nullptr, 0);
  ASSERT_NE(dec, nullptr);
  std::vector<float> out(4);
  const uint8_t p[2] = {0, 0};
  const uint8_t* ptrs[1] = {p};
  const uint32_t sizes[1] = {2};
  EXPECT_EQ(core_decoder_decode(nullptr, ptrs, sizes, 1, out.data(), 4), IA_ERR_BAD_ARG);
  EXPECT_EQ(core_decoder_decode(dec.get(), nullptr, sizes, 1, out.data(), 4), IA_ERR_BAD_ARG);
  EXPECT_EQ(core_decoder_decode(dec.get(), ptrs, nullptr, 1, out.data(), 4), IA_ERR_BAD_ARG);
  EXPECT_EQ(core_decoder_decode(dec.get(), ptrs, sizes, 1, nullptr, 4), IA_ERR_BAD_ARG);
  EXPECT_EQ(core_decoder_delay(nullptr), 0);
}

// N mono 16-bit LPCM substreams where substream i, sample t holds
// value(i, t) / 32768.
int16_t value(int i, int t) { return int16_t(1000 * (i + 1) + 10 * t); }

// Builds one packet per substream, low byte first. value(0, 0) = 1000 = 0x03E8 becomes E8 03.
// Substreams lie 1000 apart and samples 10 apart, so in these short frames no two samples share a
// value and a swapped channel or shifted sample shows up.
Packets mono_packets(int n, int samples) {
  Packets packets(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int t = 0; t < samples; ++t) {
      const uint16_t v = uint16_t(value(i, t));
      packets[size_t(i)].push_back(uint8_t(v));
      packets[size_t(i)].push_back(uint8_t(v >> 8));
    }
  return packets;
}

class Ambisonics : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no test sees another's config. The frame length
  // of 8 is the usual decode capacity below, and packets may hold fewer samples.
  std::unique_ptr<CodecConfig> config_ = make_codec_config(CODEC_ID_LPCM, 8, kLpcm16Le);
};

TEST_F(Ambisonics, MappingSelectsChannelsAndSilencesTheRest) {
  // Four output channels from three decoded ones: a permutation, 255, and
  // an index past the decoded channels.
  const uint8_t mapping[5] = {2, 255, 0, 3, 1};
  // With a mapping, the 5 output channels need not equal N + M = 3; the mapping size must match
  // the outputs instead.
  auto dec = core_decoder_create(*config_, AMBI_MONO, 5, 3, 0, mapping, 5);
  ASSERT_NE(dec, nullptr);
  // The filler is not zero, so a silenced channel passes only if the decoder really writes zeros
  // to it.
  std::vector<float> out(8 * 5, 99.0f);
  ASSERT_EQ(decode_one(dec.get(), mono_packets(3, 4), out, 8), 4);
  // -1 marks silence. Output 1 maps to 255 and output 3 maps to index 3, while the decoded
  // channels are only 0 to 2. The packets hold 4 samples, so outputs start 4 apart although the
  // capacity is 8.
  const int expected_source[5] = {2, -1, 0, -1, 1};
  for (int j = 0; j < 5; ++j)
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(out[size_t(j) * 4 + t],
                expected_source[j] < 0 ? 0.0f : value(expected_source[j], t) / 32768.0f)
          << "output " << j << " sample " << t;
}

TEST_F(Ambisonics, MappingMustHaveOneEntryPerChannel) {
  const uint8_t mapping[4] = {0, 1, 2, 3};
  EXPECT_EQ(core_decoder_create(*config_, AMBI_MONO, 4, 4, 0, mapping, 3), nullptr);
  // The array has only 4 bytes, so the stated size of 5 has to be refused before any entry is
  // read.
  EXPECT_EQ(core_decoder_create(*config_, AMBI_MONO, 4, 4, 0, mapping, 5), nullptr);
  EXPECT_EQ(core_decoder_create(*config_, AMBI_MONO, 4, 4, 0, nullptr, 4), nullptr);
  auto dec = core_decoder_create(*config_, AMBI_MONO, 4, 4, 0, mapping, 4);
  ASSERT_NE(dec, nullptr);
  // The decoder keeps the mapping as its own vector, in the order given.
  EXPECT_EQ(dec->mapping, std::vector<uint8_t>(mapping, mapping + 4));
}

// Matrix values are written high byte first, the opposite of the sample packets above. 16384 =
// 0x4000 becomes 40 00 and -32768 becomes 80 00. The input order is kept, so callers must already
// list the values by column.
std::vector<uint8_t> q15_bytes(const std::vector<int16_t>& column_major) {
  std::vector<uint8_t> b;
  for (int16_t v : column_major) {
    b.push_back(uint8_t(uint16_t(v) >> 8));
    b.push_back(uint8_t(v));
  }
  return b;
}

TEST_F(Ambisonics, ProjectionDiagonalScalesEachChannel) {
  std::vector<int16_t> m(16, 0);
  // 0x7FFF is the largest Q15 value, 32767 / 32768, so each output comes out slightly below its
  // input. A diagonal looks the same by rows or by columns and therefore says nothing about
  // orientation.
  for (int i = 0; i < 4; ++i) m[size_t(i) * 4 + i] = 0x7FFF;
  const auto bytes = q15_bytes(m);
  auto dec =
      core_decoder_create(*config_, AMBI_PROJECTION, 4, 4, 0, bytes.data(), uint32_t(bytes.size()));
  ASSERT_NE(dec, nullptr);
  std::vector<float> out(8 * 4);
  ASSERT_EQ(decode_one(dec.get(), mono_packets(4, 8), out, 8), 8);
  for (int j = 0; j < 4; ++j)
    for (int t = 0; t < 8; ++t)
      EXPECT_FLOAT_EQ(out[size_t(j) * 8 + t], value(j, t) / 32768.0f * (32767.0f / 32768.0f));
}

// The matrix bytes list column after column: value i is row i mod rows of
// column i div rows. A non-square, asymmetric matrix shows the orientation.
TEST_F(Ambisonics, ProjectionReadsColumnMajorSigned) {
  // Three outputs from one coupled and one mono substream (three decoded
  // channels); row-major target matrix:
  const std::vector<float> rows = {0.5f,  0.0f, -0.25f,  //
                                   0.0f,  1.0f, 0.0f,    //
                                   -1.0f, 0.0f, 0.125f};
  const std::vector<int16_t> q = writer::projection_demixing_matrix(rows, 3, 3);
  // The first three values are column 0 of rows: 0.5, 0 and -1.0. Q15 cannot hold +1.0, which
  // becomes 32767, while -1.0 fits exactly as -32768.
  ASSERT_EQ(q, (std::vector<int16_t>{16384, 0, -32768, 0, 32767, 0, -8192, 0, 4096}));
  const auto bytes = q15_bytes(q);
  auto dec =
      core_decoder_create(*config_, AMBI_PROJECTION, 3, 2, 1, bytes.data(), uint32_t(bytes.size()));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->matrix_rows, 3);
  // The columns count decoded channels, N + M = 2 + 1, and the rows count output channels.
  EXPECT_EQ(dec->matrix_cols, 3u);
  // Coupled substream: pairs (a, b); mono substream: c.
  const std::vector<uint8_t> pair = {0x00, 0x40, 0x00, 0x20,
                                     0x00, 0xC0, 0x00, 0x10};  // a=.5,b=.25 ; a=-.5,b=.125
  const std::vector<uint8_t> mono = {0x00, 0x20, 0x00, 0x08};  // c=.25 ; c=.0625
  std::vector<float> out(8 * 3);
  ASSERT_EQ(decode_one(dec.get(), {pair, mono}, out, 8), 2);
  const float a[2] = {0.5f, -0.5f}, b[2] = {0.25f, 0.125f}, c[2] = {0.25f, 0.0625f};
  const float g11 = 32767.0f / 32768.0f;
  for (int t = 0; t < 2; ++t) {
    // At t = 0 this is 0.5 * 0.5 - 0.25 * 0.25 = 0.1875. Had the matrix been read by rows, output
    // 0 would be 0.5 * a - c = 0 instead.
    EXPECT_FLOAT_EQ(out[0 * 2 + t], 0.5f * a[t] - 0.25f * c[t]);
    EXPECT_FLOAT_EQ(out[1 * 2 + t], g11 * b[t]);
    EXPECT_FLOAT_EQ(out[2 * 2 + t], -1.0f * a[t] + 0.125f * c[t]);
  }
}

TEST_F(Ambisonics, ProjectionNeedsTheWholeMatrix) {
  // Two bytes for each of 4 x 4 entries make 32, so 31 is one byte short. A matrix of zeros is
  // still a valid one.
  const std::vector<uint8_t> bytes(2 * 4 * 4, 0);
  EXPECT_EQ(core_decoder_create(*config_, AMBI_PROJECTION, 4, 4, 0, bytes.data(), 31), nullptr);
  EXPECT_EQ(core_decoder_create(*config_, AMBI_PROJECTION, 4, 4, 0, nullptr, 32), nullptr);
  EXPECT_NE(core_decoder_create(*config_, AMBI_PROJECTION, 4, 4, 0, bytes.data(), 32), nullptr);
}

// The scratch is sized by the first frame and then kept.
TEST_F(Ambisonics, ScratchAllocatedOnceAtFirstDecode) {
  const uint8_t mapping[2] = {1, 0};
  auto dec = core_decoder_create(*config_, AMBI_MONO, 2, 2, 0, mapping, 2);
  ASSERT_NE(dec, nullptr);
  EXPECT_TRUE(dec->scratch.empty());
  std::vector<float> out(8 * 2);
  ASSERT_EQ(decode_one(dec.get(), mono_packets(2, 8), out, 8), 8);
  // Two decoded channels times the capacity of 8 give 16 floats. The capacity passed to the call
  // sets the size, not the number of samples in the packet.
  ASSERT_EQ(dec->scratch.size(), 16u);
  const float* first = dec->scratch.data();
  for (int frame = 0; frame < 3; ++frame) {
    // Shorter frames must reuse the same memory, which the unchanged data pointer shows. The
    // mapping swaps the channels, so out[0] comes from substream 1 and, after 5 samples, out[5]
    // from substream 0.
    ASSERT_EQ(decode_one(dec.get(), mono_packets(2, 5), out, 8), 5);
    EXPECT_EQ(dec->scratch.data(), first);
    EXPECT_EQ(out[0], value(1, 0) / 32768.0f);
    EXPECT_EQ(out[5], value(0, 0) / 32768.0f);  // stride follows the decoded count
  }
  // A larger frame than the scratch was sized for is refused, not overrun.
  std::vector<float> big(16 * 2);
  // The packets hold only 4 samples, yet a capacity of 16 for two channels would need 32 floats of
  // scratch where 16 exist.
  EXPECT_EQ(decode_one(dec.get(), mono_packets(2, 4), big, 16), IA_ERR_BAD_ARG);
  EXPECT_EQ(dec->scratch.data(), first);
}

// A failed frame in an ambisonics mode writes nothing to the output.
TEST_F(Ambisonics, FailedFrameLeavesOutputAlone) {
  const uint8_t mapping[2] = {0, 1};
  auto dec = core_decoder_create(*config_, AMBI_MONO, 2, 2, 0, mapping, 2);
  ASSERT_NE(dec, nullptr);
  std::vector<float> out(16, 7.0f);
  Packets bad = mono_packets(2, 4);
  // 7 bytes are not a whole number of 16-bit samples. Substream 0 stays intact, so decoding
  // straight into the output would have left its samples there before substream 1 failed.
  bad[1].pop_back();
  EXPECT_EQ(decode_one(dec.get(), bad, out, 8), IA_ERR_INVALID);
  for (float v : out) EXPECT_EQ(v, 7.0f);
  // The failure is not sticky: the same decoder takes the next good frame.
  EXPECT_EQ(decode_one(dec.get(), mono_packets(2, 4), out, 8), 4);
}

}  // namespace
}  // namespace iamf
