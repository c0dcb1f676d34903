/*
 * Checks run_mp4 by building small MP4 files in a temporary directory, running it on them and
 * comparing the decoder calls, the console text and the WAV it leaves. Most tests pass in a
 * decoder that answers from a script and logs what it is asked, so the order of calls and the
 * reaction to each result can be checked without real audio. The last two tests leave the decoder
 * out and so go through the library. Tests that loop over a table share one fixture, so each round
 * clears the console messages, replaces any scripted decoder and writes its input before it runs.
 */
#include "run_mp4.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"
#include "mp4/mp4_builder.h"
#include "player/temp_dir.h"
#include "wav_writer.h"

namespace iamf {
namespace {

namespace w = iamf::writer;
using mp4test::Bytes;
using mp4test::FileContent;
using mp4test::numbered_samples;

const std::filesystem::path kSamples = SPHERIC_SAMPLES_DIR;

// The closing statistics. A call counts as a frame when it gave samples, and that includes the
// flush: three decodes of 960 and a flush of 240 read as 4 frames and 3120 samples.
std::string stats(long long frames, long long samples) {
  return "===================== Get " + std::to_string(frames) + " frames\n===================== Get " +
         std::to_string(samples) + " samples\n";
}

// The length test has to come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A decoder that plays back a script: configure with the descriptors gives
// `configure_result`; declaring the set complete gives `declare_result`; the
// data-less configure after it gives `second_configure_result`; sample k
// decodes to `decode_results[k]` (960 when the list is shorter); the flush
// gives `flush_result`. Every call is logged in order.
// Size of the descriptors of the sample entries these tests write.
constexpr uint32_t kDescriptorBytes = 8;

// Keeps a small state machine beside the script. It starts opened, a configure with data moves it
// to configured or back to descriptors, a successful declare makes it configured, and a decode
// result of IA_ERR_INVALID_STATE moves it to reconfigure. The results are plain fields to be set
// before the run, and assigning a fresh object resets script, log and state together.
class ScriptedDecoder final : public DecoderApi {
 public:
  // By default the first configure asks for more, so a test that sets nothing walks the longer
  // path through declare and the second configure.
  int configure_result = IA_ERR_BUFFER_TOO_SMALL;
  int declare_result = IA_OK;
  int second_configure_result = IA_OK;
  std::vector<int> decode_results;
  // Differs from the 960 of a normal frame, so the flush can be told apart in the totals.
  int flush_result = 240;
  // Written by set_pts, set_mix_presentation_id, configure, declare and decode. The other setters
  // leave no entry, and tests that index the log rely on that.
  std::vector<std::string> log;
  std::vector<Bytes> decoded;  // the data of every decode call with data

  bool open() override { return true; }
  void close() override {}
  int disable_limiter() override { return IA_OK; }
  void set_peak_threshold(float) override {}
  void set_bit_depth(uint32_t) override {}
  void set_normalization_loudness(float) override {}
  int set_sample_rate(uint32_t) override { return IA_OK; }
  int set_output_sound_system(int) override { return IA_OK; }
  void set_output_binaural() override {}
  int set_binaural_hrtf(const char*) override { return IA_OK; }
  void set_pts(int64_t pts, int32_t timescale) override {
    log.push_back("pts " + std::to_string(pts) + "/" + std::to_string(timescale));
  }
  void set_mix_presentation_id(uint64_t id) override { log.push_back("mix_presentation " + std::to_string(id)); }

