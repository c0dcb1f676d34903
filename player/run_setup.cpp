#include "run_setup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>

#include "met_writer.h"

namespace iamf {
namespace {

bool is_supported_bit_depth(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

const RunOptions& original_options() {
  static const RunOptions options;
  return options;
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

}  // namespace

int exit_status_of(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kDecoded:
      return kExitOk;
    case RunOutcome::kInterrupted:
      return kExitInterrupted;
    default:
      return kExitFailure;
  }
}

void install_run_signal_handlers() {
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

bool run_interrupted() { return g_interrupted != 0; }
void clear_run_interrupt() { g_interrupted = 0; }

int first_sound_system_of(const uint8_t* layout_bytes, int count) {
  if (!layout_bytes) return -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t byte = layout_bytes[i];
    const int sound_system = (byte >> 2) & 0xF;
    if ((byte >> 6) == LAYOUT_TYPE_SOUND_SYSTEM && sound_system <= IA_SOUND_SYSTEM_EXT_916) return sound_system;
  }
  return -1;
}

std::optional<std::string> output_name_prefix(const OutputLayoutSetting& layout) {
  if (layout.layout_type == LAYOUT_TYPE_SOUND_SYSTEM) return format_text("ss%u_", layout.sound_system);
  if (layout.layout_type == LAYOUT_TYPE_BINAURAL) return std::string("binaural_");
  return std::nullopt;
}

std::string wav_output_name(std::string_view input_path, std::string_view prefix) {
  const size_t separator = input_path.find_last_of("/\\");
  const size_t base = separator == std::string_view::npos ? 0 : separator + 1;
  const size_t dot = input_path.rfind('.');
  std::string name(prefix);
  if (dot != std::string_view::npos && dot >= base) {
    const size_t room = kOutputNameCapacity - 5 > prefix.size() ? kOutputNameCapacity - 5 - prefix.size() : 0;
    name += input_path.substr(base, std::min(dot - base, room));
  }
  name += ".wav";
  return name;
}

std::string met_output_name(std::string_view wav_name) {
  std::string name(wav_name);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0) name.resize(name.size() - 4);
  return name + ".met";
}

std::string statistics_text(int64_t frames, int64_t samples) {
  return format_text("===================== Get %lld frames\n", static_cast<long long>(frames)) +
         format_text("===================== Get %lld samples\n", static_cast<long long>(samples));
}

RunContext::RunContext(const RunSettings& settings, Console& console, DecoderApi& decoder)
    : RunContext(settings, original_options(), console, decoder) {}

RunContext::RunContext(const RunSettings& settings, const RunOptions& options, Console& console, DecoderApi& decoder)
    : settings_(settings),
      options_(options),
      console_(console),
      legacy_(options.plain ? static_cast<Console&>(null_) : console),
      plain_(options.plain ? console : static_cast<Console&>(null_)),
      decoder_(decoder),
      layout_(settings.output_layout) {}

void RunContext::fault(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list probe;
  va_copy(probe, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, probe);
  va_end(probe);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  console_.err(options_.program + ": " + text + "\n");
}

uint32_t RunContext::output_rate() const {
  return settings_.sample_rate ? settings_.sample_rate : kDefaultWavSampleRate;
}

double RunContext::seconds_written() const { return static_cast<double>(samples_) / output_rate(); }

void RunContext::report_configure_failure(int status) {
  legacy_.errf("errno: %d, fail to configure decoder.\n", status);
  if (const std::string why = decoder_.error_message(); !why.empty()) {
    plain_.errf("%s: %s\n", options_.program.c_str(), why.c_str());
  } else {
    plain_.errf("%s: cannot set up the decoder for this stream: %s\n", options_.program.c_str(), ia_strerror(status));
  }
}

void RunContext::count_rejected_unit() {
  if (rejected_units_++ == 0) first_rejected_s_ = seconds_written();
}

void RunContext::report_rejected_units() {
  if (rejected_units_ == 0) return;
  fault("%lld temporal unit%s could not be decoded, the first at %.3f s", static_cast<long long>(rejected_units_),
        rejected_units_ == 1 ? "" : "s", first_rejected_s_);
}

void RunContext::update_progress(uint64_t bytes_read, int64_t input_size) {
  if (!options_.progress) return;
  RunPosition position;
  position.samples = samples_;
  position.sample_rate = output_rate();
  position.bytes_read = bytes_read;
  position.input_size = input_size;
  position.duration_s = options_.duration_s;
  options_.progress->update(position);
}

RunOutcome RunContext::outcome() const {
  if (run_interrupted()) return RunOutcome::kInterrupted;
  if (write_failed_) return RunOutcome::kOutputFailed;
  if (!configured_) return RunOutcome::kConfigFailed;
  if (frames_ == 0) return RunOutcome::kNothingDecoded;
  return RunOutcome::kDecoded;
}

RunResult RunContext::result(int status, RunOutcome outcome) const {
  RunResult r;
  r.status = status;
  r.outcome = outcome;
  r.samples = samples_;
  r.sample_rate = output_rate();
  r.channels = channels_;
  r.layout = layout_;
  r.output_name = wav_name_;
  return r;
}

RunContext::~RunContext() { finish(); }

int RunContext::start() {
  if (!settings_.input_path) return -1;

  const std::optional<std::string> prefix = output_name_prefix(settings_.output_layout);
  if (!prefix) {
    legacy_.outf("Invalid output layout type %u.\n", settings_.output_layout.layout_type);
    return -1;
  }
  wav_name_ = options_.plain ? options_.output_path : wav_output_name(*settings_.input_path, *prefix);

  if (settings_.flags & RUN_FLAG_METADATA) {
    met_name_ = met_output_name(wav_name_);
    met_file_.reset(std::fopen(met_name_.c_str(), "w+"));
    if (!met_file_) {
      legacy_.errf("%s can't opened.\n", met_name_.c_str());
      plain_.errf("%s: cannot create %s: %s\n", options_.program.c_str(), met_name_.c_str(), std::strerror(errno));
    }
  }

  if (!decoder_.open()) {
    legacy_.err("IAMF decoder can't created.\n");
    plain_.errf("%s: cannot create a decoder: out of memory\n", options_.program.c_str());
    finish();
    return IA_ERR_ALLOC_FAIL;
  }
  decoder_open_ = true;
  // More threads only shorten the wall time; on failure the decoder stays
  // on one, with the same output.
  if (options_.threads > 1) decoder_.set_threads(options_.threads);

  if (settings_.flags & RUN_FLAG_NO_LIMITER)
    decoder_.disable_limiter();
  else
    decoder_.set_peak_threshold(settings_.peak_threshold_db);
  // The output stage converts only these depths; anything else would leave
  // the WAV's sample layout undefined, so the run stops before writing one.
  if (!is_supported_bit_depth(settings_.bit_depth)) {
    legacy_.errf("Invalid bit depth %u\n", settings_.bit_depth);
    plain_.errf("%s: bit depth %u is not supported\n", options_.program.c_str(), settings_.bit_depth);
    finish();
    return IA_ERR_BAD_ARG;
  }
  decoder_.set_bit_depth(settings_.bit_depth);
  bytes_per_sample_ = settings_.bit_depth / 8;
  if (options_.float_output && decoder_.set_float_output(true) != IA_OK) {
    fault("this decoder cannot deliver float samples");
    finish();
    return IA_ERR_INVALID;
  }
  decoder_.set_normalization_loudness(settings_.loudness_target_lkfs);

  if (settings_.sample_rate != 0) {
    const int status = decoder_.set_sample_rate(settings_.sample_rate);
    if (status != IA_OK) {
      legacy_.errf("Invalid sampling rate %u\n", settings_.sample_rate);
      plain_.errf("%s: the decoder cannot output %u Hz (8000, 12000, 16000, 24000, 32000, 44100 or 48000)\n",
                  options_.program.c_str(), settings_.sample_rate);
      finish();
      return status;
    }
  }

  if (settings_.output_layout.layout_type == LAYOUT_TYPE_SOUND_SYSTEM) {
    const int sound_system = static_cast<int>(settings_.output_layout.sound_system);
    decoder_.set_output_sound_system(sound_system);
    channels_ = ia_sound_system_channel_count(sound_system);
    const char* name = sound_system_name(settings_.output_layout.sound_system);
    legacy_.outf("Sound system %s has %d channels\n", name ? name : "?", channels_);
  } else {
    decoder_.set_output_binaural();
    // The plain command line renders headphones through HRTFs.
    if (options_.plain) decoder_.set_binaural_hrtf(options_.hrtf_file.c_str());
    channels_ = 2;
    legacy_.outf("Binaural has %d channels\n", channels_);
  }
  if (channels_ <= 0) {
    finish();
    return IA_ERR_BAD_ARG;
  }
  return 0;
}

bool RunContext::open_wav() {
  const uint32_t rate = output_rate();
  if (options_.plain) {
    channel_map_ = wav_channel_map(layout_, channels_);
    WavFormat format;
    format.sample_rate = rate;
    format.bits_per_sample = settings_.bit_depth;
    format.channels = static_cast<uint32_t>(channels_);
    format.is_float = options_.float_output;
    format.channel_mask = channel_map_.mask;
    errno = 0;
    wav_ = wav_writer_open_full(wav_name_.c_str(), format);
  } else {
    errno = 0;
    wav_ = wav_writer_open(wav_name_.c_str(), rate, settings_.bit_depth, static_cast<uint32_t>(channels_));
  }
  if (!wav_) {
    const int error = errno;
    legacy_.errf("%s can't opened.\n", wav_name_.c_str());
    fault("cannot create %s: %s", wav_name_ == "-" ? "standard output" : wav_name_.c_str(), std::strerror(error ? error : EIO));
    write_failed_ = true;
    return false;
  }
  return true;
}

void RunContext::check_requested_presentation() {
  IaDecoder* handle = decoder_.handle();
  if (!handle || settings_.mix_presentation_id < 0) return;
  const uint64_t requested = static_cast<uint64_t>(settings_.mix_presentation_id);
  const int count = ia_decoder_mix_presentation_count(handle);
  const IaMixPresentationInfo* selected = nullptr;
  for (int i = 0; i < count; ++i) {
    const IaMixPresentationInfo* info = ia_decoder_mix_presentation_info(handle, static_cast<uint32_t>(i));
    if (!info) continue;
    if (info->mix_presentation_id == requested) return;
    if (info->selected) selected = info;
  }
  if (!selected) return;
  fault("the stream holds no mix presentation %llu; playing mix presentation %llu",
        static_cast<unsigned long long>(requested), static_cast<unsigned long long>(selected->mix_presentation_id));
  // Configuring again (for the automatic layout) must not insist on it.
  decoder_.set_mix_presentation_id(UINT64_MAX);
}

bool RunContext::configured() {
  if (!configured_) check_requested_presentation();
  if (options_.plain && !configured_ && options_.auto_layout) {
    IaOutputMetadata metadata{};
    int64_t pts = 0;
    int sound_system = -1;
    if (decoder_.get_output_info(&pts, &metadata) == IA_OK)
      sound_system = first_sound_system_of(metadata.loudness_layouts, metadata.loudness_layout_count);
    decoder_.release_metadata(&metadata);
    if (sound_system > 0) {
      decoder_.set_output_sound_system(sound_system);
      uint32_t consumed = 0;
      const int status = decoder_.configure(nullptr, 0, &consumed);
      if (status != IA_OK) {
        fault("cannot set up the %s layout: %s", sound_system_name(static_cast<uint32_t>(sound_system)),
              ia_strerror(status));
        return false;
      }
      layout_ = {LAYOUT_TYPE_SOUND_SYSTEM, static_cast<uint32_t>(sound_system)};
      channels_ = ia_sound_system_channel_count(sound_system);
    }
  }
  configured_ = true;
  if (options_.plain && !wav_ && !open_wav()) return false;
  return ensure_pcm_buffer();
}

bool RunContext::ensure_pcm_buffer() {
  const uint64_t channels = static_cast<uint64_t>(std::max(channels_, decoder_.output_channel_count()));
  const uint64_t samples = decoder_.max_frame_samples();
  // channels and bytes per sample are small; samples is at most 32 bits.
  const uint64_t needed = channels * samples * bytes_per_sample_;
  if (needed <= pcm_.size()) return true;
  try {
    if (needed > pcm_.max_size()) throw std::length_error("pcm");
    pcm_.resize(static_cast<size_t>(needed));
    if (channel_map_.reorders()) reordered_.resize(pcm_.size());
  } catch (const std::exception&) {
    legacy_.errf("error no(%d):fail to malloc memory for pcm.", ENOMEM);
    fault("out of memory for a frame of %llu bytes", static_cast<unsigned long long>(needed));
    return false;
  }
  return true;
}

void RunContext::deliver(int samples) {
  if (samples <= 0) return;
  ++frames_;
  samples_ += samples;
  const uint64_t bytes = static_cast<uint64_t>(samples) * static_cast<uint64_t>(channels_) * bytes_per_sample_;
  // A decoder never delivers more than the buffer holds; never read past it.
  const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes, pcm_.size()));
  if (wav_ && !write_failed_) {
    const uint8_t* data = pcm_.data();
    if (channel_map_.reorders() && reordered_.size() >= size && bytes_per_sample_ > 0) {
      wav_reorder(channel_map_, pcm_.data(), reordered_.data(), size / (bytes_per_sample_ * channels_), bytes_per_sample_);
      data = reordered_.data();
    }
    wav_writer_write_data(*wav_, data, size);
    if (wav_->write_failed) {
      write_failed_ = true;
      write_reported_ = true;
      fault("cannot write %s: %s", wav_name_ == "-" ? "standard output" : wav_name_.c_str(), std::strerror(wav_->error_number));
    }
  }

  if (settings_.flags & RUN_FLAG_METADATA) {
    int64_t pts = 0;
    IaOutputMetadata metadata{};
    if (decoder_.get_output_info(&pts, &metadata) == IA_OK && met_file_) met_write_record(met_file_.get(), pts, metadata);
    decoder_.release_metadata(&metadata);
  }
}

