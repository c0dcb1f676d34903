/*
 * Feeds synthetic IAMF streams through run_bitstream with a fake decoder and checks the WAV, the
 * metadata file, the console text and the decoder's recorded calls. A test builds its bytes with
 * FakeStream, writes them to in.iamf and lets the run read them back. Each good frame carries a
 * tag and a sample count from which the expected PCM is rebuilt, so a lost, repeated or reordered
 * unit shows up as a difference in sample bytes. The tests cover settings, chunk boundaries,
 * buffer growth, sequence changes, damaged or short input, and failures before decoding starts.
 */
#include "run_bitstream.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/fake_decoder.h"
#include "player/temp_dir.h"
#include "wav_writer.h"

namespace iamf {
namespace {

using test::FakeStream;
using test::fake_pcm;
using test::kFlushTag;
using test::le32;

// One stretch of expected output. The tag selects the sample pattern, so two frames of equal
// length can still be told apart; the decoder's final flush is listed the same way, as kFlushTag
// with 240 samples.
struct Frame {
  uint16_t tag;
  uint32_t samples;
};

std::string stats(int frames, long long samples) {
  return "===================== Get " + std::to_string(frames) + " frames\n===================== Get " +
         std::to_string(samples) + " samples\n";
}

class BitstreamRun : public test::InTempDirTest {
 protected:
  // Sound system 0 gives the output name ss0_in.wav and two channels. Tests that leave rate and
  // depth alone expect 48000 Hz and 16 bits.
  BitstreamRun() {
    settings.input_path = "in.iamf";
    settings.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 0};
  }

  // Writes the stream, runs it and also checks that the decoder was never asked to decode outside
  // its state 4. Tests that call run_bitstream directly do not get that last check. input_size is
  // kept for messages that quote the file size.
  int run(const FakeStream& stream) {
    test::write_file("in.iamf", stream.bytes());
    input_size = stream.bytes().size();
    int result = 0;
    EXPECT_NO_THROW(result = run_bitstream(settings, console, decoder));
    EXPECT_FALSE(decoder.decode_outside_state4);
    return result;
  }

  // The WAV's sample bytes, after checking its header against them.
  std::vector<uint8_t> wav_data(const std::string& name, int channels, uint32_t rate, uint32_t bits) {
    const std::vector<uint8_t> bytes = test::read_file(name);
    EXPECT_GE(bytes.size(), kWavHeaderSize);
    // EXPECT_GE records a failure but does not stop, so this return keeps the header reads and the
    // iterator arithmetic below inside the vector.
    if (bytes.size() < kWavHeaderSize) return {};
    EXPECT_EQ(test::le16(bytes, 22), channels);
    EXPECT_EQ(le32(bytes, 24), rate);
    EXPECT_EQ(test::le16(bytes, 34), bits);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - kWavHeaderSize);
    // The RIFF size at offset 4 leaves out the 8 bytes of the RIFF tag and the size field itself,
    // while the size at offset 40 counts sample data only.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    return std::vector<uint8_t>(bytes.begin() + kWavHeaderSize, bytes.end());
  }

  // The last parameter is the width of one sample in bytes: 2 for 16 bits, 3 for 24 and 4 for 32.
  // It must agree with the bit depth given to wav_data.
  static std::vector<uint8_t> expected_pcm(const std::vector<Frame>& frames, int channels, uint32_t bytes) {
    std::vector<uint8_t> all;
    for (const Frame& f : frames) {
      const std::vector<uint8_t> pcm = fake_pcm(f.tag, f.samples, channels, bytes);
      all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
  }

  RunSettings settings;
  CapturedConsole console;
  test::FakeDecoder decoder;
  size_t input_size = 0;
};

TEST_F(BitstreamRun, PlaysEveryTemporalUnitThenTheFlush) {
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1).frame(960, 2).frame(500, 3);
  // A run that plays to its end does not return 0 here: the value equals the 240 samples of the
  // flush.
  EXPECT_EQ(run(s), 240);

  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16),
            expected_pcm({{1, 960}, {2, 960}, {3, 500}, {kFlushTag, 240}}, 2, 2));
  EXPECT_EQ(console.stdout_text(), "Sound system A has 2 channels\n");
  // The flush counts as a frame: three units and the flush make 4, and 960 + 960 + 500 + 240 =
  // 2660 samples.
  EXPECT_EQ(console.stderr_text(), stats(4, 2660));
  EXPECT_EQ(decoder.calls,
            (std::vector<std::string>{"peak -1", "bits 16", "loudness 0", "sound_system 0", "pts 0/90000"}));
  EXPECT_EQ(decoder.configure_calls, 1);
  EXPECT_EQ(decoder.flush_calls, 1);
  EXPECT_EQ(decoder.close_count, 1);
  EXPECT_FALSE(std::filesystem::exists("ss0_in.met"));
}

