// Start-up, frame output, statistics and cleanup shared by the two run loops
// (raw bitstream input and MP4 input): output names, the decoder handle and
// its settings, the WAV writer and the optional ".met" file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "console.h"
#include "decoder_api.h"
#include "file_ptr.h"
#include "run_options.h"
#include "wav_channels.h"
#include "wav_writer.h"

namespace iamf {

inline constexpr int32_t kPlayerPtsTimescale = 90000;
inline constexpr uint32_t kDefaultWavSampleRate = 48000;
// Output names stay within 128 bytes including a terminator: prefix, stem
// (cut to fit) and the four-character suffix.
inline constexpr size_t kOutputNameCapacity = 128;

// "ss<N>_" for a sound system, "binaural_" for binaural, nothing otherwise.
std::optional<std::string> output_name_prefix(const OutputLayoutSetting& layout);

// The WAV name, in the current directory: prefix + stem of the input's base
// name + ".wav". The base name starts after the last '/' or '\'; the stem
// ends before the path's last '.', and there is no stem when the path has no
// '.' or its last '.' lies before the last separator.
std::string wav_output_name(std::string_view input_path, std::string_view prefix);

// The ".met" name: the WAV name with ".met" in place of ".wav".
std::string met_output_name(std::string_view wav_name);

// The two statistics lines both run loops end with.
std::string statistics_text(int64_t frames, int64_t samples);

// A console that drops everything: the messages one interface prints and the
// other does not go to it.
class NullConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// The first sound system among a presentation's loudness layout bytes
// (layout type in bits 7-6, sound system in bits 5-2), or -1.
int first_sound_system_of(const uint8_t* layout_bytes, int count);

// What a run has opened, released in reverse order when it ends.
class RunContext {
 public:
  RunContext(const RunSettings& settings, Console& console, DecoderApi& decoder);
  RunContext(const RunSettings& settings, const RunOptions& options, Console& console, DecoderApi& decoder);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  // Path check, output names, ".met" file, decoder handle and every setting
  // up to the output layout, with their messages. Returns 0 when the run can
  // go on, otherwise the status the run loop ends with.
  int start();

  // Creates the WAV file; prints the failure and returns false.
  bool open_wav();

  // After every successful configure: with the plain command line and an
  // automatic layout, the first time, switches to the presentation's own
  // layout; opens the plain WAV once; sizes the PCM buffer. Prints the
  // failure and returns false.
  bool configured();

  // Makes the PCM buffer hold the largest delivery of the current
  // configuration; called after every successful configure, since a
  // reconfiguration can raise the frame size. Prints the failure and
  // returns false when memory runs out.
  bool ensure_pcm_buffer();
  void* pcm() { return pcm_.empty() ? nullptr : pcm_.data(); }

  // Counts a delivered frame of `samples` samples per channel, writes it to
  // the WAV file and, with -m, one ".met" record.
  void deliver(int samples);

  void print_statistics();

  // One fault line on standard error, in both interfaces: the program name,
  // ": ", the text and a line end.
  void fault(const char* fmt, ...) SPHERIC_PRINTF(2, 3);

  // The lines of a configure that failed with `status`: the original command
  // line's, and the plain one's with the decoder's reason when it gave one.
  void report_configure_failure(int status);

  // Counts a temporal unit decode rejected (decoding goes on).
  void count_rejected_unit();
  // Prints the rejected-unit line, when there were any.
  void report_rejected_units();
  // Seconds of output written so far.
  double seconds_written() const;

  // True when decoding must stop: an interrupt or a write error.
  bool must_stop() const { return write_failed_ || run_interrupted(); }
  bool write_failed() const { return write_failed_; }
  bool was_configured() const { return configured_; }
  void update_progress(uint64_t bytes_read, int64_t input_size);

  // The outcome of a run that got past start-up and configuration.
  RunOutcome outcome() const;
  RunResult result(int status, RunOutcome outcome) const;

  Console& legacy() { return legacy_; }  // the original command line's messages
  Console& plain() { return plain_; }    // the plain command line's messages

  // Closes the ".met" file, the WAV file (final header) and the decoder
  // handle. Called by the destructor if not earlier.
  void finish();

  uint32_t output_rate() const;
  int64_t frames() const { return frames_; }

 private:
  // Says so when the requested mix presentation is not in the stream.
  void check_requested_presentation();

  const RunSettings& settings_;
  const RunOptions& options_;
  Console& console_;
  NullConsole null_;
  Console& legacy_;
  Console& plain_;
  DecoderApi& decoder_;
  bool decoder_open_ = false;
  std::string wav_name_;
  std::string met_name_;
  FilePtr met_file_;
  std::unique_ptr<WavWriter> wav_;
  std::vector<uint8_t> pcm_;
  std::vector<uint8_t> reordered_;
  WavChannelMap channel_map_;
  OutputLayoutSetting layout_;  // the layout in use (auto resolved)
  bool configured_ = false;
  bool write_failed_ = false;
  bool write_reported_ = false;
  int64_t rejected_units_ = 0;
  double first_rejected_s_ = 0;
  int channels_ = 0;
  uint32_t bytes_per_sample_ = 0;
  int64_t frames_ = 0;
  int64_t samples_ = 0;
};

}  // namespace iamf
