/*
 * Tests the MP4 demuxer by building a file in memory, writing it to disk, opening it and reading
 * frames until a negative duration, then comparing data, durations and console text with what went
 * in. Two tests read public sample files instead and are skipped where those are absent. Damaged
 * files come from patching or cutting a good file or from boxes put together by hand; they must be
 * refused or read in part, without a hang or a huge allocation. The demuxer holds a pointer to its
 * console, so the console is declared before the demuxer and outlives it.
 */
#include "mp4/mp4_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4/box_reader.h"
#include "mp4/mp4_builder.h"
#include "player/temp_dir.h"

namespace iamf {
namespace {

using mp4test::box;
using mp4test::Bytes;
using mp4test::cat;
using mp4test::FileContent;
using mp4test::Fragment;
using mp4test::full_box;
using mp4test::numbered_samples;
using mp4test::TrackContent;
using mp4test::u32;

const std::filesystem::path kSamples = SPHERIC_SAMPLES_DIR;

// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself,
// ahead of the first use of the sample. The caller's semicolon ends the statement.
#define SKIP_WITHOUT_SAMPLE(name)                                                               \
  if (!std::filesystem::exists(kSamples / (name)))                                              \
  GTEST_SKIP() << "public sample " << (kSamples / (name)).string() << " is not there"

// What one mp4_read_frame() call delivers. `duration` is its return value, `offset` the place of
// the sample in the file, and `number` counts from 1 across fragments.
struct Frame {
  Bytes data;
  int64_t duration;
  uint32_t offset;
  uint32_t number;
};

class Mp4Test : public test::InTempDirTest {
 protected:
  // Writes `bytes` and opens them.
  std::unique_ptr<Mp4Demuxer> open_bytes(const Bytes& bytes, const char* name = "in.mp4") {
    test::write_file(name, bytes);
    return mp4_demuxer_open(name, nullptr, console);
  }

