/*
 * Carries one plain command line from arguments to exit status: parsed options, then the opened
 * input, then a probe of its first bytes that picks the route. The probe consumes those bytes, so
 * they travel on as `head` to the code that continues reading from the same handle. Raw streams
 * continue on the open handle, while MP4 goes by path, which for standard input means a temporary
 * copy made first. Usage errors return kExitUsage before any decoding, open and read failures
 * return kExitFailure, and a run's status comes from its outcome.
 */
#include "play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container.h"
#include "decoder_api.h"
#include "file_ptr.h"
#include "progress.h"
#include "run_bitstream.h"
#include "run_mp4.h"
#include "run_setup.h"
#include "stream_info.h"

#ifndef SPHERIC_VERSION
#define SPHERIC_VERSION "unknown"
#endif

namespace iamf {
namespace {

// Standard input copied to a temporary file, for the MP4 demuxer, which
// needs to seek; removed when the run ends.
class SpooledInput {
 public:
  ~SpooledInput() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Writes `head` and the rest of `input`; false with errno set on failure.
  bool spool(const std::vector<uint8_t>& head, std::FILE* input) {
    std::string pattern = (std::filesystem::temp_directory_path() / "spheric_stdin_XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    // Stored as soon as the file exists, so the destructor removes it even when a later step here
    // fails.
    path_ = pattern;
    FilePtr out(fdopen(fd, "wb"));
    // fdopen takes over the descriptor only on success; after a failure it is still ours to close.
    if (!out) {
      ::close(fd);
      return false;
    }
    // The probe has already taken these bytes from the input and a pipe cannot give them again, so
    // they go first.
    if (!head.empty() && std::fwrite(head.data(), 1, head.size(), out.get()) != head.size()) return false;
    std::vector<uint8_t> chunk(1 << 16);
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), input)) > 0)
      if (std::fwrite(chunk.data(), 1, got, out.get()) != got) return false;
    // fread returns 0 both at the end and on an error; without this check a failed read would pass
    // for a complete copy.
    if (std::ferror(input)) return false;
    // Closing flushes the last buffered bytes, so a full disk may show only here. release() keeps
    // FilePtr from closing the file a second time.
    return std::fclose(out.release()) == 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string input_display_name(const std::string& input) { return input == "-" ? "standard input" : input; }

RunSettings run_settings_of(const PlayOptions& o) {
  RunSettings s;
  s.input_path = o.input;
  s.output_layout = o.layout;
  s.peak_threshold_db = o.peak_db;
  s.loudness_target_lkfs = o.loudness_lkfs;
  if (o.metadata) s.flags |= RUN_FLAG_METADATA;
  if (o.no_limiter) s.flags |= RUN_FLAG_NO_LIMITER;
  // Absent and 0 become the same here; the check that --start fits the container therefore looks
  // at the option itself.
  s.start_time_s = o.start_s.value_or(0);
  s.sample_rate = o.rate;
  s.bit_depth = o.bits;
  s.mix_presentation_id = o.mix_presentation_id;
  return s;
}

std::string bit_format_name(const PlayOptions& o) {
  return o.float_output ? std::string("32-bit float") : format_text("%u-bit", o.bits);
}

}  // namespace

std::string version_text(const char* program) {
  std::string text = format_text("%s %s\n", program, SPHERIC_VERSION);
  text += format_text("iamf_dec library %s\n", ia_version_string());
  text += format_text("codec libraries: %s\n", ia_codec_library_versions());
  char* codecs = ia_codec_capability_string();
  if (codecs) {
    text += format_text("codecs: %s\n", codecs);
    ia_free_string(codecs);
  }
  return text;
}

