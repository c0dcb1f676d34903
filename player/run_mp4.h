// The run loop for an MP4 file whose audio track carries IAMF.
#pragma once

#include "cli.h"
#include "console.h"
#include "decoder_api.h"
#include "run_options.h"

namespace iamf {

// Plays settings.input_path; returns the last decode result (or the
// start-up failure).
int run_mp4(const RunSettings& settings, Console& console);
int run_mp4(const RunSettings& settings, Console& console, DecoderApi& decoder);
RunResult run_mp4(const RunSettings& settings, const RunOptions& options, Console& console, DecoderApi& decoder);

}  // namespace iamf