// The recorded calls are compared as an ordered list. Turning the limiter off replaces the peak
// call rather than adding to it, a rate call appears because a sample rate was set, and the mix
// presentation is selected after the timestamp base.
TEST_F(BitstreamRun, AppliesTheSettingsInOrder) {
  settings.flags = RUN_FLAG_NO_LIMITER;
  settings.bit_depth = 24;
  settings.loudness_target_lkfs = -24;
  settings.sample_rate = 44100;
  settings.output_layout = {LAYOUT_TYPE_BINAURAL, 0};
  settings.mix_presentation_id = 7;
  FakeStream s;
  s.sequence().descriptor(1024).frame(1024, 9);
  run(s);

  EXPECT_EQ(decoder.calls, (std::vector<std::string>{"disable_limiter", "bits 24", "loudness -24", "rate 44100",
                                                     "binaural", "pts 0/90000", "mix_presentation 7"}));
  EXPECT_EQ(console.stdout_text(), "Binaural has 2 channels\n");
  EXPECT_EQ(wav_data("binaural_in.wav", 2, 44100, 24), expected_pcm({{9, 1024}, {kFlushTag, 240}}, 2, 3));
}

TEST_F(BitstreamRun, ChannelCountAndNameFollowTheSoundSystem) {
  // Letters count from A at index 0, so index 7 is reported as H while the file name keeps the
  // number.
  settings.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 7};
  settings.bit_depth = 32;
  FakeStream s;
  s.sequence().descriptor(256).frame(256, 4);
  run(s);
  EXPECT_EQ(console.stdout_text(), "Sound system H has 24 channels\n");
  EXPECT_EQ(wav_data("ss7_in.wav", 24, 48000, 32), expected_pcm({{4, 256}, {kFlushTag, 240}}, 24, 4));
}

TEST_F(BitstreamRun, TemporalUnitsAcrossChunkBoundariesArriveWhole) {
  FakeStream s;
  s.sequence().descriptor(1024, 1000);
  std::vector<Frame> frames;
  for (uint16_t i = 0; i < 400; ++i) {
    const uint32_t samples = 1024 - (i % 3) * 100;
    // The padding runs from 997 to 1009 bytes, so unit sizes vary and chunk boundaries fall at
    // changing places inside the units.
    s.frame(samples, i, 997 + i % 13);
    frames.push_back({i, samples});
  }
  ASSERT_GT(s.bytes().size(), 2 * kBitstreamBufferSize);
  run(s);
  frames.push_back({kFlushTag, 240});
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm(frames, 2, 2));
  EXPECT_EQ(decoder.configure_calls, 1);
  // Integer division gives 133 full cycles of 1024 + 924 + 824 = 2772 samples. Unit 399 starts
  // another cycle with 1024, and the flush adds 240, for 369940 samples in 401 frames.
  EXPECT_EQ(console.stderr_text(), stats(401, 400 / 3 * (1024 + 924 + 824) + 1024 + 240));
}

