// The plain command line and the honest exit statuses, run as a user runs
// the built program: command lines with their exit status, messages and
// output files; faults of the input and the output; an interrupt.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "mp4/mp4_builder.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

namespace fs = std::filesystem;

// A player that never started gives -1000 with both texts empty. One killed by a signal also gives
// -1000, but with the output it had written by then, because wait_player reads the two files
// whatever the status says.
struct ProcessResult {
  int exit_code = -1000;  // -1000: did not exit normally
  std::string out, err;
};

struct ProcessSetup {
  std::vector<std::string> args;
  std::string stdin_file;  // relative to the directory; empty: /dev/null
  rlim_t file_limit = 0;   // RLIMIT_FSIZE in bytes; 0: none
};

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
// The WAV checks then fail in parse_wav with its header error rather than here.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the player in `dir` with stdout and stderr going to files there;
// `stdin_fd` >= 0 becomes its standard input.
pid_t start_player(const fs::path& dir, const ProcessSetup& setup, int stdin_fd) {
  const std::string player = SPHERIC_PLAYER_PATH;
  // The arguments are copied because execv wants pointers to writable chars. argv points into this
  // copy and into player, so neither may change or go away before the fork.
  std::vector<std::string> args = setup.args;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(player.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout.bin").string(), err = (dir / "stderr.txt").string();
  // fork copies whatever stdio still holds in its buffers. The child leaves only through execv or
  // _exit, neither of which flushes them, so the test program's own output cannot appear twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The directory changes first, so that stdin_file and the names in the arguments resolve
    // inside the test directory. Every failure on the child's side ends with status 127, which
    // reaches the test as an ordinary exit code that no case expects.
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = stdin_fd >= 0 ? stdin_fd
                                 : open(setup.stdin_file.empty() ? "/dev/null" : setup.stdin_file.c_str(), O_RDONLY);
    // Both output files have fixed names and are truncated by each start, so a run's results must
    // be collected before the next run in the same directory. wait_player does that by copying
    // them into strings.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    // The limit survives execv and so binds the player. It is set last, after the redirections,
    // and covers every regular file the player writes, the captured standard output and standard
    // error included. Soft and hard limit are equal, so an ordinary user's process cannot raise it
    // again.
    if (setup.file_limit) {
      const rlimit limit{setup.file_limit, setup.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(player.c_str(), argv.data());
    _exit(127);
  }
  // Only the parent gets here. A failed fork returns -1, which wait_player turns into the -1000
  // result.
  return pid;
}

// Blocks until the player has ended and reads the captured files only then, so they are complete.
// The test on pid comes first because waitpid with -1 would wait for any child of the test
// program, not for this player.
ProcessResult wait_player(const fs::path& dir, pid_t pid) {
  ProcessResult result;
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = slurp(dir / "stdout.bin");
  result.err = slurp(dir / "stderr.txt");
  return result;
}

// The -1 means no descriptor is handed over, so standard input comes from stdin_file or /dev/null.
// The interrupt test calls the two halves separately, because it must act while the player is
// running.
ProcessResult run(const fs::path& dir, const ProcessSetup& setup) { return wait_player(dir, start_player(dir, setup, -1)); }

ProcessResult run_args(const fs::path& dir, const std::vector<std::string>& args) {
  ProcessSetup setup;
  setup.args = args;
  return run(dir, setup);
}

// A WAV read chunk by chunk, as a reader independent of the writer would.
struct WavInfo {
  // Becomes true only when a data chunk is reached after a complete fmt chunk. Until then error
  // says why not, and the other fields may be zero or half filled.
  bool ok = false;
  std::string error;
  bool rf64 = false;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint16_t block_align = 0;
  uint32_t channel_mask = 0;
  uint16_t sub_format = 0;  // extensible: the first two bytes of the GUID
  uint32_t riff_size = 0;
  uint32_t data_field = 0;  // the data chunk's size field
  size_t data_offset = 0;
  size_t data_size = 0;     // the bytes that follow the data chunk header
  std::string bytes;
  // Collects the little-endian bytes of one sample, then shifts them up to the top of the word and
  // back down to extend the sign. For 16 bits, the bytes FE FF give 0xFFFE, then 0xFFFE0000, then
  // -2. Frame and channel are not checked against the file, bits must not be 0, and the result is
  // meaningful for integer samples only.
  int32_t sample(size_t frame, int channel) const {
    const size_t bytes_per_sample = bits / 8u;
    const size_t at = data_offset + frame * block_align + static_cast<size_t>(channel) * bytes_per_sample;
    uint32_t v = 0;
    for (size_t i = 0; i < bytes_per_sample; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    const int shift = 32 - static_cast<int>(bits);
    return static_cast<int32_t>(v << shift) >> shift;
  }
  size_t frames() const { return block_align ? data_size / block_align : 0; }
};

// Each byte passes through uint8_t because plain char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and set all the higher bits. The caller must make sure that four bytes exist at this
// offset.
uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}
uint16_t u16_at(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Walks the chunks from byte 12 and stops at the data chunk. The bytes are moved into the result
// before anything is parsed, so the offsets it records refer to w.bytes, the string that sample()
// reads later.
WavInfo parse_wav(std::string bytes) {
  WavInfo w;
  w.bytes = std::move(bytes);
  const std::string& b = w.bytes;
  if (b.size() < 12 || (b.compare(0, 4, "RIFF") != 0 && b.compare(0, 4, "RF64") != 0) || b.compare(8, 4, "WAVE") != 0) {
    w.error = "no RIFF/WAVE header";
    return w;
  }
  w.rf64 = b.compare(0, 4, "RF64") == 0;
  w.riff_size = u32_at(b, 4);
  bool have_fmt = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = u32_at(b, at + 4);
    if (id == "fmt ") {
      // A fmt chunk that is too short for the basic fields, or that runs past the end of the file,
      // stops the walk. The caller then sees the error for a missing data chunk.
      if (size < 16 || at + 8 + size > b.size()) break;
      w.format_tag = u16_at(b, at + 8);
      w.channels = u16_at(b, at + 10);
      w.rate = u32_at(b, at + 12);
      // The chunk body starts at offset 8. Its bytes 8 to 11, the average byte rate, are passed
      // over without a check.
      w.block_align = u16_at(b, at + 20);
      w.bits = u16_at(b, at + 22);
      // The extensible form has a 40-byte body, with the channel mask at body offset 20 and the
      // format GUID at 24. In the plain form both fields keep their 0, which is what the mono and
      // 16-bit stereo cases expect as their mask.
      if (w.format_tag == 0xFFFE && size >= 40) {
        w.channel_mask = u32_at(b, at + 28);
        w.sub_format = u16_at(b, at + 32);
      }
      have_fmt = true;
    } else if (id == "data") {
      w.data_field = size;
      w.data_offset = at + 8;
      // Measured from the real length of the file, not from the size field, so the two can be
      // compared and a header of unknown length can still be read. Everything after the chunk
      // header counts as audio, so a chunk placed behind it would make the two differ.
      w.data_size = b.size() - w.data_offset;
      w.ok = have_fmt;
      if (!have_fmt) w.error = "data before fmt";
      return w;
    }
    // Chunks start at even offsets and the padding byte is not part of the size field. A chunk of
    // 17 bytes therefore takes 8 + 17 + 1 = 26 bytes.
    at += 8 + size + (size % 2);
  }
  w.error = "no data chunk";
  return w;
}

WavInfo read_wav_file(const fs::path& path) { return parse_wav(slurp(path)); }

// The header of a seekable WAV must describe its file exactly, in whole frames.
void expect_consistent_header(const WavInfo& w) {
  // A failed ASSERT leaves only this function. The calling test goes on, with fields that may be
  // zero, and is still reported as failed.
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.data_field, w.data_size);
  // The RIFF size leaves out the eight bytes of the identifier and of the size field itself.
  EXPECT_EQ(w.riff_size, w.bytes.size() - 8);
  // This one is an ASSERT because the next check divides by block_align. A zero there would crash
  // the test program instead of failing the test.
  ASSERT_GT(w.block_align, 0);
  EXPECT_EQ(w.data_size % w.block_align, 0u);
  EXPECT_EQ(w.block_align, w.channels * (w.bits / 8));
}

// Asks the sox program, as a second opinion on the header that shares no code with parse_wav. A
// machine without sox makes this false too, since the shell then returns a non-zero status. The
// single quotes allow blanks in the path, but not a quote.
bool sox_reads(const fs::path& path) {
  const std::string command = "sox --i '" + path.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length is compared first because the subtraction is unsigned: with a text shorter than the
  // tail it would wrap to a huge position, and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The streams the tests play.
ElementRecipe lpcm(std::vector<int> layouts, uint32_t frame = 960) {
  ElementRecipe r;
  r.codec = Codec::kLpcm;
  r.layer_layouts = std::move(layouts);
  // At 48 kHz, 960 samples last 20 ms. A source of 4800 frames therefore gives five temporal units
  // and 0.100 s, the numbers that the summary and --info tests look for.
  r.samples_per_frame = frame;
  return r;
}

// Passed to build_element_stream as its last argument, to edit the descriptors. The presentation
// then names 5.1 as its loudness layout, which is what the automatic layout follows.
void master_in_5_1(writer::StreamObus& obus) {
  obus.mix_presentation.sub_mixes[0].layouts[0].sound_system = IA_SOUND_SYSTEM_B;
}

// Byte offset of temporal unit `k` in a written stream.
size_t unit_offset(const BuiltStream& s, size_t k) {
  // Counts back from the end, subtracting the written size of each unit from the last down to k.
  // With k = 0 the result is the end of the descriptors. It needs the stream to end with the audio
  // frames and to have nothing else between them. Descriptors inserted in front do not disturb it,
  // because the descriptor sizes are never used.
  size_t offset = s.bytes.size();
  for (size_t u = s.obus.audio_frames.size(); u-- > k;)
    for (const auto& f : s.obus.audio_frames[u]) offset -= writer::write_obu(f).size();
  return offset;
}

class PlainCli : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a missing player gives one clear
  // message instead of a series of failed runs.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(SPHERIC_PLAYER_PATH)) << "build the spheric target first";
    ASSERT_FALSE(dir.path().empty());
  }
  fs::path at(const std::string& name) const { return dir.path() / name; }
  TempDir dir;
};

