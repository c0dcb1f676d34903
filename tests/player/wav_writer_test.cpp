/*
 * Checks WAV headers and files byte by byte, first from header bytes built in memory, then from
 * files written in a temporary current directory. A writer goes through open, which puts a header
 * with zero sizes on disk, data writes, which gather in a buffer, and close, which sends out the
 * rest and rewrites the sizes. Tests that compare final contents therefore read only once the
 * writer has let go of its file. Several tests reach into the writer's data_size, file and
 * write_failed members to set up or observe states directly.
 */
#include "wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "player/temp_dir.h"

namespace iamf {
namespace {

using test::le16;
using test::le32;

// Sets only the three format fields and leaves the other WavWriter members at their defaults; no
// file is opened, so data_size can be any value, even beyond 4 GiB.
std::vector<uint8_t> header_of(uint32_t rate, uint32_t bits, uint32_t channels, uint64_t data_size) {
  WavWriter w;
  w.sample_rate = rate;
  w.bits_per_sample = bits;
  w.channels = channels;
  const auto h = wav_header_bytes(w, data_size);
  return std::vector<uint8_t>(h.begin(), h.end());
}

// The last two are expected values: block_align is channels * bits / 8 and byte_rate is rate *
// block_align. For 44100 Hz, 24 bits, 6 channels that is 18 bytes a frame and 793800 bytes a
// second.
struct HeaderCase {
  uint32_t rate, bits, channels;
  uint32_t byte_rate, block_align;
};

class WavHeaderFields : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaderFields, FollowTheFormat) {
  const HeaderCase& c = GetParam();
  const std::vector<uint8_t> h = header_of(c.rate, c.bits, c.channels, 1000);
  EXPECT_EQ(std::memcmp(&h[0], "RIFF", 4), 0);
  // The RIFF size leaves out its own first 8 bytes: 1000 data bytes plus 44 - 8 = 36 header bytes.
  EXPECT_EQ(le32(h, 4), 1036u);
  EXPECT_EQ(std::memcmp(&h[8], "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(h, 16), 16u);
  EXPECT_EQ(le16(h, 20), 1u);  // integer PCM at every depth, 32 bits included
  EXPECT_EQ(le16(h, 22), c.channels);
  EXPECT_EQ(le32(h, 24), c.rate);
  EXPECT_EQ(le32(h, 28), c.byte_rate);
  EXPECT_EQ(le16(h, 32), c.block_align);
  EXPECT_EQ(le16(h, 34), c.bits);
  EXPECT_EQ(std::memcmp(&h[36], "data", 4), 0);
  EXPECT_EQ(le32(h, 40), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavHeaderFields,
                         ::testing::Values(HeaderCase{48000, 16, 2, 192000, 4}, HeaderCase{44100, 24, 6, 793800, 18},
                                           HeaderCase{48000, 32, 12, 2304000, 48}, HeaderCase{8000, 16, 1, 16000, 2}));

TEST(WavHeaderLimit, SizeFieldsSaturateWhenTheDataOutgrowsThem) {
  const std::vector<uint8_t> at_limit = header_of(48000, 16, 2, kWavMaxDataSize);
  // At the limit the RIFF size, data plus 36, just reaches the largest 32-bit value, so both
  // fields are still exact.
  EXPECT_EQ(le32(at_limit, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(at_limit, 40), 0xFFFFFFFFu - 36);

  // One past the limit, the largest 32-bit number, and a size that would wrap to 705032704 if it
  // were cut to 32 bits.
  for (uint64_t size : {kWavMaxDataSize + 1, uint64_t{0xFFFFFFFF}, uint64_t{5'000'000'000}}) {
    const std::vector<uint8_t> h = header_of(48000, 16, 2, size);
    EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu) << size;
    EXPECT_EQ(le32(h, 40), 0xFFFFFFFFu) << size;
  }
}

class WavFile : public test::InTempDirTest {};

TEST_F(WavFile, RunWithoutFramesLeavesABareHeader) {
  auto w = wav_writer_open("empty.wav", 48000, 16, 2);
  ASSERT_TRUE(w);
  const WavCloseResult closed = wav_writer_close(std::move(w));
  EXPECT_FALSE(closed.sizes_overflowed);
  EXPECT_FALSE(closed.write_failed);
  const std::vector<uint8_t> bytes = test::read_file("empty.wav");
  ASSERT_EQ(bytes.size(), kWavHeaderSize);
  EXPECT_EQ(le32(bytes, 4), 36u);
  EXPECT_EQ(le32(bytes, 40), 0u);
}

TEST_F(WavFile, CloseRewritesTheSizesAfterTheData) {
  auto w = wav_writer_open("data.wav", 44100, 24, 6);
  ASSERT_TRUE(w);
  std::vector<uint8_t> samples(18 * 10);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  // The split at 100 falls inside an 18-byte frame, so pieces need not be frame-aligned. The 180
  // byte values are all different, which makes a lost or swapped piece show.
  wav_writer_write_data(*w, samples.data(), 100);
  wav_writer_write_data(*w, samples.data() + 100, samples.size() - 100);
  EXPECT_EQ(w->data_size, samples.size());
  wav_writer_close(std::move(w));

  const std::vector<uint8_t> bytes = test::read_file("data.wav");
  ASSERT_EQ(bytes.size(), kWavHeaderSize + samples.size());
  EXPECT_EQ(le32(bytes, 4), samples.size() + 36);
  EXPECT_EQ(le32(bytes, 40), samples.size());
  EXPECT_EQ(le16(bytes, 32), 18u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kWavHeaderSize, bytes.end()), samples);
}

TEST_F(WavFile, OpenTruncatesAnExistingFile) {
  test::write_file("old.wav", std::vector<uint8_t>(1000, 0xAB));
  wav_writer_close(wav_writer_open("old.wav", 48000, 16, 2));
  EXPECT_EQ(test::read_file("old.wav").size(), kWavHeaderSize);
}

TEST_F(WavFile, DestructorFinalisesTheHeaderToo) {
  {
    // The scope ends without a close call, so the sizes can only come from the unique_ptr
    // destroying the writer. Reading inside the scope could miss bytes still gathered.
    auto w = wav_writer_open("dropped.wav", 48000, 16, 1);
    ASSERT_TRUE(w);
    const uint8_t two_samples[4] = {1, 2, 3, 4};
    wav_writer_write_data(*w, two_samples, sizeof two_samples);
  }
  const std::vector<uint8_t> bytes = test::read_file("dropped.wav");
  ASSERT_EQ(bytes.size(), kWavHeaderSize + 4);
  EXPECT_EQ(le32(bytes, 40), 4u);
}

TEST_F(WavFile, OversizedDataIsReportedAndBothSizesSaturate) {
  auto w = wav_writer_open("big.wav", 48000, 16, 2);
  ASSERT_TRUE(w);
  // Stands in for more than 4 GiB of written samples.
  w->data_size = 5'000'000'000ull;
  const WavCloseResult closed = wav_writer_close(std::move(w));
  EXPECT_TRUE(closed.sizes_overflowed);
  const std::vector<uint8_t> bytes = test::read_file("big.wav");
  ASSERT_EQ(bytes.size(), kWavHeaderSize);
  EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(bytes, 40), 0xFFFFFFFFu);
}

TEST_F(WavFile, OpenFailsWhenTheFileCannotBeCreated) {
  EXPECT_FALSE(wav_writer_open("no_such_dir/x.wav", 48000, 16, 2));
  EXPECT_FALSE(wav_writer_open(nullptr, 48000, 16, 2));
  EXPECT_FALSE(wav_writer_close(nullptr).write_failed);
}

TEST_F(WavFile, WriteHeaderWritesAtTheCurrentPosition) {
  auto w = wav_writer_open("twice.wav", 48000, 16, 2);
  ASSERT_TRUE(w);
  // Opening has already written one header, so this one lands at byte 44: its data size is 8 and
  // its RIFF size 8 + 36 = 44, while the first keeps 0.
  wav_writer_write_header(*w, 8);
  w->file.reset();  // leave the bytes as written, without the final rewrite
  const std::vector<uint8_t> bytes = test::read_file("twice.wav");
  ASSERT_EQ(bytes.size(), 2 * kWavHeaderSize);
  EXPECT_EQ(le32(bytes, 40), 0u);
  EXPECT_EQ(le32(bytes, kWavHeaderSize + 40), 8u);
  EXPECT_EQ(le32(bytes, kWavHeaderSize + 4), 44u);
}

// Sample bytes gather and reach the file in whole pieces, one write when the
// next piece does not fit; a piece larger than the buffer is gathered too.
// What the file holds after each call, then everything, in order, at close.
TEST_F(WavFile, SampleBytesReachTheFileInWholeGatheredPieces) {
  constexpr size_t B = kWavWriteBuffer;
  struct Step {
    size_t piece;
    size_t on_disk;  // data bytes in the file after the call
  };
  // Traced: 1000 and B - 1000 fill the buffer exactly and nothing is written yet; 1 more byte does
  // not fit, so B bytes go out. The 2B piece pushes out that single byte and is gathered whole; 10
  // more push out the 2B, giving 3B + 1; the last 7 join the 10 and wait for close.
  const Step steps[] = {{1000, 0}, {B - 1000, 0}, {1, B}, {2 * B, B + 1}, {10, 3 * B + 1}, {7, 3 * B + 1}};
  for (const bool full_style : {false, true}) {
    SCOPED_TRACE(full_style ? "full style" : "canonical");
    WavFormat format;
    format.channels = 1;
    std::unique_ptr<WavWriter> w =
        full_style ? wav_writer_open_full("pieces.wav", format) : wav_writer_open("pieces.wav", 48000, 16, 1);
    ASSERT_TRUE(w);
    // The header length is measured right after open, since the two styles need not have the same
    // one.
    const size_t header = test::read_file("pieces.wav").size();
    ASSERT_GE(header, kWavHeaderSize);
    std::vector<uint8_t> all;
    for (const Step& step : steps) {
      std::vector<uint8_t> piece(step.piece);
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>((all.size() + i) * 31 + 5);
      wav_writer_write_data(*w, piece.data(), piece.size());
      all.insert(all.end(), piece.begin(), piece.end());
      EXPECT_EQ(w->data_size, all.size());
      EXPECT_EQ(test::read_file("pieces.wav").size(), header + step.on_disk) << "after a piece of " << step.piece;
    }
    const WavCloseResult closed = wav_writer_close(std::move(w));
    EXPECT_FALSE(closed.write_failed);
    EXPECT_EQ(closed.data_size, all.size());
    const std::vector<uint8_t> bytes = test::read_file("pieces.wav");
    ASSERT_GE(bytes.size(), header + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), bytes.begin() + static_cast<ptrdiff_t>(header)));
  }
}

TEST_F(WavFile, HeaderWrittenAfterDataFollowsTheGatheredBytes) {
  auto w = wav_writer_open("order.wav", 48000, 16, 1);
  ASSERT_TRUE(w);
  const uint8_t samples[6] = {1, 2, 3, 4, 5, 6};
  wav_writer_write_data(*w, samples, sizeof samples);
  // The six samples are still gathered at this point; they have to go out before the header, or it
  // would land at byte 44 ahead of them.
  wav_writer_write_header(*w, 6);
  w->file.reset();  // leave the bytes as written, without the final rewrite
  const std::vector<uint8_t> bytes = test::read_file("order.wav");
  ASSERT_EQ(bytes.size(), 2 * kWavHeaderSize + sizeof samples);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kWavHeaderSize, bytes.begin() + kWavHeaderSize + 6),
            std::vector<uint8_t>(samples, samples + 6));
  EXPECT_EQ(std::memcmp(&bytes[kWavHeaderSize + 6], "RIFF", 4), 0);
  EXPECT_EQ(le32(bytes, kWavHeaderSize + 6 + 40), 6u);
}

// A device that is always full: the failure is reported with its error,
// whether the bytes were gathered or not, for both header styles.
TEST_F(WavFile, AFullDeviceIsReported) {
  // Every write to /dev/full fails with ENOSPC, though opening it works.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  for (const size_t piece : {size_t{100}, kWavWriteBuffer + 1}) {
    for (const bool full_style : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (full_style ? "full style" : "canonical") << ", piece " << piece);
      WavFormat format;
      std::unique_ptr<WavWriter> w =
          full_style ? wav_writer_open_full("/dev/full", format) : wav_writer_open("/dev/full", 48000, 16, 2);
      ASSERT_TRUE(w);
      const std::vector<uint8_t> bytes(piece, 0x55);
      wav_writer_write_data(*w, bytes.data(), bytes.size());
      wav_writer_write_data(*w, bytes.data(), bytes.size());
      EXPECT_TRUE(w->write_failed);
      const WavCloseResult closed = wav_writer_close(std::move(w));
      EXPECT_TRUE(closed.write_failed);
      EXPECT_EQ(closed.error_number, ENOSPC);
      // Bytes that never reached the device must not all be counted as data.
      EXPECT_LT(closed.data_size, 2 * piece);
    }
  }
}

}  // namespace
}  // namespace iamf
