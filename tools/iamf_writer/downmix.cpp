/*
 * Turns full-layout PCM into the per-layer substream packets of a scalable element and computes
 * the matching layer descriptors. downmix_layers works out each frame's weights, derives the lower
 * channels and keeps for each layer what layer_added_labels lists. apply_output_gain then scales a
 * layer in place, so it has to run before substream_frames copies the samples into packets.
 * channel_layer_configs uses the same label and grouping helpers as the packet path, which keeps
 * declared substream counts in step with the packets. Bad arguments are reported as
 * std::invalid_argument.
 */
#include "iamf_writer/downmix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "bitstream.h"

namespace iamf::writer {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("iamf_writer downmix: " + what); }

// Indexed by dmixp_mode. Rows 4 to 6 repeat the weights of rows 0 to 2 and differ in the last
// field, which moves the w index up instead of down.
constexpr DmixpWeightsRow kDmixpWeights[8] = {
    {1.0f, 1.0f, 0.707f, 0.707f, -1},     {0.707f, 0.707f, 0.707f, 0.707f, -1},
    {1.0f, 0.866f, 0.866f, 0.866f, -1},   {0.0f, 0.0f, 0.0f, 0.0f, 0},
    {1.0f, 1.0f, 0.707f, 0.707f, 1},      {0.707f, 0.707f, 0.707f, 0.707f, 1},
    {1.0f, 0.866f, 0.866f, 0.866f, 1},    {0.0f, 0.0f, 0.0f, 0.0f, 0},
};

// The clamps to 0-10 in w_value and DemixWeightTrack::advance depend on this table having 11
// entries.
constexpr float kWTable[11] = {0.0f,   0.0179f, 0.0391f, 0.0658f, 0.1038f, 0.25f,
                               0.3962f, 0.4342f, 0.4609f, 0.4821f, 0.5f};

constexpr bool valid_mode(int m) { return m >= 0 && m <= 6 && m != 3; }

// Right-hand twin of a left label, CH_NONE for anything else.
constexpr ChannelLabel right_twin(ChannelLabel l) {
  // Pairs are mapped from left to right only, so a right label followed by its left one is not
  // coupled. C, LFE and mono have no twin and end up in one-channel substreams.
  switch (l) {
    case CH_L: return CH_R;
    case CH_LSS: return CH_RSS;
    case CH_LRS: return CH_RRS;
    case CH_LTF: return CH_RTF;
    case CH_LTB: return CH_RTB;
    case CH_L2: return CH_R2;
    case CH_LTF3: return CH_RTF3;
    case CH_L3: return CH_R3;
    case CH_LS5: return CH_RS5;
    case CH_LTF2: return CH_RTF2;
    case CH_FL: return CH_FR;
    case CH_TPSIL: return CH_TPSIR;
    default: return CH_NONE;
  }
}

struct Shape {
  int surround = 0;
  int height = 0;
};
// An unknown layout yields 0/0 instead of an error, so a caller that must tell it apart has to
// check the layout itself, as layer_added_labels does.
Shape shape_of(int layout) {
  const LoudspeakerLayoutInfo* info = loudspeaker_layout_info(layout);
  if (!info) return {};
  return {info->surround, info->height};
}

// Per-frame weights of the whole signal.
struct FrameWeights {
  double alpha, beta, gamma, delta, w;
};

}  // namespace

const DmixpWeightsRow& dmixp_weights(int dmixp_mode) {
  if (dmixp_mode < 0 || dmixp_mode > 7) fail("dmixp_mode " + std::to_string(dmixp_mode));
  return kDmixpWeights[dmixp_mode];
}

float w_value(int w_idx) {
  if (w_idx < 0) return kWTable[0];
  if (w_idx > 10) return kWTable[10];
  return kWTable[w_idx];
}

DemixWeightTrack::DemixWeightTrack(int default_dmixp_mode, int default_w) {
  if (!valid_mode(default_dmixp_mode)) return;
  // The unsigned cast turns a negative default_w into a huge number, so one comparison catches
  // both ends. With mode 5 and default_w 15, the index steps from 0 to 1 and w is 0.0179.
  if (static_cast<unsigned>(default_w) > 10u) {
    advance(default_dmixp_mode);
    return;
  }
  mode_ = default_dmixp_mode;
  w_idx_ = default_w;
}

void DemixWeightTrack::advance(int dmixp_mode) {
  if (!valid_mode(dmixp_mode)) return;
  mode_ = dmixp_mode;
  // At the ends the index sticks: mode 4 at index 10 stays at 10, and mode 0 at index 0 stays at
  // 0.
  w_idx_ = std::clamp(w_idx_ + kDmixpWeights[dmixp_mode].w_idx_offset, 0, 10);
}

