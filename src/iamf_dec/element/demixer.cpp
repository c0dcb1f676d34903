/*
 * Rebuilds the channels of a larger layout from the smaller layouts decoded below it, by solving
 * each down-mix equation for the channel that is absent. A demixer is created for one frame length
 * and configured for a target layout; after that, mode and recon gains are updated before each
 * frame is processed. Processing maps labels to buffers, applies output gains, rebuilds absent
 * channels into scratch, applies smoothed recon gains and copies the result out in render order.
 * The frame offset ties the parts together: both the down-mix weights and the gain crossfade
 * switch from old to new values there.
 */
#include "element/demixer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

// Scratch slots of the rebuilt channels. A later rule may overwrite a slot
// whose channel was only an intermediate step; no render order holds two
// channels that share a slot.
constexpr int kSlotR2 = 1;
// When a rule reuses a slot, the old label's pointer stays non-null and now sees the new channel's
// samples. After L3/R3 are written, R2 must not be read again, and likewise L3/R3 after LRS/RRS.
constexpr int kSlotL3 = 0, kSlotR3 = 1;
// These two slots are shared with no other channel, because both the rear and the top-front rules
// read LS5/RS5, in whichever order the render order asks for them.
constexpr int kSlotLS5 = 2, kSlotRS5 = 3;
constexpr int kSlotLRS = 0, kSlotRRS = 1;
constexpr int kSlotLTF2 = 4, kSlotRTF2 = 5;
constexpr int kSlotLTB = 4, kSlotRTB = 5;

// Channels named by the recon gain bits 0-11, per loudspeaker layout.
constexpr ChannelLabel kReconLabels[kLoudspeakerLayoutCount][12] = {
    {CH_MONO, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_NONE, CH_NONE},
    {CH_L2, CH_NONE, CH_R2, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_NONE, CH_NONE},
    {CH_L, CH_C, CH_R, CH_LS5, CH_RS5, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_LFE},
    {CH_L, CH_C, CH_R, CH_LS5, CH_RS5, CH_LTF2, CH_RTF2, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_LFE},
    {CH_L, CH_C, CH_R, CH_LS5, CH_RS5, CH_LTF, CH_RTF, CH_NONE, CH_NONE, CH_LTB, CH_RTB, CH_LFE},
    {CH_L, CH_C, CH_R, CH_LSS, CH_RSS, CH_NONE, CH_NONE, CH_LRS, CH_RRS, CH_NONE, CH_NONE,
     CH_LFE},
    {CH_L, CH_C, CH_R, CH_LSS, CH_RSS, CH_LTF2, CH_RTF2, CH_LRS, CH_RRS, CH_NONE, CH_NONE,
     CH_LFE},
    {CH_L, CH_C, CH_R, CH_LSS, CH_RSS, CH_LTF, CH_RTF, CH_LRS, CH_RRS, CH_LTB, CH_RTB, CH_LFE},
    {CH_L3, CH_C, CH_R3, CH_NONE, CH_NONE, CH_LTF3, CH_RTF3, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_LFE},
    {CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE, CH_NONE,
     CH_NONE, CH_NONE},
};

// A label that passes can index the per-label arrays channel_ptrs and smoothed_gain, which are
// read without a further bounds check.
bool label_in_range(int32_t label) { return label > CH_NONE && label < kChannelLabelSlots; }

// A layout without an info entry counts as 0 surround channels, so the bit and label functions
// below compare it like any other value instead of failing.
int surround_of(int32_t layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  return info ? info->surround : 0;
}

int height_of(int32_t layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  return info ? info->height : 0;
}

// Modes are validated before they are stored; a stray value reads row 0.
const DmixpWeightRow& weights_of(int32_t mode) {
  // The fallback also keeps out the all-zero rows 3 and 7, whose beta, gamma and delta would
  // become zero divisors in the rebuild rules.
  return DmixpWeights[dmixp_mode_valid(mode) ? mode : 0];
}