  // Every frame left; stops after `limit` so that a demuxer that does not
  // end fails instead of hanging.
  static std::vector<Frame> read_all(Mp4Demuxer& d, size_t limit = 10000) {
    std::vector<Frame> frames;
    for (;;) {
      Frame f{};
      f.duration = mp4_read_frame(d, f.data, &f.offset, &f.number);
      // A negative duration ends the loop for the end of the file and for a failure alike; a test
      // that must tell them apart looks at the console text.
      if (f.duration < 0) break;
      frames.push_back(std::move(f));
      if (frames.size() > limit) {
        // ADD_FAILURE marks the test as failed without returning, which a fatal assertion could
        // not do in a function with a result. The caller still gets the limit + 1 frames read so
        // far.
        ADD_FAILURE() << "more than " << limit << " frames";
        break;
      }
    }
    return frames;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Shared by all files that one test opens through open_bytes(). Tests that loop over cases and
  // check messages make a CapturedConsole per case, so that text from one case cannot satisfy the
  // next.
  CapturedConsole console;
};

// ---------------------------------------------------------------------------
// The public samples of an independent muxer: the MP4 samples carry exactly
// the bytes of the raw stream after its descriptors.

TEST_F(Mp4Test, PublicPlainFile) {
  SKIP_WITHOUT_SAMPLE("opus_stereo.mp4");
  const Bytes raw = test::read_file(kSamples / "opus_stereo.iamf");
  auto d = mp4_demuxer_open((kSamples / "opus_stereo.mp4").c_str(), nullptr, console);
  ASSERT_TRUE(d);
  EXPECT_EQ(console.stderr_text(), "audio track 0, sample count 101.\n");
  EXPECT_EQ(d->fragmented, 0);
  ASSERT_EQ(d->track_count(), 1);
  const Mp4Track& t = d->tracks[0];
  EXPECT_EQ(t.timescale, 48000u);
  EXPECT_EQ(t.edit_media_time, 312);
  ASSERT_EQ(t.description_count(), 1u);
  const SampleDescription& desc = t.descriptions[0];
  EXPECT_EQ(desc.edit_media_time, 312u);
  EXPECT_EQ(desc.timescale, 48000u);
  ASSERT_EQ(desc.size, 72u);
  // The raw stream starts with 72 bytes of descriptors, and the rest is the sample data compared
  // at the end of the test.
  EXPECT_EQ(desc.bytes, Bytes(raw.begin(), raw.begin() + 72)) << "the OBUs of the iacb box, without the box";

  const std::vector<Frame> frames = read_all(*d);
  ASSERT_EQ(frames.size(), 101u);
  Bytes all;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i + 1);
    // 100 frames of 960 and one of 312 make 96312 samples. Less the 312 that the edit list skips,
    // that is 96000, two seconds at 48 kHz.
    EXPECT_EQ(frames[i].duration, i < 100 ? 960 : 312) << i;
    if (i > 0) {
      // The samples lie back to back in this file, so each offset follows from the one before and
      // its size.
      EXPECT_EQ(frames[i].offset, frames[i - 1].offset + frames[i - 1].data.size());
    }
    mp4test::append(all, frames[i].data);
  }
  EXPECT_EQ(frames[0].offset, 48u);
  EXPECT_EQ(all, Bytes(raw.begin() + 72, raw.end()));
  EXPECT_EQ(console.stdout_text(), "") << "one description: nothing is put in front of a sample";
}

TEST_F(Mp4Test, PublicFragmentedFile) {
  SKIP_WITHOUT_SAMPLE("flac_51_frag.mp4");
  const Bytes raw = test::read_file(kSamples / "flac_51.iamf");
  auto d = mp4_demuxer_open((kSamples / "flac_51_frag.mp4").c_str(), nullptr, console);
  ASSERT_TRUE(d);
  // The message says 0 because the movie box of a fragmented file lists no samples; the 6 checked
  // below come from the first fragment.
  EXPECT_EQ(console.stderr_text(), "audio track 0, sample count 0.\n");
  EXPECT_EQ(d->fragmented, 1);
  const Mp4Track& t = d->tracks[0];
  EXPECT_EQ(t.sample_count, 6u) << "the first fragment is read at open";
  EXPECT_EQ(t.edit_media_time, 0);
  ASSERT_EQ(t.description_count(), 1u);
  const Bytes& desc = t.descriptions[0].bytes;
  ASSERT_EQ(desc.size(), 102u);
  EXPECT_EQ(Bytes(desc.begin(), desc.begin() + 6), (Bytes{0xF8, 0x06, 'i', 'a', 'm', 'f'}));

  const std::vector<Frame> frames = read_all(*d);
  ASSERT_EQ(frames.size(), 21u);
  Bytes all;
  for (const Frame& f : frames) {
    EXPECT_EQ(f.duration, 4608);
    mp4test::append(all, f.data);
  }
  // Reading all 21 frames crosses from the first fragment, with 6 samples, into the later ones.
  // Comparing the joined bytes with the raw stream shows that nothing is lost or repeated at the
  // borders.
  EXPECT_EQ(all, Bytes(raw.begin() + 102, raw.end()));
  const std::string err = console.stderr_text();
  EXPECT_NE(err.find("Warning: pos 49224, file size 168595\n"), std::string::npos) << err;
  EXPECT_EQ(count(err, "Warning: pos"), 4u) << "three more fragments, then the search past the last";
}

// ---------------------------------------------------------------------------
// Plain files.

TEST_F(Mp4Test, ChunksAndSampleSizes) {
  struct Case {
    const char* name;
    std::vector<mp4test::Chunk> chunks;
    bool constant_size;
    bool moov_after_mdat;
  };
  // The chunk lists differ in how stsc packs them. For 2, 2, 1 the table has runs at chunks 1 and
  // 3, so the reader has to carry the first run over to chunk 2; for 3, 1, 1 the last run covers
  // two chunks.
  const Case cases[] = {
      {"one chunk", {}, false, false},
      {"one sample per chunk", {{1}, {1}, {1}, {1}, {1}}, false, false},
      {"chunks of 2, 2, 1", {{2}, {2}, {1}}, false, false},
      {"chunks of 3 then 1, 1", {{3}, {1}, {1}}, false, false},
      {"one sample size for all", {{2}, {3}}, true, false},
      {"movie box after the media data", {{2}, {3}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileContent f;
    TrackContent& t = f.tracks[0];
    t.samples = numbered_samples(5, 12);
    // One sample of 30 bytes among samples of 12 shows up a reader that takes one size for all.
    // The constant-size case must keep equal lengths, since the builder writes the size of the
    // first sample for each.
    if (!c.constant_size) t.samples[3].resize(30, 0x33);  // sizes differ
    // The shorter last duration forces a second run into stts: four of 960, then one of 100.
    t.durations = {960, 960, 960, 960, 100};
    t.chunks = c.chunks;
    t.constant_size = c.constant_size;
    f.moov_after_mdat = c.moov_after_mdat;
    auto d = open_bytes(mp4test::build(f));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->tracks[0].sample_count, 5u);
    const std::vector<Frame> frames = read_all(*d);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(frames[i].data, t.samples[i]) << i;
      EXPECT_EQ(frames[i].duration, t.durations[i]) << i;
    }
    if (c.constant_size) {
      EXPECT_EQ(d->tracks[0].max_sample_size, 12u);
    }
    // In a plain file there is no fragment to load, and -2 tells this case apart from the -1 that
    // ends reading.
    EXPECT_EQ(mp4_load_next_fragment(*d), -2) << "not fragmented";
  }
}

TEST_F(Mp4Test, VideoTrackBeforeTheAudioTrack) {
  FileContent f;
  TrackContent video;
  video.track_id = 1;
  video.video = true;
  TrackContent audio;
  audio.track_id = 2;
  audio.samples = numbered_samples(3);
  audio.edit_media_time = 312;
  f.tracks = {video, audio};
  auto d = open_bytes(mp4test::build(f));
  ASSERT_TRUE(d);
  // The index in the message counts the tracks that were kept: the audio track is the second in
  // the file, yet it is reported as track 0.
  EXPECT_EQ(console.stderr_text(), "unsupported, skipping in hdlrin\naudio track 0, sample count 3.\n");
  ASSERT_EQ(d->track_count(), 1);
  EXPECT_EQ(d->tracks[0].track_id, 2u);
  EXPECT_EQ(d->tracks[0].edit_media_time, 312);
  // `track_kinds` has an entry for each track of the file, the skipped one too, while `tracks`
  // holds the audio track alone. The two are therefore not indexed alike.
  EXPECT_EQ(d->track_kinds[0], kTrackKindOther);
  EXPECT_EQ(d->track_kinds[1], kTrackKindAudio);
  EXPECT_EQ(read_all(*d).size(), 3u);
}

TEST_F(Mp4Test, AudioTrackAfterAVideoTrackKeepsItsOwnEditList) {
  // The video track's edit list comes after the audio track was made; it
  // must not become the audio track's priming.
  FileContent f;
  TrackContent audio;
  audio.track_id = 1;
  audio.samples = numbered_samples(2);
  TrackContent video;
  video.track_id = 2;
  video.video = true;
  video.edit_media_time = 999;
  f.tracks = {audio, video};
  auto d = open_bytes(mp4test::build(f));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->track_count(), 1);
  // The audio track has no edit list of its own, which reads as 0.
  EXPECT_EQ(d->tracks[0].edit_media_time, 0);
  EXPECT_EQ(read_all(*d).size(), 2u);
}