// ---------------------------------------------------------------------------
// Command lines.

struct CommandCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;  // the stream is "in.iamf" in the directory
  // In the table, 2 stands for a command line that cannot be used as written and 1 for a run that
  // was refused later, such as the output rate of 22050 Hz.
  int exit_code;
  const char* output;     // the WAV expected, nullptr: none
  int channels;
  int bits;
  uint16_t format_tag;    // 1 PCM, 0xFFFE extensible
  uint32_t mask;
  std::string err_has;    // a text standard error must hold
};

class PlainCommandLine : public PlainCli, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PlainCommandLine, ExitStatusMessagesAndOutput) {
  const CommandCase& c = GetParam();
  const Pcm source = tones(2, 4800, 16, 0.2);
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), source).bytes);
  const ProcessResult r = run_args(dir.path(), c.args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // An empty err_has is found at position 0 of any text, so such a case checks nothing about
  // standard error.
  EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  // Lists every WAV in the directory, so that a second file or a wrongly named one fails too, and
  // so that a refused command line is shown to leave none.
  std::vector<std::string> wavs;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".wav") wavs.push_back(entry.path().filename().string());
  if (!c.output) {
    // The message after << is evaluated only when the check fails, that is, when the list has an
    // element. That is why front() may be called here.
    EXPECT_TRUE(wavs.empty()) << wavs.front();
    return;
  }
  ASSERT_EQ(wavs, std::vector<std::string>{c.output});
  const WavInfo w = read_wav_file(at(c.output));
  expect_consistent_header(w);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.bits, c.bits);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.format_tag, c.format_tag);
  EXPECT_EQ(w.channel_mask, c.mask);
  EXPECT_EQ(w.frames(), source.frames);
  EXPECT_TRUE(sox_reads(at(c.output)));
  // Standard output carries nothing when the WAV goes to a file.
  EXPECT_EQ(r.out, "");
}

const std::string kSummary = "spheric: wrote ";