TEST_F(BitstreamRun, DescriptorsSpreadOverChunksAreConfiguredPieceByPiece) {
  FakeStream s;
  // The two descriptors together exceed the buffer, so the first configure call cannot see the
  // second one whole. The played unit has the 2000 samples named by the second descriptor, not the
  // 960 of the first.
  s.sequence().descriptor(960, 100000).descriptor(2000, 100000).frame(2000, 5);
  run(s);
  ASSERT_EQ(decoder.configure_calls, 2);
  EXPECT_EQ(decoder.configure_sizes[0], kBitstreamBufferSize);
  // The second call sees the untaken tail plus what was read behind it.
  EXPECT_EQ(decoder.configure_sizes[1], s.bytes().size() - (5 + 5 + 100004));
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm({{5, 2000}, {kFlushTag, 240}}, 2, 2));
  EXPECT_EQ(console.stderr_text(), stats(2, 2240));
}

// The input buffer grows to hold a descriptor or temporal unit larger than
// its first size, up to a bound; past the bound the run ends with a message.
struct LargeRecordCase {
  const char* name;
  size_t descriptor_padding;
  size_t unit_padding;  // of the second temporal unit
  size_t max_buffer;
  int result;
  // When empty, the test requires that no WAV exists and that the outcome maps to a failing exit
  // status. Otherwise it lists the whole expected sample data.
  std::vector<Frame> played;
  std::string err_tail;  // what standard error ends with
};

class BitstreamLargeRecord : public BitstreamRun, public ::testing::WithParamInterface<LargeRecordCase> {};

TEST_P(BitstreamLargeRecord, GrowsTheBufferUpToItsBound) {
  const LargeRecordCase& c = GetParam();
  FakeStream s;
  s.sequence().descriptor(960, c.descriptor_padding).frame(960, 1).frame(960, 2, c.unit_padding).frame(960, 3);
  test::write_file("in.iamf", s.bytes());
  // This overload takes the buffer bound as an option, so a 400000-byte record is enough to pass
  // it.
  RunOptions options;
  options.max_input_buffer = c.max_buffer;
  RunResult result;
  ASSERT_NO_THROW(result = run_bitstream(settings, options, console, decoder));
  EXPECT_EQ(result.status, c.result);
  const std::string err = console.stderr_text();
  ASSERT_GE(err.size(), c.err_tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - c.err_tail.size()), c.err_tail);
  if (c.played.empty()) {
    EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
    EXPECT_EQ(exit_status_of(result.outcome), kExitFailure);
  } else {
    EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm(c.played, 2, 2));
  }
}

// The bound of 300000 bytes prints as 300000 / 1048576 = 0.2861 MiB. An oversized second unit is
// reported at 0.020 s because one unit of 960 samples at 48000 Hz came before it. That unit stays
// in the WAV, but no flush follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitstreamLargeRecord,
    ::testing::Values(
        LargeRecordCase{"DescriptorPastTheFirstSize", 200000, 0, kMaxInputBufferSize, 240,
                        {{1, 960}, {2, 960}, {3, 960}, {kFlushTag, 240}}, stats(4, 3120)},
        LargeRecordCase{"UnitPastTheFirstSize", 0, 400000, kMaxInputBufferSize, 240,
                        {{1, 960}, {2, 960}, {3, 960}, {kFlushTag, 240}}, stats(4, 3120)},
        LargeRecordCase{"DescriptorPastTheBound", 400000, 0, 300000, IA_ERR_BUFFER_TOO_SMALL, {},
                        "spheric: a descriptor OBU is larger than 0.2861 MiB; the stream cannot be played\n"},
        LargeRecordCase{"UnitPastTheBound", 0, 400000, 300000, IA_ERR_BUFFER_TOO_SMALL, {{1, 960}},
                        "spheric: a temporal unit at 0.020 s is larger than 0.2861 MiB; decoding stopped there\n"}),
    [](const ::testing::TestParamInfo<LargeRecordCase>& info) { return std::string(info.param.name); });