// The per-sample weights: the previous frame's before the offset, this
// frame's from it on.
struct Weights {
  DmixpWeightRow prev;
  DmixpWeightRow cur;
  float prev_w;
  float cur_w;
  int32_t split;  // first sample using `cur`
};

class Rebuilder {
 public:
  // The weights are copied here once, so a Rebuilder serves a single frame and must be built after
  // that frame's mode has been set. Clamping the split to 0 ... n lets over_frame cover every
  // sample exactly once.
  explicit Rebuilder(Demixer& d)
      : d_(d),
        n_(d.frame_samples),
        weights_{weights_of(d.prev_mode), weights_of(d.mode), w_table_value(d.prev_w_idx),
                 w_table_value(d.w_idx), std::clamp(d.offset, 0, d.frame_samples)} {}

  // Makes sure `label` has a channel, rebuilding it (and what it needs) when absent.
  bool ensure(int32_t label) {
    // Rebuilding recurses towards the lower layers: RTB needs RTF2, which needs RS5, then R3, then
    // R2, which comes from mono and L2. Each rule asks only for channels nearer the base, so the
    // recursion ends.
    if (has(label)) return true;
    switch (label) {
      case CH_R2: return rebuild_r2();
      case CH_L3:
      case CH_R3: return rebuild_lr3();
      case CH_LS5:
      case CH_RS5: return rebuild_s5();
      case CH_LRS:
      case CH_RRS: return rebuild_rs();
      case CH_LTF2:
      case CH_RTF2: return rebuild_tf2();
      case CH_LTB:
      case CH_RTB: return rebuild_tb();
      // Channels such as L, C or LSS have no rule: they have to be among the decoded ones, or the
      // frame is refused.
      default: return false;
    }
  }

 private:
  bool has(int32_t label) const { return d_.channel_ptrs[label] != nullptr; }
  // A pair is used only when both of its channels are there; otherwise both
  // are rebuilt together.
  bool ensure_pair(int32_t left, int32_t right) {
    if (has(left) && has(right)) return true;
    // Both entries are cleared first because ensure() returns at once for a label that is present.
    // With only the right channel there, it would report success and leave the left one null.
    d_.channel_ptrs[left] = nullptr;
    d_.channel_ptrs[right] = nullptr;
    return ensure(right);
  }
  const float* ch(int32_t label) const { return d_.channel_ptrs[label]; }
  float* slot(int index) { return d_.scratch.data() + static_cast<size_t>(index) * n_; }
  void assign(int32_t label, float* where) { d_.channel_ptrs[label] = where; }

  // Runs body(t, row, w) over the frame with the weights in effect at t.
  template <typename Body>
  void over_frame(Body body) const {
    // With 960 samples and a split at 312, samples 0-311 use the previous frame's row and w, and
    // 312-959 the current ones. The change is a hard switch, without a ramp.
    for (int32_t t = 0; t < weights_.split; ++t) body(t, weights_.prev, weights_.prev_w);
    for (int32_t t = weights_.split; t < n_; ++t) body(t, weights_.cur, weights_.cur_w);
  }

  bool rebuild_r2() {
    if (!has(CH_L2) || !has(CH_MONO)) return false;
    const float* l2 = ch(CH_L2);
    const float* mono = ch(CH_MONO);
    float* r2 = slot(kSlotR2);
    // Inverts mono = (L2 + R2) / 2. With L2 = 0.6 and mono = 0.4, R2 = 0.8 - 0.6 = 0.2.
    for (int32_t t = 0; t < n_; ++t) r2[t] = 2.0f * mono[t] - l2[t];
    assign(CH_R2, r2);
    return true;
  }

