// The demixer of a scalable channel-based element: rebuilds the channels a
// layer's larger layout replaced from the lower layers by inverting the
// down-mix relations, applies layer output gains, and smooths and
// cross-fades recon gains from frame to frame.
//
// Per frame the element decoder hands in the decoded channels of layers
// 0 ... target_layer (planar, one frame per channel, in the order of
// `decoded_labels`) and receives the target layout's channels in render
// order. Everything is allocated at creation; processing allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "element/element_state.h"
#include "render/layouts.h"

namespace iamf {

// Down-mix weights of one dmixp_mode.
struct DmixpWeightRow {
  float alpha;
  float beta;
  float gamma;
  float delta;
  int32_t w_idx_offset;  // step of w_idx per frame in this mode
};

// Indexed by dmixp_mode 0-7; modes 3 and 7 are reserved and never applied.
inline constexpr DmixpWeightRow DmixpWeights[8] = {
    {1.0f, 1.0f, 0.707f, 0.707f, -1},     {0.707f, 0.707f, 0.707f, 0.707f, -1},
    {1.0f, 0.866f, 0.866f, 0.866f, -1},   {0.0f, 0.0f, 0.0f, 0.0f, 0},
    {1.0f, 1.0f, 0.707f, 0.707f, 1},      {0.707f, 0.707f, 0.707f, 0.707f, 1},
    {1.0f, 0.866f, 0.866f, 0.866f, 1},    {0.0f, 0.0f, 0.0f, 0.0f, 0},
};

// The weight w by w_idx 0-10.
inline constexpr float WTable[11] = {0.0f,    0.0179f, 0.0391f, 0.0658f, 0.1038f, 0.25f,
                                     0.3962f, 0.4342f, 0.4609f, 0.4821f, 0.5f};

// w for any index: 0.0 below 0, 0.5 above 10.
float w_table_value(int32_t w_idx);

// True for the modes a stream may apply: 0-6 except 3.
bool dmixp_mode_valid(int32_t mode);

inline constexpr int kDemixerScratchSlots = 6;
inline constexpr int kMaxDecodedChannels = 12;

struct LabelGain {
  int32_t label = CH_NONE;
  float gain = 1.0f;
};

struct Demixer {
  // Channels of the current frame by label; valid during one demixer_process.
  std::array<float*, kChannelLabelSlots> channel_ptrs{};
  int32_t w_idx = 0;
  int32_t prev_w_idx = 0;
  int32_t mode = 0;
  int32_t prev_mode = 0;
  int32_t frame_samples = 0;
  int32_t offset = 0;          // sample at which this frame's parameters take over
  std::vector<float> window;   // frame_samples / 8 values
  std::vector<float> fade_in;  // frame_samples values
  std::vector<float> fade_out;
  std::vector<float> scratch;  // kDemixerScratchSlots frames
  std::array<float, kChannelLabelSlots> smoothed_gain{};
  int32_t layout = -1;  // target LoudspeakerLayout, -1 until configured
  std::array<int32_t, kMaxDecodedChannels> decoded_labels{};
  std::array<int32_t, kMaxDecodedChannels> render_order{};
  int32_t channel_count = 0;
  std::array<LabelGain, kMaxDecodedChannels> output_gains{};
  uint8_t output_gain_count = 0;
  std::array<LabelGain, kMaxDecodedChannels> recon_gains{};
  uint8_t recon_gain_count = 0;
  uint32_t recon_mask = 0;
};

using DemixerPtr = std::unique_ptr<Demixer>;

// A demixer for frames of `frame_samples` (> 0) samples; nothing when the
// count is not positive or memory runs out.
DemixerPtr demixer_create(int32_t frame_samples);

// Releases the demixer and its buffers.

// Everything demixer_configure takes from an element, as plain values.
struct DemixerConfig {
  int32_t target_layout = -1;  // LoudspeakerLayout reconstructed to
  int32_t base_layout = -1;    // layout of layer 0, for the default recon gains
  int32_t target_layer = 0;    // 0: single layer, no default recon gains
  // Labels of the decoded channels of layers 0 ... target_layer, in decode
  // order (layer after layer, each in coded order); at most 12.
  std::span<const int32_t> decoded_labels;
  // Output gains as (label, linear gain) pairs; the first 12 are kept.
  std::span<const LabelGain> output_gains;
  int32_t default_mode = -1;  // dmixp_mode of the demixing definition, -1 none
  int32_t default_w = -1;     // default_w of that definition, -1 none
};

// Fills the target layout's render order, the decoded labels, the output
// gains, the default mode and weight and the default recon gains (1.0 for the
// channels the target layout rebuilds). A target layout outside 0-9 leaves
// `layout` at -1, so demixer_process then refuses every frame. Returns 0, or
// IA_ERR_BAD_ARG when more than 12 decoded labels are given (nothing changes).
int demixer_configure(Demixer& demixer, const DemixerConfig& config);

// The same from an element's decoding plan: the labels, output gains and
// defaults of its ScalableInfo. IA_ERR_BAD_ARG for an element without one.
int demixer_configure(Demixer& demixer, const ScalableInfo& scalable);
int demixer_configure(Demixer& demixer, const ElementState& element);

// Sets mode and weight from the demixing definition. IA_ERR_BAD_ARG for a
// mode that is negative, 3 or above 6 (nothing changes). A w outside 0-10
// (-1: none) makes this a demixer_advance_mode(mode).
int demixer_set_default_mode(Demixer& demixer, int32_t mode, int32_t w);

// The per-frame step: the previous mode and w_idx are kept for the samples
// before the crossfade offset, and w_idx moves by the mode's offset within
// 0-10. IA_ERR_BAD_ARG for a mode that is not valid (nothing changes).
int demixer_advance_mode(Demixer& demixer, int32_t mode);

// Places the crossfade `delay` samples into every frame (modulo the frame
// length); the ramps change only when the whole crossfade fits in the frame.
// IA_ERR_BAD_ARG for a negative delay.
int demixer_set_delay(Demixer& demixer, int32_t delay);

// Recon gains of the target layer for the coming frame. New labels are taken
// only when `mask` is not 0 and differs from the stored mask; then the first
// `count` gains (at most 12, and at most the spans' sizes) replace the
// stored ones in order. Labels outside the label range are kept as CH_NONE.
void demixer_set_recon_gains(Demixer& demixer, int count, std::span<const int32_t> labels,
                             std::span<const float> gains, uint32_t mask);
void demixer_set_recon_gains(Demixer& demixer, const ReconGainSet& set);

// Demixes one frame. `decoded` holds channel_count channels of n samples
// (planar; output gains and recon gains are applied to it in place); `out`
// receives channel_count channels of the target layout in render order.
// Returns 0; IA_ERR_BAD_ARG when n is not the frame length or a buffer is too
// small; IA_ERR_INVALID when the layout's channel count differs from the
// decoded count or a channel can neither be found nor rebuilt. On failure
// `out` is not written.
int demixer_process(Demixer& demixer, std::span<float> out, std::span<float> decoded, int32_t n);

// Recon gain bits (12-bit mask) of the channels a target layout rebuilds
// from a base layout; 0 when they are equal.
uint32_t recon_gain_mask(int32_t base_layout, int32_t target_layout);

// The channel bit `bit` (0-5) of a layer's output_gain_flags names in
// `layout`, or CH_NONE.
int32_t output_gain_label(int32_t layout, int32_t bit);

// The channel recon gain bit `bit` (0-11) names in `layout`, or CH_NONE
// (always for binaural and for values above 9).
int32_t recon_gain_label(int32_t layout, int32_t bit);

}  // namespace iamf
