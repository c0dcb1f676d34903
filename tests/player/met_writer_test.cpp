/*
 * Pins the binary layout of metadata records against bytes worked out by hand. The record tests
 * fill an IaOutputMetadata, starting from stereo_metadata, and compare what met_record_bytes
 * returns with an assembled vector or with values at fixed offsets. Fields are little-endian, and
 * zeros fill a record up to a multiple of four bytes where its body ends short of one. The last
 * test sends two records through met_write_record and reads the file back.
 */
#include "met_writer.h"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "player/temp_dir.h"

namespace iamf {
namespace {

// Value-initialisation leaves the loudness and extension counts at zero and their pointers null.
// Tests that add entries point the struct at their own local arrays, which have to live until the
// record is built.
IaOutputMetadata stereo_metadata() {
  IaOutputMetadata md{};
  md.sound_system = 0;
  md.frame_samples = 960;
  md.bit_depth = 16;
  md.sample_rate = 48000;
  md.content_kind = 0;
  return md;
}

// Little-endian bytes of a value, for the expected records.
void put(std::vector<uint8_t>& v, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Builds the 52 bytes that precede the first loudness entry. The body size is passed in as a
// literal instead of being taken from met_body_size, so a wrong size there can't hide itself.
std::vector<uint8_t> expected_head(int64_t pts, uint32_t body_size, int32_t sound_system, uint32_t frame_samples,
                                   uint32_t bits, int32_t content_kind, uint32_t layouts) {
  std::vector<uint8_t> v;
  put(v, static_cast<uint64_t>(pts), 8);
  // This size counts from its own offset 8 to the end of the body, leaving out the pts and the
  // padding: 4 bytes for itself, 16 for the next four fields, then the body. A body of 34 gives
  // 54, and 8 + 54 = 62.
  put(v, body_size + 20, 4);
  put(v, 1, 4);
  put(v, 0, 4);
  put(v, 0x7F000005, 4);
  put(v, body_size, 4);
  put(v, static_cast<uint32_t>(sound_system), 4);
  put(v, frame_samples, 4);
  put(v, bits, 4);
  put(v, 48000, 4);
  put(v, static_cast<uint32_t>(content_kind), 4);
  put(v, layouts, 4);
  return v;
}

TEST(MetRecord, OneLoudnessLayoutWithoutExtension) {
  uint8_t layouts[] = {0x80};
  IaLoudnessInfo info[1] = {};
  info[0].info_type = 0;
  info[0].integrated_loudness = -24 * 256;  // 0xE800
  info[0].digital_peak = -256;              // 0xFF00
  IaOutputMetadata md = stereo_metadata();
  md.loudness_layout_count = 1;
  md.loudness_layouts = layouts;
  md.loudness_info = info;

  // Six 4-byte fields (24), one 6-byte entry and the 4-byte extension count make 34.
  EXPECT_EQ(met_body_size(md), 34u);
  std::vector<uint8_t> expected = expected_head(1800, 34, 0, 960, 16, 0, 1);
  ASSERT_EQ(expected.size(), 52u);
  for (uint8_t b : {0x80, 0x00, 0x00, 0xE8, 0x00, 0xFF}) expected.push_back(b);  // bytes 52-57
  put(expected, 0, 4);                                                         // 58-61: no extension
  put(expected, 0, 2);                                                         // 62-63: padding
  EXPECT_EQ(met_record_bytes(1800, md), expected);
}

TEST(MetRecord, TruePeakAndTwoAnchorsCountFourBytesPerAnchor) {
  uint8_t layouts[] = {0x8C};  // sound system 3
  const IaAnchoredLoudness anchors[] = {{1, -23 * 256}, {2, 0x0102}};
  IaLoudnessInfo info[1] = {};
  // Type 3 brings both a true peak and anchors into the entry; type 0 above has neither, and type
  // 1 further down has a true peak alone.
  info[0].info_type = 3;
  info[0].integrated_loudness = 0x1234;
  info[0].digital_peak = 0x5678;
  info[0].true_peak = -1;
  info[0].num_anchored_loudness = 2;
  info[0].anchors = anchors;
  IaOutputMetadata md = stereo_metadata();
  md.sound_system = 3;
  md.content_kind = 1;
  md.frame_samples = 1024;
  md.bit_depth = 24;
  md.loudness_layout_count = 1;
  md.loudness_layouts = layouts;
  md.loudness_info = info;

  // An anchor takes 3 bytes in the record but counts as 4 in the body size: 24 + (9 + 2 * 4) + 4 =
  // 45, while 43 body bytes are really written.
  EXPECT_EQ(met_body_size(md), 45u);
  std::vector<uint8_t> expected = expected_head(-585, 45, 3, 1024, 24, 1, 1);
  // 15 entry bytes: layout, info type, integrated, digital peak, true peak, count, two anchors.
  for (uint8_t b : {0x8C, 0x03, 0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0x02, 0x01, 0x00, 0xE9, 0x02, 0x02, 0x01})
    expected.push_back(b);
  put(expected, 0, 4);  // extension count
  // 52 + 15 + 4 = 71 bytes are filled so far; the record length follows the counted size, (45 +
  // 31) rounded down to 4 = 76, which leaves five zeros.
  expected.resize(76, 0);
  EXPECT_EQ(met_record_bytes(-585, md), expected);
}

TEST(MetRecord, BinauralWritesMinusOneAsItsSoundSystem) {
  IaOutputMetadata md = stereo_metadata();
  md.sound_system = -1;
  md.content_kind = 2;
  const std::vector<uint8_t> record = met_record_bytes(0, md);
  // body 24 + 4, record (28 + 31) rounded down to 4.
  ASSERT_EQ(record.size(), 56u);
  EXPECT_EQ(test::le32(record, 24), 28u);
  EXPECT_EQ(test::le32(record, 28), 0xFFFFFFFFu);
  EXPECT_EQ(test::le32(record, 44), 2u);
  EXPECT_EQ(test::le32(record, 48), 0u);
}

TEST(MetRecord, ExtensionItemsFollowTheLoudnessEntries) {
  uint8_t layouts[] = {0x80, 0xC0};
  IaLoudnessInfo info[2] = {};
  info[1].info_type = 1;
  info[1].true_peak = 0x0A0B;
  IaMetadataExtension extension[] = {{8, 1, 2}};
  IaOutputMetadata md = stereo_metadata();
  md.loudness_layout_count = 2;
  md.loudness_layouts = layouts;
  md.loudness_info = info;
  md.extension_count = 1;
  md.extensions = extension;

  // 24 + 6 + 8 + 4 + 12
  EXPECT_EQ(met_body_size(md), 54u);
  const std::vector<uint8_t> record = met_record_bytes(7, md);
  // The entries take bytes 52-57 and 58-65, the extension count 66-69 and the item 70-81; two
  // zeros then round 82 up to 84.
  ASSERT_EQ(record.size(), 84u);
  EXPECT_EQ(record[52], 0x80);
  EXPECT_EQ(record[58], 0xC0);
  EXPECT_EQ(record[59], 1);
  EXPECT_EQ(test::le16(record, 64), 0x0A0Bu);
  EXPECT_EQ(test::le32(record, 66), 1u);  // extension count
  EXPECT_EQ(test::le32(record, 70), 8u);
  EXPECT_EQ(test::le32(record, 74), 1u);
  EXPECT_EQ(test::le32(record, 78), 2u);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 82, record.end()), std::vector<uint8_t>(2, 0));
}

TEST(MetRecord, RecordsAreConcatenatedWithoutAFileHeader) {
  test::TempDir dir;
  const auto path = dir.path() / "out.met";
  std::FILE* file = std::fopen(path.c_str(), "w+");
  ASSERT_NE(file, nullptr);
  IaOutputMetadata md = stereo_metadata();
  const std::vector<uint8_t> first = met_record_bytes(0, md);
  const std::vector<uint8_t> second = met_record_bytes(1800, md);
  EXPECT_EQ(met_write_record(file, 0, md), static_cast<int>(first.size()));
  EXPECT_EQ(met_write_record(file, 1800, md), static_cast<int>(second.size()));
  // Closing flushes the buffered records, so it has to come before the file is read back.
  std::fclose(file);

  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(test::read_file(path), expected);
  EXPECT_EQ(met_write_record(nullptr, 0, md), -1);
}

}  // namespace
}  // namespace iamf
