// The plain command line: `spheric [options] INPUT [-o OUTPUT]`, parsed with
// long options and a few short ones from one option table. Adding an option
// is one entry in that table (and a field here).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

struct PlayOptions {
  std::optional<std::string> input;   // "-": standard input
  std::optional<std::string> output;  // "-": standard output; absent: <input stem>.wav
  OutputLayoutSetting layout{LAYOUT_TYPE_SOUND_SYSTEM, 0};
  bool auto_layout = true;
  uint32_t bits = 16;
  bool float_output = false;
  std::string hrtf;  // SOFA file for binaural output; empty: the default set
  uint32_t rate = 0;  // 0: the decoder's rate (48000)
  int64_t mix_presentation_id = -1;
  float loudness_lkfs = 0.0f;  // 0: no normalisation
  float peak_db = -1.0f;
  bool no_limiter = false;
  uint32_t threads = 0;  // 0: default_thread_count()
  bool metadata = false;
  std::optional<uint32_t> start_s;
  bool info = false;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

struct PlayParse {
  PlayOptions options;
  std::string error;  // a usage error (exit status 2) when not empty
};

// True when the arguments ask for the original command line: an argument of
// the form -o<digits>, or no argument at all.
bool is_original_command_line(std::span<const char* const> args);

// Parses the arguments after the program name.
PlayParse parse_play_options(std::span<const char* const> args);

// One output layout name and what it selects.
struct LayoutName {
  const char* name;
  OutputLayoutSetting layout;
  const char* description;
};
std::span<const LayoutName> layout_names();

// "auto", a name of layout_names(), a BS.2051 letter A-J or an index 0-13.
// Returns false for anything else.
bool parse_layout_name(std::string_view text, PlayOptions& options);

// A short name of an output layout for messages ("7.1.4", "binaural").
std::string layout_display_name(const OutputLayoutSetting& layout);

// The help text of the plain command line (it ends with the original
// usage text).
std::string play_help_text(const char* program);

// Decoding threads when --threads is not given: the number of cores, at
// most 8 (a unit has few substreams to share out), at least 1.
uint32_t default_thread_count();

// The default output name: the input's base name without its last
// extension, plus ".wav", in the current directory.
std::string default_output_name(std::string_view input);

}  // namespace iamf
