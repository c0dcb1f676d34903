// The decoder handle: settings, state machine, pending-change flags and the
// records it owns. The public header only forward-declares it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/output_stage.h"
#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"
#include "render/layouts.h"
#include "worker_pool.h"

namespace iamf {

struct HrtfSet;
struct PresentationState;

// Defined where the presentation state is complete.
struct PresentationStateDeleter {
  void operator()(PresentationState* presentation) const;
};
struct HrtfSetDeleter {
  void operator()(HrtfSet* set) const;
};
using PresentationStatePtr = std::unique_ptr<PresentationState, PresentationStateDeleter>;

// The public records describing the descriptor set (describe.cpp).
struct StreamDescription;
struct StreamDescriptionDeleter {
  void operator()(StreamDescription* description) const;
};
using StreamDescriptionPtr = std::unique_ptr<StreamDescription, StreamDescriptionDeleter>;

inline constexpr uint32_t kChangeMixPresentation = 1u << 0;
inline constexpr uint32_t kChangeOutputLayout = 1u << 1;
inline constexpr uint32_t kChangeDescriptorsDeclared = 1u << 2;

inline constexpr uint32_t kCodecOpus = 1u << 0;
inline constexpr uint32_t kCodecAacLc = 1u << 1;
inline constexpr uint32_t kCodecLpcm = 1u << 2;
inline constexpr uint32_t kCodecFlac = 1u << 3;
inline constexpr uint32_t kSupportedCodecs = kCodecOpus | kCodecAacLc | kCodecLpcm | kCodecFlac;

}  // namespace iamf

struct IaDecoder {
  iamf::DescriptorDatabase descriptors;
  int32_t state = IA_STATE_OPENED;
  // Bits 7-6 layout type, 5-2 sound system, 1-0 kept. A handle with no
  // setters plays stereo (sound system A), built at the first configure.
  uint8_t output_layout = 0x80;
  iamf::OutputLayoutPtr output_layout_desc;
  int32_t output_sample_rate = 48000;
  uint64_t mix_presentation_id = UINT64_MAX;  // none requested
  iamf::PresentationStatePtr presentation;
  float measured_loudness_lkfs = 1.0f;
  float loudness_target_lkfs = 0.0f;
  uint32_t bit_depth = 16;
  bool float_output = false;  // 32-bit float samples instead of bit_depth integers
  float peak_threshold_db = -1.0f;
  uint32_t max_frame_samples = 0;
  uint32_t change_flags = iamf::kChangeOutputLayout;  // the default layout is still to build
  int64_t output_sample_count = 0;
  int64_t pts_base = 0;
  int32_t pts_timescale = 0;
  uint32_t last_output_samples = 0;
  IaOutputMetadata metadata = {};
  std::unique_ptr<iamf::PeakLimiter> limiter;  // none once disabled
  std::unique_ptr<iamf::WorkerPool> workers;   // none for one thread
  // Built by the first describe call on a complete descriptor set.
  iamf::StreamDescriptionPtr description;
  int32_t binaural_renderer = IA_BINAURAL_HRTF;
  std::string hrtf_path;  // empty: the default set
  // The set last read, kept while its file and rate stay the same.
  std::unique_ptr<iamf::HrtfSet, iamf::HrtfSetDeleter> hrtf;
  std::string error_message;

  IaDecoder();
  ~IaDecoder();
  IaDecoder(const IaDecoder&) = delete;
  IaDecoder& operator=(const IaDecoder&) = delete;
};