TEST_F(Mp4Test, EditLists) {
  struct Case {
    uint8_t version;
    uint64_t media_time;
    int64_t expected;
  };
  // The last case stores a media time of -1, which marks an empty edit in an edit list. It must
  // come out as 0, not as a negative or a huge priming.
  const Case cases[] = {{0, 312, 312}, {1, 312, 312}, {0, 0, 0}, {1, uint64_t(-1), 0}};
  for (const Case& c : cases) {
    FileContent f;
    f.tracks[0].samples = numbered_samples(1);
    f.tracks[0].edit_media_time = c.media_time;
    f.tracks[0].elst_version = c.version;
    auto d = open_bytes(mp4test::build(f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tracks[0].edit_media_time, c.expected) << int(c.version) << " " << c.media_time;
  }
}

TEST_F(Mp4Test, NextTrackIdOfZeroOrOneStillFindsTheTrack) {
  // The movie header's next track id should be above the ids in use, here at least 2. With 0 or 1,
  // a reader that took it as the upper bound for its track search would miss track 1.
  for (uint32_t next : {0u, 1u}) {
    FileContent f;
    f.tracks[0].samples = numbered_samples(2);
    f.next_track_id = next;
    auto d = open_bytes(mp4test::build(f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->track_count(), 1) << next;
  }
}

TEST_F(Mp4Test, LogStreamGetsTheHeaderDump) {
  FileContent f;
  f.tracks[0].samples = numbered_samples(1);
  test::write_file("in.mp4", mp4test::build(f));
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  auto d = mp4_demuxer_open("in.mp4", log, console);
  ASSERT_TRUE(d);
  // The demuxer leaves the stream at the end of what it wrote, so the read needs to go back to the
  // start.
  std::rewind(log);
  std::string text;
  for (int c; (c = std::fgetc(log)) != EOF;) text.push_back(static_cast<char>(c));
  // The log is closed while `d` is still alive, so the test counts on the demuxer not writing to
  // it when it is destroyed.
  std::fclose(log);
  // rfind with position 0 can match only at the very start, so this asks whether the dump begins
  // with the heading.
  EXPECT_EQ(text.rfind("**** MP4 header ****\n", 0), 0u) << text;
  EXPECT_NE(text.find("Brand:\t\t\tiamf(version 0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Compatible brands:\tiso6mp41\n"), std::string::npos) << text;
  EXPECT_NE(text.find("*track media type: 'soun': "), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Fragmented files.

TEST_F(Mp4Test, FragmentsAreReadOneAfterAnother) {
  FileContent f;
  Fragment a = mp4test::fragment_of(numbered_samples(3, 10, 0));
  // 40 bytes after samples of 10: whatever room the reader made for the first fragment is too
  // small for this one.
  Fragment b = mp4test::fragment_of(numbered_samples(2, 40, 3));  // larger than any sample before
  b.sizes_in_trun = false;                 // one default size from tfhd
  b.default_duration = 480;
  Fragment c = mp4test::fragment_of(numbered_samples(1, 7, 5));
  f.fragments = {a, b, c};
  auto d = open_bytes(mp4test::build(f));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fragmented, 1);
  const std::vector<Frame> frames = read_all(*d);
  ASSERT_EQ(frames.size(), 6u);
  std::vector<Bytes> samples = a.samples;
  samples.insert(samples.end(), b.samples.begin(), b.samples.end());
  samples.insert(samples.end(), c.samples.begin(), c.samples.end());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(frames[i].data, samples[i]) << i;
    // The numbers go on across the fragments and do not start again at 1 in each.
    EXPECT_EQ(frames[i].number, i + 1);
    EXPECT_EQ(frames[i].duration, i == 3 || i == 4 ? 480 : 960) << i;
  }
  // Five samples came before the last fragment, 3 from `a` and 2 from `b`, so its only sample has
  // number 5 + 1 = 6.
  EXPECT_EQ(d->tracks[0].sample_base, 5u);
  Bytes after;
  // A read after the end keeps failing and does not start over.
  EXPECT_EQ(mp4_read_frame(*d, after), -1);
}

TEST_F(Mp4Test, DescriptionChangeInAFragmentedFile) {
  FileContent f;
  // The two entries differ in their last descriptor byte, enough to tell which one was put in
  // front of a sample.
  f.tracks[0].entries = {mp4test::iamf_entry({0xF8, 0x01, 0x01}), mp4test::iamf_entry({0xF8, 0x01, 0x02})};
  Fragment a = mp4test::fragment_of(numbered_samples(2, 5, 0));
  a.description_index = 1;
  Fragment b = mp4test::fragment_of(numbered_samples(2, 5, 2));
  b.description_index = 2;
  Fragment c = mp4test::fragment_of(numbered_samples(1, 5, 4));
  c.description_index = 2;
  f.fragments = {a, b, c};
  const SampleDescription* initial = nullptr;
  test::write_file("in.mp4", mp4test::build(f));
  std::unique_ptr<Mp4Demuxer> d;
  ASSERT_EQ(mp4_open_iamf(d, "in.mp4", &initial, console), 1);
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(initial->bytes, (Bytes{0xF8, 0x01, 0x01}));
  // Opening loads the first fragment, which names index 1. A first index is no change, so nothing
  // is printed yet.
  EXPECT_EQ(console.stdout_text(), "");
  const std::vector<Frame> frames = read_all(*d);
  ASSERT_EQ(frames.size(), 5u);
  // The exact match also proves that fragment `c`, which names index 2 again, prints no second
  // message.
  EXPECT_EQ(console.stdout_text(), "sample description index from 1 change to 2\n");
  EXPECT_EQ(frames[0].data, a.samples[0]);
  EXPECT_EQ(frames[1].data, a.samples[1]);
  // The descriptor bytes go in front of the first sample under the new entry, so the frame is
  // longer than the stored sample. The change reaches the caller within the data itself.
  EXPECT_EQ(frames[2].data, cat({Bytes{0xF8, 0x01, 0x02}, b.samples[0]})) << "the new description comes first";
  EXPECT_EQ(frames[3].data, b.samples[1]);
  EXPECT_EQ(frames[4].data, c.samples[0]) << "the same index again changes nothing";
}

TEST_F(Mp4Test, DescriptionIndexFromFragmentHeaders) {
  // (stored, announced) -> stored afterwards, and whether a change is told.
  struct Case {
    int32_t stored;
    uint32_t announced;
    int32_t after;
    bool message;
  };
  // 0 means that no index is known yet, so the first one is stored without a message. A real
  // change stores the complement: 3 then 4 gives ~4, which is -5. Naming 4 again turns that into
  // plain 4 without a message, while 5 starts a new change from ~4.
  const Case cases[] = {
      {0, 3, 3, false}, {3, 3, 3, false}, {3, 4, ~4, true}, {~4, 4, 4, false}, {~4, 5, ~5, true},
  };
  for (const Case& c : cases) {
    CapturedConsole out;
    // A demuxer with nothing but a console set is enough here, since the index and the new value
    // are passed in.
    Mp4Demuxer d;
    d.console = &out;
    Mp4Track t;
    t.description_index = c.stored;
    mp4_apply_description_index(d, t, c.announced);
    EXPECT_EQ(t.description_index, c.after) << c.stored << " " << c.announced;
    EXPECT_EQ(!out.stdout_text().empty(), c.message) << c.stored << " " << c.announced;
  }
}

TEST_F(Mp4Test, DescriptionChangeInAPlainFile) {
  FileContent f;
  TrackContent& t = f.tracks[0];
  t.entries = {mp4test::iamf_entry({0xF8, 0x01, 0x01}), mp4test::iamf_entry({0xF8, 0x01, 0x02})};
  t.samples = numbered_samples(4);
  // Both chunks hold two samples and differ in the description alone, so the builder must write
  // two stsc runs. The second starts at sample 2, counted from 0, which is the 2 at the end of the
  // message.
  t.chunks = {{2, 1}, {2, 2}};
  auto d = open_bytes(mp4test::build(f));
  ASSERT_TRUE(d);
  const std::vector<Frame> frames = read_all(*d);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(console.stdout_text(), "Read next samples description (1 -> )2 at 2\n");
  EXPECT_EQ(frames[1].data, t.samples[1]);
  EXPECT_EQ(frames[2].data, cat({Bytes{0xF8, 0x01, 0x02}, t.samples[2]}));
  EXPECT_EQ(frames[3].data, t.samples[3]);
}

// ---------------------------------------------------------------------------
// The IAMF sample entry.

TEST(IamfConfigObus, TakesTheOBUsOutOfTheIacbBox) {
  const Bytes obus = {0xF8, 0x06, 'i', 'a', 'm', 'f', 0, 0, 0x08, 0x01, 0x00};
  const Bytes btrt = box("btrt", Bytes(12, 0));
  struct Case {
    const char* name;
    Bytes children;
    Bytes expected;
  };
  const Bytes other = box("abcd", {1, 2, 3});
  const Bytes version2 = box("iacb", cat({Bytes{2}, mp4test::leb128(obus.size()), obus}));
  // 0x80 says that another size byte follows, but the box ends there.
  const Bytes cut_size = box("iacb", Bytes{1, 0x80});
  // The size field claims 100 bytes and 11 are there, so the result is cut to the box.
  const Bytes long_size = box("iacb", cat({Bytes{1}, mp4test::leb128(100), obus}));
  // Padded leb128: 0x8B carries 11 and the next two bytes add nothing. A reader that assumed the
  // shortest form would take the padding for OBU bytes.
  const Bytes wide_size = box("iacb", cat({Bytes{1, 0x8B, 0x80, 0x00}, obus}));  // 11 in three bytes
  const Case cases[] = {
      {"iacb then btrt", cat({mp4test::iacb(obus), btrt}), obus},
      {"another box first", cat({other, mp4test::iacb(obus)}), obus},
      {"size longer than the box keeps what is there", long_size, obus},
      {"size in a wide leb128", wide_size, obus},
      {"no iacb: the child boxes as they stand", cat({other, btrt}), cat({other, btrt})},
      {"unknown version", version2, version2},
      {"size cut off", cut_size, cut_size},
      {"empty", {}, {}},
  };
  // Where no OBUs can be taken out, the function hands back its input unchanged. That is why
  // several cases expect their own children.
  for (const Case& c : cases) EXPECT_EQ(iamf_config_obus(c.children), c.expected) << c.name;
}

TEST_F(Mp4Test, OpenForThePlayerFailures) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  FileContent video_only;
  // A video track is not kept at all, so the message is about a missing track. The Opus and mp4a
  // files do have an audio track, but its entry is not IAMF, and they get a different message.
  video_only.tracks[0].video = true;
  FileContent opus_entry;
  opus_entry.tracks[0].samples = numbered_samples(1);
  opus_entry.tracks[0].entries = {mp4test::sample_entry("Opus", box("dOps", Bytes(11, 0)))};
  // Copied while it still has the Opus entry; the next line replaces that entry, and the one
  // sample stays.
  FileContent mp4a_entry = opus_entry;
  mp4a_entry.tracks[0].entries = {mp4test::sample_entry("mp4a", box("esds", Bytes(30, 0)))};
  const Case cases[] = {
      {"video only", mp4test::build(video_only), "MP4 file does not have track.\n"},
      {"Opus sample entry", mp4test::build(opus_entry), "MP4 file does not have audio track.\n"},
      {"mp4a sample entry", mp4test::build(mp4a_entry), "MP4 file does not have audio track.\n"},
      {"no movie box", cat({mp4test::ftyp(), box("mdat", Bytes(20, 1))}), "file open error\n"},
      {"no file type box", cat({box("moov", {}), box("mdat", {})}), "file open error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    test::write_file("in.mp4", c.file);
    std::unique_ptr<Mp4Demuxer> d;
    const SampleDescription* description = nullptr;
    EXPECT_EQ(mp4_open_iamf(d, "in.mp4", &description, out), -1);
    const std::string err = out.stderr_text();
    // Compares the end of the text, since other messages may come before. The std::min keeps the
    // start of substr from wrapping below zero when less was printed than expected, which would
    // throw instead of failing the check.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), std::strlen(c.message))), c.message) << err;
    // A failed open must leave the caller's description pointer as it was.
    EXPECT_EQ(description, nullptr);
  }
  CapturedConsole out;
  std::unique_ptr<Mp4Demuxer> d;
  // A null description pointer must also work on this path, where the file cannot be opened.
  EXPECT_EQ(mp4_open_iamf(d, "missing.mp4", nullptr, out), -1);
  EXPECT_EQ(out.stderr_text(), "file open error\n");
}

// A track under Common Encryption: its entry is `enca`, with the original
// format in `sinf`/`frma`. Only an original `iamf` is reported as protected.
TEST_F(Mp4Test, EncryptedIamfTrackIsReportedAsProtected) {
  struct Case {
    const char* name;
    std::string original_format;
    bool with_schm;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"cenc over iamf", "iamf", true, kMp4EncryptedIamf, "encrypted IAMF track: cannot decode\n"},
      {"frma alone", "iamf", false, kMp4EncryptedIamf, "encrypted IAMF track: cannot decode\n"},
      {"cenc over Opus", "Opus", true, -1, "MP4 file does not have audio track.\n"},
  };
  const Bytes obus = {0xF8, 0x06, 'i', 'a', 'm', 'f', 0x00, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frma = box("frma", Bytes(c.original_format.begin(), c.original_format.end()));
    // Version and flags, then the scheme type `cenc` and a four-byte scheme version. The second
    // case leaves this box out: `frma` alone must be enough to recognise the original format.
    const Bytes schm = box("schm", cat({Bytes{0, 0, 0, 0}, Bytes{'c', 'e', 'n', 'c'}, Bytes{0, 1, 0, 0}}));
    const Bytes sinf = box("sinf", c.with_schm ? cat({frma, schm}) : frma);
    FileContent content;
    content.tracks[0].samples = numbered_samples(2);
    // The encrypted entry still has a complete iacb box. Its descriptors could be read, so the
    // refusal has to come from the `enca` type and the original format.
    content.tracks[0].entries = {mp4test::sample_entry("enca", cat({mp4test::iacb(obus), sinf}))};
    CapturedConsole out;
    test::write_file("in.mp4", mp4test::build(content));
    std::unique_ptr<Mp4Demuxer> d;
    const SampleDescription* description = nullptr;
    // Encrypted IAMF has a result of its own, so a caller can tell it from a file without an IAMF
    // track, which gives -1.
    EXPECT_EQ(mp4_open_iamf(d, "in.mp4", &description, out), c.result);
    const std::string err = out.stderr_text();
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), std::strlen(c.message))), c.message) << err;
    EXPECT_EQ(description, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Damaged and hostile files.

std::string hex(size_t v) {
  // Lowercase and without 0x, as offsets appear in the demuxer's "invalid atom size" message.
  char text[32];
  std::snprintf(text, sizeof text, "%zx", v);
  return text;
}

TEST_F(Mp4Test, InvalidBoxSizes) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  Bytes size1 = cat({u32(1), Bytes{'m', 'o', 'o', 'v'}, Bytes(16, 0)});
  Bytes size0 = cat({u32(0), Bytes{'m', 'o', 'o', 'v'}, Bytes(16, 0)});
  // The ftyp box has 24 bytes, so the next box starts at 24. The first case expects the offset
  // behind that box's size field, 24 + 4 = 28, printed as 1c; the others leave the offset open.
  const size_t at = mp4test::ftyp().size();
  const Case cases[] = {
      {"size 1 (64-bit size)", cat({mp4test::ftyp(), size1}), "invalid atom size 1 @" + hex(at + 4)},
      {"size 0 (to the end of the file)", cat({mp4test::ftyp(), size0}), "invalid atom size 0 @"},
      {"search past the last box", mp4test::ftyp(), "invalid atom size 0 @"},
      {"box beyond the file", cat({mp4test::ftyp(), u32(1000), Bytes{'f', 'r', 'e', 'e'}}), "invalid atom size 0 @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    test::write_file("in.mp4", c.file);
    EXPECT_EQ(mp4_demuxer_open("in.mp4", nullptr, out), nullptr);
    EXPECT_NE(out.stderr_text().find(c.message), std::string::npos) << out.stderr_text();
  }
}

// Tables that claim far more than their boxes or the file hold are refused
// before anything is allocated from them (the sanitizer build would stop at
// an allocation of gigabytes).
TEST_F(Mp4Test, HostileCounts) {
  // The good file that the cases below damage. Each patch works on its own copy, so the damage
  // does not add up unless a case nests two patches on purpose.
  const Bytes plain = [] {
    FileContent f;
    f.tracks[0].samples = numbered_samples(2);
    return mp4test::build(f);
  }();
  // `value` into the 32-bit field `field` bytes into the payload of the
  // first `type` box.
  auto patched = [](Bytes b, const std::string& type, size_t field, uint32_t value) {
    const auto it = std::search(b.begin(), b.end(), type.begin(), type.end());
    EXPECT_NE(it, b.end()) << type;
    // EXPECT does not leave the lambda, so without this return a missing type would lead to a
    // write behind the end.
    if (it == b.end()) return b;
    // `it` stands on the type letters, so + 4 reaches the payload. Version and flags fill its
    // first four bytes: field 4 of stts is the entry count, field 8 the sample count of the first
    // run.
    const size_t at = static_cast<size_t>(it - b.begin()) + 4 + field;
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
    return b;
  };
  auto patch = [&](const std::string& type, size_t field, uint32_t value) {
    return patched(plain, type, field, value);
  };
  const Bytes with_edit_list = [] {
    FileContent f;
    f.tracks[0].samples = numbered_samples(2);
    f.tracks[0].edit_media_time = 5;
    return mp4test::build(f);
  }();
  // frames: what is still read (a refused table leaves the others in use);
  // message: what stderr tells.
  struct Case {
    const char* name;
    Bytes file;
    size_t frames;
    std::string message;
  };
  // A refused table of durations, chunks, entries or edits still leaves both samples readable.
  // Without sample sizes there is nothing to read, so the two stsz count cases expect 0 frames.
  // For one size for all, the inner patch sets the size to 1 and the outer one the count.
  const Case cases[] = {
      {"stts entries", patch("stts", 4, 0x7FFFFFFF), 2, ""},
      {"stts samples", patch("stts", 8, 0xFFFFFFF0), 2, ""},
      {"stsc runs", patch("stsc", 4, 0x40000000), 2, ""},
      {"stsz samples of one size", patched(patch("stsz", 4, 1), "stsz", 8, 0x7FFFFFFF), 0,
       "audio track 0, sample count 0.\n"},
      {"stsz sizes", patch("stsz", 8, 0x7FFFFFFF), 0, "audio track 0, sample count 0.\n"},
      {"stco chunks", patch("stco", 4, 0x3FFFFFFF), 2, ""},
      {"stsd entries", patch("stsd", 4, 0x7FFFFFFF), 2, ""},
      {"elst entries", patched(with_edit_list, "elst", 4, 0x7FFFFFFF), 2, ""},
      {"sample larger than the file", patch("stsz", 12, 0x7FFFFFF0), 0,
       "can't read frame data(frame 0@0x7ffffff0)\nmp4demux_frame() error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    test::write_file("in.mp4", c.file);
    auto d = mp4_demuxer_open("in.mp4", nullptr, out);
    ASSERT_TRUE(d);
    // The files hold two samples, so going past 100 means that a claimed count was believed.
    const std::vector<Frame> frames = read_all(*d, 100);
    EXPECT_EQ(frames.size(), c.frames);
    for (const Frame& f : frames) EXPECT_EQ(f.data.size(), 10u);
    // Searching for an empty string succeeds at once, so cases with an empty message are judged by
    // their frames alone.
    EXPECT_NE(out.stderr_text().find(c.message), std::string::npos) << out.stderr_text();
  }
  // The refused tables really were refused, not read some other way.
  CapturedConsole out;
  test::write_file("in.mp4", patch("stts", 8, 0xFFFFFFF0));
  auto d = mp4_demuxer_open("in.mp4", nullptr, out);
  ASSERT_TRUE(d);
  // Two frames would also come out of a table that was cut to fit. The empty list shows that stts
  // was dropped as a whole.
  EXPECT_TRUE(d->tracks[0].sample_durations.empty());
}

TEST_F(Mp4Test, FragmentCountsBeyondTheBox) {
  FileContent f;
  Fragment a = mp4test::fragment_of(numbered_samples(2));
  f.fragments = {a};
  Bytes file = mp4test::build(f);
  const std::string type = "trun";
  const auto it = std::search(file.begin(), file.end(), type.begin(), type.end());
  ASSERT_NE(it, file.end());
  // Four bytes of type and four of version and flags lie before the count.
  const size_t at = static_cast<size_t>(it - file.begin()) + 8;  // sample_count
  // The box has room for two sizes. 3 is the smallest count that does not fit; the large ones,
  // times four bytes per size, would wrap in 32-bit arithmetic.
  for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu, 3u}) {
    SCOPED_TRACE(value);
    Bytes b = file;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    CapturedConsole out;
    test::write_file("in.mp4", b);
    auto d = mp4_demuxer_open("in.mp4", nullptr, out);
    ASSERT_TRUE(d);
    // The open succeeds, because the movie box is intact, but the fragment is dropped whole: not
    // even the two sizes that are present are used.
    EXPECT_EQ(d->tracks[0].sample_count, 0u);
    EXPECT_TRUE(read_all(*d, 10).empty());
  }
}

