// spheric: plays an IAMF bitstream or an MP4 file with an IAMF track into a
// WAV file.
#include <span>

#include "cli.h"
#include "console.h"
#include "run_bitstream.h"
#include "run_mp4.h"

int main(int argc, char** argv) {
  const iamf::CliResult cli = iamf::parse_command_line(std::span<const char* const>(argv, argc > 0 ? argc : 0));
  iamf::StdioConsole console;
  cli.printed.replay(console);
  // The run loop's result does not change the exit code.
  if (cli.run == iamf::RunLoop::kBitstream)
    iamf::run_bitstream(cli.settings, console);
  else if (cli.run == iamf::RunLoop::kMp4)
    iamf::run_mp4(cli.settings, console);
  return cli.exit_code;
}