TEST_F(BitstreamRun, ConfigureFailureEndsTheRunWithItsStatus) {
  FakeStream s;
  s.sequence().bad_descriptor();
  // These units make the file longer than one buffer. The failure therefore comes while input is
  // still unread, which is what brings out the "not completely" message with both sizes.
  for (uint16_t i = 0; i < 250; ++i) s.frame(960, i, 1000);
  ASSERT_GT(s.bytes().size(), kBitstreamBufferSize);
  EXPECT_EQ(run(s), IA_ERR_INVALID);
  EXPECT_EQ(console.stderr_text(), "errno: -3, fail to configure decoder.\n" + stats(0, 0) + "file is read " +
                                       std::to_string(kBitstreamBufferSize) + " (vs " + std::to_string(input_size) +
                                       "), not completely. return value -3\n");
  EXPECT_EQ(decoder.decode_calls, 0);
  EXPECT_EQ(decoder.close_count, 1);
}

// The whole stream fits in the first chunk, so the new sequence header is met
// after the end of input was seen: its frames must still play, and into a
// PCM buffer grown for its larger frames.
TEST_F(BitstreamRun, NewSequenceInTheLastChunkReconfiguresAndGrowsThePcmBuffer) {
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1).frame(960, 2);
  s.sequence().descriptor(4096).frame(4096, 3).frame(1000, 4);
  run(s);

  EXPECT_EQ(console.stdout_text(), "Sound system A has 2 channels\nstate change to invalid, need reconfigure.\n");
  EXPECT_EQ(decoder.configure_calls, 2);
  // Timestamps are set once, before the first configuration only.
  EXPECT_EQ(std::count(decoder.calls.begin(), decoder.calls.end(), "pts 0/90000"), 1);
  // The flush appears once, at the very end; nothing is flushed between the two sequences.
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16),
            expected_pcm({{1, 960}, {2, 960}, {3, 4096}, {4, 1000}, {kFlushTag, 240}}, 2, 2));
  EXPECT_EQ(console.stderr_text(), stats(5, 960 * 2 + 4096 + 1000 + 240));
}

TEST_F(BitstreamRun, NewSequenceMidFileResumesAfterTheConsumedBytes) {
  FakeStream s;
  s.sequence().descriptor(960);
  std::vector<Frame> frames;
  for (uint16_t i = 0; i < 150; ++i) {
    s.frame(960, i, 1500);
    frames.push_back({i, 960});
  }
  // The second sequence begins about halfway through the file, behind 150 units with 1500 bytes of
  // padding each. Bytes skipped or read twice around the reconfiguration would disturb the tags
  // that follow.
  s.sequence().descriptor(2048, 50);
  for (uint16_t i = 150; i < 300; ++i) {
    s.frame(2048, i, 1500);
    frames.push_back({i, 2048});
  }
  ASSERT_GT(s.bytes().size(), 2 * kBitstreamBufferSize);
  run(s);
  frames.push_back({kFlushTag, 240});
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm(frames, 2, 2));
  EXPECT_EQ(decoder.configure_calls, 2);
  EXPECT_EQ(console.stderr_text(), stats(301, 150 * 960 + 150 * 2048 + 240));
}

TEST_F(BitstreamRun, RejectedTemporalUnitIsDroppedAndTheRestPlays) {
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1).bad_frame().frame(960, 2).bad_frame().frame(480, 3);
  run(s);
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16),
            expected_pcm({{1, 960}, {2, 960}, {3, 480}, {kFlushTag, 240}}, 2, 2));
  // Rejected units are left out of the frame and sample counts. The first is placed at 0.020 s,
  // since 960 samples at 48000 Hz had been delivered before it.
  EXPECT_EQ(console.stderr_text(), stats(4, 960 * 2 + 480 + 240) +
                                       "spheric: 2 temporal units could not be decoded, the first at 0.020 s\n");
}

TEST_F(BitstreamRun, TruncatedLastTemporalUnitStillFlushes) {
  FakeStream whole;
  whole.sequence().descriptor(960).frame(960, 1).frame(960, 2);
  FakeStream cut;
  cut.sequence().descriptor(960).frame(960, 1);
  std::vector<uint8_t> bytes = whole.bytes();
  // The shorter stream serves as a ruler: its length is the offset at which the second unit begins
  // in the longer one.
  bytes.resize(cut.bytes().size() + 7);  // the second unit's header and a little of it
  test::write_file("in.iamf", bytes);
  ASSERT_NO_THROW(run_bitstream(settings, console, decoder));
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm({{1, 960}, {kFlushTag, 240}}, 2, 2));
  // The reported time includes the flush: (960 + 240) / 48000 = 0.025 s.
  EXPECT_EQ(console.stderr_text(),
            stats(2, 1200) + "spheric: the input ends inside a temporal unit (truncated) at 0.025 s\n");
}

