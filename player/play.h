// The plain command line's run: opens the input (a file or standard input),
// tells its container from its bytes, and plays it through the run loop for
// that container into the WAV, or prints what it holds.
#pragma once

#include <span>

#include "console.h"
#include "options.h"

namespace iamf {

// Runs `spheric [options] INPUT [-o OUTPUT]` (args after the program name)
// and returns the exit status.
int run_plain_command_line(const char* program, std::span<const char* const> args, Console& console);

// "spheric 0.1.0" and the library's version lines.
std::string version_text(const char* program);

}  // namespace iamf
