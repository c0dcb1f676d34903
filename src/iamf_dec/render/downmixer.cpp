/*
 * Computes each target channel as a weighted sum of input channels, found by following label
 * expressions recursively. ia_downmixer_create() checks the layout pair and links labels to a
 * static expression table, but leaves the weights at 0, so ia_downmixer_set_mode() has to run
 * before rendering. ia_downmixer_render() points the input labels at the caller's buffer and asks
 * ia_downmix_value() for each sample. Those pointers remain after the call, so the value function
 * depends on that buffer still being alive.
 */
#include "render/downmixer.h"

#include <algorithm>
#include <new>

#include "element/demixer.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

constexpr DownmixTerm term(ChannelLabel label, DownmixCoefficient c) { return {label, c, 0.0f}; }
constexpr DownmixTerm term(ChannelLabel label, float constant) {
  return {label, DMX_CONST, constant};
}

// The label each expression produces, and the expression, terms in order.
struct LabelExpression {
  ChannelLabel label;
  DownmixExpression expr;
};
// Chained terms multiply out: with L, C, LSS and LRS as input, L2 is L + delta * (alpha * LSS +
// beta * LRS) + 0.707 * C.
constexpr LabelExpression kExpressions[] = {
    {CH_LS5, {{term(CH_LSS, DMX_ALPHA), term(CH_LRS, DMX_BETA)}}},
    {CH_RS5, {{term(CH_RSS, DMX_ALPHA), term(CH_RRS, DMX_BETA)}}},
    {CH_LTF2, {{term(CH_LTF, 1.0f), term(CH_LTB, DMX_GAMMA)}}},
    {CH_RTF2, {{term(CH_RTF, 1.0f), term(CH_RTB, DMX_GAMMA)}}},
    {CH_L3, {{term(CH_L, 1.0f), term(CH_LS5, DMX_DELTA)}}},
    {CH_R3, {{term(CH_R, 1.0f), term(CH_RS5, DMX_DELTA)}}},
    {CH_LTF3, {{term(CH_LTF2, 1.0f), term(CH_LS5, DMX_W_GAMMA)}}},
    {CH_RTF3, {{term(CH_RTF2, 1.0f), term(CH_RS5, DMX_W_GAMMA)}}},
    {CH_L2, {{term(CH_L3, 1.0f), term(CH_C, 0.707f)}}},
    {CH_R2, {{term(CH_R3, 1.0f), term(CH_C, 0.707f)}}},
    {CH_MONO, {{term(CH_R2, 0.5f), term(CH_L2, 0.5f)}}},
};

float coefficient_of(const Downmixer& dmx, const DownmixTerm& t) {
  switch (t.coefficient) {
    case DMX_ALPHA: return dmx.alpha;
    case DMX_BETA: return dmx.beta;
    case DMX_GAMMA: return dmx.gamma;
    case DMX_DELTA: return dmx.delta;
    case DMX_W_GAMMA: return dmx.w_gamma;
    case DMX_CONST: break;
  }
  return t.constant;
}

}  // namespace

std::unique_ptr<Downmixer> ia_downmixer_create(int input_layout, int target_layout) {
  if (input_layout == target_layout) return nullptr;
  if (input_layout == LL_BINAURAL || target_layout == LL_BINAURAL) return nullptr;
  const LoudspeakerLayoutInfo* in = loudspeaker_layout_info(input_layout);
  const LoudspeakerLayoutInfo* out = loudspeaker_layout_info(target_layout);
  if (!in || !out) return nullptr;
  if (in->height > 0 && out->height == 0) return nullptr;
  if (in->surround < out->surround || in->height < out->height) return nullptr;

  std::unique_ptr<Downmixer> dmx(new (std::nothrow) Downmixer);
  if (!dmx) return nullptr;
  dmx->in_count = in->channels;
  dmx->out_count = out->channels;
  std::copy_n(in->render_order, in->channels, dmx->in_labels);
  std::copy_n(out->render_order, out->channels, dmx->out_labels);
  // Taken by reference, since the stored pointers must refer to the static table and not to a loop
  // copy.
  for (const LabelExpression& e : kExpressions) dmx->expr[e.label] = &e.expr;
  // An input label is always read directly.
  for (int j = 0; j < dmx->in_count; ++j) dmx->expr[dmx->in_labels[j]] = nullptr;
  return dmx;
}

int ia_downmixer_set_mode(Downmixer* dmx, int mode, int w_index) {
  // The down-mix weights are the demixer's: one table serves both directions.
  if (!dmx || !dmixp_mode_valid(mode)) return IA_ERR_BAD_ARG;
  // Mode starts at -1, so the first valid mode loads its weights. Repeating a mode skips the
  // reload, but the index below still moves.
  if (mode != dmx->mode) {
    const DmixpWeightRow& m = DmixpWeights[mode];
    dmx->mode = mode;
    dmx->alpha = m.alpha;
    dmx->beta = m.beta;
    dmx->gamma = m.gamma;
    dmx->delta = m.delta;
    dmx->w_offset = m.w_idx_offset;
  }
  // With a positive offset, -1 moves index 4 to 5 and leaves 10 at 10. A new downmixer holds -1,
  // so its first step lands on 0 in either direction.
  if (w_index >= 0 && w_index <= 10) {
    dmx->w_index = w_index;
  } else if (dmx->w_offset > 0) {
    dmx->w_index = std::min(dmx->w_index + 1, 10);
  } else {
    dmx->w_index = std::max(dmx->w_index - 1, 0);
  }
  // Recomputed on every call: a new mode brings a new gamma even when the
  // weight index stays where it was.
  dmx->w_gamma = w_table_value(dmx->w_index) * dmx->gamma;
  return 0;
}

int ia_downmixer_render(Downmixer* dmx, const float* input, float* output, uint32_t start,
                        uint32_t count, uint32_t n) {
  if (!dmx || !input || !output || n == 0 || start >= n) return IA_ERR_BAD_ARG;
  std::fill(std::begin(dmx->direct), std::end(dmx->direct), nullptr);
  for (int j = 0; j < dmx->in_count; ++j) dmx->direct[dmx->in_labels[j]] = input + size_t{n} * j;
  // Compared this way so that start + count cannot overflow; start < n was checked above. With n
  // 960, start 900 and count 100, end is 960.
  const uint32_t end = count >= n - start ? n : start + count;
  for (int t = 0; t < dmx->out_count; ++t) {
    float* out = output + size_t{n} * t;
    // Channels are written one after another while input is still being read, so the two buffers
    // must not overlap. Samples outside the range keep their old content.
    for (uint32_t i = start; i < end; ++i) out[i] = ia_downmix_value(*dmx, dmx->out_labels[t], i);
  }
  return 0;
}

float ia_downmix_value(const Downmixer& dmx, int label, uint32_t sample) {
  if (label <= CH_NONE || label >= kChannelLabelSlots) return 0.0f;
  // The sample index is not checked here; it must be below the n of the render call.
  if (const float* channel = dmx.direct[label]) return channel[sample];
  const DownmixExpression* e = dmx.expr[label];
  // A label with neither channel nor expression adds silence, so an input without LTB simply drops
  // the gamma term of LTF2.
  if (!e) return 0.0f;
  // Expressions only refer to labels further down the chain, so this ends.
  float value = 0.0f;
  for (const DownmixTerm& t : e->terms) {
    value += coefficient_of(dmx, t) * ia_downmix_value(dmx, t.label, sample);
  }
  return value;
}

}  // namespace iamf