// The masks add up speaker bits: 0x60F is FL FR FC LFE (0xF) plus the side pair (0x600), 0x63F
// adds the back pair (0x30), and 0x2D63F adds four top speakers (0x2D000). Mono and stereo at 16
// bits expect plain PCM with no mask. More than two channels or more than 16 bits expect the
// extensible form, as stereo at 32 bits shows. The 24 channels of system H expect mask 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainCommandLine,
    ::testing::Values(
        CommandCase{"DefaultNameAndAutoLayout", {"in.iamf"}, 0, "in.wav", 2, 16, 1, 0,
                    kSummary + "in.wav: stereo (0+2+0), 48000 Hz, 16-bit, 0.100 s\n"},
        CommandCase{"OutputOption", {"in.iamf", "-o", "x.wav"}, 0, "x.wav", 2, 16, 1, 0, kSummary + "x.wav"},
        CommandCase{"LongOutputWithValue", {"--output=y.wav", "in.iamf"}, 0, "y.wav", 2, 16, 1, 0, ""},
        CommandCase{"SevenOneFour", {"in.iamf", "--layout", "7.1.4", "--bits", "24"}, 0, "in.wav", 12, 24, 0xFFFE,
                    0x2D63F, "7.1.4 (4+7+0), 48000 Hz, 24-bit"},
        CommandCase{"LetterJ", {"--layout", "J", "in.iamf"}, 0, "in.wav", 12, 16, 0xFFFE, 0x2D63F, ""},
        CommandCase{"FiveOne", {"--layout", "5.1", "in.iamf"}, 0, "in.wav", 6, 16, 0xFFFE, 0x60F, ""},
        CommandCase{"SevenOne", {"--layout", "7.1", "in.iamf"}, 0, "in.wav", 8, 16, 0xFFFE, 0x63F, ""},
        CommandCase{"ThreeOneTwo", {"--layout", "3.1.2", "in.iamf"}, 0, "in.wav", 6, 16, 0xFFFE, 0x500F, ""},
        CommandCase{"IndexTwelveIsMono", {"--layout", "12", "in.iamf"}, 0, "in.wav", 1, 16, 1, 0, ""},
        CommandCase{"StereoAt32Bits", {"--bits", "32", "in.iamf"}, 0, "in.wav", 2, 32, 0xFFFE, 0x3, ""},
        CommandCase{"SystemHHasNoMask", {"--layout", "H", "in.iamf"}, 0, "in.wav", 24, 16, 0xFFFE, 0, ""},
        CommandCase{"UnknownOption", {"--bogus", "in.iamf"}, 2, nullptr, 0, 0, 0, 0, "unknown option '--bogus'"},
        CommandCase{"UnknownLayout", {"--layout", "6.1", "in.iamf"}, 2, nullptr, 0, 0, 0, 0,
                    "unknown layout '6.1'; valid layouts: auto, stereo, mono, 5.1"},
        CommandCase{"BadBits", {"--bits", "20", "in.iamf"}, 2, nullptr, 0, 0, 0, 0, "16, 24, 32 or float"},
        CommandCase{"MissingValue", {"in.iamf", "--layout"}, 2, nullptr, 0, 0, 0, 0, "--layout needs a value"},
        CommandCase{"TwoInputs", {"in.iamf", "other.iamf"}, 2, nullptr, 0, 0, 0, 0, "more than one input"},
        CommandCase{"NoInput", {"--layout", "5.1"}, 2, nullptr, 0, 0, 0, 0, "no input given"},
        CommandCase{"StartWithRawInput", {"--start", "2", "in.iamf"}, 2, nullptr, 0, 0, 0, 0,
                    "--start applies to MP4 input"},
        CommandCase{"RejectedRate", {"--rate", "22050", "in.iamf"}, 1, nullptr, 0, 0, 0, 0, "cannot output 22050 Hz"},
        CommandCase{"QuietPrintsNothing", {"-q", "in.iamf"}, 0, "in.wav", 2, 16, 1, 0, ""}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(PlainCli, QuietLeavesStandardErrorEmpty) {
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), tones(2, 4800, 16)).bytes);
  const ProcessResult r = run_args(dir.path(), {"--quiet", "in.iamf"});
  EXPECT_EQ(r.exit_code, 0);
  // The QuietPrintsNothing row of the table can only look for a text that is present. That nothing
  // at all is printed is checked here, for the long spelling of the option.
  EXPECT_EQ(r.err, "");
}