  bool rebuild_lr3() {
    if (!has(CH_L2) || !ensure(CH_R2) || !has(CH_C)) return false;
    const float* l2 = ch(CH_L2);
    const float* r2 = ch(CH_R2);  // may live in the R3 slot: read before written
    const float* c = ch(CH_C);
    float* l3 = slot(kSlotL3);
    float* r3 = slot(kSlotR3);
    for (int32_t t = 0; t < n_; ++t) {
      // Inverts L2 = L3 + 0.707 * C, and the same on the right. The arithmetic runs in double and
      // is rounded once on storing; doing it in float could change the low bits of the output.
      const double centre = 0.707 * static_cast<double>(c[t]);
      l3[t] = static_cast<float>(static_cast<double>(l2[t]) - centre);
      r3[t] = static_cast<float>(static_cast<double>(r2[t]) - centre);
    }
    assign(CH_L3, l3);
    assign(CH_R3, r3);
    return true;
  }

  bool rebuild_s5() {
    if (!ensure_pair(CH_L3, CH_R3) || !has(CH_L) || !has(CH_R)) return false;
    const float* l3 = ch(CH_L3);
    const float* r3 = ch(CH_R3);
    const float* l = ch(CH_L);
    const float* r = ch(CH_R);
    float* ls5 = slot(kSlotLS5);
    float* rs5 = slot(kSlotRS5);
    over_frame([&](int32_t t, const DmixpWeightRow& m, float) {
      // Inverts L3 = L + delta * LS5. In mode 0, delta is 0.707, so L3 = 0.8 and L = 0.4465 give
      // 0.3535 / 0.707 = 0.5.
      ls5[t] = (l3[t] - l[t]) / m.delta;
      rs5[t] = (r3[t] - r[t]) / m.delta;
    });
    assign(CH_LS5, ls5);
    assign(CH_RS5, rs5);
    return true;
  }

  bool rebuild_rs() {
    if (!ensure_pair(CH_LS5, CH_RS5) || !has(CH_LSS) || !has(CH_RSS)) return false;
    const float* ls5 = ch(CH_LS5);
    const float* rs5 = ch(CH_RS5);
    const float* lss = ch(CH_LSS);
    const float* rss = ch(CH_RSS);
    float* lrs = slot(kSlotLRS);
    float* rrs = slot(kSlotRRS);
    over_frame([&](int32_t t, const DmixpWeightRow& m, float) {
      // Inverts LS5 = alpha * LSS + beta * LRS. In mode 2, LS5 = 0.7 and LSS = 0.267 give 0.433 /
      // 0.866 = 0.5. The output slots differ from those of LS5/RS5, which stay intact for the top
      // channels.
      lrs[t] = (ls5[t] - m.alpha * lss[t]) / m.beta;
      rrs[t] = (rs5[t] - m.alpha * rss[t]) / m.beta;
    });
    assign(CH_LRS, lrs);
    assign(CH_RRS, rrs);
    return true;
  }

  bool rebuild_tf2() {
    if (!has(CH_LTF3) || !has(CH_RTF3) || !ensure_pair(CH_LS5, CH_RS5)) return false;
    const float* ltf3 = ch(CH_LTF3);
    const float* rtf3 = ch(CH_RTF3);
    const float* ls5 = ch(CH_LS5);
    const float* rs5 = ch(CH_RS5);
    float* ltf2 = slot(kSlotLTF2);
    float* rtf2 = slot(kSlotRTF2);
    over_frame([&](int32_t t, const DmixpWeightRow& m, float w) {
      // Inverts LTF3 = LTF2 + w * delta * LS5, the one rule that uses w. With w = 0.25, delta =
      // 0.707 and LS5 = 0.4, 0.0707 is taken off; with w = 0 the top channel passes through
      // unchanged.
      ltf2[t] = ltf3[t] - w * m.delta * ls5[t];
      rtf2[t] = rtf3[t] - w * m.delta * rs5[t];
    });
    assign(CH_LTF2, ltf2);
    assign(CH_RTF2, rtf2);
    return true;
  }

