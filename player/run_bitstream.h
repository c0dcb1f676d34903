// The run loop for a raw IAMF bitstream file: reads the input in large
// chunks, configures the decoder (again after a new sequence header),
// decodes every temporal unit into the WAV file and flushes at the end.
#pragma once

#include <cstddef>

#include "cli.h"
#include "console.h"
#include "decoder_api.h"
#include "run_options.h"

namespace iamf {

// Initial input chunk size. The buffer grows (doubling, up to the options'
// max_input_buffer) when a descriptor OBU or temporal unit does not fit.
inline constexpr size_t kBitstreamBufferSize = 184320;

// Plays settings.input_path; returns the last configure or decode result
// (or the start-up failure).
int run_bitstream(const RunSettings& settings, Console& console);
int run_bitstream(const RunSettings& settings, Console& console, DecoderApi& decoder);
RunResult run_bitstream(const RunSettings& settings, const RunOptions& options, Console& console,
                        DecoderApi& decoder);

}  // namespace iamf
