// The player's command line: options, defaults, echo lines, error messages
// and exit codes, parsed into one RunSettings record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "console.h"
#include "sound_systems.h"  // LAYOUT_TYPE_*, sound_system_name

namespace iamf {

// No layout chosen yet; otherwise a LAYOUT_TYPE_* code.
inline constexpr uint32_t kLayoutTypeNone = 0;

inline constexpr uint32_t RUN_FLAG_METADATA = 1;    // -m: write a .met file
inline constexpr uint32_t RUN_FLAG_NO_LIMITER = 4;  // -disable_limiter

struct OutputLayoutSetting {
  uint32_t layout_type = kLayoutTypeNone;
  uint32_t sound_system = 0;  // 0-13, meaningful for LAYOUT_TYPE_SOUND_SYSTEM only

  bool operator==(const OutputLayoutSetting&) const = default;
};

struct RunSettings {
  std::optional<std::string> input_path;
  OutputLayoutSetting output_layout;
  float peak_threshold_db = -1.0f;
  float loudness_target_lkfs = 0.0f;
  uint32_t flags = 0;
  uint32_t start_time_s = 0;
  uint32_t sample_rate = 0;  // 0: not given
  uint32_t bit_depth = 16;
  int64_t mix_presentation_id = -1;  // -1: not given

  bool operator==(const RunSettings&) const = default;
};

inline constexpr int kInputModeBitstream = 0;
inline constexpr int kInputModeMp4 = 1;
inline constexpr int kOutputModePcm = 2;

enum class RunLoop { kNone, kBitstream, kMp4 };

struct CliResult {
  RunSettings settings;
  int input_mode = kInputModeBitstream;
  int output_mode = 0;
  RunLoop run = RunLoop::kNone;  // the run loop to call before exiting
  int exit_code = 0;             // the process's exit code (after the run loop, if any)
  CapturedConsole printed;       // what parsing printed, in order
};

// The usage text; `program` is the name the player was started by.
std::string usage_text(const char* program);

// Parses argv-style arguments (args[0] is the program name). Prints nothing
// itself: the messages are in the result, for the caller to show.
CliResult parse_command_line(std::span<const char* const> args);

}  // namespace iamf
