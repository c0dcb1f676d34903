/*
 * Checks the command line parser by its whole result: the settings, which run loop is chosen, the
 * exit code and the text for stdout and stderr. Nothing is played, since parsing returns its
 * messages and decision as values. Most checks are rows of one table, each run as a test of its
 * own. Two further tests cover what the table leaves out: a value option with no value behind it,
 * and the order in which messages for both streams are mixed.
 */
#include "cli.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace iamf {

// GoogleTest finds this by argument-dependent lookup when a comparison of settings fails, so it
// has to stand in the namespace of RunSettings and not in the unnamed one below. The quotes around
// the path tell an empty path from an absent one.
void PrintTo(const RunSettings& s, std::ostream* os) {
  *os << "{input_path=" << (s.input_path ? "\"" + *s.input_path + "\"" : std::string("absent"))
      << " layout_type=" << s.output_layout.layout_type << " sound_system=" << s.output_layout.sound_system
      << " peak=" << s.peak_threshold_db << " loudness=" << s.loudness_target_lkfs << " flags=" << s.flags
      << " start=" << s.start_time_s << " rate=" << s.sample_rate << " bits=" << s.bit_depth
      << " mp=" << s.mix_presentation_id << "}";
}

namespace {

// Written out in full instead of taken from usage_text, so any change to that text, even the blank
// before a line end, fails a test. The options -h and -ts are parsed although they are not listed
// here.
const std::string kUsage =
    "Usage:\n"
    "spheric <options> <input file>\n"
    "options:\n"
    "-i[0-1]    0 : IAMF bitstream input.(default)\n"
    "           1 : mp4 input.\n"
    "-o2        2 : pcm output.\n"
    "-r [rate]    : audio signal sampling rate, 48000 is the default. \n"
    "-s[0~13,b]   : output layout, the sound system A~J and extensions (Upper + Middle + Bottom).\n"
    "           0 : Sound system A (0+2+0)\n"
    "           1 : Sound system B (0+5+0)\n"
    "           2 : Sound system C (2+5+0)\n"
    "           3 : Sound system D (4+5+0)\n"
    "           4 : Sound system E (4+5+1)\n"
    "           5 : Sound system F (3+7+0)\n"
    "           6 : Sound system G (4+9+0)\n"
    "           7 : Sound system H (9+10+3)\n"
    "           8 : Sound system I (0+7+0)\n"
    "           9 : Sound system J (4+7+0)\n"
    "          10 : Sound system extension 712 (2+7+0)\n"
    "          11 : Sound system extension 312 (2+3+0)\n"
    "          12 : Sound system mono (0+1+0)\n"
    "          13 : Sound system extension 916 (6+9+0)\n"
    "           b : Binaural.\n"
    "-p [dB]      : Peak threshold in dB.\n"
    "-l [LKFS]    : Normalization loudness in LKFS.\n"
    "-d           : Bit depth of pcm output.\n"
    "-mp [id]     : Set mix presentation id.\n"
    "-m           : Generate a metadata file with the suffix .met .\n"
    "-disable_limiter\n"
    "             : Disable peak limiter.\n";

// Puts the program name in front, as in argv. The list is taken by value, so the insertion does
// not touch the table row it came from.
CliResult parse(std::vector<const char*> args) {
  args.insert(args.begin(), "spheric");
  return parse_command_line(args);
}

TEST(UsageText, IsByteForByteWithTheProgramName) {
  EXPECT_EQ(usage_text("spheric"), kUsage);
  const std::string other = usage_text("./build/spheric");
  // Compares just the part before the option list, which is where the program name appears. The
  // search does not stop at "<options>", as no colon follows there.
  EXPECT_EQ(other.substr(0, other.find("options:")), "Usage:\n./build/spheric <options> <input file>\n");
}

// One row of the table. The stdout and stderr texts are held apart, so a row cannot tell how the
// two were interleaved.
struct CliCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  // Sets just the fields the arguments should change. All others are thereby expected to keep
  // their defaults.
  std::function<void(RunSettings&)> expect;  // applied to the defaults
  RunLoop run;
  int exit_code;
  std::string out;
  std::string err;
};

// The layout has to be set here because the default is no valid one: without -s the parser ends
// with "invalid output sound system -1".
void stereo(RunSettings& s, const char* path) {
  s.input_path = path;
  s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 0};
}

