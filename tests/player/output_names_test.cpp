/*
 * Checks the naming of output files and the small text helpers of the run setup. A layout yields a
 * prefix, the prefix and the input path yield the WAV name, and the metadata name is derived from
 * the WAV name. Further tests cover the length limit, layouts without a prefix, sound system names
 * and the closing statistics.
 */
#include <string>

#include <gtest/gtest.h>

#include "run_setup.h"

namespace iamf {
namespace {

struct NameCase {
  const char* path;
  OutputLayoutSetting layout;
  std::string wav;
};

class OutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputName, FromTheInputPath) {
  const NameCase& c = GetParam();
  const auto prefix = output_name_prefix(c.layout);
  // A fatal check, because the prefix is dereferenced on the next line.
  ASSERT_TRUE(prefix);
  const std::string wav = wav_output_name(c.path, *prefix);
  EXPECT_EQ(wav, c.wav);
  // The metadata name differs from the WAV name in its last four characters alone, so ss0_a.b.wav
  // becomes ss0_a.b.met.
  EXPECT_EQ(met_output_name(wav), c.wav.substr(0, c.wav.size() - 4) + ".met");
}

constexpr OutputLayoutSetting kSs(uint32_t n) { return {LAYOUT_TYPE_SOUND_SYSTEM, n}; }
constexpr OutputLayoutSetting kBinaural{LAYOUT_TYPE_BINAURAL, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputName,
    ::testing::Values(NameCase{"in.iamf", kSs(0), "ss0_in.wav"},
                      NameCase{"C:\\in\\song.iamf", kSs(2), "ss2_song.wav"},
                      NameCase{"music/sub/song.iamf", kSs(12), "ss12_song.wav"},
                      NameCase{"/abs/path\\mixed/song.iamf", kSs(1), "ss1_song.wav"},
                      NameCase{"song.iamf", kBinaural, "binaural_song.wav"},
                      NameCase{"a.b.iamf", kSs(0), "ss0_a.b.wav"},
                      NameCase{"stream", kSs(0), "ss0_.wav"},
                      // A dot only in a directory name: no stem, not a name reaching into the path.
                      NameCase{"dir.v2/stream", kSs(0), "ss0_.wav"},
                      NameCase{"dir.v2\\stream", kSs(3), "ss3_.wav"},
                      NameCase{"./stream", kSs(0), "ss0_.wav"},
                      NameCase{"x.y/song.iamf", kSs(0), "ss0_song.wav"},
                      NameCase{".iamf", kSs(0), "ss0_.wav"},
                      NameCase{"dir/", kSs(0), "ss0_.wav"}));

TEST(OutputName, LongStemIsCutToFit128Bytes) {
  const std::string stem(300, 'a');
  for (const OutputLayoutSetting layout : {kSs(0), kSs(10), kBinaural}) {
    const std::string prefix = *output_name_prefix(layout);
    const std::string wav = wav_output_name("dir/" + stem + ".iamf", prefix);
    // 127 characters plus a terminating null fill 128 bytes. The extension takes 4, leaving 123
    // for prefix and stem: with ss10_ (5 characters) 118 letters of the stem remain.
    EXPECT_EQ(wav.size(), 127u) << prefix;
    EXPECT_EQ(wav, prefix + std::string(123 - prefix.size(), 'a') + ".wav");
  }
  // A stem that just fits is kept whole.
  const std::string fits(123 - 4, 'b');
  // The boundary case: 4 + 119 + 4 = 127, so nothing is cut.
  EXPECT_EQ(wav_output_name(fits + ".iamf", "ss0_"), "ss0_" + fits + ".wav");
}

TEST(OutputNamePrefix, DependsOnTheLayoutType) {
  EXPECT_EQ(output_name_prefix(kSs(0)), "ss0_");
  EXPECT_EQ(output_name_prefix(kSs(11)), "ss11_");
  EXPECT_EQ(output_name_prefix(kBinaural), "binaural_");
  // A default-constructed setting and layout type 1 both give an empty optional, so a caller has
  // to test the result before using it.
  EXPECT_FALSE(output_name_prefix(OutputLayoutSetting{}));
  EXPECT_FALSE(output_name_prefix(OutputLayoutSetting{1, 0}));
}

TEST(SoundSystemNames, ForEveryIndex) {
  const char* expected[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "EXT 712", "EXT 312", "MONO", "EXT 916"};
  for (uint32_t i = 0; i < 14; ++i) EXPECT_STREQ(sound_system_name(i), expected[i]) << i;
  // Index 14 is the first past the table and gives null instead of a name.
  EXPECT_EQ(sound_system_name(14), nullptr);
}

TEST(Statistics, TwoLines) {
  EXPECT_EQ(statistics_text(0, 0), "===================== Get 0 frames\n===================== Get 0 samples\n");
  EXPECT_EQ(statistics_text(101, 96000),
            "===================== Get 101 frames\n===================== Get 96000 samples\n");
  // Past the 32-bit range a long run still counts right.
  EXPECT_EQ(statistics_text(3, 5'000'000'000),
            "===================== Get 3 frames\n===================== Get 5000000000 samples\n");
}

}  // namespace
}  // namespace iamf