int run_plain_command_line(const char* invoked_as, std::span<const char* const> args, Console& console) {
  const PlayParse parse = parse_play_options(args);
  // Messages name the program by its base name; the usage texts show how it
  // was started.
  const char* slash = std::strrchr(invoked_as, '/');
  const std::string base = slash ? slash + 1 : invoked_as;
  const char* program = base.c_str();
  const std::string prefix = base + ": ";
  if (!parse.error.empty()) {
    console.err(prefix + parse.error + "\n" + format_text("Try '%s --help' for more information.\n", program));
    return kExitUsage;
  }
  const PlayOptions& o = parse.options;
  if (o.help) {
    console.err(play_help_text(invoked_as));
    return kExitOk;
  }
  if (o.version) {
    console.out(version_text(program));
    return kExitOk;
  }

  const std::string& input_name = *o.input;
  const bool from_stdin = input_name == "-";
  FilePtr owned;
  std::FILE* input = stdin;
  if (!from_stdin) {
    struct stat st{};
    errno = 0;
    if (::stat(input_name.c_str(), &st) != 0) {
      console.err(prefix + "cannot open " + input_name + ": " + std::strerror(errno) + "\n");
      return kExitFailure;
    }
    // fopen in read mode can succeed on a directory and fail only at the first read, so
    // directories are turned away here.
    if (S_ISDIR(st.st_mode)) {
      console.err(prefix + "cannot open " + input_name + ": " + std::strerror(EISDIR) + "\n");
      return kExitFailure;
    }
    owned.reset(std::fopen(input_name.c_str(), "rb"));
    if (!owned) {
      console.err(prefix + "cannot open " + input_name + ": " + std::strerror(errno) + "\n");
      return kExitFailure;
    }
    input = owned.get();
  }

  // The raw-stream loop reads the descriptor itself: nothing may sit in a
  // stdio buffer.
  std::setvbuf(input, nullptr, _IONBF, 0);
  // The first bytes tell the container.
  std::vector<uint8_t> head(kContainerProbeSize);
  size_t got = 0;
  while (got < head.size()) {
    const size_t n = std::fread(head.data() + got, 1, head.size() - got, input);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(input)) {
    console.err(prefix + "cannot read " + input_display_name(input_name) + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  // A short input leaves fewer bytes than the probe size; cutting the buffer keeps its zero
  // filling out of the detection and of the stream.
  head.resize(got);
  const Container container = detect_container(head.data(), head.size());
  // Only an empty input ends here. Without --info, other bytes of an unknown container still go to
  // run_bitstream, which tries to configure the decoder and reports the failure.
  if (container == Container::kUnknown && head.empty()) {
    console.err(prefix + "no IAMF stream found in the input (0 bytes read)\n");
    return kExitFailure;
  }
  if (o.start_s && container != Container::kMp4) {
    console.err(prefix + "--start applies to MP4 input; " + input_display_name(input_name) + " is " +
                container_name(container) + "\n");
    return kExitUsage;
  }

  if (o.info) {
    SpooledInput spooled_info;
    std::string path = input_name;
    if (container == Container::kMp4 && from_stdin) {
      if (!spooled_info.spool(head, input)) {
        console.err(prefix + "cannot copy standard input to a temporary file: " + std::strerror(errno) + "\n");
        return kExitFailure;
      }
      path = spooled_info.path();
    }
    return print_stream_info(o, base, input, head, container == Container::kMp4, path, console);
  }

  // Where the WAV goes.
  std::string output;
  if (o.output) {
    output = *o.output;
  } else if (from_stdin) {
    if (isatty(STDOUT_FILENO)) {
      console.err(prefix + "reading standard input: give the output with -o FILE (or -o - for standard output)\n");
      return kExitUsage;
    }
    output = "-";
  } else {
    output = default_output_name(input_name);
  }
  // equivalent compares the files themselves, so ./a.wav and a.wav match. The error_code form
  // yields false instead of throwing when the output does not exist yet.
  if (!from_stdin && output != "-") {
    std::error_code ec;
    if (std::filesystem::equivalent(input_name, output, ec)) {
      console.err(prefix + "the output " + output + " is the input; give another name with -o\n");
      return kExitUsage;
    }
  }

  RunSettings settings = run_settings_of(o);
  RunOptions run;
  run.plain = true;
  run.program = program;
  run.output_path = output;
  run.auto_layout = o.auto_layout;
  run.float_output = o.float_output;
  run.hrtf_file = o.hrtf;
  run.threads = o.threads ? o.threads : default_thread_count();
  TerminalProgress progress(stderr);
  if (!o.quiet && isatty(STDERR_FILENO)) run.progress = &progress;

  LibraryDecoder decoder;
  RunResult result;
  // Declared outside the branch so that the temporary file lasts until run_mp4 has returned.
  SpooledInput spooled;
  if (container == Container::kMp4) {
    if (from_stdin) {
      if (!spooled.spool(head, input)) {
        console.err(prefix + "cannot copy standard input to a temporary file: " + std::strerror(errno) + "\n");
        return kExitFailure;
      }
      settings.input_path = spooled.path();
    }
    owned.reset();
    result = run_mp4(settings, run, console, decoder);
  } else {
    run.input = input;
    // run_bitstream puts these bytes at the front of its buffer and reads on from the descriptor
    // behind them.
    run.head = head;
    result = run_bitstream(settings, run, console, decoder);
  }
  // Blanks the progress line before the summary is written; does nothing if no line was shown.
  progress.finish();

  const int status = exit_status_of(result.outcome);
  // Failed runs get no summary line. The length is samples over rate: 480000 samples at 48000 Hz
  // give 10.000 s, and a zero rate gives 0.000 instead of dividing.
  if (!o.quiet && (result.outcome == RunOutcome::kDecoded || result.outcome == RunOutcome::kInterrupted)) {
    const std::string name = output == "-" ? "standard output" : output;
    const OutputLayoutSetting layout = result.layout;
    console.err(format_text("%s%s %s: %s, %u Hz, %s, %.3f s\n", prefix.c_str(),
                            result.outcome == RunOutcome::kInterrupted ? "interrupted, wrote" : "wrote", name.c_str(),
                            layout_display_name(layout).c_str(), result.sample_rate, bit_format_name(o).c_str(),
                            result.sample_rate ? static_cast<double>(result.samples) / result.sample_rate : 0.0));
  }
  return status;
}

}  // namespace iamf
