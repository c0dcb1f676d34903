// A stand-in decoder for the run-loop tests. It reads a toy stream of
// records, each a type byte, a 32-bit little-endian payload length and the
// payload, and honours the decoder's contract the way the library does:
//   'S' sequence header and 'D' descriptor (payload: max frame samples, then
//       padding) are taken by configure; the set is complete when another
//       record follows. During decode, 'S' asks for reconfiguration.
//   'X' a descriptor configure rejects.
//   'F' a temporal unit (payload: samples, 16-bit tag, padding); decode
//       takes it and writes a pattern of the tag into the PCM buffer.
//   'E' a temporal unit decode takes and rejects.
// An incomplete record is left for the next call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf::test {

// Builds a toy stream.
class FakeStream {
 public:
  FakeStream& sequence() { return record('S', {}); }
  FakeStream& descriptor(uint32_t max_frame_samples, size_t padding = 0) {
    std::vector<uint8_t> p = u32(max_frame_samples);
    p.resize(p.size() + padding, 0xDD);
    return record('D', p);
  }
  FakeStream& bad_descriptor() { return record('X', {}); }
  FakeStream& frame(uint32_t samples, uint16_t tag, size_t padding = 0) {
    std::vector<uint8_t> p = u32(samples);
    p.push_back(static_cast<uint8_t>(tag));
    p.push_back(static_cast<uint8_t>(tag >> 8));
    p.resize(p.size() + padding, 0xFF);
    return record('F', p);
  }
  FakeStream& bad_frame() { return record('E', {}); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  static std::vector<uint8_t> u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
  FakeStream& record(char type, const std::vector<uint8_t>& payload) {
    bytes_.push_back(static_cast<uint8_t>(type));
    const std::vector<uint8_t> size = u32(static_cast<uint32_t>(payload.size()));
    bytes_.insert(bytes_.end(), size.begin(), size.end());
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// The PCM bytes the fake writes for a frame.
inline std::vector<uint8_t> fake_pcm(uint16_t tag, uint32_t samples, int channels, uint32_t bytes_per_sample) {
  std::vector<uint8_t> pcm(static_cast<size_t>(samples) * channels * bytes_per_sample);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(tag * 31 + i * 7 + (tag >> 8));
  return pcm;
}

inline constexpr uint16_t kFlushTag = 0xF1F1;

class FakeDecoder final : public DecoderApi {
 public:
  // Behaviour knobs.
  bool fail_open = false;
  uint32_t flush_samples = 240;
  uint32_t max_calls = 100000;  // a run loop that spins gets an exception, not a hang
  std::string error_text;       // what error_message() returns

  // What the run loop did.
  std::vector<std::string> calls;  // settings, in order
  int open_count = 0, close_count = 0;
  int configure_calls = 0, decode_calls = 0, flush_calls = 0;
  int info_calls = 0, releases = 0;
  std::vector<uint32_t> configure_sizes;
  bool decode_outside_state4 = false;

  bool open() override {
    ++open_count;
    if (fail_open) return false;
    state_ = IA_STATE_OPENED;
    return true;
  }
  void close() override { ++close_count; }

  int disable_limiter() override {
    calls.push_back("disable_limiter");
    return IA_OK;
  }
  void set_peak_threshold(float db) override { calls.push_back("peak " + num(db)); }
  void set_bit_depth(uint32_t bits) override {
    calls.push_back("bits " + std::to_string(bits));
    bytes_per_sample_ = bits / 8;
  }
  void set_normalization_loudness(float lkfs) override { calls.push_back("loudness " + num(lkfs)); }
  int set_sample_rate(uint32_t rate) override {
    calls.push_back("rate " + std::to_string(rate));
    for (uint32_t ok : {8000u, 12000u, 16000u, 24000u, 32000u, 44100u, 48000u})
      if (rate == ok) return IA_OK;
    return IA_ERR_BAD_ARG;
  }
  int set_output_sound_system(int sound_system) override {
    calls.push_back("sound_system " + std::to_string(sound_system));
    channels_ = ia_sound_system_channel_count(sound_system);
    sound_system_ = sound_system;
    return IA_OK;
  }
  void set_output_binaural() override {
    calls.push_back("binaural");
    channels_ = 2;
    sound_system_ = -1;
  }
  int set_binaural_hrtf(const char* sofa_path) override {
    calls.push_back(std::string("hrtf '") + sofa_path + "'");
    return IA_OK;
  }
  void set_pts(int64_t pts, int32_t timescale) override {
    calls.push_back("pts " + std::to_string(pts) + "/" + std::to_string(timescale));
    delivered_ = 0;
  }
  void set_mix_presentation_id(uint64_t id) override { calls.push_back("mix_presentation " + std::to_string(id)); }

  int configure(const uint8_t* data, uint32_t size, uint32_t* consumed) override {
    guard(++configure_calls);
    configure_sizes.push_back(size);
    *consumed = 0;
    if (!data || size == 0) return IA_ERR_BAD_ARG;
    if (state_ == IA_STATE_OPENED || state_ == IA_STATE_RECONFIGURE || state_ == IA_STATE_CONFIGURED) {
      state_ = IA_STATE_DESCRIPTORS;
      pending_max_ = 0;
    }
    size_t pos = 0;
    Record r;
    while (next(data, size, pos, r)) {
      // The set is complete once the header of a non-descriptor record is seen.
      if (!r.complete && (r.type == 'S' || r.type == 'D' || r.type == 'X')) break;
      if (r.type == 'S' || r.type == 'D') {
        if (r.type == 'D') pending_max_ = std::max(pending_max_, r.u32(0));
        pos = r.end;
        continue;
      }
      if (r.type == 'X') {
        *consumed = static_cast<uint32_t>(r.end);
        return IA_ERR_INVALID;
      }
      // A non-descriptor record completes the set.
      *consumed = static_cast<uint32_t>(pos);
      max_frame_samples_ = pending_max_ + flush_samples;
      state_ = IA_STATE_CONFIGURED;
      flushed_ = false;
      return IA_OK;
    }
    *consumed = static_cast<uint32_t>(pos);
    return IA_ERR_BUFFER_TOO_SMALL;
  }

  int decode(const uint8_t* data, uint32_t size, uint32_t* consumed, void* pcm) override {
    guard(++decode_calls);
    *consumed = 0;
    if (state_ != IA_STATE_CONFIGURED) {
      decode_outside_state4 = true;
      return IA_ERR_BAD_ARG;
    }
    if (!data || size == 0) {
      ++flush_calls;
      if (flushed_ || flush_samples == 0) return 0;
      flushed_ = true;
      return deliver(kFlushTag, flush_samples, pcm);
    }
    size_t pos = 0;
    Record r;
    while (next(data, size, pos, r) && r.complete) {
      switch (r.type) {
        case 'S':
          *consumed = static_cast<uint32_t>(pos);
          state_ = IA_STATE_RECONFIGURE;
          return IA_ERR_INVALID_STATE;
        case 'D':
          pos = r.end;  // a redundant copy
          continue;
        case 'E':
          *consumed = static_cast<uint32_t>(r.end);
          return IA_ERR_INVALID;
        default:
          *consumed = static_cast<uint32_t>(r.end);
          return deliver(r.u16(4), r.u32(0), pcm);
      }
    }
    *consumed = static_cast<uint32_t>(pos);
    return 0;
  }

  int declare_descriptors_complete() override { return IA_ERR_BUFFER_TOO_SMALL; }

  int state() const override { return state_; }
  uint32_t max_frame_samples() const override { return max_frame_samples_; }
  int output_channel_count() const override { return channels_; }
  std::string error_message() const override { return error_text; }

  int get_output_info(int64_t* pts, IaOutputMetadata* metadata) override {
    ++info_calls;
    *pts = static_cast<int64_t>(delivered_ - last_samples_) * 90000 / 48000;
    *metadata = IaOutputMetadata{};
    metadata->sound_system = sound_system_;
    metadata->frame_samples = last_samples_;
    metadata->bit_depth = bytes_per_sample_ * 8;
    metadata->sample_rate = 48000;
    metadata->content_kind = 0;
    return IA_OK;
  }
  void release_metadata(IaOutputMetadata* metadata) override {
    ++releases;
    *metadata = IaOutputMetadata{};
  }

 private:
  struct Record {
    char type = 0;
    bool complete = false;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    size_t end = 0;
    uint32_t u32(size_t at) const {
      if (at + 4 > length) return 0;
      return static_cast<uint32_t>(payload[at]) | static_cast<uint32_t>(payload[at + 1]) << 8 |
             static_cast<uint32_t>(payload[at + 2]) << 16 | static_cast<uint32_t>(payload[at + 3]) << 24;
    }
    uint16_t u16(size_t at) const {
      if (at + 2 > length) return 0;
      return static_cast<uint16_t>(payload[at] | payload[at + 1] << 8);
    }
  };

  // Reads the record header at `pos`; false when not even that is there.
  static bool next(const uint8_t* data, size_t size, size_t pos, Record& r) {
    if (size - pos < 5) return false;
    uint32_t length = 0;
    std::memcpy(&length, data + pos + 1, 4);
    r.type = static_cast<char>(data[pos]);
    r.complete = size - pos - 5 >= length;
    r.payload = data + pos + 5;
    r.length = r.complete ? length : 0;
    r.end = pos + 5 + length;
    return true;
  }

  int deliver(uint16_t tag, uint32_t samples, void* pcm) {
    if (samples > max_frame_samples_) throw std::logic_error("frame larger than max_frame_samples");
    const std::vector<uint8_t> bytes = fake_pcm(tag, samples, channels_, bytes_per_sample_);
    if (!bytes.empty()) {
      // The host must have room for the whole delivery; checked here so an
      // undersized buffer fails the test in every build, not only under ASan.
      if (!pcm || malloc_usable_size(pcm) < bytes.size()) throw std::logic_error("PCM buffer too small");
      std::memcpy(pcm, bytes.data(), bytes.size());
    }
    delivered_ += samples;
    last_samples_ = samples;
    return static_cast<int>(samples);
  }

  void guard(int count) const {
    if (static_cast<uint32_t>(count) > max_calls) throw std::runtime_error("the run loop does not stop");
  }

  static std::string num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
  }

  int state_ = 0;
  int channels_ = 0;
  int sound_system_ = -1;
  uint32_t bytes_per_sample_ = 0;
  uint32_t pending_max_ = 0;
  uint32_t max_frame_samples_ = 0;
  bool flushed_ = false;
  uint64_t delivered_ = 0;
  uint32_t last_samples_ = 0;
};

}  // namespace iamf::test
