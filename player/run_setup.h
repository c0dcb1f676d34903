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
#include "wav_writer.h"

namespace iamf {

inline constexpr int32_t kPlayerPtsTimescale = 90000;
inline constexpr uint32_t kDefaultWavSampleRate = 48000;
// Output names stay within 128 bytes including a terminator: prefix, stem
// (cut to fit) and the four-character suffix.
inline constexpr size_t kOutputNameCapacity = 128;

// "A" ... "J", "EXT 712", "EXT 312", "MONO"; nullptr above 12.
const char* sound_system_name(uint32_t sound_system);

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

// What a run has opened, released in reverse order when it ends.
class RunContext {
 public:
  RunContext(const RunSettings& settings, Console& console, DecoderApi& decoder);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  // Path check, output names, ".met" file, decoder handle and every setting
  // up to the output layout, with their messages. Returns 0 when the run can
  // go on, otherwise the status the run loop ends with.
  int start();

  // Creates the WAV file; prints the failure and returns false.
  bool open_wav();

  // Makes the PCM buffer hold the largest delivery of the current
  // configuration; called after every successful configure, since a
  // reconfiguration can raise the frame size. Prints the failure and
  // returns false when memory runs out.
  bool ensure_pcm_buffer();
  void* pcm() { return pcm_.empty() ? nullptr : pcm_.data(); }
  size_t pcm_capacity() const { return pcm_.size(); }

  // Counts a delivered frame of `samples` samples per channel, writes it to
  // the WAV file and, with -m, one ".met" record.
  void deliver(int samples);

  void print_statistics();

  // Closes the ".met" file, the WAV file (final header) and the decoder
  // handle. Called by the destructor if not earlier.
  void finish();

  const std::string& wav_name() const { return wav_name_; }
  const std::string& met_name() const { return met_name_; }
  int channels() const { return channels_; }
  int64_t frames() const { return frames_; }
  int64_t samples() const { return samples_; }

 private:
  const RunSettings& settings_;
  Console& console_;
  DecoderApi& decoder_;
  bool decoder_open_ = false;
  std::string wav_name_;
  std::string met_name_;
  FilePtr met_file_;
  std::unique_ptr<WavWriter> wav_;
  std::vector<uint8_t> pcm_;
  int channels_ = 0;
  uint32_t bytes_per_sample_ = 0;
  int64_t frames_ = 0;
  int64_t samples_ = 0;
};

}  // namespace iamf
