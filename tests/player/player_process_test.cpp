// Exit codes are only observable from a process: these run the built player.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "player/temp_dir.h"

namespace iamf {
namespace {

// The sentinel lies outside the 0 to 255 that WEXITSTATUS can give, so death by a signal, a failed
// fork or a failed waitpid matches no expected code.
struct ProcessResult {
  int exit_code = -1000;  // -1000: did not exit normally
  std::string out, err;
};

std::string slurp(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the player in `dir` with stdout and stderr captured in files.
ProcessResult run_player(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::string player = SPHERIC_PLAYER_PATH;
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  // The pointers refer to strings owned by player and args, which stay alive until the exec.
  // argv[0] is the player's path, and the expected usage texts are built from that same path.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(player.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ProcessResult result;
  // Unflushed output would otherwise be written a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The directory changes first, so that relative names such as in.iamf resolve inside dir. The
    // child leaves through _exit, which neither flushes stdio buffers nor runs exit handlers
    // inherited from the test program. No case expects 127.
    if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
      _exit(127);
    // execv returns only on failure, so the line after it is reached only when the player did not
    // start.
    execv(player.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  // Only the low eight bits of an exit status survive, so a program that returns -1 is seen here
  // as 255.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string err_tail;  // what standard error ends with
};

class PlayerProcess : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PlayerProcess, ExitsWithTheCommandLinesCode) {
  // Without this check a missing binary would show up only as exit code 127.
  ASSERT_TRUE(std::filesystem::exists(SPHERIC_PLAYER_PATH))
      << "build the spheric target first: " << SPHERIC_PLAYER_PATH;
  const ExitCase& c = GetParam();
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const ProcessResult r = run_player(dir.path(), c.args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // Guards the subtraction below, which would otherwise wrap to a huge position and make substr
  // throw.
  ASSERT_GE(r.err.size(), c.err_tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - c.err_tail.size()), c.err_tail);
}

const std::string kUsageEnd = "-disable_limiter\n             : Disable peak limiter.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerProcess,
    ::testing::Values(
        ExitCase{"NoArgument", {}, 255, kUsageEnd},
        ExitCase{"NoLayout", {"-o2", "in.iamf"}, 0, kUsageEnd + "invalid output sound system -1\n"},
        ExitCase{"Help", {"-h"}, 0, kUsageEnd},
        ExitCase{"SoundSystem14", {"-o2", "-s14", "in.iamf"}, 0, kUsageEnd + "invalid output sound system 14\n"},
        ExitCase{"StartTimeWithoutMp4",
                 {"-o2", "-s0", "-ts", "10", "in.iamf"},
                 255,
                 "ERROR: -st is valid when mp4 file is used as input.\n" + usage_text(SPHERIC_PLAYER_PATH)},
        ExitCase{"MissingValue", {"-o2", "-s0", "in.iamf", "-d"}, 255, "missing value for -d\n"},
        ExitCase{"WrongOutputMode", {"-o1", "-s0", "in.iamf"}, 0, "invalid output mode 1\n"},
        // A run that decodes nothing exits 1.
        ExitCase{"RunLoopFailure", {"-o2", "-s0", "missing.iamf"}, 1, "missing.iamf can't opened.\n"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The cases above compare only the end of standard error. This test compares both streams whole,
// which also fixes the order: layout message, usage text, final error.
TEST(PlayerProcessOutput, UsageNamesTheProgramAndEchoesGoToStdout) {
  ASSERT_TRUE(std::filesystem::exists(SPHERIC_PLAYER_PATH));
  test::TempDir dir;
  const ProcessResult r = run_player(dir.path(), {"-o2", "-s14", "in.iamf"});
  EXPECT_EQ(r.out, "IN ARGS:\nOutput mode 2\nOutput sound system 14\nInput file : in.iamf\n");
  EXPECT_EQ(r.err, "Invalid output layout of sound system 14\n" + usage_text(SPHERIC_PLAYER_PATH) +
                       "invalid output sound system 14\n");
}

}  // namespace
}  // namespace iamf
