/*
 * Turns the command line into a PlayOptions value by way of one table whose entries hold an
 * option's names, its help text and the function that checks and stores its value.
 * parse_play_options looks each argument up there, stops at the first error, and tests
 * combinations of options once all are read. The help text is built from the same table, so a new
 * option needs only its entry. A second table of layout names serves parsing, display and the
 * error message. is_original_command_line separately recognises the older form of invocation.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <thread>

#include "run_setup.h"

namespace iamf {
namespace {

// How an option stores its value; false with `error` set for a bad value.
using ApplyFn = bool (*)(PlayOptions& options, const char* value, std::string& error);

// A null value_name does two things in the parser: "=value" is refused and the next argument is
// left alone. The apply function is then passed an empty string, not null.
struct OptionEntry {
  const char* long_name;  // without the leading "--"
  char short_name;        // 0: none
  const char* value_name; // nullptr: the option takes no value
  const char* help;
  ApplyFn apply;
};

// Accepts a whole decimal number up to max and leaves out untouched on failure. A leading sign is
// refused because strtoull takes a minus and wraps the value, which would turn -1 into a huge
// number.
bool parse_unsigned(const char* text, uint64_t max, uint64_t& out) {
  if (!text || !*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would otherwise be taken for one of this call.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// strtof gives infinity for a number that is too large and also reads the words "inf" and "nan";
// the finite test refuses all of these. Ranges are left to the caller.
bool parse_float(const char* text, float& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::string bad_value(const char* option, const char* value, const char* expected) {
  return std::string("invalid value '") + value + "' for --" + option + " (" + expected + ")";
}

// The option table. Every option of the plain command line is one entry.
constexpr OptionEntry kOptions[] = {
    {"output", 'o', "FILE", "the WAV file to write; - for standard output (default: <input stem>.wav)",
     [](PlayOptions& o, const char* v, std::string&) {
       o.output = v;
       return true;
     }},
    {"layout", 0, "NAME",
     "output layout: auto (default: the layout the presentation was mastered for, else stereo), stereo, mono, "
     "5.1, 5.1.2, 5.1.4, 7.1, 7.1.2, 7.1.4, 3.1.2, 9.1.6, binaural, A-J or 0-13",
     [](PlayOptions& o, const char* v, std::string& e) {
       if (parse_layout_name(v, o)) return true;
       e = std::string("unknown layout '") + v + "'; valid layouts: auto";
       // The names come from the layout table, so the message follows any change to it. They are
       // reached through layout_names() because the table itself is defined further down.
       for (const LayoutName& n : layout_names()) e += std::string(", ") + n.name;
       e += ", 0-13";
       return false;
     }},
    {"hrtf", 0, "FILE.sofa", "HRTF set (SOFA file) for --layout binaural (default: libmysofa's default set)",
     [](PlayOptions& o, const char* v, std::string& e) {
       // An empty value can arrive here, from "--hrtf=" for example.
       if (*v) {
         o.hrtf = v;
         return true;
       }
       e = "--hrtf needs a SOFA file name";
       return false;
     }},
    {"bits", 0, "16|24|32|float", "sample format of the WAV (default 16)",
     [](PlayOptions& o, const char* v, std::string& e) {
       if (std::strcmp(v, "float") == 0) {
         o.bits = 32;
         o.float_output = true;
         return true;
       }
       uint64_t bits = 0;
       // The limit of 64 only bounds the number; the comparisons pick the three widths.
       if (!parse_unsigned(v, 64, bits) || (bits != 16 && bits != 24 && bits != 32)) {
         e = bad_value("bits", v, "16, 24, 32 or float");
         return false;
       }
       o.bits = static_cast<uint32_t>(bits);
       // Cleared so that the last option wins: "--bits float --bits 24" ends as 24-bit integer
       // samples.
       o.float_output = false;
       return true;
     }},
    {"rate", 0, "HZ", "output sample rate: 8000, 12000, 16000, 24000, 32000, 44100 or 48000 (default 48000)",
     [](PlayOptions& o, const char* v, std::string& e) {
       uint64_t rate = 0;
       // Only zero, values beyond 32 bits and text that is not a number are refused here. The list
       // of rates in the help is not checked at this point.
       if (!parse_unsigned(v, 0xFFFFFFFF, rate) || rate == 0) {
         e = bad_value("rate", v, "a rate in Hz");
         return false;
       }
       o.rate = static_cast<uint32_t>(rate);
       return true;
     }},
    {"mix-presentation", 0, "ID", "play the mix presentation with this id (default: the decoder's choice)",
     [](PlayOptions& o, const char* v, std::string& e) {
       uint64_t id = 0;
       // The limit is the largest signed 64-bit value, so the cast below cannot give a negative
       // id.
       if (!parse_unsigned(v, 0x7FFFFFFFFFFFFFFF, id)) {
         e = bad_value("mix-presentation", v, "an unsigned id");
         return false;
       }
       o.mix_presentation_id = static_cast<int64_t>(id);
       return true;
     }},
    {"loudness", 0, "LKFS", "normalise the integrated loudness to this target (default: off)",
     [](PlayOptions& o, const char* v, std::string& e) {
       // The number is stored before its range is tested. After a refusal the options hold the
       // refused value, and the error tells the caller not to use them. The peak option works the
       // same way.
       if (parse_float(v, o.loudness_lkfs) && o.loudness_lkfs < 0) return true;
       e = bad_value("loudness", v, "a negative LKFS value such as -24");
       return false;
     }},
    {"peak", 0, "DB", "peak limiter threshold in dBFS (default -1)",
     [](PlayOptions& o, const char* v, std::string& e) {
       if (parse_float(v, o.peak_db) && o.peak_db <= 0) return true;
       e = bad_value("peak", v, "dBFS at or below 0");
       return false;
     }},
    {"no-limiter", 0, nullptr, "turn the peak limiter off",
     [](PlayOptions& o, const char*, std::string&) {
       o.no_limiter = true;
       return true;
     }},
    {"threads", 0, "N", "decode on N threads, 1-64 (default: the number of cores, at most 8)",
     [](PlayOptions& o, const char* v, std::string& e) {
       uint64_t n = 0;
       // Zero is refused here, so a default has to be chosen by leaving the option out.
       if (!parse_unsigned(v, 64, n) || n == 0) {
         e = bad_value("threads", v, "1 to 64");
         return false;
       }
       o.threads = static_cast<uint32_t>(n);
       return true;
     }},
    {"metadata", 0, nullptr, "also write the .met metadata file beside the output",
     [](PlayOptions& o, const char*, std::string&) {
       o.metadata = true;
       return true;
     }},
    {"start", 0, "SECONDS", "MP4 input: timestamps start at minus this many whole seconds",
     [](PlayOptions& o, const char* v, std::string& e) {
       uint64_t s = 0;
       if (!parse_unsigned(v, 0xFFFFFFFF, s)) {
         e = bad_value("start", v, "whole seconds");
         return false;
       }
       o.start_s = static_cast<uint32_t>(s);
       return true;
     }},
    {"info", 0, nullptr, "print what the stream holds and decode nothing",
     [](PlayOptions& o, const char*, std::string&) {
       o.info = true;
       return true;
     }},
    {"json", 0, nullptr, "with --info: print it as one JSON object",
     [](PlayOptions& o, const char*, std::string&) {
       o.json = true;
       return true;
     }},
    {"quiet", 'q', nullptr, "no progress line and no summary",
     [](PlayOptions& o, const char*, std::string&) {
       o.quiet = true;
       return true;
     }},
    {"help", 'h', nullptr, "this help",
     [](PlayOptions& o, const char*, std::string&) {
       o.help = true;
       return true;
     }},
    {"version", 'V', nullptr, "program, library and codec library versions",
     [](PlayOptions& o, const char*, std::string&) {
       o.version = true;
       return true;
     }},
};

// The order matters: layout_display_name takes the first entry that matches, so the single letters
// must stay behind the descriptive names. Stereo and A share a layout, which is shown as "stereo
// (0+2+0)". E to H have no other name and are shown by their letter.
constexpr LayoutName kLayoutNames[] = {
    {"stereo", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A}, "0+2+0"},
    {"mono", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_MONO}, "0+1+0"},
    {"5.1", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_B}, "0+5+0"},
    {"5.1.2", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_C}, "2+5+0"},
    {"5.1.4", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_D}, "4+5+0"},
    {"7.1", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_I}, "0+7+0"},
    {"7.1.2", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_712}, "2+7+0"},
    {"7.1.4", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_J}, "4+7+0"},
    {"3.1.2", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_312}, "2+3+0"},
    {"9.1.6", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_EXT_916}, "6+9+0"},
    {"binaural", {LAYOUT_TYPE_BINAURAL, 0}, "headphones"},
    {"A", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A}, "0+2+0"},
    {"B", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_B}, "0+5+0"},
    {"C", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_C}, "2+5+0"},
    {"D", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_D}, "4+5+0"},
    {"E", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_E}, "4+5+1"},
    {"F", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_F}, "3+7+0"},
    {"G", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_G}, "4+9+0"},
    {"H", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_H}, "9+10+3"},
    {"I", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_I}, "0+7+0"},
    {"J", {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_J}, "4+7+0"},
};

}  // namespace

// hardware_concurrency may return 0 when the number is not known; the clamp makes that 1 thread,
// and a machine with 16 gets 8.
uint32_t default_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

namespace {

const OptionEntry* find_long(std::string_view name) {
  for (const OptionEntry& o : kOptions)
    if (name == o.long_name) return &o;
  return nullptr;
}

const OptionEntry* find_short(char name) {
  for (const OptionEntry& o : kOptions)
    if (o.short_name && o.short_name == name) return &o;
  return nullptr;
}

}  // namespace

// Tells the older command line apart before any parsing. Element 0 is taken as the program name
// and skipped, unlike in parse_play_options, which reads from element 0. An invocation without
// arguments counts as the older form.
bool is_original_command_line(std::span<const char* const> args) {
  if (args.size() < 2) return true;
  for (size_t i = 1; i < args.size(); ++i) {
    const char* a = args[i];
    // The characters are tested in order, so a short argument is never read past its end. "-o2"
    // qualifies, while a bare "-o" is skipped here and "-out.wav" fails the digit test below.
    if (!a || a[0] != '-' || a[1] != 'o' || a[2] == '\0') continue;
    bool digits = true;
    for (const char* p = a + 2; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    if (digits) return true;
  }
  return false;
}

std::span<const LayoutName> layout_names() { return kLayoutNames; }

// Tries "auto", then the names, then a plain number. "5.1" is therefore found as a name, while "5"
// matches none and becomes sound system 5. Names are compared exactly, so case counts. The options
// are unchanged when nothing matches.
bool parse_layout_name(std::string_view text, PlayOptions& options) {
  if (text == "auto") {
    options.auto_layout = true;
    // A definite layout is stored even for auto, so the field holds stereo until another is
    // chosen.
    options.layout = {LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A};
    return true;
  }
  for (const LayoutName& n : kLayoutNames) {
    if (text == n.name) {
      options.auto_layout = false;
      options.layout = n.layout;
      return true;
    }
  }
  uint64_t index = 0;
  // The view need not end in a zero byte, which parse_unsigned relies on.
  const std::string copy(text);
  if (parse_unsigned(copy.c_str(), IA_SOUND_SYSTEM_EXT_916, index)) {
    options.auto_layout = false;
    options.layout = {LAYOUT_TYPE_SOUND_SYSTEM, static_cast<uint32_t>(index)};
    return true;
  }
  return false;
}

std::string layout_display_name(const OutputLayoutSetting& layout) {
  if (layout.layout_type == LAYOUT_TYPE_BINAURAL) return "binaural";
  // The first name of a sound system is its friendliest.
  for (const LayoutName& n : kLayoutNames)
    if (n.layout == layout) return std::string(n.name) + " (" + n.description + ")";
  // Reached for a sound system without an entry in the table, such as one given by number.
  const char* name = sound_system_name(layout.sound_system);
  return name ? name : "?";
}

// Drops the directory, so the result is relative to the working directory, and replaces only the
// last extension: "music/a.b.iamf" gives "a.b.wav". A dot in first place is not an extension, so
// ".iamf" gives ".iamf.wav".
std::string default_output_name(std::string_view input) {
  const size_t separator = input.find_last_of('/');
  std::string_view base = separator == std::string_view::npos ? input : input.substr(separator + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base) + ".wav";
}

std::string play_help_text(const char* program) {
  std::string text = format_text("Usage: %s [options] INPUT [-o OUTPUT]\n", program);
  text +=
      "Decodes an IAMF stream (a raw .iamf file or an MP4 file with an IAMF track, told apart by its\n"
      "content) to a WAV file. INPUT - reads standard input.\n\n"
      "Options:\n";
  for (const OptionEntry& o : kOptions) {
    std::string left = o.short_name ? format_text("  -%c, --%s", o.short_name, o.long_name)
                                    : format_text("      --%s", o.long_name);
    if (o.value_name) left += std::string(" ") + o.value_name;
    // The help starts in column 28. "  -o, --output FILE" has 19 characters and gets 9 spaces; a
    // left part of 28 or more would leave no gap, so its help goes on the next line.
    if (left.size() < 28) left.resize(28, ' ');
    else
      left += "\n" + std::string(28, ' ');
    text += left + o.help + "\n";
  }
  text +=
      "\nExit status: 0 decoded, 1 input, stream or output failure, 2 usage error, 130 interrupted.\n\n"
      "The original command line (any invocation with -o<digits>, such as -o2) works as before:\n\n";
  text += usage_text(program);
  return text;
}

// Expects the arguments without the program name, since every element is read. When the result has
// an error, the options hold only what was stored up to then.
PlayParse parse_play_options(std::span<const char* const> args) {
  PlayParse result;
  PlayOptions& o = result.options;
  bool options_done = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // A null argument is read as an empty one, which counts as an input name below.
    const char* arg = args[i] ? args[i] : "";
    const std::string_view a(arg);
    // A lone "-" is an input, not an option. The empty test must come before the look at the first
    // character.
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      positional.emplace_back(a);
      continue;
    }
    if (a == "--") {
      // From here on a name that begins with a dash can be given as the input.
      options_done = true;
      continue;
    }
    const OptionEntry* entry = nullptr;
    const char* value = nullptr;
    std::string shown(a);
    if (a.substr(0, 2) == "--") {
      const size_t eq = a.find('=');
      // For "--bits=24" the sign is at index 6, so the name is the 4 characters from index 2. Only
      // the first "=" splits, so a value may contain more of them.
      const std::string_view name = a.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      entry = find_long(name);
      shown = "--" + std::string(name);
      if (entry && eq != std::string_view::npos) {
        if (!entry->value_name) {
          result.error = "option " + shown + " takes no value";
          return result;
        }
        value = arg + eq + 1;
      }
    } else if (a.size() == 2) {
      // Only arguments of exactly two characters are looked up. Short options cannot be joined,
      // and "-oout.wav" ends as an unknown option.
      entry = find_short(a[1]);
    }
    if (!entry) {
      result.error = "unknown option '" + shown + "'";
      return result;
    }
    // A value given as "--bits=" is empty but not null, so it does not take the next argument.
    if (entry->value_name && !value) {
      if (i + 1 >= args.size() || !args[i + 1]) {
        result.error = "option " + shown + " needs a value (" + entry->value_name + ")";
        return result;
      }
      // The next argument is taken whatever it looks like, which is what lets "-o -" and
      // "--loudness -24" work. Advancing i keeps it from being read again as an option.
      value = args[++i];
    }
    // On failure the apply function has already written the message into result.error.
    if (!entry->apply(o, value ? value : "", result.error)) return result;
  }
  // Help and version need no input, so they skip the checks below. The loop has still read every
  // argument, so "--help" followed by an unknown option is an error.
  if (o.help || o.version) return result;
  if (positional.empty()) {
    result.error = "no input given";
    return result;
  }
  if (positional.size() > 1) {
    result.error = "more than one input given: '" + positional[0] + "' and '" + positional[1] + "'";
    return result;
  }
  o.input = positional[0];
  // These tests wait until all arguments are read, so the order of the options does not matter:
  // "--json --info" is as good as "--info --json".
  if (o.json && !o.info) result.error = "--json goes with --info";
  else if (o.metadata && o.output == "-")
    result.error = "--metadata needs an output file, not standard output";
  return result;
}

}  // namespace iamf