// Compares surround and height counts and lists the channels that the inverse relations cannot
// supply. 5.1.2 over stereo gives L, R, LTF2, RTF2, C, LFE. The same layout twice gives an empty
// list, which callers treat as an error.
std::vector<ChannelLabel> layer_added_labels(int previous_layout, int layout) {
  if (!loudspeaker_layout_info(layout)) return {};
  if (previous_layout < 0) {
    std::span<const ChannelLabel> order = layout_coded_order(layout);
    return {order.begin(), order.end()};
  }
  const Shape p = shape_of(previous_layout);
  const Shape n = shape_of(layout);
  std::vector<ChannelLabel> out;
  auto pair = [&](ChannelLabel l, ChannelLabel r) {
    out.push_back(l);
    out.push_back(r);
  };
  if (p.surround < 5 && n.surround >= 5) pair(CH_L, CH_R);
  if (p.surround < 7 && n.surround >= 7) pair(CH_LSS, CH_RSS);
  if (n.height != p.height && n.height == 4) pair(CH_LTF, CH_RTF);
  // The top back pair is sent when the heights go from 0 straight to 4. Coming from 2, LTB follows
  // from LTF2 and LTF, so the front pair above is enough.
  if (n.height - p.height == 4) {
    pair(CH_LTB, CH_RTB);
  } else if (p.height == 0 && n.height == 2) {
    if (n.surround < 5) {
      pair(CH_LTF3, CH_RTF3);
    } else {
      pair(CH_LTF2, CH_RTF2);
    }
  }
  // C and LFE come after the pairs to keep coupled substreams first. They are pushed together but
  // have no twin relation, so they become two substreams.
  if (p.surround < 3 && n.surround >= 3) pair(CH_C, CH_LFE);
  // L2 alone is enough over mono, since R2 = 2*MONO - L2.
  if (p.surround < 2 && n.surround >= 2) out.push_back(CH_L2);
  return out;
}

std::vector<SubstreamGroup> substream_groups(std::span<const ChannelLabel> labels) {
  std::vector<SubstreamGroup> groups;
  for (size_t i = 0; i < labels.size();) {
    const ChannelLabel twin = right_twin(labels[i]);
    // The bounds test lets a left label at the end of the list, such as the lone L2 of stereo over
    // mono, become a one-channel group. L, R, C, LFE gives groups {0, 2}, {2, 1}, {3, 1}.
    if (twin != CH_NONE && i + 1 < labels.size() && labels[i + 1] == twin) {
      groups.push_back({i, 2});
      i += 2;
    } else {
      groups.push_back({i, 1});
      i += 1;
    }
  }
  return groups;
}

// Stereo, 5.1.2, 7.1.4 gives substream/coupled counts of 1/1, 4/2 and 2/2. Each layer is compared
// with the one directly below it, so the order of the layouts matters.
std::vector<ChannelLayerConfig> channel_layer_configs(std::span<const int> layer_layouts, bool recon_gain) {
  std::vector<ChannelLayerConfig> layers;
  int previous = -1;
  for (int layout : layer_layouts) {
    const std::vector<ChannelLabel> labels = layer_added_labels(previous, layout);
    if (labels.empty()) fail("layer of layout " + std::to_string(layout) + " adds no channels");
    ChannelLayerConfig layer;
    layer.loudspeaker_layout = static_cast<uint8_t>(layout);
    layer.recon_gain_is_present_flag = recon_gain && previous >= 0;
    int substreams = 0;
    int coupled = 0;
    for (const SubstreamGroup& g : substream_groups(labels)) {
      ++substreams;
      if (g.channels == 2) ++coupled;
    }
    layer.substream_count = static_cast<uint8_t>(substreams);
    layer.coupled_substream_count = static_cast<uint8_t>(coupled);
    layers.push_back(layer);
    previous = layout;
  }
  return layers;
}

// Surround and height differences add their bits independently. 5.1.2 over 3.1.2 sets bits 3 and 4
// for the surround change, and bits 5 and 6 because the equal, non-zero height still changes from
// LTF3 to LTF2: 0x78.
uint32_t recon_gain_flags_for(int base_layout, int layout) {
  if (base_layout == layout) return 0;
  const Shape b = shape_of(base_layout);
  const Shape t = shape_of(layout);
  uint32_t mask = 0;
  if (b.surround != t.surround) {
    if (t.surround <= 3) mask |= (1u << 0) | (1u << 2);
    if (t.surround == 5) mask |= (1u << 3) | (1u << 4);
    if (t.surround == 7) mask |= (1u << 7) | (1u << 8);
  }
  if (b.height != t.height && t.height == 4) mask |= (1u << 9) | (1u << 10);
  if (t.surround == 5 && b.height == t.height && b.height != 0) mask |= (1u << 5) | (1u << 6);
  return mask;
}