TEST_F(PlainCli, AutoLayoutIsThePresentationsOwn) {
  const Pcm source = tones(6, 4800, 16, 0.2);
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_5_1}), source, master_in_5_1).bytes);
  const ProcessResult r = run_args(dir.path(), {"in.iamf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("5.1 (0+5+0)"), std::string::npos) << r.err;
  const WavInfo w = read_wav_file(at("in.wav"));
  expect_consistent_header(w);
  EXPECT_EQ(w.channels, 6);
  EXPECT_EQ(w.channel_mask, 0x60Fu);
  // An explicit layout wins over the presentation's.
  const ProcessResult stereo = run_args(dir.path(), {"in.iamf", "--layout", "stereo", "-o", "s.wav"});
  ASSERT_EQ(stereo.exit_code, 0) << stereo.err;
  EXPECT_EQ(read_wav_file(at("s.wav")).channels, 2);
}

// The 7.1 side pair (+-90 degrees) and back pair (+-135) swap places: WAV
// masks put back before side.
TEST_F(PlainCli, SevenOneFourChannelsAreInMaskOrder) {
  // Source channel c has its impulse at frame 300 * (c + 1), so the position of a peak tells which
  // channel it came from. The last one, at 3600, still lies inside the 4800 frames.
  constexpr size_t kSpacing = 300;
  const Pcm source = impulses(12, 4800, 16, kSpacing);
  ElementRecipe recipe = lpcm({LL_7_1_4});
  write_file(at("in.iamf"), build_element_stream(recipe, source).bytes);
  // The limiter is off because its look-ahead would move the peaks in time, and the check below
  // expects them at exact frames.
  const ProcessResult r = run_args(dir.path(), {"in.iamf", "--layout", "7.1.4", "--no-limiter", "-o", "o.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const WavInfo w = read_wav_file(at("o.wav"));
  expect_consistent_header(w);
  ASSERT_EQ(w.channels, 12);
  EXPECT_EQ(w.channel_mask, 0x2D63Fu);
  EXPECT_EQ(w.sub_format, 1);
  // WAV channel i carries the source channel of the i-th mask bit:
  // FL FR FC LFE BL(rear L) BR(rear R) SL(side L) SR(side R) TFL TFR TBL TBR.
  const int expected_source[12] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11};
  for (int ch = 0; ch < 12; ++ch) {
    // Finds the first frame with the highest absolute value. WAV channel 4, the rear left, must
    // carry source channel 6, so its peak is expected at 300 * 7 = 2100. The lower bound on the
    // peak then rejects a channel that has only a faint trace at the right place.
    size_t loudest = 0;
    int32_t peak = 0;
    for (size_t f = 0; f < w.frames(); ++f)
      if (std::abs(w.sample(f, ch)) > peak) {
        peak = std::abs(w.sample(f, ch));
        loudest = f;
      }
    EXPECT_EQ(loudest, kSpacing * static_cast<size_t>(expected_source[ch] + 1)) << "WAV channel " << ch;
    EXPECT_GT(peak, 8000) << "WAV channel " << ch;
  }
  EXPECT_TRUE(sox_reads(at("o.wav")));
}

TEST_F(PlainCli, StandardInputToStandardOutputThroughPipes) {
  const Pcm source = tones(2, 4800, 16, 0.2);
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), source).bytes);
  ASSERT_EQ(run_args(dir.path(), {"in.iamf", "-o", "file.wav"}).exit_code, 0);
  const WavInfo file = read_wav_file(at("file.wav"));
  ASSERT_TRUE(file.ok) << file.error;

  // Pipes on both sides.
  const std::string command = "cd '" + dir.path().string() + "' && set -o pipefail && cat in.iamf | '" +
                              SPHERIC_PLAYER_PATH + "' - -o - 2>piped.txt | cat > piped.wav";
  // bash is called by name because std::system uses sh, which may not know pipefail. Without
  // pipefail the status would be that of the last cat, and a failing player would go unnoticed.
  // The whole command sits inside double quotes, so the paths must not hold characters that are
  // special there.
  const int status = std::system(("bash -c \"" + command + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(at("piped.txt"));
  // The summary goes to standard error, since standard output carries the WAV itself.
  EXPECT_NE(slurp(at("piped.txt")).find("wrote standard output"), std::string::npos);
  const WavInfo piped = read_wav_file(at("piped.wav"));
  ASSERT_TRUE(piped.ok) << piped.error;
  // A pipe cannot be rewound: the sizes keep the "unknown" values.
  EXPECT_EQ(piped.riff_size, 0xFFFFFFFFu);
  EXPECT_EQ(piped.data_field, 0xFFFFFFFFu);
  EXPECT_EQ(piped.channels, 2);
  EXPECT_EQ(piped.frames(), source.frames);
  // Only the audio is compared, each from its own data_offset, because the two headers differ in
  // their size fields.
  EXPECT_EQ(piped.bytes.substr(piped.data_offset), file.bytes.substr(file.data_offset));
  EXPECT_TRUE(sox_reads(at("piped.wav")));

  // Standard output redirected to a file gets its final sizes.
  ProcessSetup setup;
  setup.args = {"-", "-o", "-"};
  setup.stdin_file = "in.iamf";
  const ProcessResult r = run(dir.path(), setup);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Here the whole file is compared, header included. start_player sends standard output to a
  // regular file, in which the player can go back and fill in the sizes.
  EXPECT_EQ(r.out, file.bytes);
  // Standard input to a named file.
  ProcessSetup to_file = setup;
  to_file.args = {"-", "-o", "named.wav"};
  ASSERT_EQ(run(dir.path(), to_file).exit_code, 0);
  EXPECT_EQ(read_wav_file(at("named.wav")).bytes, file.bytes);
}

TEST_F(PlainCli, Mp4IsToldFromItsBytesAlsoOnStandardInput) {
  const Pcm source = tones(2, 4800, 16, 0.2);
  const BuiltStream s = build_element_stream(lpcm({LL_STEREO}), source);
  mp4test::FileContent f;
  // The raw stream is split for the container: everything before the first audio unit becomes the
  // track's descriptors, and each temporal unit, with all its audio frames, becomes one sample.
  f.tracks[0].descriptors = Bytes(s.bytes.begin(), s.bytes.begin() + static_cast<long>(unit_offset(s, 0)));
  for (const auto& unit : s.obus.audio_frames) {
    Bytes sample;
    for (const auto& frame : unit) mp4test::append(sample, writer::write_obu(frame));
    f.tracks[0].samples.push_back(sample);
  }
  // A misleading name: the bytes decide.
  write_file(at("song.iamf"), mp4test::build(f));
  const ProcessResult r = run_args(dir.path(), {"song.iamf", "-o", "a.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_wav_file(at("a.wav")).frames(), source.frames);
  ProcessSetup piped;
  piped.args = {"-", "-o", "b.wav"};
  // start_player opens this file as standard input, so the player gets the MP4 with no name to
  // judge by. The WAV must equal that of the named run byte for byte.
  piped.stdin_file = "song.iamf";
  const ProcessResult p = run(dir.path(), piped);
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(read_wav_file(at("b.wav")).bytes, read_wav_file(at("a.wav")).bytes);

  // The original command line given an MP4 without -i1 says what it looks like.
  const ProcessResult old = run_args(dir.path(), {"-o2", "-s0", "song.iamf"});
  EXPECT_EQ(old.exit_code, 1);
  // Only the end of the text is compared, so anything the original command line prints before its
  // error does not matter.
  EXPECT_TRUE(ends_with(old.err, "spheric: song.iamf looks like an MP4 file, not a raw IAMF stream: play it with -i1\n"))
      << old.err;
  EXPECT_FALSE(fs::exists(at("ss0_song.wav")));
  // And the reverse.
  write_file(at("raw.mp4"), s.bytes);
  const ProcessResult reverse = run_args(dir.path(), {"-o2", "-i1", "-s0", "raw.mp4"});
  EXPECT_EQ(reverse.exit_code, 1);
  EXPECT_TRUE(ends_with(reverse.err,
                        "spheric: raw.mp4 looks like a raw IAMF stream, not an MP4 file: play it without -i1\n"))
      << reverse.err;
}

// ---------------------------------------------------------------------------
// --info.

// A small JSON reader for the tests: objects, arrays, strings without
// escapes other than \" and \\, numbers, true, false, null.
struct Json {
  // Tells which of the fields below holds the value; the others keep their defaults.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
  // An absent key gives a shared null value instead of an error, so a chain such as
  // j["plays"]["layout"] can be followed whatever the output holds. It reads as empty text, 0 and
  // false. If a key occurs twice, the first one counts.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    for (const auto& [k, v] : members)
      if (k == key) return v;
    return missing;
  }
  // An index past the end gives the same kind of null value. A literal 0 could also turn into a
  // std::string by way of a null pointer, but the conversion to size_t is the better match, so [0]
  // lands here.
  const Json& operator[](size_t i) const {
    static const Json missing;
    return i < items.size() ? items[i] : missing;
  }
  bool has(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }
};

// A recursive descent reader: each function starts at at_ and moves it past what it accepted.
// After a failure at_ stays where it was and reading is given up, so nothing is ever tried twice.
// The text is held by reference and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool read(Json& out) {
    if (!value(out)) return false;
    space();
    // Only white space may follow the value. A stray message after the JSON on standard output
    // therefore fails the test.
    return at_ == s_.size();
  }

 private:
  void space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  // Looks only at the characters of the word itself. In "truex" it accepts "true", and the
  // leftover x then fails in the caller, which expects a comma, a closing bracket or the end.
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  bool string(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    for (++at_; at_ < s_.size() && s_[at_] != '"'; ++at_) {
      if (s_[at_] == '\\' && ++at_ >= s_.size()) return false;
      out += s_[at_];
    }
    // The loop stops at the closing quote or at the end of the text. Only the quote gives true,
    // and it is skipped in the same step.
    return at_++ < s_.size();
  }
  // Picks the kind by the first character after white space. It appends to out, so the caller must
  // pass a fresh Json, as the object and array loops do for each member.
  bool value(Json& out) {
    space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      out.kind = Json::kObject;
      ++at_;
      space();
      // The empty object is settled before the loop, which can then demand a key on every round.
      // That also rejects a comma before the closing brace.
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        std::string key;
        Json v;
        space();
        if (!string(key)) return false;
        space();
        if (at_ >= s_.size() || s_[at_++] != ':' || !value(v)) return false;
        out.members.emplace_back(key, v);
        space();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < s_.size() && s_[at_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Json::kArray;
      ++at_;
      space();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        Json v;
        if (!value(v)) return false;
        out.items.push_back(v);
        space();
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          continue;
        }
        return at_ < s_.size() && s_[at_++] == ']';
      }
    }
    if (c == '"') {
      out.kind = Json::kString;
      return string(out.text);
    }
    if (literal("true")) return out.kind = Json::kBool, out.boolean = true, true;
    // The value false needs no assignment, because boolean starts that way.
    if (literal("false")) return out.kind = Json::kBool, true;
    if (literal("null")) return out.kind = Json::kNull, true;
    char* end = nullptr;
    // strtod stops at the first character that is not part of a number, and the string's
    // terminating zero bounds it at the end. If it took nothing, this is no value at all. It
    // accepts some spellings that JSON does not, such as inf.
    out.number = std::strtod(s_.c_str() + at_, &end);
    if (end == s_.c_str() + at_) return false;
    out.kind = Json::kNumber;
    at_ = static_cast<size_t>(end - s_.c_str());
    return true;
  }
  const std::string& s_;
  size_t at_ = 0;
};