  bool rebuild_tb() {
    if (!ensure_pair(CH_LTF2, CH_RTF2) || !has(CH_RTF) || !has(CH_LTF)) return false;
    const float* ltf2 = ch(CH_LTF2);  // may live in the LTB slot: read before written
    const float* rtf2 = ch(CH_RTF2);
    const float* ltf = ch(CH_LTF);
    const float* rtf = ch(CH_RTF);
    float* ltb = slot(kSlotLTB);
    float* rtb = slot(kSlotRTB);
    over_frame([&](int32_t t, const DmixpWeightRow& m, float) {
      // Inverts LTF2 = LTF + gamma * LTB. When LTF2 was itself rebuilt, input and output are the
      // same memory, so each sample must be computed from its own index only.
      ltb[t] = (ltf2[t] - ltf[t]) / m.gamma;
      rtb[t] = (rtf2[t] - rtf[t]) / m.gamma;
    });
    assign(CH_LTB, ltb);
    assign(CH_RTB, rtb);
    return true;
  }

  Demixer& d_;
  int32_t n_;
  Weights weights_;
};

}  // namespace

float w_table_value(int32_t w_idx) {
  if (w_idx < 0) return WTable[0];
  if (w_idx > 10) return WTable[10];
  return WTable[w_idx];
}

// The excluded values inside the table, 3 and 7, are rows of zeros that the rebuild rules could
// not divide by.
bool dmixp_mode_valid(int32_t mode) { return mode >= 0 && mode <= 6 && mode != 3; }