// Bits 0 and 1 return a top label even when the layout has no heights. apply_output_gain then
// finds no such label in the layer and changes nothing.
ChannelLabel output_gain_label(int layout, int bit) {
  const int s = shape_of(layout).surround;
  switch (bit) {
    case 0: return s >= 5 ? CH_RTF2 : CH_RTF3;
    case 1: return s >= 5 ? CH_LTF2 : CH_LTF3;
    case 2: return s == 5 ? CH_RS5 : CH_NONE;
    case 3: return s == 5 ? CH_LS5 : CH_NONE;
    case 4: return layout == LL_STEREO ? CH_R2 : layout == LL_3_1_2 ? CH_R3 : CH_NONE;
    case 5:
      return layout == LL_MONO ? CH_MONO : layout == LL_STEREO ? CH_L2 : layout == LL_3_1_2 ? CH_L3 : CH_NONE;
    default: return CH_NONE;
  }
}

float output_gain_linear(int16_t output_gain) {
  return q78_db_to_linear(output_gain);
}

std::vector<LayerPcm> downmix_layers(std::span<const int> layer_layouts, std::span<const float> full,
                                     size_t num_samples, int frame_samples, int default_dmixp_mode,
                                     int default_w, std::span<const int> frame_modes) {
  if (layer_layouts.empty()) fail("no layers");
  if (frame_samples <= 0) fail("frame_samples must be positive");
  const int source_layout = layer_layouts.back();
  if (source_layout == LL_BINAURAL && layer_layouts.size() > 1) fail("binaural layers do not scale");
  std::span<const ChannelLabel> source_order = layout_render_order(source_layout);
  if (source_order.empty()) fail("source layout " + std::to_string(source_layout));
  if (full.size() != source_order.size() * num_samples) {
    fail("source holds " + std::to_string(full.size()) + " samples, expected " +
         std::to_string(source_order.size() * num_samples));
  }

  // Weights per frame, as the decoder holds them.
  const size_t frames = (num_samples + static_cast<size_t>(frame_samples) - 1) / static_cast<size_t>(frame_samples);
  // The frame count is rounded up so that a short last frame has weights too: 1000 samples in
  // frames of 960 need 2 entries, and t / fs below stays in range.
  std::vector<FrameWeights> weights(frames);
  DemixWeightTrack track(default_dmixp_mode, default_w);
  for (size_t k = 0; k < frames; ++k) {
    // The track steps before the weights are read, for frame 0 as well. From mode 4 and index 2,
    // the modes {4, 5, 3} give index 3, then 4, and mode 3 leaves mode 5 and index 4 in place. The
    // empty check also keeps size() - 1 from wrapping.
    if (!frame_modes.empty()) track.advance(frame_modes[std::min(k, frame_modes.size() - 1)]);
    const DmixpWeightsRow& row = kDmixpWeights[track.mode()];
    weights[k] = {row.alpha, row.beta, row.gamma, row.delta, track.w()};
  }

  // Mixing is done in double and narrowed to float when the layers are copied out, so rounding
  // does not build up along the chain.
  std::array<std::vector<double>, kChannelLabelSlots> ch;
  // Kept apart from the vectors because with num_samples of 0 a present channel is empty too.
  std::array<bool, kChannelLabelSlots> present{};
  for (size_t i = 0; i < source_order.size(); ++i) {
    ch[source_order[i]].assign(full.begin() + static_cast<ptrdiff_t>(i * num_samples),
                               full.begin() + static_cast<ptrdiff_t>((i + 1) * num_samples));
    present[source_order[i]] = true;
  }
  const size_t fs = static_cast<size_t>(frame_samples);
  // out = cx * x + cy * y sample by sample, with the weights of each sample's
  // frame, when out is absent and both inputs exist.
  auto derive = [&](ChannelLabel out, ChannelLabel x, ChannelLabel y, auto coeff_x, auto coeff_y) {
    // A channel already in the source is kept as it is. A missing input leaves the output absent
    // without an error, and that matters only if a layer asks for the channel later.
    if (present[out] || !present[x] || !present[y]) return;
    present[out] = true;
    ch[out].resize(num_samples);
    for (size_t t = 0; t < num_samples; ++t) {
      const FrameWeights& fw = weights[t / fs];
      ch[out][t] = coeff_x(fw) * ch[x][t] + coeff_y(fw) * ch[y][t];
    }
  };
  auto one = [](const FrameWeights&) { return 1.0; };
  // The order of the steps matters, because each uses earlier results: LS5 and LTF2 come first,
  // then L3 and LTF3, then L2. Mono needs both sides and so waits until after the loop.
  for (int side = 0; side < 2; ++side) {
    const bool left = side == 0;
    derive(left ? CH_LS5 : CH_RS5, left ? CH_LSS : CH_RSS, left ? CH_LRS : CH_RRS,
           [](const FrameWeights& f) { return f.alpha; }, [](const FrameWeights& f) { return f.beta; });
    derive(left ? CH_LTF2 : CH_RTF2, left ? CH_LTF : CH_RTF, left ? CH_LTB : CH_RTB, one,
           [](const FrameWeights& f) { return f.gamma; });
    derive(left ? CH_L3 : CH_R3, left ? CH_L : CH_R, left ? CH_LS5 : CH_RS5, one,
           [](const FrameWeights& f) { return f.delta; });
    derive(left ? CH_LTF3 : CH_RTF3, left ? CH_LTF2 : CH_RTF2, left ? CH_LS5 : CH_RS5, one,
           [](const FrameWeights& f) { return f.w * f.delta; });
    derive(left ? CH_L2 : CH_R2, left ? CH_L3 : CH_R3, CH_C, one, [](const FrameWeights&) { return 0.707; });
  }
  derive(CH_MONO, CH_L2, CH_R2, [](const FrameWeights&) { return 0.5; },
         [](const FrameWeights&) { return 0.5; });

  std::vector<LayerPcm> layers;
  int previous = -1;
  for (int layout : layer_layouts) {
    LayerPcm layer;
    layer.loudspeaker_layout = layout;
    layer.labels = layer_added_labels(previous, layout);
    if (layer.labels.empty()) fail("layer of layout " + std::to_string(layout) + " adds no channels");
    layer.num_samples = num_samples;
    layer.samples.reserve(layer.labels.size() * num_samples);
    for (ChannelLabel l : layer.labels) {
      // For example, 3.1.2 under a 5.1 source fails here: its LTF3 needs LTF2, which a source
      // without heights cannot supply.
      if (!present[l]) {
        fail("channel " + std::to_string(l) + " of layout " + std::to_string(layout) +
             " cannot be derived from layout " + std::to_string(source_layout));
      }
      for (size_t t = 0; t < num_samples; ++t) layer.samples.push_back(static_cast<float>(ch[l][t]));
    }
    layers.push_back(std::move(layer));
    previous = layout;
  }
  return layers;
}

