// Hostile MP4 files through the demuxer as the player opens and reads them:
// thousands of tracks, boxes nested 100000 deep, sizes of 2^32-1 and
// 2^64-1, counts of 2^32-1 in every table, fragments with huge sample
// counts and samples pointing past the file. Each ends with a clear result;
// the demuxer's memory stays within a small multiple of the file size and
// its allocations within a fraction of the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "limits/counting_allocator.h"
#include "mp4/mp4_builder.h"
#include "mp4/mp4_demuxer.h"
#include "player/temp_dir.h"

namespace iamf {
namespace {

using mp4test::box;
using mp4test::Bytes;
using mp4test::cat;
using mp4test::FileContent;
using mp4test::u32;

// `value` into the 32-bit field `field` bytes into the payload of the
// `nth` box of `type` (0 the first).
Bytes patched(Bytes b, const std::string& type, size_t field, uint32_t value, size_t nth = 0) {
  auto it = b.begin();
  for (size_t k = 0;; ++k) {
    it = std::search(it, b.end(), type.begin(), type.end());
    if (it == b.end() || k == nth) break;
    ++it;
  }
  EXPECT_NE(it, b.end()) << type;
  if (it == b.end()) return b;
  const size_t at = static_cast<size_t>(it - b.begin()) + 4 + field;
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
  return b;
}

// The size field of the first box of `type`.
Bytes with_size(Bytes b, const std::string& type, uint32_t value) {
  const auto it = std::search(b.begin(), b.end(), type.begin(), type.end());
  EXPECT_NE(it, b.end()) << type;
  if (it == b.end() || it - b.begin() < 4) return b;
  const size_t at = static_cast<size_t>(it - b.begin()) - 4;
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return b;
}

Bytes plain_file(size_t samples = 2) {
  FileContent f;
  f.tracks[0].samples = mp4test::numbered_samples(samples);
  return mp4test::build(f);
}

// A movie of `tracks` audio tracks, each with an IAMF sample entry whose
// samples all have one size and whose count is as large as a file of
// `claimed` bytes allows, then a small media box.
Bytes many_tracks(uint32_t tracks, uint32_t claimed) {
  FileContent one;
  one.tracks[0].samples = {Bytes{1}};
  one.tracks[0].constant_size = true;
  const Bytes file = mp4test::build(one);
  const auto moov_at = std::search(file.begin(), file.end(), std::begin("moov"), std::begin("moov") + 4);
  const auto trak_at = std::search(file.begin(), file.end(), std::begin("trak"), std::begin("trak") + 4) - 4;
  const uint32_t trak_size = (uint32_t{trak_at[0]} << 24) | (uint32_t{trak_at[1]} << 16) |
                             (uint32_t{trak_at[2]} << 8) | trak_at[3];
  Bytes trak(trak_at, trak_at + trak_size);
  trak = patched(trak, "stsz", 8, claimed);  // sample_count of one size
  const Bytes mvhd(moov_at + 4, trak_at);
  Bytes body = patched(mvhd, "mvhd", 96, tracks + 1);  // next_track_ID
  body.reserve(body.size() + size_t{tracks} * trak.size());
  for (uint32_t id = 1; id <= tracks; ++id) mp4test::append(body, patched(trak, "tkhd", 12, id));
  return cat({mp4test::ftyp(), box("moov", body), box("mdat", Bytes(64, 1))});
}

// `depth` boxes of `type` nested in one another after the movie header.
Bytes nested(const std::string& type, size_t depth) {
  const Bytes file = plain_file();
  const auto moov_at = std::search(file.begin(), file.end(), std::begin("moov"), std::begin("moov") + 4);
  const auto trak_at = std::search(file.begin(), file.end(), std::begin("trak"), std::begin("trak") + 4) - 4;
  Bytes body(moov_at + 4, trak_at);  // the movie header
  for (size_t k = 0; k < depth; ++k) {
    mp4test::append(body, u32(static_cast<uint32_t>(8 * (depth - k))));
    body.insert(body.end(), type.begin(), type.end());
  }
  return cat({mp4test::ftyp(), box("moov", body)});
}

Bytes fragmented_file() {
  FileContent f;
  f.fragments = {mp4test::fragment_of(mp4test::numbered_samples(2))};
  return mp4test::build(f);
}

struct Mp4Case {
  std::string name;
  Bytes file;
  int open;  // mp4_open_iamf's result
};

std::vector<Mp4Case> cases() {
  std::vector<Mp4Case> c;
  const Bytes plain = plain_file();
  c.push_back({"10000_audio_tracks_with_tables_as_large_as_the_file", many_tracks(10000, 20000), 1});
  c.push_back({"1500_audio_tracks", many_tracks(1500, 20000), 1});
  c.push_back({"trak_nested_100000_deep", nested("trak", 100000), -1});
  c.push_back({"moov_nested_100000_deep", nested("moov", 100000), -1});
  c.push_back({"unknown_boxes_nested_100000_deep", nested("udta", 100000), -1});
  c.push_back({"top_level_size_2^32-1", cat({mp4test::ftyp(), u32(0xFFFFFFFF), Bytes{'m', 'o', 'o', 'v'}, Bytes(64, 0)}),
               -1});
  c.push_back({"top_level_size_2^64-1",
               cat({mp4test::ftyp(), u32(1), Bytes{'m', 'o', 'o', 'v'}, Bytes(8, 0xFF), Bytes(64, 0)}), -1});
  c.push_back({"stbl_size_2^32-1", with_size(plain, "stbl", 0xFFFFFFFF), -1});
  c.push_back({"trak_size_2^32-1", with_size(plain, "trak", 0xFFFFFFFF), -1});
  Bytes all_counts = plain;
  for (const char* table : {"stts", "stsc", "stco"}) all_counts = patched(all_counts, table, 4, 0xFFFFFFFF);
  all_counts = patched(all_counts, "stsz", 8, 0xFFFFFFFF);
  c.push_back({"counts_of_2^32-1_in_every_sample_table", all_counts, 1});
  // Without a readable sample entry the track holds no IAMF.
  c.push_back({"and_in_the_sample_descriptions", patched(all_counts, "stsd", 4, 0xFFFFFFFF), -1});
  c.push_back({"stsz_one_size_of_2^32-1", patched(patched(plain, "stsz", 4, 0xFFFFFFFF), "stsz", 8, 1), 1});
  const Bytes fragmented = fragmented_file();
  c.push_back({"trun_sample_count_2^32-1", patched(fragmented, "trun", 4, 0xFFFFFFFF), 1});
  c.push_back({"trun_sample_count_2^31", patched(fragmented, "trun", 4, 0x80000000), 1});
  // The first listed size, behind flags, count and data offset.
  c.push_back({"trun_sizes_past_the_file", patched(fragmented, "trun", 16, 0x7FFFFFFF), 1});
  c.push_back({"trun_data_offset_past_the_file", patched(fragmented, "trun", 8, 0x7FFFFFF0), 1});
  return c;
}

class HostileMp4 : public test::InTempDirTest {};

TEST_F(HostileMp4, EndsWithAClearResultWithinMemoryAndCostBounds) {
  for (const Mp4Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::write_file("in.mp4", c.file);
    HeapCounts& counts = heap_counts();
    const HeapCounts before = counts;
    counts.peak = counts.live;
    int frames = 0;
    {
      CapturedConsole console;
      std::unique_ptr<Mp4Demuxer> demuxer;
      const SampleDescription* description = nullptr;
      const int opened = mp4_open_iamf(demuxer, "in.mp4", &description, console);
      EXPECT_EQ(opened, c.open);
      if (opened == 1) {
        EXPECT_EQ(demuxer->track_count(), 1);
        // Every sample read costs its bytes and one more, out of twice the
        // file's bytes: more frames mean the demuxer does not end.
        const int limit = static_cast<int>(2 * c.file.size());
        std::vector<uint8_t> data;
        while (frames <= limit && mp4_read_frame(*demuxer, data) >= 0) ++frames;
        EXPECT_LE(frames, limit) << "the demuxer does not end";
      }
    }
    const int64_t file_size = static_cast<int64_t>(c.file.size());
    const int64_t peak = counts.peak - before.live;
    const uint64_t allocations = counts.allocations - before.allocations;
    // Tables of one track (at most two four-byte entries per sample, and
    // samples no more than the file's bytes) and the boxes read for them.
    EXPECT_LE(peak, 12 * file_size + (1 << 20)) << "file of " << file_size << " bytes";
    EXPECT_LE(allocations, static_cast<uint64_t>(file_size) / 4 + 1000);
    RecordProperty(c.name + "_peak_per_file_byte", std::to_string(static_cast<double>(peak) / file_size));
  }
}

}  // namespace
}  // namespace iamf