void RunContext::print_statistics() { legacy_.err(statistics_text(frames_, samples_)); }

void RunContext::finish() {
  met_file_.reset();
  if (wav_) {
    const bool remove = !configured_ && wav_->data_size == 0 && !write_failed_;
    const WavCloseResult closed = wav_writer_close(std::move(wav_));
    if (closed.sizes_overflowed)
      legacy_.errf("warning: %s holds more sample data than its 32-bit size fields can count; "
                   "both are set to 0xFFFFFFFF (data to the end of the file).\n",
                   wav_name_.c_str());
    if (closed.write_failed) {
      write_failed_ = true;
      legacy_.errf("warning: %s could not be written completely.\n", wav_name_.c_str());
      if (!write_reported_)
        fault("cannot write %s: %s", wav_name_ == "-" ? "standard output" : wav_name_.c_str(), std::strerror(closed.error_number ? closed.error_number : EIO));
      write_reported_ = true;
    }
    // A stream that never configured leaves no empty WAV behind.
    if (remove && wav_name_ != "-") {
      ::unlink(wav_name_.c_str());
      if (!met_name_.empty()) ::unlink(met_name_.c_str());
    }
  } else if (options_.plain && !configured_ && !met_name_.empty()) {
    ::unlink(met_name_.c_str());
  }
  pcm_.clear();
  pcm_.shrink_to_fit();
  if (decoder_open_) {
    decoder_.close();
    decoder_open_ = false;
  }
}

}  // namespace iamf