TEST_F(Mp4Test, SamplesSharingBytesStopAtTwiceTheFileSize) {
  // 3000 one-sample chunks of 1000 bytes that all point at the same 1000
  // bytes of media data. (One sample size for all would be refused at once:
  // those samples cannot fit in the file.)
  const uint32_t samples = 3000;
  const Bytes head = mp4test::ftyp();
  const Bytes mdat = box("mdat", Bytes(1000, 0x55));
  // The media data comes first, so its place is fixed before the tables are written: 24 bytes of
  // ftyp and 8 of mdat header give 32.
  const uint32_t data_at = static_cast<uint32_t>(head.size() + 8);
  Bytes offsets = u32(samples);
  Bytes sizes = cat({u32(0), u32(samples)});
  for (uint32_t i = 0; i < samples; ++i) {
    mp4test::append(offsets, u32(data_at));
    mp4test::append(sizes, u32(1000));
  }
  // The tables are put together by hand because build() stores each sample separately and could
  // not make chunks share bytes. The single stsc run gives every chunk one sample.
  const Bytes stbl = box("stbl", cat({full_box("stsd", 0, 0, cat({u32(1), mp4test::iamf_entry({0xF8, 0})})),
                                      full_box("stts", 0, 0, cat({u32(1), u32(samples), u32(960)})),
                                      full_box("stsc", 0, 0, cat({u32(1), u32(1), u32(1), u32(1)})),
                                      full_box("stsz", 0, 0, sizes), full_box("stco", 0, 0, offsets)}));
  const Bytes hdlr = full_box("hdlr", 0, 0, cat({u32(0), Bytes{'s', 'o', 'u', 'n'}, Bytes(13, 0)}));
  const Bytes trak =
      box("trak", cat({mp4test::detail::tkhd(TrackContent{}),
                       box("mdia", cat({full_box("mdhd", 0, 0, Bytes(20, 0)), hdlr, box("minf", cat({box("dinf", {}), stbl}))}))}));
  const Bytes file = cat({head, mdat, box("moov", cat({mp4test::detail::mvhd(2), trak}))});

  auto d = open_bytes(file);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->tracks[0].sample_count, samples);
  const std::vector<Frame> frames = read_all(*d, samples + 1);
  // Each sample counts its bytes and one more.
  const size_t budget = 2 * file.size() / 1001;
  EXPECT_EQ(frames.size(), budget) << "of " << samples;
  EXPECT_NE(console.stderr_text().find("mp4demux_frame() error\n"), std::string::npos);
}

