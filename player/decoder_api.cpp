/*
 * Passes decoder operations on to the iamf_dec C library through the one handle the object owns.
 * open() has to succeed before the settings, configure and decode calls have a decoder to act on.
 * No setting is stored here, so after a reopen the caller has to apply its settings again. Status
 * codes and consumed counts go back as the library gives them.
 */
#include "decoder_api.h"

namespace iamf {

// Closes any earlier handle first, so reopening does not leak it; when creation fails, handle_ is
// left null.
bool LibraryDecoder::open() {
  close();
  handle_ = ia_decoder_open();
  return handle_ != nullptr;
}

// Clearing the handle keeps the destructor or a later open() from closing the same decoder twice.
void LibraryDecoder::close() {
  ia_decoder_close(handle_);
  handle_ = nullptr;
}

int LibraryDecoder::set_threads(uint32_t threads) { return ia_decoder_set_threads(handle_, threads); }

int LibraryDecoder::disable_limiter() { return ia_decoder_disable_limiter(handle_); }
void LibraryDecoder::set_peak_threshold(float db) { ia_decoder_set_peak_threshold(handle_, db); }
void LibraryDecoder::set_bit_depth(uint32_t bits) { ia_decoder_set_bit_depth(handle_, bits); }
void LibraryDecoder::set_normalization_loudness(float lkfs) { ia_decoder_set_normalization_loudness(handle_, lkfs); }
int LibraryDecoder::set_sample_rate(uint32_t rate) { return ia_decoder_set_sample_rate(handle_, rate); }
int LibraryDecoder::set_output_sound_system(int sound_system) {
  return ia_decoder_set_output_sound_system(handle_, sound_system);
}
// This command line's binaural output has always been the stereo fold-down,
// and stays so: HRTF rendering is asked for by name.
void LibraryDecoder::set_output_binaural() {
  ia_decoder_set_output_binaural(handle_);
  ia_decoder_set_binaural_renderer(handle_, IA_BINAURAL_STEREO);
}
// Call this after set_output_binaural(), which selects the stereo renderer again. If the HRTF
// renderer is refused, the file is not tried and that status is returned.
int LibraryDecoder::set_binaural_hrtf(const char* sofa_path) {
  const int status = ia_decoder_set_binaural_renderer(handle_, IA_BINAURAL_HRTF);
  return status != IA_OK ? status : ia_decoder_set_hrtf_file(handle_, sofa_path);
}
void LibraryDecoder::set_pts(int64_t pts, int32_t timescale) { ia_decoder_set_pts(handle_, pts, timescale); }
void LibraryDecoder::set_mix_presentation_id(uint64_t id) { ia_decoder_set_mix_presentation_id(handle_, id); }

int LibraryDecoder::configure(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  return ia_decoder_configure(handle_, data, size, consumed);
}
int LibraryDecoder::decode(const uint8_t* data, uint32_t size, uint32_t* consumed, void* pcm) {
  return ia_decoder_decode(handle_, data, size, consumed, pcm);
}
int LibraryDecoder::declare_descriptors_complete() { return ia_decoder_declare_descriptors_complete(handle_); }

int LibraryDecoder::state() const { return ia_decoder_get_state(handle_); }
uint32_t LibraryDecoder::max_frame_samples() const { return ia_decoder_max_frame_samples(handle_); }
int LibraryDecoder::output_channel_count() const { return ia_decoder_output_channel_count(handle_); }
int LibraryDecoder::set_float_output(bool enable) { return ia_decoder_set_float_output(handle_, enable ? 1 : 0); }

// The returned string is a copy, so it stays valid after close().
std::string LibraryDecoder::error_message() const { return ia_decoder_error_message(handle_); }

int LibraryDecoder::get_output_info(int64_t* pts, IaOutputMetadata* metadata) {
  return ia_decoder_get_output_info(handle_, pts, metadata);
}
void LibraryDecoder::release_metadata(IaOutputMetadata* metadata) { ia_metadata_clear(metadata); }

}  // namespace iamf