// A stream that never configures leaves no WAV behind and says why.
TEST_F(BitstreamRun, EmptyInputLeavesNoWav) {
  // Finding no stream is reported on standard error only; the returned status is still 0.
  EXPECT_EQ(run(FakeStream{}), 0);
  EXPECT_EQ(decoder.configure_calls, 0);
  EXPECT_EQ(decoder.decode_calls, 0);
  EXPECT_EQ(console.stderr_text(), stats(0, 0) + "spheric: no IAMF stream found in the input (0 bytes read)\n");
  EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
}

TEST_F(BitstreamRun, InputEndingInsideTheDescriptorsLeavesNoWav) {
  FakeStream s;
  // The descriptor is complete, but no temporal unit follows it. The run reports this as no stream
  // found, and the message counts the bytes of the whole file.
  s.sequence().descriptor(960);
  run(s);
  EXPECT_EQ(decoder.decode_calls, 0);
  EXPECT_EQ(console.stderr_text(), stats(0, 0) + "spheric: no IAMF stream found in the input (" +
                                       std::to_string(s.bytes().size()) + " bytes read)\n");
  EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
}

// Once a new sequence header has been met and the input ends there, the decoder is not flushed.
// The usual 240 extra samples are therefore missing from both the WAV and the counts.
TEST_F(BitstreamRun, InputEndingInANewSequenceHeaderKeepsWhatPlayed) {
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1).sequence();
  run(s);
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm({{1, 960}}, 2, 2));
  EXPECT_EQ(decoder.flush_calls, 0);
  EXPECT_EQ(console.stderr_text(), stats(1, 960));
}

TEST_F(BitstreamRun, MetadataWritesOneRecordPerDeliveredFrameTheFlushIncluded) {
  settings.flags = RUN_FLAG_METADATA;
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1).frame(960, 2).frame(700, 3);
  run(s);
  const std::vector<uint8_t> met = test::read_file("ss0_in.met");
  // No loudness layouts, no extension: 56-byte records.
  ASSERT_EQ(met.size(), 4u * 56);
  const uint32_t frame_samples[] = {960, 960, 700, 240};
  // Times are in units of 1/90000 s and mark where each frame starts: 960 samples at 48000 Hz are
  // 1800 units. The 700-sample frame lasts 1312.5, so the flush starts at 4912.5, stored as 4912.
  const int64_t timestamps[] = {0, 1800, 3600, 4912};
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = i * 56;
    // The 64-bit time is stored low half first. The upper half is widened before the shift,
    // because shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(le32(met, at) | static_cast<uint64_t>(le32(met, at + 4)) << 32, static_cast<uint64_t>(timestamps[i]));
    EXPECT_EQ(le32(met, at + 32), frame_samples[i]) << i;
  }
  EXPECT_EQ(decoder.info_calls, 4);
  // One release for each of the four info calls: whatever metadata the run obtains it must also
  // give back.
  EXPECT_EQ(decoder.releases, 4);
}

TEST_F(BitstreamRun, MetFileThatCannotBeOpenedLeavesTheRunWithoutMetadata) {
  settings.flags = RUN_FLAG_METADATA;
  // A directory under the output's name makes opening the file fail. Playback must go on, with the
  // WAV and the counts the same as in a run without metadata.
  std::filesystem::create_directory("ss0_in.met");
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1);
  run(s);
  EXPECT_EQ(console.stderr_text(), "ss0_in.met can't opened.\n" + stats(2, 1200));
  EXPECT_EQ(wav_data("ss0_in.wav", 2, 48000, 16), expected_pcm({{1, 960}, {kFlushTag, 240}}, 2, 2));
  // Only the balance is checked, so the run may or may not ask for metadata once the file has
  // failed to open.
  EXPECT_EQ(decoder.info_calls, decoder.releases);
}

