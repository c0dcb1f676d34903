/*
 * Drives one decoder handle across a stream held in memory and tallies what comes out. The
 * constructor opens the handle and applies the settings, configure reads the descriptors and sizes
 * the PCM buffer, and decode_next then moves `pos_` through the remaining bytes, so configure has
 * to succeed before decoding starts. Decode results pass through note, which keeps the latest
 * status and the first error.
 */
#include "host.h"

namespace spheric_bench {

BenchHost::BenchHost(const HostSettings& settings) : bit_depth_(settings.bit_depth) {
  dec_ = ia_decoder_open();
  if (!dec_) return;
  if (settings.threads > 1) ia_decoder_set_threads(dec_, settings.threads);
  // The player's order of settings.
  if (!settings.limiter) {
    ia_decoder_disable_limiter(dec_);
  } else {
    ia_decoder_set_peak_threshold(dec_, -1.0f);
  }
  ia_decoder_set_bit_depth(dec_, settings.bit_depth);
  ia_decoder_set_normalization_loudness(dec_, 0.0f);
  if (settings.sample_rate != 0) ia_decoder_set_sample_rate(dec_, settings.sample_rate);
  if (settings.sound_system < 0) {
    ia_decoder_set_output_binaural(dec_);
  } else {
    ia_decoder_set_output_sound_system(dec_, settings.sound_system);
  }
  ia_decoder_set_pts(dec_, 0, 90000);
}

BenchHost::~BenchHost() { ia_decoder_close(dec_); }

bool BenchHost::prepare_output() {
  channels_ = ia_decoder_output_channel_count(dec_);
  // For a maximum of 960 samples, 2 channels and 16 bits this gives 960 * 2 * 2 = 3840 bytes. A
  // negative channel count makes the product meaningless, but the next line rejects it before use.
  const size_t bytes = size_t{ia_decoder_max_frame_samples(dec_)} * static_cast<size_t>(channels_) * (bit_depth_ / 8);
  if (channels_ <= 0 || bytes == 0) return false;
  if (pcm_.size() < bytes) pcm_.resize(bytes);
  return true;
}

int BenchHost::configure(std::span<const uint8_t> stream) {
  stream_ = stream;
  pos_ = 0;
  if (!dec_) return last_status_ = IA_ERR_ALLOC_FAIL;
  uint32_t consumed = 0;
  last_status_ = ia_decoder_configure(dec_, stream_.data(), static_cast<uint32_t>(stream_.size()), &consumed);
  pos_ = consumed;
  if (last_status_ == IA_OK && !prepare_output()) last_status_ = IA_ERR_INTERNAL;
  return last_status_;
}

int BenchHost::decode_next() {
  if (at_end()) return 0;
  uint32_t consumed = 0;
  int r = ia_decoder_decode(dec_, stream_.data() + pos_, static_cast<uint32_t>(stream_.size() - pos_), &consumed,
                            pcm_.data());
  pos_ += consumed;
  // The decoder wants new descriptors: configure resumes just past the bytes already taken, and
  // the buffer is checked again because the channel count may differ.
  if (r == IA_ERR_INVALID_STATE) {
    consumed = 0;
    r = ia_decoder_configure(dec_, stream_.data() + pos_, static_cast<uint32_t>(stream_.size() - pos_), &consumed);
    pos_ += consumed;
    if (r == IA_OK && !prepare_output()) r = IA_ERR_INTERNAL;
    if (r != IA_OK) stalled_ = true;
  } else if (r > 0) {
    delivered_ += static_cast<uint64_t>(r);
    ++units_;
  } else if (consumed == 0) {
    // No output and no bytes taken would repeat forever, so at_end must turn true to stop the loop
    // in decode_all.
    stalled_ = true;
  }
  note(r);
  return r;
}

void BenchHost::note(int r) {
  last_status_ = r;
  if (r < 0 && first_error_ == IA_OK) {
    first_error_ = r;
    first_error_unit_ = units_;
  }
}

int BenchHost::flush() {
  if (ia_decoder_get_state(dec_) != IA_STATE_CONFIGURED) return 0;
  uint32_t consumed = 0;
  const int r = ia_decoder_decode(dec_, nullptr, 0, &consumed, pcm_.data());
  if (r > 0) delivered_ += static_cast<uint64_t>(r);
  note(r);
  return r;
}

bool BenchHost::decode_all() {
  bool ok = true;
  while (!at_end()) {
    // An error is remembered but does not end the loop; decoding goes on while input is being
    // consumed.
    if (decode_next() < 0) ok = false;
  }
  if (flush() < 0) ok = false;
  return ok;
}

}  // namespace spheric_bench
