/*
 * Turns the argument list into one CliResult in a single pass from left to right, so a later
 * option overrides an earlier one. Everything printed on the way is captured in the result instead
 * of being shown. Checks that depend on several options wait until the pass is over, because the
 * options may come in any order. Each early return leaves the run loop at kNone, which tells the
 * caller to start nothing.
 */
#include "cli.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace iamf {
namespace {

// usage_text joins these in order and adds nothing between them, so each entry carries its own
// line breaks. The null entry marks the place of the line that needs the program name.
constexpr const char* kUsageLines[] = {
    "Usage:\n",
    nullptr,  // "<program> <options> <input file>\n", formatted below
    "options:\n",
    "-i[0-1]    0 : IAMF bitstream input.(default)\n",
    "           1 : mp4 input.\n",
    "-o2        2 : pcm output.\n",
    "-r [rate]    : audio signal sampling rate, 48000 is the default. \n",
    "-s[0~13,b]   : output layout, the sound system A~J and extensions (Upper + Middle + Bottom).\n",
    "           0 : Sound system A (0+2+0)\n",
    "           1 : Sound system B (0+5+0)\n",
    "           2 : Sound system C (2+5+0)\n",
    "           3 : Sound system D (4+5+0)\n",
    "           4 : Sound system E (4+5+1)\n",
    "           5 : Sound system F (3+7+0)\n",
    "           6 : Sound system G (4+9+0)\n",
    "           7 : Sound system H (9+10+3)\n",
    "           8 : Sound system I (0+7+0)\n",
    "           9 : Sound system J (4+7+0)\n",
    "          10 : Sound system extension 712 (2+7+0)\n",
    "          11 : Sound system extension 312 (2+3+0)\n",
    "          12 : Sound system mono (0+1+0)\n",
    "          13 : Sound system extension 916 (6+9+0)\n",
    "           b : Binaural.\n",
    "-p [dB]      : Peak threshold in dB.\n",
    "-l [LKFS]    : Normalization loudness in LKFS.\n",
    "-d           : Bit depth of pcm output.\n",
    "-mp [id]     : Set mix presentation id.\n",
    "-m           : Generate a metadata file with the suffix .met .\n",
    "-disable_limiter\n             : Disable peak limiter.\n",
};

// Options the number after the option letter belongs to are read like atoi:
// leading white space, a sign, digits; 0 when there are none. Unlike atoi,
// overlong digit runs wrap instead of being undefined.
int leading_int(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic makes the wrap well defined: "4294967297" reads as 1. The sign is applied
  // afterwards, also unsigned, so "-12" becomes 0 - 12 and converts to -12.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// A float truncated toward zero, stored as a 32-bit unsigned value the way a
// wrapping integer conversion would; NaN reads as 0.
uint32_t truncated_unsigned(float value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(static_cast<double>(value));
  int64_t wide;
  // Converting a double outside the int64_t range is undefined. The limit lies just below 2^63,
  // about 9.22e18, so infinities and huge values are clamped first.
  if (t >= 9.2e18)
    wide = INT64_MAX;
  else if (t <= -9.2e18)
    wide = INT64_MIN;
  else
    wide = static_cast<int64_t>(t);
  // Keeps the low 32 bits: -1.5 truncates to -1 and gives 4294967295.
  return static_cast<uint32_t>(static_cast<uint64_t>(wide));
}

}  // namespace

std::string usage_text(const char* program) {
  std::string text;
  for (const char* line : kUsageLines) text += line ? std::string(line) : format_text("%s <options> <input file>\n", program);
  return text;
}

CliResult parse_command_line(std::span<const char* const> args) {
  CliResult result;
  RunSettings& s = result.settings;
  Console& console = result.printed;
  const char* program = !args.empty() && args[0] ? args[0] : "spheric";

  if (args.size() < 2) {
    console.err(usage_text(program));
    result.exit_code = -1;
    return result;
  }

  console.out("IN ARGS:\n");
  int last_sound_system = -1;  // the number of the most recent -s, for the final message

  for (size_t i = 1; i < args.size(); ++i) {
    // A null argument is treated as an empty one, and since that does not start with "-", it is
    // taken as the input path.
    const char* arg = args[i] ? args[i] : "";
    if (arg[0] != '-') {
      console.outf("Input file : %s\n", arg);
      s.input_path = arg;
      continue;
    }
    const std::string_view option(arg);
    const char second = arg[1];
    // For a lone "-" this points at the terminator, not past it.
    const char* rest = second ? arg + 2 : arg + 1;

    // The options that take the following argument as their value.
    const bool takes_value = option == "-p" || option == "-l" || option == "-d" || option == "-ts" ||
                             option == "-r" || option == "-mp";
    // Never read past the argument list.
    if (takes_value && i + 1 >= args.size()) {
      console.errf("missing value for %s\n", arg);
      result.exit_code = -1;
      return result;
    }
    const char* value = takes_value ? (args[i + 1] ? args[i + 1] : "") : nullptr;

    // The letters o, i and s are matched on the second character alone, whatever follows, while
    // most later options need the whole word. A new option starting with one of these letters must
    // be tested before this chain reaches them.
    if (second == 'o') {
      result.output_mode = leading_int(rest);
      console.outf("Output mode %d\n", result.output_mode);
    } else if (second == 'i') {
      result.input_mode = leading_int(rest);
      console.outf("Input mode %d\n", result.input_mode);
    } else if (second == 's') {
      if (arg[2] == 'b') {
        s.output_layout.layout_type = LAYOUT_TYPE_BINAURAL;
        console.out("Output binaural\n");
      } else {
        // A bare "-s" has no digits and so selects sound system 0.
        const int n = leading_int(rest);
        last_sound_system = n;
        console.outf("Output sound system %d\n", n);
        // As unsigned, a negative number becomes huge, so one comparison rejects both -1 and 14. A
        // rejected number leaves any layout chosen earlier in place.
        if (static_cast<uint32_t>(n) <= 13) {
          s.output_layout.layout_type = LAYOUT_TYPE_SOUND_SYSTEM;
          s.output_layout.sound_system = static_cast<uint32_t>(n);
        } else {
          console.errf("Invalid output layout of sound system %d\n", n);
        }
      }
    } else if (option == "-p") {
      s.peak_threshold_db = std::strtof(value, nullptr);
      console.outf("Peak threshold value : %g db\n", static_cast<double>(s.peak_threshold_db));
      // Steps over the value, which would otherwise be parsed as an argument of its own.
      ++i;
    } else if (option == "-l") {
      s.loudness_target_lkfs = std::strtof(value, nullptr);
      console.outf("Normalization loudness value : %g LKFS\n", static_cast<double>(s.loudness_target_lkfs));
      ++i;
    } else if (option == "-d") {
      // Read as a float, so "24.9" gives 24 and text without a number gives 0.
      s.bit_depth = truncated_unsigned(std::strtof(value, nullptr));
      console.outf("Bit depth of pcm output : %u bit\n", s.bit_depth);
      ++i;
    } else if (option == "-m") {
      s.flags |= RUN_FLAG_METADATA;
      console.out("Generate metadata file");
    } else if (second == 'v') {
      // accepted and ignored
    } else if (second == 'h') {
      console.err(usage_text(program));
      result.exit_code = 0;
      return result;
    } else if (second == 't') {
      // Only the exact "-ts" has a value; for other options starting with "-t" the pointer is
      // null, and they are ignored.
      if (option == "-ts") {
        s.start_time_s = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        console.outf("Start time : %us\n", s.start_time_s);
        ++i;
      }
    } else if (option == "-r") {
      s.sample_rate = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      console.outf("sampling rate : %u\n", s.sample_rate);
      ++i;
    } else if (option == "-mp") {
      s.mix_presentation_id = static_cast<int64_t>(std::strtoull(value, nullptr, 10));
      console.outf("select mix presentation id %lld", static_cast<long long>(s.mix_presentation_id));
      ++i;
    } else if (option == "-disable_limiter") {
      s.flags |= RUN_FLAG_NO_LIMITER;
      console.out("Disable peak limiter\n");
    }
    // Anything else beginning with "-" is ignored.
  }

  // Tested after the loop because "-i1" may follow "-ts". A start time of 0 passes in either mode.
  if (result.input_mode != kInputModeMp4 && s.start_time_s != 0) {
    console.err("ERROR: -st is valid when mp4 file is used as input.\n");
    console.err(usage_text(program));
    result.exit_code = -1;
    return result;
  }
  // The exit code is 0 here although nothing will run, so a caller has to look at the run loop and
  // not at the exit code.
  if (s.output_layout.layout_type == kLayoutTypeNone) {
    console.err(usage_text(program));
    console.errf("invalid output sound system %d\n", last_sound_system);
    result.exit_code = 0;
    return result;
  }
  // The output mode starts at 0, so without "-o2" no run loop is selected.
  if (result.output_mode == kOutputModePcm && result.input_mode == kInputModeBitstream)
    result.run = RunLoop::kBitstream;
  else if (result.output_mode == kOutputModePcm && result.input_mode == kInputModeMp4)
    result.run = RunLoop::kMp4;
  else
    console.errf("invalid output mode %d\n", result.output_mode);
  result.exit_code = 0;
  return result;
}

}  // namespace iamf
