#include "run_setup.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "met_writer.h"

namespace iamf {
namespace {

constexpr const char* kSoundSystemNames[] = {"A", "B", "C", "D", "E", "F", "G",
                                             "H", "I", "J", "EXT 712", "EXT 312", "MONO"};

bool is_supported_bit_depth(uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

}  // namespace

const char* sound_system_name(uint32_t sound_system) {
  return sound_system < std::size(kSoundSystemNames) ? kSoundSystemNames[sound_system] : nullptr;
}

std::optional<std::string> output_name_prefix(const OutputLayoutSetting& layout) {
  if (layout.layout_type == kLayoutTypeSoundSystem) return format_text("ss%u_", layout.sound_system);
  if (layout.layout_type == kLayoutTypeBinaural) return std::string("binaural_");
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
    : settings_(settings), console_(console), decoder_(decoder) {}

RunContext::~RunContext() { finish(); }

int RunContext::start() {
  if (!settings_.input_path) return -1;

  const std::optional<std::string> prefix = output_name_prefix(settings_.output_layout);
  if (!prefix) {
    console_.outf("Invalid output layout type %u.\n", settings_.output_layout.layout_type);
    return -1;
  }
  wav_name_ = wav_output_name(*settings_.input_path, *prefix);

  if (settings_.flags & RUN_FLAG_METADATA) {
    met_name_ = met_output_name(wav_name_);
    met_file_.reset(std::fopen(met_name_.c_str(), "w+"));
    if (!met_file_) console_.errf("%s can't opened.\n", met_name_.c_str());
  }

  if (!decoder_.open()) {
    console_.err("IAMF decoder can't created.\n");
    finish();
    return IA_ERR_ALLOC_FAIL;
  }
  decoder_open_ = true;

  if (settings_.flags & RUN_FLAG_NO_LIMITER)
    decoder_.disable_limiter();
  else
    decoder_.set_peak_threshold(settings_.peak_threshold_db);
  // The output stage converts only these depths; anything else would leave
  // the WAV's sample layout undefined, so the run stops before writing one.
  if (!is_supported_bit_depth(settings_.bit_depth)) {
    console_.errf("Invalid bit depth %u\n", settings_.bit_depth);
    finish();
    return IA_ERR_BAD_ARG;
  }
  decoder_.set_bit_depth(settings_.bit_depth);
  bytes_per_sample_ = settings_.bit_depth / 8;
  decoder_.set_normalization_loudness(settings_.loudness_target_lkfs);

  if (settings_.sample_rate != 0) {
    const int status = decoder_.set_sample_rate(settings_.sample_rate);
    if (status != IA_OK) {
      console_.errf("Invalid sampling rate %u\n", settings_.sample_rate);
      finish();
      return status;
    }
  }

  if (settings_.output_layout.layout_type == kLayoutTypeSoundSystem) {
    const int sound_system = static_cast<int>(settings_.output_layout.sound_system);
    decoder_.set_output_sound_system(sound_system);
    channels_ = ia_sound_system_channel_count(sound_system);
    const char* name = sound_system_name(settings_.output_layout.sound_system);
    console_.outf("Sound system %s has %d channels\n", name ? name : "?", channels_);
  } else {
    decoder_.set_output_binaural();
    channels_ = 2;
    console_.outf("Binaural has %d channels\n", channels_);
  }
  if (channels_ <= 0) {
    finish();
    return IA_ERR_BAD_ARG;
  }
  return 0;
}

bool RunContext::open_wav() {
  const uint32_t rate = settings_.sample_rate ? settings_.sample_rate : kDefaultWavSampleRate;
  wav_ = wav_writer_open(wav_name_.c_str(), rate, settings_.bit_depth, static_cast<uint32_t>(channels_));
  if (!wav_) {
    console_.errf("%s can't opened.\n", wav_name_.c_str());
    return false;
  }
  return true;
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
  } catch (const std::exception&) {
    console_.errf("error no(%d):fail to malloc memory for pcm.", ENOMEM);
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
  if (wav_) wav_writer_write_data(*wav_, pcm_.data(), static_cast<size_t>(std::min<uint64_t>(bytes, pcm_.size())));

  if (settings_.flags & RUN_FLAG_METADATA) {
    int64_t pts = 0;
    IaOutputMetadata metadata{};
    if (decoder_.get_output_info(&pts, &metadata) == IA_OK && met_file_) met_write_record(met_file_.get(), pts, metadata);
    decoder_.release_metadata(&metadata);
  }
}

void RunContext::print_statistics() { console_.err(statistics_text(frames_, samples_)); }

void RunContext::finish() {
  met_file_.reset();
  if (wav_) {
    const WavCloseResult closed = wav_writer_close(std::move(wav_));
    if (closed.sizes_overflowed)
      console_.errf("warning: %s holds more sample data than its 32-bit size fields can count; "
                    "both are set to 0xFFFFFFFF (data to the end of the file).\n",
                    wav_name_.c_str());
    if (closed.write_failed) console_.errf("warning: %s could not be written completely.\n", wav_name_.c_str());
  }
  pcm_.clear();
  pcm_.shrink_to_fit();
  if (decoder_open_) {
    decoder_.close();
    decoder_open_ = false;
  }
}

}  // namespace iamf