TEST_F(Mp4Test, AFragmentWhoseSamplesLieBeforeItIsReadOnce) {
  // mdat first, then a moof whose samples point back into it: after its
  // samples the file position is before the moof again.
  FileContent f;
  f.fragments = {mp4test::fragment_of(numbered_samples(2, 8))};
  Bytes file = mp4test::build(f);
  const std::string moof = "moof";
  const auto it = std::search(file.begin(), file.end(), moof.begin(), moof.end());
  // The search finds the type letters, and the box starts four bytes earlier, at its size field.
  const size_t moof_at = static_cast<size_t>(it - file.begin()) - 4;
  const Bytes head(file.begin(), file.begin() + static_cast<ptrdiff_t>(moof_at));
  Bytes fragment(file.begin() + static_cast<ptrdiff_t>(moof_at), file.end());
  const Bytes samples = cat({numbered_samples(2, 8)[0], numbered_samples(2, 8)[1]});
  const Bytes early = box("mdat", samples);
  // moof, then its own mdat removed; data offset from the moof back to the
  // early mdat's payload.
  const uint32_t moof_size = (uint32_t{fragment[0]} << 24) | (uint32_t{fragment[1]} << 16) |
                             (uint32_t{fragment[2]} << 8) | fragment[3];
  fragment.resize(moof_size);
  // The early mdat ends where the moof begins, so its two samples of 8 bytes start 16 bytes before
  // the moof and the offset is -16.
  const int32_t data_offset = -static_cast<int32_t>(samples.size());
  const std::string trun = "trun";
  const auto t = std::search(fragment.begin(), fragment.end(), trun.begin(), trun.end());
  // Skips four bytes each of type, version with flags, and sample count, to reach the data offset.
  const size_t at = static_cast<size_t>(t - fragment.begin()) + 12;
  // The cast to unsigned makes the shifts take the two's complement bytes: -16 is stored as FF FF
  // FF F0.
  for (int k = 0; k < 4; ++k) fragment[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(data_offset) >> (24 - 8 * k));
  auto d = open_bytes(cat({head, early, fragment}));
  ASSERT_TRUE(d);
  const std::vector<Frame> frames = read_all(*d, 20);
  // After the second sample the position is at the start of the moof. Searching on from there
  // finds the same fragment again, so a reader that did not notice would deliver these two samples
  // until the limit of 20.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, numbered_samples(2, 8)[0]);
}

