// Stream writer, scalable channel layouts: the layers of a channel-based
// element derived from full-layout PCM by the IAMF down-mix relations,
//   LS5 = alpha*LSS + beta*LRS        LTF2 = LTF + gamma*LTB
//   L3  = L + delta*LS5               LTF3 = LTF2 + w*delta*LS5
//   L2  = L3 + 0.707*C                MONO = 0.5*(L2 + R2)
// (and the right-hand twins), with alpha..delta chosen by dmixp_mode and w by
// the weight index, which steps per frame for modes 4-6 exactly as the
// decoder's demixer steps it. Each layer carries only the channels it adds
// over the layer below, in coded order (the order of its substreams, coupled
// pairs first); the decoder rebuilds the rest by inverting the relations.
//
// The LTF3 relation uses delta, the weight the demixer divides by when it
// inverts it; every defined mode has gamma == delta.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "iamf_writer/obu_writer.h"
#include "render/layouts.h"

namespace iamf::writer {

// Down-mix weights of one dmixp_mode (0-7; 3 and 7 are reserved and all 0).
struct DmixpWeightsRow {
  float alpha;
  float beta;
  float gamma;
  float delta;
  int w_idx_offset;
};
// Throws for a mode outside 0-7.
const DmixpWeightsRow& dmixp_weights(int dmixp_mode);
// w for a weight index; negative gives 0.0, above 10 gives 0.5.
float w_value(int w_idx);

// The decoder's mode and weight state of one element, frame by frame.
class DemixWeightTrack {
 public:
  // The state after configuration from the demixing definition's dmixp_mode
  // and default_w (pass -1, -1 for an element without one). A default_w
  // outside 0-10 makes the default mode take one step from index 0; a mode
  // that is negative, 3 or above 6 is ignored.
  DemixWeightTrack(int default_dmixp_mode, int default_w);
  // One decoded frame whose element holds `dmixp_mode`: a mode 0-6 other
  // than 3 becomes current and moves w_idx by its offset (clamped to 0-10);
  // any other value leaves mode and weight as they are.
  void advance(int dmixp_mode);
  int mode() const { return mode_; }
  int w_idx() const { return w_idx_; }
  float w() const { return w_value(w_idx_); }

 private:
  int mode_ = 0;
  int w_idx_ = 0;
};

// Labels of the channels a layer of `layout` adds over a layer of
// `previous_layout` (-1 for the first layer: its whole coded order), in
// coded order. Empty for layouts outside 0-9.
std::vector<ChannelLabel> layer_added_labels(int previous_layout, int layout);

// Consecutive labels grouped into substreams: a left label directly followed
// by its right-hand twin is one coupled (two-channel) substream, anything
// else a one-channel substream.
struct SubstreamGroup {
  size_t first = 0;   // index into the labels
  int channels = 1;   // 1 or 2
};
std::vector<SubstreamGroup> substream_groups(std::span<const ChannelLabel> labels);

// Layer configs (layout, substream and coupled counts) of a chain of layouts,
// lowest first. With `recon_gain` every layer but the first has
// recon_gain_is_present_flag.
std::vector<ChannelLayerConfig> channel_layer_configs(std::span<const int> layer_layouts, bool recon_gain = false);

// recon_gain_flags naming the channels the decoder reconstructs when a layer
// of `layout` is built over the base layer `base_layout` (12-bit mask, bit
// order of the recon gain flags; 0 when the two are equal).
uint32_t recon_gain_flags_for(int base_layout, int layout);

// Label an output_gain_flags bit (0-5) names in a layer of `layout`, or
// CH_NONE.
ChannelLabel output_gain_label(int layout, int bit);
// The linear gain the decoder multiplies by: 10^(output_gain/256 * 0.05) in
// single precision.
float output_gain_linear(int16_t output_gain);

// One layer's added channels as planar float, `num_samples` per channel.
struct LayerPcm {
  int loudspeaker_layout = 0;
  std::vector<ChannelLabel> labels;
  std::vector<float> samples;  // channel i at i * num_samples
  size_t num_samples = 0;
  std::span<const float> channel(size_t i) const { return {samples.data() + i * num_samples, num_samples}; }
};

// Derives the layers of `layer_layouts` (lowest first; the last is the
// source's layout) from `full`, planar PCM of `num_samples` samples per
// channel in the render order of the last layout (layout_render_order).
// Frame k covers samples [k*frame_samples, (k+1)*frame_samples) and is mixed
// with the weights the decoder holds at that frame: the track starts from
// (default_dmixp_mode, default_w) and advances once per frame by
// frame_modes[k] (the last entry repeats; no entries: no advance).
// Throws when a layer's channels cannot be derived from the source layout,
// or when sizes do not match.
std::vector<LayerPcm> downmix_layers(std::span<const int> layer_layouts, std::span<const float> full,
                                     size_t num_samples, int frame_samples, int default_dmixp_mode,
                                     int default_w, std::span<const int> frame_modes);

// Divides the layer's channels named by `gain`'s flags by its linear gain,
// so that the decoder's multiplication restores them.
void apply_output_gain(LayerPcm& layer, const OutputGainInfo& gain);

// Per frame, per substream, interleaved float samples (1 or 2 channels) of
// the layers in order: result[k][s] is substream s of frame k, of
// frame_samples samples per channel; a short last frame is padded with
// zeros.
std::vector<std::vector<std::vector<float>>> substream_frames(std::span<const LayerPcm> layers,
                                                              int frame_samples);

}  // namespace iamf::writer