// The first two messages of any command line that begins with -o2. Rows that begin with another
// option spell the text out.
const std::string kEcho = "IN ARGS:\nOutput mode 2\n";

// Has to stay below kUsage and kEcho: the rows copy those strings while the file's globals are
// initialised, which happens in order of definition. A run of kNone does not imply a failing exit
// code. Help, a bad layout and a wrong mode all exit with 0, and in this table only an empty
// command line and a start time without MP4 input give -1.
const CliCase kCases[] = {
    {"NoArgumentsPrintsUsageAndFails", {}, [](RunSettings&) {}, RunLoop::kNone, -1, "", kUsage},
    {"StereoBitstreamRunWithDefaults",
     {"-o2", "-s0", "in.iamf"},
     [](RunSettings& s) { stereo(s, "in.iamf"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nInput file : in.iamf\n", ""},
    {"NoLayoutPrintsUsageAndMinusOne",
     {"-o2", "in.iamf"},
     [](RunSettings& s) { s.input_path = "in.iamf"; },
     RunLoop::kNone, 0, kEcho + "Input file : in.iamf\n", kUsage + "invalid output sound system -1\n"},
    {"HelpStopsAtOnce",
     {"-h"}, [](RunSettings&) {}, RunLoop::kNone, 0, "IN ARGS:\n", kUsage},
    {"HelpIgnoresTheRestEvenAMissingValue",
     {"-o2", "-s0", "-help", "-p"},
     [](RunSettings& s) { s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 0}; },
     RunLoop::kNone, 0, kEcho + "Output sound system 0\n", kUsage},
    {"SoundSystem14IsRejectedTwice",
     {"-o2", "-s14", "in.iamf"},
     [](RunSettings& s) { s.input_path = "in.iamf"; },
     RunLoop::kNone, 0, kEcho + "Output sound system 14\nInput file : in.iamf\n",
     "Invalid output layout of sound system 14\n" + kUsage + "invalid output sound system 14\n"},
    {"SoundSystem13Is916",
     {"-o2", "-s13", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       // The highest number accepted. -s14 is reported while it is read and, if no valid layout
       // was given, once more with the usage after the last argument.
       s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 13};
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 13\nInput file : x\n", ""},
    {"SoundSystem12IsMono",
     {"-o2", "-s12", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 12};
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 12\nInput file : x\n", ""},
    {"NegativeSoundSystemIsRejected",
     {"-o2", "-s-1", "x"},
     [](RunSettings& s) { s.input_path = "x"; },
     RunLoop::kNone, 0, kEcho + "Output sound system -1\nInput file : x\n",
     "Invalid output layout of sound system -1\n" + kUsage + "invalid output sound system -1\n"},
    {"EmptySoundSystemNumberIsZero",
     {"-o2", "-s", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nInput file : x\n", ""},
    {"BinauralAfterSoundSystemWins",
     {"-o2", "-s5", "-sb", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       // Binaural changes the type alone, so the 5 of the earlier -s5 stays in the sound system
       // field.
       s.output_layout = {LAYOUT_TYPE_BINAURAL, 5};
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 5\nOutput binaural\nInput file : x\n", ""},
    {"SoundSystemAfterBinauralWins",
     {"-o2", "-sbinaural", "-s5", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       // The last layout option decides, so the type goes back from binaural to sound system.
       s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 5};
     },
     RunLoop::kBitstream, 0, kEcho + "Output binaural\nOutput sound system 5\nInput file : x\n", ""},
    {"InvalidSoundSystemKeepsTheEarlierValidOne",
     {"-o2", "-s5", "-s14", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       // The rejected 14 is reported but changes nothing. As the 5 is still valid, the check at
       // the end passes and the run goes ahead.
       s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 5};
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 5\nOutput sound system 14\nInput file : x\n",
     "Invalid output layout of sound system 14\n"},
    {"StartTimeNeedsMp4Input",
     {"-o2", "-s0", "-ts", "10", "x"},
     [](RunSettings& s) {
       stereo(s, "x");
       // The value is stored and echoed before it is judged. The check against the input mode
       // comes after the whole list, since "Input file : x" is printed ahead of the error.
       s.start_time_s = 10;
     },
     RunLoop::kNone, -1, kEcho + "Output sound system 0\nStart time : 10s\nInput file : x\n",
     "ERROR: -st is valid when mp4 file is used as input.\n" + kUsage},
    {"StIsASoundSystemOptionNotTheStartTime",
     {"-o2", "-st", "10"},
     [](RunSettings& s) { stereo(s, "10"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nInput file : 10\n", ""},
    {"Mp4RunWithStartTime",
     {"-i1", "-o2", "-s0", "-ts", "2", "x.mp4"},
     [](RunSettings& s) {
       stereo(s, "x.mp4");
       // The same option is accepted with -i1. The echo follows the order of the arguments, so
       // "Input mode 1" comes before "Output mode 2" and kEcho does not fit.
       s.start_time_s = 2;
     },
     RunLoop::kMp4, 0, "IN ARGS:\nInput mode 1\nOutput mode 2\nOutput sound system 0\nStart time : 2s\nInput file : x.mp4\n",
     ""},
    {"BitDepthIsTruncated",
     {"-o2", "-s0", "-d", "24.9", "x"},
     [](RunSettings& s) {
       stereo(s, "x");
       // The fraction is dropped, not rounded: 24.9 gives 24, both in the settings and in the
       // echo.
       s.bit_depth = 24;
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nBit depth of pcm output : 24 bit\nInput file : x\n", ""},
    {"BitDepthEightIsAcceptedHere",
     {"-o2", "-s0", "-d", "8", "x"},
     [](RunSettings& s) {
       stereo(s, "x");
       // The parser passes a depth of 8 on without a complaint.
       s.bit_depth = 8;
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nBit depth of pcm output : 8 bit\nInput file : x\n", ""},
    {"MixPresentationIdWrapsToMinusOne",
     {"-o2", "-s0", "-mp", "18446744073709551615", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nselect mix presentation id -1Input file : x\n", ""},
    {"MixPresentationId",
     {"-o2", "-s0", "-mp", "42", "x"},
     [](RunSettings& s) {
       stereo(s, "x");
       // The echo of the id ends without a line break, so the next message follows on the same
       // line. The row above passes 2^64 - 1, which is echoed as -1 and equals the default, so it
       // expects no change to the id.
       s.mix_presentation_id = 42;
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nselect mix presentation id 42Input file : x\n", ""},
    {"WrongOutputModeForMp4",
     {"-i1", "-o1", "-s0", "x.mp4"},
     [](RunSettings& s) { stereo(s, "x.mp4"); },
     RunLoop::kNone, 0, "IN ARGS:\nInput mode 1\nOutput mode 1\nOutput sound system 0\nInput file : x.mp4\n",
     "invalid output mode 1\n"},
    {"WrongInputModeNamesTheOutputMode",
     {"-i2", "-o2", "-s0", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kNone, 0, "IN ARGS:\nInput mode 2\nOutput mode 2\nOutput sound system 0\nInput file : x\n",
     "invalid output mode 2\n"},
    {"MissingOutputModeIsZero",
     {"-s0", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kNone, 0, "IN ARGS:\nOutput sound system 0\nInput file : x\n", "invalid output mode 0\n"},
    {"SecondInputPathWins",
     {"-o2", "a.iamf", "-s0", "b.iamf"},
     [](RunSettings& s) { stereo(s, "b.iamf"); },
     RunLoop::kBitstream, 0, kEcho + "Input file : a.iamf\nOutput sound system 0\nInput file : b.iamf\n", ""},
    {"PeakLoudnessRateAndFlags",
     {"-o2", "-s1", "-p", "-3.5", "-l", "-24", "-r", "44100", "-m", "-disable_limiter", "x"},
     [](RunSettings& s) {
       s.input_path = "x";
       s.output_layout = {LAYOUT_TYPE_SOUND_SYSTEM, 1};
       // Values such as -3.5 begin with a dash and must still be taken as values. Both -3.5 and
       // -24 are exact in binary, so the settings can be compared with plain equality.
       s.peak_threshold_db = -3.5f;
       s.loudness_target_lkfs = -24.0f;
       s.sample_rate = 44100;
       // Each of the two options adds its own flag, and neither clears the other's.
       s.flags = RUN_FLAG_METADATA | RUN_FLAG_NO_LIMITER;
     },
     RunLoop::kBitstream, 0,
     kEcho + "Output sound system 1\nPeak threshold value : -3.5 db\nNormalization loudness value : -24 LKFS\n"
             "sampling rate : 44100\nGenerate metadata fileDisable peak limiter\nInput file : x\n",
     ""},
    {"UnreadableFloatIsZero",
     {"-o2", "-s0", "-p", "abc", "x"},
     [](RunSettings& s) {
       stereo(s, "x");
       // Text that is not a number reads as 0 without a message, and the run still starts.
       s.peak_threshold_db = 0.0f;
     },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nPeak threshold value : 0 db\nInput file : x\n", ""},
    {"ValueMayBeginWithADash",
     {"-o2", "-s0", "-r", "-v", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nsampling rate : 0\nInput file : x\n", ""},
    {"UnknownOptionsAreIgnoredSilently",
     {"-o2", "-", "-x", "-tx", "-disable", "-v", "-pp", "-s0", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nInput file : x\n", ""},
    {"OutputModeReadsLikeAtoi",
     {"-o 2x", "-s0", "x"},
     [](RunSettings& s) { stereo(s, "x"); },
     RunLoop::kBitstream, 0, "IN ARGS:\nOutput mode 2\nOutput sound system 0\nInput file : x\n", ""},
    {"EmptyArgumentIsAnInputPath",
     {"-o2", "-s0", ""},
     [](RunSettings& s) { stereo(s, ""); },
     RunLoop::kBitstream, 0, kEcho + "Output sound system 0\nInput file : \n", ""},
};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, GivesSettingsMessagesAndExitCode) {
  const CliCase& c = GetParam();
  const CliResult r = parse(c.args);
  // Starts from the defaults and applies the row's changes. Comparing whole objects then also
  // catches a field the parser set without being asked.
  RunSettings expected;
  c.expect(expected);
  EXPECT_EQ(r.settings, expected);
  EXPECT_EQ(r.run, c.run);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.printed.stdout_text(), c.out);
  EXPECT_EQ(r.printed.stderr_text(), c.err);
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// A value option as the last argument never reads past the list.
class MissingValue : public ::testing::TestWithParam<const char*> {};

// The option under test comes last, behind an otherwise complete command line, so the failure can
// come from nothing but the missing value.
TEST_P(MissingValue, ReportsTheOptionAndFails) {
  const CliResult r = parse({"-o2", "-s0", "x", GetParam()});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.run, RunLoop::kNone);
  // The message stands alone on stderr: unlike the start time error, this one prints no usage.
  EXPECT_EQ(r.printed.stderr_text(), std::string("missing value for ") + GetParam() + "\n");
  // What was read before the faulty option has already been echoed and stays in the output.
  EXPECT_EQ(r.printed.stdout_text(), kEcho + "Output sound system 0\nInput file : x\n");
}

INSTANTIATE_TEST_SUITE_P(ValueOptions, MissingValue, ::testing::Values("-p", "-l", "-d", "-ts", "-r", "-mp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Skips the dash, which is not allowed in a test name: "-ts" becomes
                           // "ts".
                           return std::string(info.param + 1);
                         });

// Reads the message list itself, since the stdout and stderr texts each drop the other stream.
// Positions 0 and 1 are the two lines of kEcho, and the error for 14 has to follow its own echo
// directly.
TEST(CommandLineOrder, ErrorsAndEchoesKeepTheirOrder) {
  const CliResult r = parse({"-o2", "-s14", "-s0", "x"});
  // Stops the test here if the count is wrong, so the indexing below stays within the list.
  ASSERT_EQ(r.printed.messages.size(), 6u);
  EXPECT_EQ(r.printed.messages[2].text, "Output sound system 14\n");
  EXPECT_FALSE(r.printed.messages[2].to_stderr);
  EXPECT_EQ(r.printed.messages[3].text, "Invalid output layout of sound system 14\n");
  EXPECT_TRUE(r.printed.messages[3].to_stderr);
  EXPECT_EQ(r.printed.messages[4].text, "Output sound system 0\n");
  // The later -s0 supplies a valid layout, so the earlier error does not keep the run from
  // starting.
  EXPECT_EQ(r.run, RunLoop::kBitstream);
}

}  // namespace
}  // namespace iamf
