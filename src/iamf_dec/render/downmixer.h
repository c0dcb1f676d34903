// Down-mix of a channel-based element from its chosen layer's loudspeaker
// layout to the loudspeaker layout of the output sound system, steered by the
// element's demixing mode and weight index.
#pragma once

#include <cstdint>
#include <memory>

#include "render/layouts.h"

namespace iamf {

// Which coefficient a term of a down-mix expression uses. Terms name the
// downmixer's fields rather than copy them, so a mode change takes effect
// without rebuilding the expressions.
enum DownmixCoefficient : uint8_t {
  DMX_CONST = 0,   // the term's own constant
  DMX_ALPHA = 1,
  DMX_BETA = 2,
  DMX_GAMMA = 3,
  DMX_DELTA = 4,
  DMX_W_GAMMA = 5,  // w(w_index) x gamma
};

struct DownmixTerm {
  ChannelLabel label;
  DownmixCoefficient coefficient;
  float constant;  // used for DMX_CONST
};

struct DownmixExpression {
  DownmixTerm terms[2];
};

struct Downmixer {
  int32_t mode = -1;
  int32_t w_index = -1;
  ChannelLabel in_labels[kMaxLayoutChannels] = {};
  int32_t in_count = 0;
  ChannelLabel out_labels[kMaxLayoutChannels] = {};
  int32_t out_count = 0;
  const float* direct[kChannelLabelSlots] = {};              // set per render call
  const DownmixExpression* expr[kChannelLabelSlots] = {};    // absent for input labels
  float alpha = 0.0f;
  float beta = 0.0f;
  float gamma = 0.0f;
  float delta = 0.0f;
  float w_gamma = 0.0f;  // the shared coefficient of LTF3 and RTF3
  int32_t w_offset = 0;
};

// A downmixer from `input_layout` to `target_layout` (LoudspeakerLayout
// values), or nullptr when the pair cannot be down-mixed: equal layouts,
// either outside 0-8 (binaural is refused too), heights into a layout without
// heights, or fewer surround or height channels in the input than in the target.
std::unique_ptr<Downmixer> ia_downmixer_create(int input_layout, int target_layout);

// Applies a demixing mode (0, 1, 2, 4, 5, 6) and a weight index. A w_index
// of 0-10 is taken as given; any other value (the per-frame call passes -1)
// moves the index one step in the mode's direction, clamped to 0-10.
// Returns 0, or IA_ERR_BAD_ARG for an absent downmixer or another mode
// (nothing changes).
int ia_downmixer_set_mode(Downmixer* dmx, int mode, int w_index);

// Writes the target channels (render order of the target layout) for the
// samples [start, min(start + count, n)). Input channel j is at input + j*n,
// output channel t at output + t*n. Returns 0, or IA_ERR_BAD_ARG when an argument is
// absent, n is 0 or start >= n.
int ia_downmixer_render(Downmixer* dmx, const float* input, float* output, uint32_t start,
                        uint32_t count, uint32_t n);

// The value of one label at one sample of the current render call: the input
// channel of that label, else its expression, else 0.
float ia_downmix_value(const Downmixer& dmx, int label, uint32_t sample);

}  // namespace iamf