  int configure(const uint8_t* data, uint32_t size, uint32_t* consumed) override {
    *consumed = 0;
    if (!data) {
      log.push_back("configure without data");
      // A failed second configure takes the configured state away again, so a decode after it is
      // reported as a test failure.
      if (state_ == IA_STATE_CONFIGURED && second_configure_result != IA_OK) state_ = IA_STATE_DESCRIPTORS;
      return second_configure_result;
    }
    log.push_back("configure " + std::to_string(size));
    // Keeps the whole input, not just the part reported as consumed, so a test can see that the
    // first sample was passed along. With 28 bytes given, 8 are consumed and the 20 of the sample
    // are left for decode.
    descriptors.assign(data, data + size);
    // Like the library's intake: the descriptors are taken, the audio
    // frames behind them are left.
    *consumed = std::min<uint32_t>(size, kDescriptorBytes);
    // Every result but IA_OK, a hard error included, leaves the decoder unconfigured.
    state_ = configure_result == IA_OK ? IA_STATE_CONFIGURED : IA_STATE_DESCRIPTORS;
    return configure_result;
  }
  int declare_descriptors_complete() override {
    log.push_back("declare");
    if (declare_result == IA_OK) state_ = IA_STATE_CONFIGURED;
    return declare_result;
  }
  int decode(const uint8_t* data, uint32_t size, uint32_t* consumed, void* pcm) override {
    // Records the failure but carries on, so the scripted result is still returned and the run can
    // end normally.
    if (state_ != IA_STATE_CONFIGURED) ADD_FAILURE() << "decode outside state 4";
    // A call without data is the flush. It does not advance the script, because the script index
    // comes from the decode calls that had data.
    if (!data) {
      log.push_back("flush");
      return fill(flush_result, pcm);
    }
    log.push_back("decode " + std::to_string(size));
    decoded.emplace_back(data, data + size);
    *consumed = size;
    // Taken after the push, so the first call with data has index 0. With the script {960,
    // IA_ERR_INVALID_STATE, 960} the second call has k = 1 and gets the error.
    const size_t k = decoded.size() - 1;
    const int r = k < decode_results.size() ? decode_results[k] : 960;
    // From here on, any further decode or flush would trip the state check above.
    if (r == IA_ERR_INVALID_STATE) state_ = IA_STATE_RECONFIGURE;
    return fill(r, pcm);
  }
  int state() const override { return state_; }
  // More than the 960 samples of a default frame, so a buffer sized from this value has room for
  // what fill writes: 4800 bytes against 3840.
  uint32_t max_frame_samples() const override { return 1200; }
  int output_channel_count() const override { return 2; }
  std::string error_message() const override { return {}; }
  int get_output_info(int64_t* pts, IaOutputMetadata* metadata) override {
    *pts = 0;
    *metadata = IaOutputMetadata{};
    return IA_OK;
  }
  void release_metadata(IaOutputMetadata* metadata) override { *metadata = IaOutputMetadata{}; }

  // Input of the latest configure call that had data, including any sample bytes behind the
  // descriptors.
  Bytes descriptors;

 private:
  // Writes `samples` frames of stereo 16-bit PCM, as the host's buffer must hold.
  static int fill(int samples, void* pcm) {
    // Error codes are negative and must not reach the cast, where they would become a huge size. A
    // result of 960 writes 960 x 2 channels x 2 bytes = 3840 bytes.
    if (samples > 0) std::memset(pcm, 0x11, static_cast<size_t>(samples) * 2 * 2);
    return samples;
  }
  int state_ = IA_STATE_OPENED;
};

// The descriptor OBUs of a writer-made stream, in stream order.
Bytes descriptor_obus(const w::StreamObus& obus) {
  Bytes out = w::write_obu(obus.sequence_header);
  mp4test::append(out, w::write_obu(obus.codec_config));
  for (const auto& element : obus.elements) mp4test::append(out, w::write_obu(element));
  mp4test::append(out, w::write_obu(obus.mix_presentation));
  return out;
}

// GoogleTest builds a new fixture for each test, so settings, console and decoder carry over
// between the rounds of a loop but not between tests.
class Mp4Run : public test::InTempDirTest {
 protected:
  Mp4Run() {
    settings.input_path = "in.mp4";
    // Sound system 0 is also where the ss0_ prefix of the expected WAV name comes from.
    settings.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 0};
    // The limiter stays off because the tests through the library compare PCM bit by bit, and a
    // limiter may change loud samples.
    settings.flags = RUN_FLAG_NO_LIMITER;
  }