TEST_F(BitstreamRun, NoInputPathReturnsAtOnce) {
  // With no path the run returns -1 silently, before the decoder is opened.
  settings.input_path.reset();
  EXPECT_EQ(run_bitstream(settings, console, decoder), -1);
  EXPECT_TRUE(console.messages.empty());
  EXPECT_EQ(decoder.open_count, 0);
}

TEST_F(BitstreamRun, NoLayoutTypeIsRefused) {
  // An empty layout has type 0, which is refused before the decoder is opened. The message goes to
  // standard output, and standard error must stay empty.
  settings.output_layout = {};
  EXPECT_EQ(run_bitstream(settings, console, decoder), -1);
  EXPECT_EQ(console.stdout_text(), "Invalid output layout type 0.\n");
  EXPECT_EQ(console.stderr_text(), "");
  EXPECT_EQ(decoder.open_count, 0);
}

TEST_F(BitstreamRun, DecoderThatCannotBeCreatedEndsTheRun) {
  decoder.fail_open = true;
  settings.flags = RUN_FLAG_METADATA;
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1);
  run(s);
  // The whole of standard error is compared, so the frame and sample counts must not be printed
  // after this failure.
  EXPECT_EQ(console.stderr_text(), "IAMF decoder can't created.\n");
  EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
  EXPECT_EQ(decoder.configure_calls, 0);
}

// Each row fails at a different step, and the expected output shows the order. A bad rate or depth
// ends the run before the channel line is printed, while a missing input is noticed after it. A
// sample rate of 0 passes the rate check.
struct StartFailure {
  const char* name;
  uint32_t sample_rate;
  uint32_t bit_depth;
  const char* input;
  std::string err;
  std::string out;
};

class BitstreamStartFailure : public BitstreamRun, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(BitstreamStartFailure, EndsBeforeDecodingAndClosesTheHandle) {
  const StartFailure& c = GetParam();
  settings.sample_rate = c.sample_rate;
  settings.bit_depth = c.bit_depth;
  // A playable in.iamf exists in each case, so only the row naming another file can fail on the
  // input.
  test::write_file("in.iamf", FakeStream{}.sequence().descriptor(960).frame(960, 1).bytes());
  settings.input_path = c.input;
  int result = 0;
  ASSERT_NO_THROW(result = run_bitstream(settings, console, decoder));
  EXPECT_NE(result, 0);
  EXPECT_EQ(console.stderr_text(), c.err);
  EXPECT_EQ(console.stdout_text(), c.out);
  EXPECT_EQ(decoder.configure_calls, 0);
  // The decoder has been opened by the time any of these failures occurs, so each path must close
  // it exactly once.
  EXPECT_EQ(decoder.close_count, 1);
  EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitstreamStartFailure,
    ::testing::Values(StartFailure{"RejectedSampleRate", 22050, 16, "in.iamf", "Invalid sampling rate 22050\n", ""},
                      StartFailure{"UnconvertibleBitDepth", 0, 8, "in.iamf", "Invalid bit depth 8\n", ""},
                      StartFailure{"MissingInput", 0, 16, "missing.iamf", "missing.iamf can't opened.\n",
                                   "Sound system A has 2 channels\n"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

TEST_F(BitstreamRun, WavFileThatCannotBeCreatedEndsTheRun) {
  // The directory blocks creation of the WAV. Unlike a metadata file that cannot be opened, this
  // ends the run before any configuration, and the decoder is still closed once.
  std::filesystem::create_directory("ss0_in.wav");
  FakeStream s;
  s.sequence().descriptor(960).frame(960, 1);
  run(s);
  EXPECT_EQ(console.stderr_text(), "ss0_in.wav can't opened.\nspheric: cannot create ss0_in.wav: Is a directory\n");
  EXPECT_EQ(decoder.configure_calls, 0);
  EXPECT_EQ(decoder.close_count, 1);
}

}  // namespace
}  // namespace iamf