void apply_output_gain(LayerPcm& layer, const OutputGainInfo& gain) {
  const float g = output_gain_linear(gain.output_gain);
  for (int bit = 0; bit < 6; ++bit) {
    if (!(gain.output_gain_flags & (1u << bit))) continue;
    const ChannelLabel label = output_gain_label(layer.loudspeaker_layout, bit);
    if (label == CH_NONE) continue;
    for (size_t i = 0; i < layer.labels.size(); ++i) {
      if (layer.labels[i] != label) continue;
      float* x = layer.samples.data() + i * layer.num_samples;
      // A gain of -256 is -1 dB, about 0.891, so samples are stored about 1.122 times larger and
      // the decoder's multiplication brings them back.
      for (size_t t = 0; t < layer.num_samples; ++t) x[t] /= g;
    }
  }
}

std::vector<std::vector<std::vector<float>>> substream_frames(std::span<const LayerPcm> layers,
                                                              int frame_samples) {
  if (frame_samples <= 0) fail("frame_samples must be positive");
  size_t num_samples = 0;
  // The longest layer sets the frame count, and shorter layers are filled with zeros so that each
  // frame holds the same number of substreams.
  for (const LayerPcm& l : layers) num_samples = std::max(num_samples, l.num_samples);
  const size_t fs = static_cast<size_t>(frame_samples);
  const size_t frames = (num_samples + fs - 1) / fs;
  std::vector<std::vector<std::vector<float>>> out(frames);
  for (size_t k = 0; k < frames; ++k) {
    for (const LayerPcm& layer : layers) {
      for (const SubstreamGroup& g : substream_groups(layer.labels)) {
        std::vector<float> packet(fs * static_cast<size_t>(g.channels), 0.0f);
        for (int c = 0; c < g.channels; ++c) {
          std::span<const float> src = layer.channel(g.first + static_cast<size_t>(c));
          // Stops at the end of the frame or of the layer, whichever comes first. The packet
          // starts zero-filled, so with 1000 samples and frames of 960, frame 1 holds 40 samples
          // and 920 zeros per channel.
          for (size_t t = 0; t < fs && k * fs + t < layer.num_samples; ++t) {
            packet[t * static_cast<size_t>(g.channels) + static_cast<size_t>(c)] = src[k * fs + t];
          }
        }
        out[k].push_back(std::move(packet));
      }
    }
  }
  return out;
}

}  // namespace iamf::writer