// A stereo LPCM element in two presentations: id 0 (English and French
// labels, measured for stereo) and id 7 (measured for 5.1, then stereo with
// a true peak, its element rendered binaurally on headphones).
BuiltStream two_presentation_stream(const Pcm& source) {
  BuiltStream s = build_element_stream(lpcm({LL_STEREO}), source, [](writer::StreamObus& obus) {
    obus.mix_presentation.language_labels = {"en-us", "fr-fr"};
    // The labels are parallel to the languages: the second label here and the second element label
    // both belong to fr-fr.
    obus.mix_presentation.presentation_labels = {"Main", "Principal"};
    for (auto& e : obus.mix_presentation.sub_mixes[0].elements) e.element_labels = {"Dialogue", "Dialogue FR"};
  });
  // A copy made after the edits above, so both presentations mix the same audio element. Only the
  // id, labels, headphones mode and loudness layouts are changed afterwards.
  writer::MixPresentationObu second = s.obus.mix_presentation;
  second.mix_presentation_id = 7;
  second.language_labels = {"de-de"};
  second.presentation_labels = {"Kino"};
  for (auto& e : second.sub_mixes[0].elements) {
    e.element_labels = {"Stimme"};
    e.headphones_rendering_mode = 1;
  }
  writer::MixLayout surround;
  surround.layout_type = 2;
  surround.sound_system = IA_SOUND_SYSTEM_B;
  // Loudness and peaks are stored in steps of 1/256, so -20 * 256 stands for -20.0.
  surround.loudness.integrated_loudness = -20 * 256;
  surround.loudness.digital_peak = -2 * 256;
  writer::MixLayout stereo = surround;
  stereo.sound_system = IA_SOUND_SYSTEM_A;
  // Marks the true peak as present. The surround layout leaves it unset, and so does the first
  // presentation, whose true peak the JSON must show as null.
  stereo.loudness.info_type = 1;
  stereo.loudness.integrated_loudness = -23 * 256 + 128;  // -22.5
  stereo.loudness.true_peak = -3 * 256;
  // The order matters: 5.1 comes first, and the tests expect the automatic layout for this
  // presentation to be 5.1 rather than stereo.
  second.sub_mixes[0].layouts = {surround, stereo};
  const Bytes obu = writer::write_obu(second);
  // The new presentation goes in behind the existing descriptors and before the first audio unit.
  // s.obus is not updated and still lists one presentation, but unit_offset stays right for the
  // longer stream because it counts from the end.
  const size_t at = unit_offset(s, 0);
  s.bytes.insert(s.bytes.begin() + static_cast<long>(at), obu.begin(), obu.end());
  return s;
}