// Every truncation of a small plain and a small fragmented file opens or
// fails cleanly, and what is read is what the whole file holds.
TEST_F(Mp4Test, EveryTruncation) {
  FileContent plain;
  plain.tracks[0].samples = numbered_samples(3, 6);
  plain.tracks[0].edit_media_time = 312;
  FileContent fragmented;
  fragmented.fragments = {mp4test::fragment_of(numbered_samples(2, 6, 0)), mp4test::fragment_of(numbered_samples(2, 6, 2))};
  for (const FileContent* content : {&plain, &fragmented}) {
    const Bytes file = mp4test::build(*content);
    std::vector<Bytes> samples = content->tracks[0].samples;
    // Plain content has its samples in the track and fragmented content in the fragments, so one
    // of the two sources is empty and the same checks serve both.
    for (const Fragment& fr : content->fragments) samples.insert(samples.end(), fr.samples.begin(), fr.samples.end());
    size_t opened = 0;
    // Runs from the empty file up to and including the whole one, which must give back every
    // sample.
    for (size_t n = 0; n <= file.size(); ++n) {
      SCOPED_TRACE(n);
      CapturedConsole out;
      test::write_file("cut.mp4", Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
      auto d = mp4_demuxer_open("cut.mp4", nullptr, out);
      // A refusal is a fair result for a cut file; what counts is that it neither crashes nor
      // hangs.
      if (!d) continue;
      ++opened;
      const std::vector<Frame> frames = read_all(*d, 10);
      // Fatal, since the loop below indexes `samples` by frame number and must not run past its
      // end.
      ASSERT_LE(frames.size(), samples.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].data, samples[i]) << i;
      if (n == file.size()) {
        EXPECT_EQ(frames.size(), samples.size());
      }
    }
    // Guards against a loop that checks nothing because each open failed.
    EXPECT_GT(opened, 0u);
  }
}

}  // namespace
}  // namespace iamf