  // A plain file of `count` samples with an edit list of `priming` ticks.
  void write_plain(int count, uint32_t priming = 312, uint32_t timescale = 48000) {
    // Each sample is 20 bytes, which is why the logs read "decode 20" and, with the 8 descriptor
    // bytes in front, "configure 28".
    FileContent f;
    f.tracks[0].samples = numbered_samples(count, 20);
    f.tracks[0].edit_media_time = priming;
    f.tracks[0].timescale = timescale;
    f.tracks[0].descriptors = descriptors;
    // Kept so that a test can compare what the decoder received with what went into the file.
    samples = f.tracks[0].samples;
    test::write_file("in.mp4", mp4test::build(f));
  }

  int run() {
    int result = 0;
    // An exception fails the test but still returns 0 here, so a caller's check of the result may
    // fail as well.
    EXPECT_NO_THROW(result = run_mp4(settings, console, decoder));
    return result;
  }

  // Divides by 4 bytes, one stereo frame of 16-bit samples, so it fits sound system 0 only. A file
  // shorter than the header counts as 0 frames instead of wrapping the subtraction.
  size_t wav_frames(const std::string& name) {
    const Bytes wav = test::read_file(name);
    return wav.size() < kWavHeaderSize ? 0 : (wav.size() - kWavHeaderSize) / 4;
  }