TEST_F(PlainCli, InfoJsonDescribesEveryDescriptor) {
  const Pcm source = tones(2, 4800, 16, 0.2);
  write_file(at("two.iamf"), two_presentation_stream(source).bytes);
  const ProcessResult r = run_args(dir.path(), {"--info", "--json", "two.iamf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json j;
  ASSERT_TRUE(JsonReader(r.out).read(j)) << r.out;
  EXPECT_EQ(j["input"].text, "two.iamf");
  EXPECT_EQ(j["container"].text, "iamf");
  EXPECT_EQ(j["profile"]["primary_name"].text, "simple");

  // Sizes are checked with ASSERT before the entries are read, so a wrong count is reported once
  // and not as many mismatches against null values.
  ASSERT_EQ(j["codec_configs"].items.size(), 1u);
  const Json& codec = j["codec_configs"][0];
  EXPECT_EQ(codec["codec"].text, "LPCM");
  EXPECT_EQ(codec["sample_rate"].number, 48000);
  EXPECT_EQ(codec["frame_samples"].number, 960);
  EXPECT_EQ(codec["delay"].number, 0);
  EXPECT_EQ(codec["bit_depth"].number, 16);

  ASSERT_EQ(j["audio_elements"].items.size(), 1u);
  const Json& element = j["audio_elements"][0];
  EXPECT_EQ(element["type"].text, "channel-based");
  EXPECT_EQ(element["substreams"].number, 1);
  ASSERT_EQ(element["layers"].items.size(), 1u);
  EXPECT_EQ(element["layers"][0]["layout"].text, "stereo");
  EXPECT_EQ(element["layers"][0]["channels"].number, 2);
  EXPECT_EQ(element["layers"][0]["coupled_substreams"].number, 1);

  ASSERT_EQ(j["mix_presentations"].items.size(), 2u);
  const Json& first = j["mix_presentations"][0];
  EXPECT_EQ(first["id"].number, 0);
  ASSERT_EQ(first["labels"].items.size(), 2u);
  EXPECT_EQ(first["labels"][0]["language"].text, "en-us");
  EXPECT_EQ(first["labels"][0]["label"].text, "Main");
  EXPECT_EQ(first["labels"][1]["language"].text, "fr-fr");
  EXPECT_EQ(first["labels"][1]["label"].text, "Principal");
  ASSERT_EQ(first["elements"].items.size(), 1u);
  EXPECT_EQ(first["elements"][0]["headphones_rendering_mode"].text, "stereo");
  EXPECT_EQ(first["elements"][0]["labels"][1].text, "Dialogue FR");
  ASSERT_EQ(first["layouts"].items.size(), 1u);
  EXPECT_EQ(first["layouts"][0]["layout"].text, "stereo");
  EXPECT_EQ(first["layouts"][0]["integrated_loudness"].number, -24);
  EXPECT_EQ(first["layouts"][0]["digital_peak"].number, -1);
  EXPECT_EQ(first["layouts"][0]["true_peak"].kind, Json::kNull);

  const Json& second = j["mix_presentations"][1];
  EXPECT_EQ(second["id"].number, 7);
  EXPECT_EQ(second["labels"][0]["language"].text, "de-de");
  EXPECT_EQ(second["labels"][0]["label"].text, "Kino");
  EXPECT_EQ(second["elements"][0]["headphones_rendering_mode"].text, "binaural");
  EXPECT_EQ(second["elements"][0]["labels"][0].text, "Stimme");
  ASSERT_EQ(second["layouts"].items.size(), 2u);
  EXPECT_EQ(second["layouts"][0]["layout"].text, "5.1");
  EXPECT_EQ(second["layouts"][0]["integrated_loudness"].number, -20);
  EXPECT_EQ(second["layouts"][1]["layout"].text, "stereo");
  EXPECT_EQ(second["layouts"][1]["integrated_loudness"].number, -22.5);
  EXPECT_EQ(second["layouts"][1]["true_peak"].number, -3);

  EXPECT_EQ(j["temporal_units"].number, 5);
  // An exact comparison works because the printed decimal and the literal 0.1 are rounded to the
  // same double.
  EXPECT_EQ(j["duration"].number, 0.1);
  // Exactly one presentation is selected, and it is the one that plays.
  EXPECT_NE(first["selected"].boolean, second["selected"].boolean);
  // The test does not fix which of the two presentations the player prefers. It only demands that
  // the selected one is also the one listed under plays, with the layout that belongs to it.
  const double selected_id = first["selected"].boolean ? 0 : 7;
  EXPECT_EQ(j["plays"]["mix_presentation_id"].number, selected_id);
  EXPECT_EQ(j["plays"]["layout"].text, selected_id == 7 ? "5.1" : "stereo");
}

// A Base-Enhanced stream: its expanded layer by name, the presentation's tags
// and content language, in both forms.
TEST_F(PlainCli, InfoShowsTagsAndExpandedLayouts) {
  ElementRecipe recipe;
  recipe.expanded_layout = 4;  // Stereo-TF
  const BuiltStream stream = build_element_stream(recipe, tones(2, 1920, 16, 0.2), [](writer::StreamObus& o) {
    // Profile 2 is base-enhanced, the name that the JSON must show for it.
    o.sequence_header.primary_profile = 2;
    o.sequence_header.additional_profile = 2;
    o.mix_presentation.mix_presentation_tags =
        writer::MixPresentationTags{{{"content_language", "eng"}, {"studio", "B"}}, {}};
  });
  write_file(at("be.iamf"), stream.bytes);
  const ProcessResult r = run_args(dir.path(), {"--info", "--json", "be.iamf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json j;
  ASSERT_TRUE(JsonReader(r.out).read(j)) << r.out;
  EXPECT_EQ(j["profile"]["primary_name"].text, "base-enhanced");
  EXPECT_EQ(j["audio_elements"][0]["layers"][0]["layout"].text, "Stereo-TF");
  const Json& mix = j["mix_presentations"][0];
  EXPECT_EQ(mix["content_language"].text, "eng");
  // The content language has a key of its own and is still counted among the tags, so studio is at
  // index 1.
  ASSERT_EQ(mix["tags"].items.size(), 2u);
  EXPECT_EQ(mix["tags"][1]["name"].text, "studio");
  EXPECT_EQ(mix["tags"][1]["value"].text, "B");

  const ProcessResult text = run_args(dir.path(), {"--info", "be.iamf"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("layer 0: Stereo-TF, 2 channels"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    content language: eng\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    tag studio: B\n"), std::string::npos) << text.out;
}

TEST_F(PlainCli, InfoFollowsTheRequestedPresentationAndDecodesNothing) {
  write_file(at("two.iamf"), two_presentation_stream(tones(2, 4800, 16, 0.2)).bytes);
  const ProcessResult r = run_args(dir.path(), {"--info", "--json", "--mix-presentation", "7", "two.iamf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json j;
  ASSERT_TRUE(JsonReader(r.out).read(j)) << r.out;
  EXPECT_TRUE(j["mix_presentations"][1]["selected"].boolean);
  EXPECT_EQ(j["plays"]["mix_presentation_id"].number, 7);
  // Its first loudness layout that is a sound system.
  EXPECT_EQ(j["plays"]["layout"].text, "5.1");
  EXPECT_FALSE(fs::exists(at("two.wav")));

  const ProcessResult text = run_args(dir.path(), {"--info", "two.iamf"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Each text is searched for anywhere in the output, so wording and indentation are fixed but not
  // the order of the sections. The last loudness line also shows the digital peak of -2, which the
  // stereo layout took over when it was copied from the surround one.
  for (const char* line : {"Codec configs:\n  id 0: LPCM, 48000 Hz, 960 samples per frame, delay 0, 16-bit\n",
                           "    label [de-de]: Kino\n", "    element 0: headphones binaural\n",
                           "    layout stereo: integrated -22.50 LKFS, digital peak -2.00 dB, true peak -3.00 dB\n",
                           "Duration: 0.100 s, 5 temporal units\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

  // Playing the stream with the requested presentation gives 5.1; an id the
  // stream does not hold is named.
  const ProcessResult play = run_args(dir.path(), {"--mix-presentation", "7", "two.iamf"});
  ASSERT_EQ(play.exit_code, 0) << play.err;
  EXPECT_EQ(read_wav_file(at("two.wav")).channels, 6);
  const ProcessResult missing = run_args(dir.path(), {"--mix-presentation", "9", "two.iamf", "-o", "m.wav"});
  // An unknown id is not a failure: the player reports it, plays another presentation and still
  // exits with 0. The same holds for the original command line below.
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_NE(missing.err.find("spheric: the stream holds no mix presentation 9; playing mix presentation "),
            std::string::npos)
      << missing.err;
  const ProcessResult original = run_args(dir.path(), {"-o2", "-s0", "-mp", "9", "two.iamf"});
  EXPECT_EQ(original.exit_code, 0);
  EXPECT_NE(original.err.find("spheric: the stream holds no mix presentation 9; playing mix presentation "),
            std::string::npos)
      << original.err;
}

TEST_F(PlainCli, InfoOfSomethingElseFails) {
  write_file(at("junk.iamf"), Bytes(3000, 0x55));
  const ProcessResult r = run_args(dir.path(), {"--info", "junk.iamf"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no IAMF stream found in the input (3000 bytes read)"), std::string::npos) << r.err;
}

TEST_F(PlainCli, FloatOutputIsIeeeFloatInTheExtensibleFormat) {
  const Pcm source = tones(2, 4800, 16, 0.2);
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), source).bytes);
  const ProcessResult r = run_args(dir.path(), {"in.iamf", "--bits", "float", "--no-limiter", "-o", "f.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("32-bit float"), std::string::npos) << r.err;
  const WavInfo w = read_wav_file(at("f.wav"));
  expect_consistent_header(w);
  EXPECT_EQ(w.format_tag, 0xFFFE);
  // In the extensible form the real format is in the GUID: 3 is IEEE float, where the 7.1.4 test
  // finds 1 for integer PCM.
  EXPECT_EQ(w.sub_format, 3);
  EXPECT_EQ(w.bits, 32);
  ASSERT_EQ(w.frames(), source.frames);
  // LPCM in, float out: each sample is the source scaled to +-1.0 exactly.
  for (size_t f = 0; f < source.frames; f += 97)
    for (int c = 0; c < 2; ++c) {
      // The bytes are copied because a float may not be readable in place at any offset of a
      // string. A frame takes 8 bytes, two channels of 4. The exact comparison holds because
      // dividing a 16-bit value by 32768, a power of two, loses nothing in a float.
      float v = 0;
      std::memcpy(&v, w.bytes.data() + w.data_offset + f * 8 + static_cast<size_t>(c) * 4, 4);
      EXPECT_EQ(v, static_cast<float>(source.at(c, f)) / 32768.0f) << f << " " << c;
    }
  EXPECT_TRUE(sox_reads(at("f.wav")));
}

// ---------------------------------------------------------------------------
// Faults of the input, in both command lines.

struct InputFault {
  const char* name;
  int kind;  // what in.iamf is, see make_input
  int exit_code;
  std::string plain_err;     // the plain command line's standard error holds this
  std::string original_err;  // the original command line's standard error ends with this
  // Applies to both command lines: each must leave its WAV, or neither may.
  bool wav_left;
};

// The first four give no playable stream and end with status 1. The last two still hold units that
// decode, so the player keeps those, reports the fault and exits with 0.
enum { kMissing, kDirectory, kEmpty, kRandom, kTruncated, kDamaged };

class InputFaults : public PlainCli, public ::testing::WithParamInterface<InputFault> {
 protected:
  // Makes in.iamf; returns the frames a decode keeps.
  size_t make_input(int kind) {
    // 9600 frames make ten units of 960. The codec is changed to FLAC because its frames have a
    // sync code that can be broken, while in LPCM the altered bytes would just be other samples.
    const Pcm source = tones(2, 9600, 16, 0.2);
    ElementRecipe recipe = lpcm({LL_STEREO});
    recipe.codec = Codec::kFlac;
    const BuiltStream s = build_element_stream(recipe, source);
    Bytes bytes = s.bytes;
    switch (kind) {
      // Returns before anything is written, so in.iamf does not exist. The directory case also
      // leaves early, since its name is already taken.
      case kMissing:
        return 0;
      case kDirectory:
        fs::create_directory(at("in.iamf"));
        return 0;
      case kEmpty:
        bytes.clear();
        break;
      case kRandom: {
        bytes.assign(5000, 0);
        uint32_t x = 12345;
        // A linear congruential generator with a fixed seed, so each run gets the same bytes. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        break;
      }
      case kTruncated:
        // Into the middle of the sixth of ten units.
        bytes.resize(unit_offset(s, 5) + 40);
        break;
      case kDamaged: {
        // The FLAC frame of the fourth unit loses its sync code.
        const size_t at_unit = unit_offset(s, 3);
        // The first four bytes of the unit stay as they are, because the OBU begins there with the
        // size a reader needs to find the next unit. The damage is thus confined to this one unit.
        for (size_t i = at_unit + 4; i < at_unit + 24; ++i) bytes[i] = 0;
        break;
      }
    }
    write_file(at("in.iamf"), bytes);
    // Truncated, the five whole units survive: 4800 frames. Damaged, nine of ten survive: 8640
    // frames, so the lost unit is left out and not replaced by silence. The other kinds leave no
    // WAV, and their 0 is never compared.
    return kind == kTruncated ? 5 * 960 : kind == kDamaged ? 9 * 960 : 0;
  }
};

TEST_P(InputFaults, ExitStatusAndOneLinePerFault) {
  const InputFault& c = GetParam();
  const size_t frames = make_input(c.kind);
  // Without the limiter's look-ahead, output time is stream time.
  const ProcessResult plain = run_args(dir.path(), {"in.iamf", "-o", "out.wav", "--no-limiter"});
  EXPECT_EQ(plain.exit_code, c.exit_code) << plain.err;
  EXPECT_NE(plain.err.find(c.plain_err), std::string::npos) << plain.err;
  const ProcessResult original = run_args(dir.path(), {"-o2", "-s0", "-disable_limiter", "in.iamf"});
  EXPECT_EQ(original.exit_code, c.exit_code) << original.err;
  EXPECT_TRUE(ends_with(original.err, c.original_err)) << original.err;
  EXPECT_EQ(fs::exists(at("out.wav")), c.wav_left);
  EXPECT_EQ(fs::exists(at("ss0_in.wav")), c.wav_left);
  if (c.wav_left) {
    const WavInfo w = read_wav_file(at("out.wav"));
    expect_consistent_header(w);
    EXPECT_EQ(w.frames(), frames);
    EXPECT_TRUE(sox_reads(at("out.wav")));
    EXPECT_EQ(read_wav_file(at("ss0_in.wav")).frames(), frames);
  }
}

// The times follow from 20 ms per unit: five whole units before the cut give 0.100 s, and three
// good units before the damaged one give 0.060 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputFaults,
    ::testing::Values(
        InputFault{"MissingFile", kMissing, 1, "spheric: cannot open in.iamf: No such file or directory\n",
                   "in.iamf can't opened.\n", false},
        InputFault{"Directory", kDirectory, 1, "spheric: cannot open in.iamf: Is a directory\n",
                   "spheric: cannot read in.iamf: Is a directory\n", false},
        InputFault{"EmptyFile", kEmpty, 1, "spheric: no IAMF stream found in the input (0 bytes read)\n",
                   "spheric: no IAMF stream found in the input (0 bytes read)\n", false},
        InputFault{"RandomBytes", kRandom, 1, "spheric: no IAMF stream found in the input (5000 bytes read)\n",
                   "spheric: no IAMF stream found in the input (5000 bytes read)\n", false},
        InputFault{"Truncated", kTruncated, 0, "spheric: the input ends inside a temporal unit (truncated) at 0.100 s\n",
                   "spheric: the input ends inside a temporal unit (truncated) at 0.100 s\n", true},
        InputFault{"DamagedUnit", kDamaged, 0, "spheric: 1 temporal unit could not be decoded, the first at 0.060 s\n",
                   "spheric: 1 temporal unit could not be decoded, the first at 0.060 s\n", true}),
    [](const ::testing::TestParamInfo<InputFault>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Faults of the output.

TEST_F(PlainCli, UnwritableOutputDirectory) {
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), tones(2, 4800, 16)).bytes);
  const ProcessResult r = run_args(dir.path(), {"in.iamf", "-o", "no/such/dir/out.wav"});
  // The status is 1 and not 2, since the command line itself is in order and only creating the
  // file fails.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("spheric: cannot create no/such/dir/out.wav: No such file or directory\n"), std::string::npos)
      << r.err;
}

TEST_F(PlainCli, FileSizeLimitLeavesAValidWavAndExitsOne) {
  const Pcm source = tones(2, 48000, 16, 0.2);
  write_file(at("in.iamf"), build_element_stream(lpcm({LL_STEREO}), source).bytes);
  for (const auto& args : {std::vector<std::string>{"in.iamf", "-o", "out.wav"},
                           std::vector<std::string>{"-o2", "-s0", "in.iamf"}}) {
    const std::string wav = args[0] == "-o2" ? "ss0_in.wav" : "out.wav";
    SCOPED_TRACE(wav);
    ProcessSetup setup;
    setup.args = args;
    // One second of audio needs 192000 bytes, far more than this. The odd number makes the limit
    // fall inside a frame: behind a 44-byte header there is room for 12489 frames and one more
    // byte. The header check accepts only whole frames, so that last byte must not stay in the
    // file.
    setup.file_limit = 50001;
    const ProcessResult r = run(dir.path(), setup);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. Only when that
    // signal is ignored or handled does the write fail with this error text, so the expected
    // message and status 1 depend on the player surviving it.
    EXPECT_NE(r.err.find("spheric: cannot write " + wav + ": File too large\n"), std::string::npos) << r.err;
    const WavInfo w = read_wav_file(at(wav));
    expect_consistent_header(w);
    EXPECT_LE(w.bytes.size(), 50001u);
    EXPECT_GT(w.frames(), 10000u);
    EXPECT_TRUE(sox_reads(at(wav)));
  }
}

TEST_F(PlainCli, InterruptStopsWithAValidWavAndExits130) {
  // 20 s of LPCM, fed through a pipe that stops half way, so the player is
  // still decoding when the interrupt comes.
  const Pcm source = tones(2, 20 * 48000, 16, 0.2);
  const BuiltStream s = build_element_stream(lpcm({LL_STEREO}), source);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ProcessSetup setup;
  setup.args = {"-", "-o", "out.wav"};
  const pid_t pid = start_player(dir.path(), setup, pipe_fds[0]);
  // With the parent's read end closed, the player holds the only one. If it dies early, the writes
  // below fail instead of blocking for ever on a full pipe.
  close(pipe_fds[0]);
  ASSERT_GT(pid, 0);
  // Without this, writing to a dead player would kill the whole test program instead of failing
  // the ASSERT below. It comes after the start because an ignored signal stays ignored across fork
  // and execv, and the player should start with the default.
  signal(SIGPIPE, SIG_IGN);
  const size_t half = s.bytes.size() / 2;
  // A write to a pipe may take only part of the data. The half is about 1.9 MB, normally far more
  // than a pipe holds, so the loop moves on only as fast as the player reads.
  for (size_t done = 0; done < half;) {
    const ssize_t n = write(pipe_fds[1], s.bytes.data() + done, half - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  // Wait until the WAV holds a second of audio.
  constexpr uintmax_t kSecond = 48000 * 2 * 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The player may not have created the file yet. The form with an error code gives 0 then, where
  // the other one would throw.
  auto size_now = [&] {
    std::error_code ec;
    const uintmax_t size = fs::file_size(at("out.wav"), ec);
    return ec ? uintmax_t{0} : size;
  };
  // The deadline keeps a stuck player from hanging the tests. If it passes, the interrupt is sent
  // all the same and the size check at the end reports the failure.
  while (std::chrono::steady_clock::now() < deadline && size_now() < kSecond)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  const ProcessResult r = wait_player(dir.path(), pid);
  // The write end stays open until the player has ended. Closed before the signal, it could give
  // the player a normal end of input, and the test would no longer show that the interrupt stopped
  // it.
  close(pipe_fds[1]);
  // 130 is 128 plus the number of SIGINT, 2. The player must exit with it by itself: a process
  // killed by the signal would show up as -1000.
  EXPECT_EQ(r.exit_code, 130) << r.err;
  const WavInfo w = read_wav_file(at("out.wav"));
  expect_consistent_header(w);
  EXPECT_GE(w.data_size, kSecond);
  EXPECT_LT(w.frames(), source.frames);
  EXPECT_TRUE(sox_reads(at("out.wav")));
}

}  // namespace
}  // namespace iamf::e2e
