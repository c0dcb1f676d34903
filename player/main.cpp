// spheric: plays an IAMF bitstream or an MP4 file with an IAMF track into a
// WAV file. Two command lines share the program: the original one (any
// invocation with -o<digits>, or none at all) and the plain one,
// `spheric [options] INPUT [-o OUTPUT]`.
#include <span>

#include "cli.h"
#include "console.h"
#include "options.h"
#include "play.h"
#include "run_bitstream.h"
#include "run_mp4.h"
#include "run_options.h"

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, argc > 0 ? argc : 0);
  iamf::StdioConsole console;
  iamf::install_run_signal_handlers();
  if (!iamf::is_original_command_line(args))
    return iamf::run_plain_command_line(args[0] ? args[0] : "spheric", args.subspan(1), console);

  const iamf::CliResult cli = iamf::parse_command_line(args);
  cli.printed.replay(console);
  if (cli.run == iamf::RunLoop::kNone) return cli.exit_code;
  iamf::LibraryDecoder decoder;
  const iamf::RunResult result = cli.run == iamf::RunLoop::kBitstream
                                     ? iamf::run_bitstream(cli.settings, iamf::RunOptions{}, console, decoder)
                                     : iamf::run_mp4(cli.settings, iamf::RunOptions{}, console, decoder);
  return iamf::exit_status_of(result.outcome);
}
