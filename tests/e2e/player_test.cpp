// The player binary on streams made by the writer, and on the public samples
// of an independent muxer (through their own checker).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "e2e/e2e_support.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// One row of the round trip: the recipe builds the stream, args go to the player as they stand,
// and output is the file then looked for in the same temporary directory. bit_depth is both the
// depth the WAV must report and the scale its samples are divided by.
struct PlayerCase {
  const char* name;
  ElementRecipe recipe;
  std::vector<std::string> args;
  const char* output;
  int bit_depth;
  double tolerance;  // 0: every sample exact
};

class PlayerRoundTrip : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerRoundTrip, WritesTheSourceToTheWav) {
  const PlayerCase& c = GetParam();
  // The last layer sets the source's channel count, so the scalable case with layers stereo, 5.1.2
  // and 7.1.4 is fed 12 channels.
  const int channels = loudspeaker_layout_channel_count(c.recipe.layer_layouts.back());
  const Pcm source = tones(channels, 9000, c.recipe.bits, 0.2);
  const BuiltStream stream = build_element_stream(c.recipe, source);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.path() / "stream.iamf", stream.bytes);
  ASSERT_EQ(run_player(dir.path(), c.args, "stream.iamf"), 0);
  const WavFile wav = read_wav(dir.path() / c.output);
  ASSERT_TRUE(wav.ok) << c.output;
  EXPECT_EQ(wav.channels, channels);
  EXPECT_EQ(wav.rate, 48000u);
  EXPECT_EQ(wav.bits, c.bit_depth);
  // 9000 is no multiple of the frame size (9000 / 960 = 9.375), so equal lengths also show that
  // the last frame's padding is not written out. The loop below indexes the WAV by the source's
  // length, hence the ASSERT.
  ASSERT_EQ(wav.frames, source.frames);
  // Both sides are brought to full scale 1.0 before comparing. The divisors are powers of two
  // (32768 at 16 bits), so the division loses nothing in a double and a tolerance of 0 can ask for
  // equality.
  const double out_scale = std::ldexp(1.0, c.bit_depth - 1);
  const double in_scale = std::ldexp(1.0, source.bits - 1);
  for (int ch = 0; ch < channels; ++ch) {
    double worst = 0;
    for (size_t i = 0; i < source.frames; ++i) {
      // WAV samples are interleaved: in stereo, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
      const double got = wav.samples[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)] / out_scale;
      worst = std::max(worst, std::fabs(got - source.at(ch, i) / in_scale));
    }
    // Zero needs its own branch, because a strict less-than would fail even a perfect match.
    if (c.tolerance == 0) {
      EXPECT_EQ(worst, 0.0) << "channel " << ch;
    } else {
      EXPECT_LT(worst, c.tolerance) << "channel " << ch;
    }
  }
}

ElementRecipe element(Codec codec, std::vector<int> layouts, int bits, uint32_t spf = 960) {
  ElementRecipe recipe;
  recipe.codec = codec;
  recipe.layer_layouts = std::move(layouts);
  recipe.bits = bits;
  recipe.samples_per_frame = spf;
  recipe.dmixp_mode = 1;
  return recipe;
}

