#include "run_bitstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "container.h"
#include "file_ptr.h"
#include "run_setup.h"

namespace iamf {
namespace {

enum class Phase { kFirstConfigure, kDecoding, kReconfigure };

// Size of a regular file, or -1 when it cannot be told (a pipe, say).
int64_t file_size_of(std::FILE* file) {
  struct stat st{};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The end-of-input call: flushes what the pipeline still holds when the
// handle is configured; otherwise nothing is decoded.
int flush(DecoderApi& decoder, RunContext& run) {
  if (decoder.state() != IA_STATE_CONFIGURED) return IA_ERR_INVALID_STATE;
  uint32_t consumed = 0;
  const int result = decoder.decode(nullptr, 0, &consumed, run.pcm());
  if (result > 0) run.deliver(result);
  return result;
}

// Reads up to `size` bytes, fewer only at the end of the input, on a read
// error or after an interrupt. Reads the descriptor itself, one call at a
// time, so that an interrupt while a pipe is waiting for data ends the wait
// (stdio's fread would go back to waiting). The stream must be unbuffered or
// unread through stdio.
size_t read_input(std::FILE* input, uint8_t* data, size_t size, int& error) {
  const int fd = fileno(input);
  size_t got = 0;
  while (got < size && !run_interrupted()) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return got;
}

// Doubles the buffer up to `limit`; false when it is already there.
bool grow(std::vector<uint8_t>& buffer, size_t limit) {
  if (buffer.size() >= limit) return false;
  buffer.resize(std::min(limit, buffer.size() * 2));
  return true;
}

}  // namespace

int run_bitstream(const RunSettings& settings, Console& console) {
  LibraryDecoder decoder;
  return run_bitstream(settings, console, decoder);
}

int run_bitstream(const RunSettings& settings, Console& console, DecoderApi& decoder) {
  return run_bitstream(settings, RunOptions{}, console, decoder).status;
}

RunResult run_bitstream(const RunSettings& settings, const RunOptions& options, Console& console,
                        DecoderApi& decoder) {
  RunContext run(settings, options, console, decoder);
  if (const int status = run.start(); status != 0) return run.result(status, RunOutcome::kConfigFailed);
  Console& legacy = run.legacy();

  FilePtr owned;
  std::FILE* input = options.input;
  if (!input) {
    errno = 0;
    owned.reset(std::fopen(settings.input_path->c_str(), "rb"));
    input = owned.get();
  }
  if (!input) {
    const int error = errno;
    legacy.errf("%s can't opened.\n", settings.input_path->c_str());
    run.plain().errf("%s: cannot open %s: %s\n", options.program.c_str(), settings.input_path->c_str(),
                     std::strerror(error ? error : EIO));
    return run.result(-1, RunOutcome::kInputFailed);
  }
  const int64_t file_size = file_size_of(input);
  // The plain command line opens its WAV once the stream is configured.
  if (!options.plain && !run.open_wav()) return run.result(-1, RunOutcome::kOutputFailed);

  std::vector<uint8_t> buffer(std::max(kBitstreamBufferSize, options.head.size()));
  const size_t max_buffer = std::max(options.max_input_buffer, buffer.size());
  std::copy(options.head.begin(), options.head.end(), buffer.begin());
  size_t fill = options.head.size();  // bytes held from the buffer start
  bool end_of_input = false;
  bool read_error = false;
  int read_errno = 0;
  Phase phase = Phase::kFirstConfigure;
  uint64_t total_read = fill;
  uint64_t taken = 0;   // bytes the decoder has taken
  int last = 0;         // the last configure or decode result
  bool configure_failed = false;
  bool too_large = false;
  bool truncated = false;
  Container looks_like = Container::kUnknown;
  bool probed = false;
  // A decode that took bytes but completed no temporal unit: the decoder
  // holds part of a unit.
  bool unit_pending = false;

  for (;;) {
    const Phase phase_at_start = phase;
    const int64_t frames_at_start = run.frames();
    if (run.must_stop()) break;

    size_t got = 0;
    if (!end_of_input && fill < buffer.size()) {
      int error = 0;
      got = read_input(input, buffer.data() + fill, buffer.size() - fill, error);
      if (error != 0) {
        read_error = true;
        read_errno = error;
      }
      if (got == 0) end_of_input = true;
      total_read += got;
    }
    const size_t avail = fill + got;
    size_t pos = 0;  // first byte the decoder has not taken in this pass
    if (!probed && (avail >= kContainerProbeSize || end_of_input)) {
      looks_like = detect_container(buffer.data(), avail);
      probed = true;
    }

    if (phase != Phase::kDecoding) {
      // Held bytes are still configured at the end of input: a new sequence
      // in the last chunk must play too.
      if (end_of_input && avail == 0) break;
      if (phase == Phase::kFirstConfigure) decoder.set_pts(0, kPlayerPtsTimescale);
      if (settings.mix_presentation_id != -1)
        decoder.set_mix_presentation_id(static_cast<uint64_t>(settings.mix_presentation_id));
      uint32_t consumed = 0;
      last = decoder.configure(buffer.data(), static_cast<uint32_t>(avail), &consumed);
      pos = std::min<size_t>(consumed, avail);
      if (last == IA_OK) {
        phase = Phase::kDecoding;
        if (!run.configured()) {
          if (!run.write_failed()) last = IA_ERR_ALLOC_FAIL;
          break;
        }
      } else if (last == IA_ERR_BUFFER_TOO_SMALL) {
        if (end_of_input) break;  // the input ended inside the descriptors
        // A descriptor larger than the buffer: make room and read on.
        if (pos == 0 && avail == buffer.size() && !grow(buffer, max_buffer)) {
          legacy.errf("errno: %d, buffer is too small.\n", last);
          too_large = true;
          break;
        }
      } else {
        run.report_configure_failure(last);
        configure_failed = true;
        break;
      }
    }

    if (phase == Phase::kDecoding) {
      bool finished = false;
      for (;;) {
        if (run.must_stop()) {
          finished = true;
          break;
        }
        if (end_of_input && pos == avail) {
          truncated = unit_pending;
          last = flush(decoder, run);
          finished = true;
          break;
        }
        if (decoder.state() != IA_STATE_CONFIGURED) {
          legacy.out("state change to invalid, need reconfigure.\n");
          phase = Phase::kReconfigure;
          break;
        }
        uint32_t consumed = 0;
        last = decoder.decode(buffer.data() + pos, static_cast<uint32_t>(avail - pos), &consumed, run.pcm());
        if (last > 0) run.deliver(last);
        consumed = static_cast<uint32_t>(std::min<size_t>(consumed, avail - pos));
        pos += consumed;
        if (last == 0 && consumed > 0) unit_pending = true;
        if (last > 0) unit_pending = false;
        if (last == IA_ERR_INVALID_STATE) {
          legacy.out("state change to invalid, need reconfigure.\n");
          phase = Phase::kReconfigure;
          break;
        }
        if (last < 0) {
          run.count_rejected_unit();
          unit_pending = false;
        }
        // Nothing more will arrive to complete what the decoder left.
        if (end_of_input && consumed == 0) {
          truncated = pos < avail || unit_pending;
          last = flush(decoder, run);
          finished = true;
          break;
        }
        if (last < 0 || pos == avail || consumed == 0) break;
      }
      if (finished) break;
    }
    taken += pos;
    run.update_progress(taken, file_size);

    // A pass that read nothing, took nothing and changed nothing would repeat
    // itself forever: the held bytes cannot be used as they are. A full
    // buffer grows; otherwise, or at the bound, the run ends.
    const bool progressed = got > 0 || pos > 0 || phase != phase_at_start || run.frames() != frames_at_start;
    if (!progressed) {
      if (end_of_input) break;
      if (!(avail == buffer.size() && pos == 0 && grow(buffer, max_buffer))) {
        last = IA_ERR_BUFFER_TOO_SMALL;
        legacy.errf("errno: %d, buffer is too small.\n", last);
        too_large = true;
        break;
      }
    }
    // Keep what the decoder has not taken and read more behind it.
    std::memmove(buffer.data(), buffer.data() + pos, avail - pos);
    fill = avail - pos;
  }

  run.print_statistics();
  if (file_size >= 0 && total_read != static_cast<uint64_t>(file_size))
    legacy.errf("file is read %llu (vs %llu), not completely. return value %d\n",
                static_cast<unsigned long long>(total_read), static_cast<unsigned long long>(file_size), last);

  // The fault lines, one per fault.
  RunOutcome outcome = run.outcome();
  if (read_error) {
    run.fault("cannot read %s: %s", options.plain && settings.input_path == "-" ? "standard input"
                                                                                 : settings.input_path->c_str(),
              std::strerror(read_errno ? read_errno : EIO));
    if (outcome != RunOutcome::kInterrupted && outcome != RunOutcome::kOutputFailed) outcome = RunOutcome::kInputFailed;
  } else if (!run.was_configured() && outcome == RunOutcome::kConfigFailed) {
    if (looks_like == Container::kMp4) {
      run.fault("%s looks like an MP4 file, not a raw IAMF stream: play it with -i1", settings.input_path->c_str());
      outcome = RunOutcome::kNoStream;
    } else if (too_large) {
      run.fault("a descriptor OBU is larger than %.4g MiB; the stream cannot be played", static_cast<double>(max_buffer) / (1 << 20));
    } else if (!configure_failed && looks_like == Container::kIamf) {
      run.fault("the input ends inside the stream's descriptors (%llu bytes read)",
                static_cast<unsigned long long>(total_read));
    } else if (!configure_failed) {
      run.fault("no IAMF stream found in the input (%llu bytes read)", static_cast<unsigned long long>(total_read));
      outcome = RunOutcome::kNoStream;
    }
  } else if (too_large) {
    run.fault("a temporal unit at %.3f s is larger than %.4g MiB; decoding stopped there", run.seconds_written(),
              static_cast<double>(max_buffer) / (1 << 20));
  }
  run.report_rejected_units();
  if (truncated && !run.must_stop())
    run.fault("the input ends inside a temporal unit (truncated) at %.3f s", run.seconds_written());
  if (outcome == RunOutcome::kNothingDecoded) run.fault("no audio could be decoded from the stream");
  run.finish();
  outcome = run.outcome() == RunOutcome::kOutputFailed ? RunOutcome::kOutputFailed : outcome;
  return run.result(last, outcome);
}

}  // namespace iamf