// All buffers get their final size here, and both allocation failure and an impossible vector size
// end as a null result. For 960 samples the window has 120 values, split into two ramps of 60.
DemixerPtr demixer_create(int32_t frame_samples) {
  if (frame_samples <= 0) return nullptr;
  try {
    auto d = std::make_unique<Demixer>();
    const size_t n = static_cast<size_t>(frame_samples);
    const int32_t window_size = frame_samples >> 3;
    const int32_t half = frame_samples / 16;
    d->frame_samples = frame_samples;
    d->window.resize(static_cast<size_t>(window_size));
    // A periodic Hann window of period 2 * half (the window length when the
    // frame is a multiple of 16): the rising ramp window[c] and the falling
    // ramp window[c + half] then sum to exactly 1, so a steady recon gain
    // stays steady through the crossfade. The falling half is stored as the
    // complement of the rising one to keep that sum exact in float.
    for (int32_t j = 0; j < window_size; ++j) {
      // Frames under 16 samples have no ramp; this branch avoids dividing by a zero half.
      if (half == 0) {
        d->window[j] = 0.0f;
      } else if (j >= half && j < 2 * half) {
        d->window[j] = 1.0f - d->window[j - half];
      } else {
        const double phase = std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
        d->window[j] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
      }
    }
    // Until a delay is set, the new gain holds for the whole frame and the old one has no share.
    d->fade_in.assign(n, 1.0f);
    d->fade_out.assign(n, 0.0f);
    d->scratch.assign(n * kDemixerScratchSlots, 0.0f);
    d->smoothed_gain.fill(1.0f);
    return d;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

int demixer_configure(Demixer& d, const DemixerConfig& config) {
  if (config.decoded_labels.size() > kMaxDecodedChannels) return IA_ERR_BAD_ARG;

  // Cleared first so that a target layout that is not accepted does not leave the previous one
  // active.
  d.layout = -1;
  const int target_count = loudspeaker_layout_channel_count(config.target_layout);
  if (target_count >= 1 && target_count <= kMaxDecodedChannels) {
    const std::span<const ChannelLabel> order = layout_render_order(config.target_layout);
    d.render_order.fill(CH_NONE);
    std::copy(order.begin(), order.end(), d.render_order.begin());
    d.layout = config.target_layout;
  }

  d.decoded_labels.fill(CH_NONE);
  for (size_t i = 0; i < config.decoded_labels.size(); ++i) {
    const int32_t label = config.decoded_labels[i];
    // An unknown label still occupies its position, since the index is also the channel's place in
    // the decoded buffer. Dropping it would shift every later channel.
    d.decoded_labels[i] = label_in_range(label) ? label : CH_NONE;
  }
  d.channel_count = static_cast<int32_t>(config.decoded_labels.size());

  d.output_gain_count = 0;
  for (const LabelGain& gain : config.output_gains) {
    if (d.output_gain_count == kMaxDecodedChannels) break;
    // Entries out of range are skipped without using up one of the 12 places.
    if (!label_in_range(gain.label)) continue;
    d.output_gains[d.output_gain_count++] = gain;
  }

  // A refused default leaves the creation mode 0 in place.
  demixer_set_default_mode(d, config.default_mode, config.default_w);

  if (config.target_layer > 0) {
    const uint32_t mask = recon_gain_mask(config.base_layout, config.target_layout);
    std::array<int32_t, 12> labels{};
    std::array<float, 12> gains{};
    int count = 0;
    for (int b = 0; b < 12; ++b) {
      if (mask & (1u << b)) {
        // Labels are stored in ascending bit order. Later gain sets with the same mask replace
        // only the values, so they must arrive in this order too.
        labels[count] = recon_gain_label(config.target_layout, b);
        gains[count] = 1.0f;
        ++count;
      }
    }
    demixer_set_recon_gains(d, count, labels, gains, mask);
  }
  return IA_OK;
}

int demixer_configure(Demixer& d, const ScalableInfo& s) {
  if (s.layers.empty() || s.target_layer < 0 ||
      static_cast<size_t>(s.target_layer) >= s.layers.size()) {
    return IA_ERR_BAD_ARG;
  }
  // The count is cut to 12 here, so the check for too many labels in the other overload cannot
  // fail for a plan.
  const int32_t channels = std::clamp(s.target_channels, 0, kMaxDecodedChannels);

  std::array<LabelGain, kMaxDecodedChannels> gains{};
  size_t gain_count = 0;
  for (int32_t i = 0; i <= s.target_layer; ++i) {
    const LayerInfo& layer = s.layers[static_cast<size_t>(i)];
    if (!layer.output_gain) continue;
    for (int k = 0; k < 6; ++k) {
      if (!(layer.output_gain->output_gain_flags & (1u << k))) continue;
      const int32_t label = output_gain_label(layer.loudspeaker_layout, k);
      if (label == CH_NONE || gain_count == gains.size()) continue;
      // Two layers may name the same channel; both entries are kept and processing multiplies by
      // each in turn.
      gains[gain_count++] = {label, layer.output_gain->output_gain_linear};
    }
  }

  DemixerConfig config;
  config.target_layout = s.target_layout;
  config.base_layout = s.layers[0].loudspeaker_layout;
  config.target_layer = s.target_layer;
  config.decoded_labels = std::span<const int32_t>(s.labels, static_cast<size_t>(channels));
  // The span points at a local array, which is enough because the entries are copied into the
  // demixer before the call returns.
  config.output_gains = std::span<const LabelGain>(gains.data(), gain_count);
  config.default_mode = s.default_dmixp_mode;
  config.default_w = s.default_w;
  return demixer_configure(d, config);
}

int demixer_configure(Demixer& d, const ElementState& element) {
  if (!element.scalable) return IA_ERR_BAD_ARG;
  return demixer_configure(d, *element.scalable);
}

int demixer_set_default_mode(Demixer& d, int32_t mode, int32_t w) {
  if (!dmixp_mode_valid(mode)) return IA_ERR_BAD_ARG;
  // The cast turns a negative w into a huge value, so one comparison catches both ends of the
  // range.
  if (static_cast<uint32_t>(w) > 10) return demixer_advance_mode(d, mode);
  // A changed value is written to the previous state as well, so the next frame uses it from its
  // first sample instead of switching at the offset.
  if (mode != d.mode) d.mode = d.prev_mode = mode;
  if (w != d.w_idx) d.w_idx = d.prev_w_idx = w;
  return IA_OK;
}

// Call it once per frame, since every call moves w_idx another step. From w_idx 5, mode 4 leads to
// 6, so w goes from 0.25 to 0.3962 at the offset; mode 0 leads to 4 and w = 0.1038.
int demixer_advance_mode(Demixer& d, int32_t mode) {
  if (!dmixp_mode_valid(mode)) return IA_ERR_BAD_ARG;
  d.prev_mode = d.mode;
  d.mode = mode;
  d.prev_w_idx = d.w_idx;
  d.w_idx = std::clamp(d.w_idx + DmixpWeights[mode].w_idx_offset, 0, 10);
  return IA_OK;
}

int demixer_set_delay(Demixer& d, int32_t delay) {
  if (delay < 0) return IA_ERR_BAD_ARG;
  const int32_t n = d.frame_samples;
  d.offset = delay % n;
  const int32_t half = n / 16;
  // The offset is already stored at this point, so the down-mix weights follow it even when the
  // gain ramps keep their earlier position.
  if (d.offset + half > n) return IA_OK;
  for (int32_t t = 0; t < n; ++t) {
    if (t < d.offset) {
      d.fade_in[t] = 0.0f;
      d.fade_out[t] = 1.0f;
    } else if (t < d.offset + half) {
      const int32_t c = t - d.offset;
      d.fade_in[t] = d.window[c];
      // The second half of the window falls while the first rises. With 960 samples and offset
      // 312, the ramps cover 312-371; the old gain holds before them and the new one after.
      d.fade_out[t] = d.window[c + half];
    } else {
      d.fade_in[t] = 1.0f;
      d.fade_out[t] = 0.0f;
    }
  }
  return IA_OK;
}

void demixer_set_recon_gains(Demixer& d, int count, std::span<const int32_t> labels,
                             std::span<const float> gains, uint32_t mask) {
  size_t take = static_cast<size_t>(std::clamp(count, 0, kMaxDecodedChannels));
  // A zero or repeated mask keeps the stored labels and their count, and only the gain values
  // below are refreshed.
  if (mask != 0 && mask != d.recon_mask) {
    take = std::min(take, labels.size());
    for (size_t i = 0; i < take; ++i) {
      d.recon_gains[i].label = label_in_range(labels[i]) ? labels[i] : CH_NONE;
    }
    d.recon_gain_count = static_cast<uint8_t>(take);
    d.recon_mask = mask;
  }
  take = std::min(take, gains.size());
  for (size_t i = 0; i < take; ++i) d.recon_gains[i].gain = gains[i];
}

void demixer_set_recon_gains(Demixer& d, const ReconGainSet& set) {
  demixer_set_recon_gains(d, set.count, set.labels, set.gains, set.mask);
}

// `out` must not overlap `decoded`: channels are copied one by one into a different order, so a
// shared buffer would lose channels not yet copied.
int demixer_process(Demixer& d, std::span<float> out, std::span<float> decoded, int32_t n) {
  if (n != d.frame_samples || n <= 0) return IA_ERR_BAD_ARG;
  const size_t frame = static_cast<size_t>(n);
  const size_t needed = static_cast<size_t>(d.channel_count) * frame;
  if (out.size() < needed || decoded.size() < needed) return IA_ERR_BAD_ARG;
  const int layout_channels = d.layout < 0 ? 0 : loudspeaker_layout_channel_count(d.layout);
  if (layout_channels != d.channel_count) return IA_ERR_INVALID;

  d.channel_ptrs.fill(nullptr);
  for (int32_t i = 0; i < d.channel_count; ++i) {
    const int32_t label = d.decoded_labels[i];
    // If a label occurs twice, the later channel is the one used.
    if (label != CH_NONE) d.channel_ptrs[label] = decoded.data() + i * frame;
  }

  for (uint8_t i = 0; i < d.output_gain_count; ++i) {
    float* x = d.channel_ptrs[d.output_gains[i].label];
    if (!x) continue;
    const float g = d.output_gains[i].gain;
    // Scaling comes before rebuilding because the rules read these channels as their inputs. It
    // changes `decoded` even if a rebuild then fails, so the same buffer must not be submitted
    // again.
    for (size_t t = 0; t < frame; ++t) x[t] *= g;
  }

  Rebuilder rebuilder(d);
  for (int32_t j = 0; j < layout_channels; ++j) {
    if (!rebuilder.ensure(d.render_order[j])) return IA_ERR_INVALID;
  }

  // Recon gains wait until every channel is rebuilt. Scaling LS5 earlier, for example, would carry
  // its gain into the LTF2 derived from it.
  for (uint8_t i = 0; i < d.recon_gain_count; ++i) {
    const int32_t label = d.recon_gains[i].label;
    float* x = d.channel_ptrs[label];
    if (!x) continue;
    const float s = d.smoothed_gain[label];
    // A quarter of the way to the new gain per frame: from 1.0 with a target of 0.5, the first
    // frame ends at 0.875 and the second at 0.78125.
    const float c = 0.25f * d.recon_gains[i].gain + 0.75f * s;
    for (size_t t = 0; t < frame; ++t) x[t] = (d.fade_out[t] * s + c * d.fade_in[t]) * x[t];
    // Kept per label as the starting gain of the next frame, so the level continues without a jump
    // at the frame boundary.
    d.smoothed_gain[label] = c;
  }

  for (int32_t j = 0; j < d.channel_count; ++j) {
    const float* x = d.channel_ptrs[d.render_order[j]];
    if (x) std::copy(x, x + frame, out.data() + j * frame);
  }
  return IA_OK;
}

uint32_t recon_gain_mask(int32_t base, int32_t target) {
  if (base == target) return 0;
  const int s = surround_of(base), t = height_of(base);
  const int s2 = surround_of(target), t2 = height_of(target);
  uint32_t mask = 0;
  if (s != s2) {
    // Bit positions follow kReconLabels. Mono to stereo sets bits 0 and 2, L2 and R2, giving 0x5.
    if (s2 <= 3) mask |= (1u << 0) | (1u << 2);
    if (s2 == 5) mask |= (1u << 3) | (1u << 4);
    if (s2 == 7) mask |= (1u << 7) | (1u << 8);
  }
  if (t != t2 && t2 == 4) mask |= (1u << 9) | (1u << 10);
  // Equal heights still need top-front gains here, as LTF2/RTF2 are rebuilt from LTF3/RTF3. Going
  // from 3 surround and 2 height channels to 5 and 2 sets bits 3-6, giving 0x78.
  if (s2 == 5 && t == t2 && t != 0) mask |= (1u << 5) | (1u << 6);
  return mask;
}

int32_t output_gain_label(int32_t layout, int32_t bit) {
  const int s = surround_of(layout);
  switch (bit) {
    // The top bits return a label even for a layout without height channels; processing skips a
    // gain whose channel is not among the decoded ones.
    case 0: return s >= 5 ? CH_RTF2 : CH_RTF3;
    case 1: return s >= 5 ? CH_LTF2 : CH_LTF3;
    case 2: return s == 5 ? CH_RS5 : CH_NONE;
    case 3: return s == 5 ? CH_LS5 : CH_NONE;
    case 4:
      if (layout == LL_STEREO) return CH_R2;
      if (layout == LL_3_1_2) return CH_R3;
      return CH_NONE;
    case 5:
      if (layout == LL_MONO) return CH_MONO;
      if (layout == LL_STEREO) return CH_L2;
      if (layout == LL_3_1_2) return CH_L3;
      return CH_NONE;
    default: return CH_NONE;
  }
}

int32_t recon_gain_label(int32_t layout, int32_t bit) {
  // Both indices are checked before the table is read, so values taken straight from a stream
  // yield CH_NONE rather than an out-of-bounds read.
  if (layout < 0 || layout >= kLoudspeakerLayoutCount || bit < 0 || bit >= 12) return CH_NONE;
  return kReconLabels[layout][bit];
}

}  // namespace iamf