  RunSettings settings;
  CapturedConsole console;
  ScriptedDecoder decoder;
  // Has to stay kDescriptorBytes long, since the scripted configure consumes that many bytes and
  // leaves the rest as audio.
  Bytes descriptors = {0xF8, 0x06, 'i', 'a', 'm', 'f', 0, 0};
  std::vector<Bytes> samples;
};

// Configure sees the descriptors with the first sample behind them, so that
// the intake can tell the set is complete; that sample is then decoded first.
TEST_F(Mp4Run, ConfiguresFromTheSampleEntryAndPlaysEverySample) {
  write_plain(3);
  // The result of the last decoder call, here the flush, becomes the result of the run.
  EXPECT_EQ(run(), 240);
  // The timestamp is the priming in 90000ths of a second, negated: 312 x 90000 / 48000 = 585. The
  // first sample shows up twice, once within the 28 bytes of configure and once as a decode of its
  // own.
  const std::vector<std::string> expected = {"pts -585/90000", "configure 28",   "declare", "configure without data",
                                             "decode 20",      "decode 20",      "decode 20", "flush"};
  EXPECT_EQ(decoder.log, expected);
  Bytes configured = descriptors;
  configured.insert(configured.end(), samples[0].begin(), samples[0].end());
  EXPECT_EQ(decoder.descriptors, configured);
  EXPECT_EQ(decoder.decoded, samples);
  EXPECT_NE(console.stdout_text().find("skip 312/48000 pts is 585/90000\n"), std::string::npos);
  EXPECT_TRUE(ends_with(console.stderr_text(), stats(4, 3 * 960 + 240))) << console.stderr_text();
  // All 3120 samples reach the WAV: run_mp4 reports the 312 priming ticks to the decoder but does
  // not cut them from the output itself.
  EXPECT_EQ(wav_frames("ss0_in.wav"), 3u * 960 + 240);
}

// A start time takes the place of the priming: 2 s gives -2 x 90000 = -180000, and no skip line is
// printed. A timescale of 0 must give timestamp 0 and not a division by zero.
TEST_F(Mp4Run, StartTimeAndPriming) {
  struct Case {
    const char* name;
    uint32_t start_time_s;
    uint32_t priming;
    uint32_t timescale;
    std::string pts;
    std::string skip_line;  // empty: none printed
  };
  const Case cases[] = {
      {"priming", 0, 312, 48000, "pts -585/90000", "skip 312/48000 pts is 585/90000\n"},
      {"start time", 2, 312, 48000, "pts -180000/90000", ""},
      {"no edit list", 0, 0, 44100, "pts 0/90000", "skip 0/44100 pts is 0/90000\n"},
      {"no timescale", 0, 312, 0, "pts 0/90000", "skip 312/0 pts is 0/90000\n"},
      // 100000 x 90000 does not fit in 32 bits.
      {"a long priming", 0, 100000, 48000, "pts -187500/90000", "skip 100000/48000 pts is 187500/90000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.messages.clear();
    decoder = ScriptedDecoder{};
    settings.start_time_s = c.start_time_s;
    write_plain(1, c.priming, c.timescale);
    run();
    // Guards the index into the log below, which would be undefined on an empty one.
    ASSERT_FALSE(decoder.log.empty());
    EXPECT_EQ(decoder.log[0], c.pts);
    const std::string out = console.stdout_text();
    // Needs its own branch, because searching for an empty string always succeeds and would prove
    // nothing.
    if (c.skip_line.empty()) {
      EXPECT_EQ(out.find("skip "), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.skip_line), std::string::npos) << out;
    }
  }
}

// The second configure and the decoding follow only when declare succeeds after a "too small"
// answer. If declare fails too, its code ends the run, and any other configure error ends it
// without declare being called.
TEST_F(Mp4Run, ConfigureResults) {
  struct Case {
    const char* name;
    int configure, declare;
    std::vector<std::string> calls;  // up to and including the first decode
    int result;
    std::string message;
  };
  const Case cases[] = {
      {"complete at once", IA_OK, IA_OK, {"configure 28", "decode 20"}, 240, ""},
      {"declared complete", IA_ERR_BUFFER_TOO_SMALL, IA_OK,
       {"configure 28", "declare", "configure without data", "decode 20"}, 240, ""},
      {"kinds missing", IA_ERR_BUFFER_TOO_SMALL, IA_ERR_BUFFER_TOO_SMALL, {"configure 28", "declare"}, -2,
       "errno: -2, fail to configure decoder.\n"},
      {"invalid", IA_ERR_INVALID, IA_OK, {"configure 28"}, -3, "errno: -3, fail to configure decoder.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.messages.clear();
    decoder = ScriptedDecoder{};
    decoder.configure_result = c.configure;
    decoder.declare_result = c.declare;
    write_plain(2);
    EXPECT_EQ(run(), c.result);
    std::vector<std::string> calls(decoder.log.begin() + 1, decoder.log.end());  // after the timestamps
    // Cuts off the calls after the first decode. A log that is too short keeps its length and so
    // still differs from the expected list.
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(calls, c.calls);
    const std::string err = console.stderr_text();
    // The cut above could hide a stray decode after a failure, so these cases also require that no
    // sample was decoded. The statistics are still printed, with zeros.
    if (!c.message.empty()) {
      EXPECT_TRUE(ends_with(err, c.message + stats(0, 0))) << err;
      EXPECT_TRUE(decoder.decoded.empty());
    }
  }
}

// Tells apart the result that ends the run from the one that costs a single sample.
// IA_ERR_INVALID_STATE stops at the second call, with neither the remaining samples nor a flush.
// Another error is skipped and counted, and the run goes on.
TEST_F(Mp4Run, DecodeResults) {
  struct Case {
    const char* name;
    std::vector<int> results;
    size_t decode_calls;
    bool flush;
    int result;
    long long frames, samples;
    std::string fault;  // the fault line after the statistics
  };
  // In the second case the frames are 960, 960 and the flush of 240, so 3 frames and 2160 samples:
  // neither the error nor the result of 0 counts. The time 0.020 s is the start of the second
  // sample, 960 / 48000.
  const Case cases[] = {
      {"a new sequence header stops the audio", {960, IA_ERR_INVALID_STATE, 960}, 2, false, IA_ERR_INVALID_STATE, 1, 960,
       ""},
      {"other errors drop the sample", {960, IA_ERR_INVALID, 960, 0}, 4, true, 240, 3, 960 * 2 + 240,
       "spheric: 1 temporal unit could not be decoded, the first at 0.020 s\n"},
      {"nothing to flush", {960, 960, 960, 960}, 4, true, 0, 4, 960 * 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.messages.clear();
    decoder = ScriptedDecoder{};
    decoder.decode_results = c.results;
    // The default flush of 240 would otherwise become the result of the run.
    if (c.result == 0) decoder.flush_result = 0;
    write_plain(4);
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(decoder.decoded.size(), c.decode_calls);
    // Compares both ways, so a flush after the stopping error fails the test just as a missing one
    // does.
    EXPECT_EQ(decoder.log.back() == "flush", c.flush);
    EXPECT_TRUE(ends_with(console.stderr_text(), stats(c.frames, c.samples) + c.fault)) << console.stderr_text();
    EXPECT_EQ(wav_frames("ss0_in.wav"), static_cast<size_t>(c.samples));
  }
}

// The log order is timestamp, mix presentation, configure. With the default id no mix_presentation
// entry appears, as the full log in the first test shows.
TEST_F(Mp4Run, MixPresentationIdGoesToTheDecoderBeforeConfiguring) {
  settings.mix_presentation_id = 7;
  write_plain(1);
  run();
  ASSERT_GE(decoder.log.size(), 3u);
  EXPECT_EQ(decoder.log[1], "mix_presentation 7");
  EXPECT_EQ(decoder.log[2], "configure 28");
}

TEST_F(Mp4Run, StartUpFailures) {
  struct Case {
    const char* name;
    std::optional<Bytes> file;  // none: no input file
    std::string message;
    int result;
    std::string fault;  // the fault line after the statistics
  };
  // A valid MP4 file whose sample entry carries no descriptor bytes, so opening succeeds and the
  // run fails one step later.
  FileContent no_obus;
  no_obus.tracks[0].samples = numbered_samples(1);
  no_obus.tracks[0].descriptors = {};
  // A missing file returns the positive ENOENT, the other failures -1. The 100-byte file is
  // reported as 64 bytes read, so that number is not the file size.
  const Case cases[] = {
      {"no input", std::nullopt, "in.mp4 can't opened.\n", ENOENT, ""},
      {"not an MP4 file", Bytes(100, 0x42), "file open error\nmp4opusdemuxer can not open mp4 file(in.mp4)\n", -1,
       "spheric: no IAMF stream found in the input (64 bytes read)\n"},
      {"a raw IAMF stream", Bytes{0xF8, 0x06, 'i', 'a', 'm', 'f', 0, 0, 0x30, 0x00},
       "file open error\nmp4opusdemuxer can not open mp4 file(in.mp4)\n", -1,
       "spheric: in.mp4 looks like a raw IAMF stream, not an MP4 file: play it without -i1\n"},
      {"sample entry without OBUs", mp4test::build(no_obus), "fail to copy description obu.\n", -1,
       "spheric: the IAMF track of in.mp4 holds no descriptors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.messages.clear();
    decoder = ScriptedDecoder{};
    // Clears the file of the round before, so that "no input" holds wherever it stands in the
    // table. Removing a file that is not there is no error.
    std::filesystem::remove("in.mp4");
    if (c.file) test::write_file("in.mp4", *c.file);
    EXPECT_EQ(run(), c.result);
    const std::string err = console.stderr_text();
    EXPECT_TRUE(ends_with(err, c.message + stats(0, 0) + c.fault)) << err;
    EXPECT_TRUE(decoder.decoded.empty());
    // A run that fails this early must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists("ss0_in.wav"));
  }
}

// ---------------------------------------------------------------------------
// Through the library.

// A writer-made 16-bit LPCM stereo stream, its descriptors in the sample
// entry and one temporal unit per sample, plays back exactly, also when its
// codec config leaves the frame length at 0 (as some muxers write LPCM).
TEST_F(Mp4Run, WriterMadeLpcmPlaysExactly) {
  for (const uint64_t signalled : {960u, 0u}) {
    SCOPED_TRACE(signalled);
    console.messages.clear();
    constexpr uint32_t kFrame = 960;
    constexpr uint32_t kFrames = 6;
    constexpr uint32_t kTotal = kFrame * kFrames;
    // Planar layout: all 5760 samples of the first channel, then all of the second.
    std::vector<int32_t> planar(2 * kTotal);
    // The two ramps have different steps and ranges, -10000 to 9999 and -15000 to 14999, so
    // swapped channels or misplaced frames show up. Both fit in 16 bits.
    for (uint32_t i = 0; i < kTotal; ++i) {
      planar[i] = static_cast<int32_t>((i * 37) % 20000) - 10000;
      planar[kTotal + i] = static_cast<int32_t>((i * 91) % 30000) - 15000;
    }
    w::EncoderConfig config;
    config.codec = w::Codec::kLpcm;
    config.samples_per_frame = kFrame;
    config.substream_count = 1;
    config.coupled_substream_count = 1;
    auto encoder = w::make_encoder(config);
    w::StreamSetup setup;
    setup.codec_config = w::codec_config_obu(*encoder);
    w::ElementSetup element;
    element.layer_layouts = {1};
    element.frames = w::frame_packets(w::encode_all(*encoder, planar, kTotal));
    setup.elements = {element};
    w::StreamObus obus = w::stream_obus(setup);
    // Changed after the stream is built and before its descriptors are written: the audio frames
    // still hold 960 samples, and only the declared length differs.
    obus.codec_config.num_samples_per_frame = signalled;

    FileContent f;
    f.tracks[0].descriptors = descriptor_obus(obus);
    // A temporal unit may hold several audio frames. Their OBUs are joined in order into one MP4
    // sample.
    for (const auto& unit : obus.audio_frames) {
      Bytes sample;
      for (const auto& frame : unit) mp4test::append(sample, w::write_obu(frame));
      f.tracks[0].samples.push_back(sample);
    }
    ASSERT_EQ(f.tracks[0].samples.size(), kFrames);
    test::write_file("in.mp4", mp4test::build(f));

    // Without a decoder argument the fixture's scripted decoder takes no part.
    const int result = run_mp4(settings, console);
    EXPECT_GE(result, 0) << console.stderr_text();
    EXPECT_TRUE(ends_with(console.stderr_text(), stats(kFrames, kTotal))) << console.stderr_text();
    const Bytes wav = test::read_file("ss0_in.wav");
    ASSERT_EQ(wav.size(), kWavHeaderSize + kTotal * 4);
    for (uint32_t i = 0; i < kTotal; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Frames are interleaved with 2 bytes per sample: i = 1, c = 1 lies (1 x 2 + 1) x 2 = 6
        // bytes behind the header.
        const size_t at = kWavHeaderSize + (i * 2 + c) * 2;
        // Low byte first. The bytes F0 D8 give 0xD8F0 = 55536, which the cast turns into -10000,
        // the first sample of the left ramp.
        const int16_t v = static_cast<int16_t>(wav[at] | wav[at + 1] << 8);
        ASSERT_EQ(v, planar[c * kTotal + i]) << "sample " << i << " channel " << c;
      }
    }
  }
}

TEST_F(Mp4Run, PublicSamplesThroughTheLibrary) {
  struct Case {
    const char* file;
    int sound_system;
    const char* wav;
    long long frames;
    const char* reference;  // bit-exact expectation, or none
  };
  // Both files must come to 96000 samples although their frame counts differ. The Opus file has no
  // reference and is checked by its length alone.
  const Case cases[] = {
      {"opus_stereo.mp4", 0, "ss0_opus_stereo.wav", 101, nullptr},
      {"flac_51_frag.mp4", 1, "ss1_flac_51_frag.wav", 21, "src/ch51_s16.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The skip leaves the whole test, so the cases after a missing file are not run either.
    if (!std::filesystem::exists(kSamples / c.file)) {
      GTEST_SKIP() << "public sample " << (kSamples / c.file).string() << " is not there";
    }
    console.messages.clear();
    settings.input_path = (kSamples / c.file).string();
    settings.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, static_cast<uint32_t>(c.sound_system)};
    run_mp4(settings, console);
    EXPECT_TRUE(ends_with(console.stderr_text(), stats(c.frames, 96000))) << console.stderr_text();
    const Bytes wav = test::read_file(c.wav);
    const int channels = c.sound_system == 0 ? 2 : 6;
    // 96000 frames of 16-bit samples make 384000 bytes in stereo and 1152000 with six channels.
    ASSERT_EQ(wav.size(), kWavHeaderSize + 96000u * channels * 2);
    if (c.reference) {
      const Bytes ref = test::read_file(kSamples / c.reference);
      ASSERT_GE(ref.size(), kWavHeaderSize);
      // Lines the two files up at their ends, so the reference may have a header of another
      // length.
      EXPECT_TRUE(std::equal(wav.begin() + kWavHeaderSize, wav.end(), ref.end() - (wav.size() - kWavHeaderSize)))
          << "differs from " << c.reference;
    }
  }
}

}  // namespace
}  // namespace iamf
