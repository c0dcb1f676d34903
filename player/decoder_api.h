// The decoder operations the run loops drive. LibraryDecoder forwards each to
// the iamf_dec public API on a handle it owns; tests drive the run loops with
// a scripted stand-in to reach the paths a real stream rarely takes.
#pragma once

#include <cstdint>
#include <string>

#include "iamf_dec/iamf_dec.h"

namespace iamf {

class DecoderApi {
 public:
  virtual ~DecoderApi() = default;

  virtual bool open() = 0;  // false when no handle could be created
  virtual void close() = 0;

  virtual int disable_limiter() = 0;
  virtual void set_peak_threshold(float db) = 0;
  virtual void set_bit_depth(uint32_t bits) = 0;
  virtual void set_normalization_loudness(float lkfs) = 0;
  virtual int set_sample_rate(uint32_t rate) = 0;
  virtual int set_output_sound_system(int sound_system) = 0;
  // The stereo fold-down: the original command line's binaural output.
  virtual void set_output_binaural() = 0;
  // Binaural output through the HRTF set in `sofa_path` ("" for the default
  // set), after set_output_binaural().
  virtual int set_binaural_hrtf(const char* sofa_path) = 0;
  virtual void set_pts(int64_t pts, int32_t timescale) = 0;
  virtual void set_mix_presentation_id(uint64_t id) = 0;
  // 32-bit float samples instead of integers; stand-ins need not support it.
  virtual int set_float_output(bool) { return IA_ERR_INVALID; }
  // The library handle, for the describe calls; stand-ins have none.
  virtual IaDecoder* handle() { return nullptr; }
  // Decoding threads; stand-ins decode on the calling thread anyway.
  virtual int set_threads(uint32_t threads) {
    (void)threads;
    return IA_OK;
  }

  virtual int configure(const uint8_t* data, uint32_t size, uint32_t* consumed) = 0;
  virtual int decode(const uint8_t* data, uint32_t size, uint32_t* consumed, void* pcm) = 0;
  virtual int declare_descriptors_complete() = 0;

  virtual int state() const = 0;
  virtual uint32_t max_frame_samples() const = 0;
  virtual int output_channel_count() const = 0;
  // Why the last configure failed, when the decoder says; "" otherwise.
  virtual std::string error_message() const = 0;

  // Timestamp and a metadata copy for the most recent frame; the copy is
  // released with release_metadata().
  virtual int get_output_info(int64_t* pts, IaOutputMetadata* metadata) = 0;
  virtual void release_metadata(IaOutputMetadata* metadata) = 0;
};

class LibraryDecoder final : public DecoderApi {
 public:
  LibraryDecoder() = default;
  LibraryDecoder(const LibraryDecoder&) = delete;
  LibraryDecoder& operator=(const LibraryDecoder&) = delete;
  ~LibraryDecoder() override { close(); }

  bool open() override;
  void close() override;

  int disable_limiter() override;
  void set_peak_threshold(float db) override;
  void set_bit_depth(uint32_t bits) override;
  void set_normalization_loudness(float lkfs) override;
  int set_sample_rate(uint32_t rate) override;
  int set_output_sound_system(int sound_system) override;
  void set_output_binaural() override;
  int set_binaural_hrtf(const char* sofa_path) override;
  void set_pts(int64_t pts, int32_t timescale) override;
  void set_mix_presentation_id(uint64_t id) override;
  int set_threads(uint32_t threads) override;

  int set_float_output(bool enable) override;
  IaDecoder* handle() override { return handle_; }

  int configure(const uint8_t* data, uint32_t size, uint32_t* consumed) override;
  int decode(const uint8_t* data, uint32_t size, uint32_t* consumed, void* pcm) override;
  int declare_descriptors_complete() override;

  int state() const override;
  uint32_t max_frame_samples() const override;
  int output_channel_count() const override;
  std::string error_message() const override;

  int get_output_info(int64_t* pts, IaOutputMetadata* metadata) override;
  void release_metadata(IaOutputMetadata* metadata) override;

 private:
  IaDecoder* handle_ = nullptr;
};

}  // namespace iamf
