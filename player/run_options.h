// What the run loops do differently for the plain command line, and how a
// run ended. The defaults are the original command line's behaviour.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"

namespace iamf {

// Largest input buffer the raw-stream loop grows to: one temporal unit or
// descriptor OBU must fit in it, and hostile input cannot push past it.
inline constexpr size_t kMaxInputBufferSize = size_t{64} << 20;

// Where a run is, for a progress display.
struct RunPosition {
  int64_t samples = 0;        // output samples per channel written so far
  uint32_t sample_rate = 0;   // output rate
  uint64_t bytes_read = 0;    // input bytes taken so far
  int64_t input_size = -1;    // -1: unknown (a pipe)
  double duration_s = -1;     // -1: unknown
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void update(const RunPosition& position) = 0;
};

struct RunOptions {
  // The plain command line: none of the original messages, the full WAV
  // style, the output name as given, the WAV opened once the stream is
  // configured.
  bool plain = false;
  std::string program = "spheric";  // prefix of the fault lines
  std::string output_path;          // plain: the WAV ("-": standard output)
  bool auto_layout = false;         // plain: the layout the presentation was mastered for
  bool float_output = false;        // plain: 32-bit float samples
  std::string hrtf_file;            // plain: SOFA file of binaural output's HRTF set ("": the default)
  uint32_t threads = 1;             // decoding threads (ia_decoder_set_threads)
  // plain: an input already opened by the caller, and the bytes already read
  // from it (to tell the container), which the run takes first.
  std::FILE* input = nullptr;
  std::vector<uint8_t> head;
  size_t max_input_buffer = kMaxInputBufferSize;
  ProgressSink* progress = nullptr;
  double duration_s = -1;  // known duration of the input, for the progress line
};

// How a run ended, from best to worst; the exit status follows from it.
enum class RunOutcome {
  kDecoded,         // audio was written
  kInputFailed,     // the input could not be opened or read
  kNoStream,        // no IAMF stream in the input
  kConfigFailed,    // the decoder could not be set up for the stream
  kNothingDecoded,  // configured, but no audio came out
  kOutputFailed,    // the output could not be created or written
  kInterrupted,     // SIGINT or SIGTERM
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

int exit_status_of(RunOutcome outcome);

struct RunResult {
  int status = 0;  // the run loop's original return value (last decoder status)
  RunOutcome outcome = RunOutcome::kDecoded;
  int64_t samples = 0;
  uint32_t sample_rate = 0;
  int channels = 0;
  OutputLayoutSetting layout;  // the layout played (an automatic one resolved)
  std::string output_name;
};

// SIGINT and SIGTERM set a flag the run loops poll between temporal units;
// SIGXFSZ and SIGPIPE are ignored so that a file-size limit or a closed pipe
// becomes a write error the run can report.
void install_run_signal_handlers();
bool run_interrupted();
void clear_run_interrupt();  // for tests

}  // namespace iamf