// The first three rows have a single lossless layer and must match exactly. The scalable row may
// differ by 1e-5 of full scale, about 84 steps at 24 bits. The row name becomes part of the test
// name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Streams, PlayerRoundTrip,
    ::testing::Values(
        PlayerCase{"Lpcm16Stereo", element(Codec::kLpcm, {LL_STEREO}, 16), {"-o2", "-i0", "-s0", "-d", "16", "-disable_limiter"},
                   "ss0_stream.wav", 16, 0},
        PlayerCase{"Lpcm24SevenOneFour", element(Codec::kLpcm, {LL_7_1_4}, 24),
                   {"-o2", "-i0", "-s9", "-d", "24", "-disable_limiter"}, "ss9_stream.wav", 24, 0},
        PlayerCase{"FlacFiveOne", element(Codec::kFlac, {LL_5_1}, 16, 1024), {"-o2", "-i0", "-s1", "-disable_limiter"},
                   "ss1_stream.wav", 16, 0},
        PlayerCase{"ScalableLpcm24", element(Codec::kLpcm, {LL_STEREO, LL_5_1_2, LL_7_1_4}, 24),
                   {"-o2", "-i0", "-s9", "-d", "24", "-disable_limiter"}, "ss9_stream.wav", 24, 1e-5}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that can't be opened gives an empty vector, which the caller's size check turns into a
// failure.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --threads changes the wall time only: the WAV is the same byte for byte.
TEST(PlayerThreads, AnyThreadCountWritesTheSameWav) {
  struct Case {
    const char* name;
    ElementRecipe recipe;
    const char* layout;
  };
  const Case cases[] = {{"opus 7.1.4", element(Codec::kOpus, {LL_7_1_4}, 16), "7.1.4"},
                        {"flac 5.1 to stereo", element(Codec::kFlac, {LL_5_1}, 16), "stereo"},
                        {"scalable flac", element(Codec::kFlac, {LL_STEREO, LL_5_1_2}, 16), "5.1.2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = loudspeaker_layout_channel_count(c.recipe.layer_layouts.back());
    const BuiltStream stream = build_element_stream(c.recipe, tones(channels, 20000, 16, 0.3));
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_file(dir.path() / "stream.iamf", stream.bytes);
    std::vector<uint8_t> first;
    // The single-threaded run comes first and is the reference for the other two. WAVs are
    // compared with each other, not with the source, so lossy Opus can be tested too.
    for (const char* threads : {"1", "4", "3"}) {
      const std::string out = std::string("t") + threads + ".wav";
      ASSERT_EQ(run_player(dir.path(), {"-q", "--layout", c.layout, "--threads", threads, "-o", out}, "stream.iamf"), 0)
          << threads;
      const std::vector<uint8_t> wav = file_bytes(dir.path() / out);
      // A plain PCM WAV header takes 44 bytes, so this demands audio after it. It also keeps first
      // from staying empty after the first pass.
      ASSERT_GT(wav.size(), 44u) << threads;
      if (first.empty()) {
        first = wav;
      } else {
        EXPECT_TRUE(wav == first) << threads << " threads";
      }
    }
    // Each bad value must end with exit status 2 and an error that names the option.
    for (const char* bad : {"0", "65", "-2", "x"}) {
      std::string err;
      EXPECT_EQ(run_player(dir.path(), {"-q", "--threads", bad, "-o", "bad.wav"}, "stream.iamf", &err), 2) << bad;
      EXPECT_NE(err.find("--threads"), std::string::npos) << err;
    }
  }
}

TEST(PlayerLimiter, WithTheLimiterOnTheWavHoldsEverySample) {
  const Pcm source = tones(2, 10000, 16, 0.25);
  ElementRecipe recipe;
  recipe.codec = Codec::kOpus;
  const BuiltStream stream = build_element_stream(recipe, source);
  TempDir dir;
  write_file(dir.path() / "opus.iamf", stream.bytes);
  ASSERT_EQ(run_player(dir.path(), {"-o2", "-i0", "-s0"}, "opus.iamf"), 0);
  const WavFile wav = read_wav(dir.path() / "ss0_opus.wav");
  ASSERT_TRUE(wav.ok);
  // Only lengths are compared, since Opus doesn't return the source's exact values.
  EXPECT_EQ(wav.frames, stream.expected_frames);
  EXPECT_EQ(wav.frames, source.frames);
}

TEST(PublicSamples, TheIndependentMuxersStreamsPass) {
  const std::filesystem::path samples = SPHERIC_SAMPLES_DIR;
  if (!std::filesystem::exists(samples / "check.py")) GTEST_SKIP() << "no public samples at " << samples;
  const std::string command = "/usr/bin/python3 '" + (samples / "check.py").string() + "' --player '" +
                              std::string(SPHERIC_PLAYER_PATH) +
                              "' --ids flac_51,flac_51_to_stereo,flac_scalable_2_51_s0,flac_scalable_2_51_s1,"
                              "pcm24_stereo_nspf4096_d24,bad_opus_stereo_trunc,bad_random -v 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, pipe)) report += line;
  const int status = pclose(pipe);
  // The exit code only has meaning if the process ended normally, not by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
  // The count matches the seven ids in the command, so change both together.
  EXPECT_NE(report.find("7 passed, 0 failed"), std::string::npos) << report;
}

}  // namespace
}  // namespace iamf::e2e
