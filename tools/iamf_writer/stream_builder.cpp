/*
 * Turns a short stream description into finished OBU bytes in two stages: a validated set of OBU
 * values is worked out first, then serialized in order. Callers can therefore edit the
 * intermediate StreamObus before it becomes bytes. The first stage walks the elements once to
 * assign ids and check packet counts, then walks the frames, relying on those per-element results.
 * Inconsistent input ends in std::invalid_argument before anything is serialized. Helpers supply
 * expanded layout channel orders, per-frame trims and the merging of separately encoded layers.
 */
#include "iamf_writer/stream_builder.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "iamf_writer/downmix.h"

namespace iamf::writer {
namespace {

// Being noreturn, it can end the default case of a value-returning switch without a return after
// it.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("iamf_writer stream: " + what); }

// Entry k, or the last one once k runs past the end: with 3 entries, frame 7 uses entry 2. The
// vector must not be empty, as size() - 1 would wrap around; callers test for that first. The
// result refers into v, so v must outlive it.
template <class T>
const T& entry_for_frame(const std::vector<T>& v, size_t k) {
  return v[std::min(k, v.size() - 1)];
}

MixGainParamDefinition default_mix_gain(uint64_t id, uint32_t rate) {
  MixGainParamDefinition def;
  def.base = param_definition_mode1(id, rate);
  def.default_mix_gain = 0;
  return def;
}

// What build_stream needs to know of one element beyond its OBU.
struct ElementPlan {
  std::vector<uint64_t> substream_ids;
  // Set only for layered channel-based elements that ask for the parameter; the frame loop tests
  // these ids to decide whether to generate blocks.
  std::optional<uint64_t> demixing_id;
  std::optional<uint64_t> recon_id;
  std::vector<int> layouts;  // channel-based only
};

// Samples trimmed from frame k of `frames` frames of `spf` samples when
// `total` are trimmed from the start (from_start) or from the end.
uint64_t trim_share(uint64_t total, uint64_t spf, size_t k, size_t frames, bool from_start) {
  // Working from the trimmed edge lets one formula serve both ends. With total 1500 and spf 1024,
  // the edge frame loses 1024 samples, the next one 476 and the rest 0.
  const uint64_t index = from_start ? k : frames - 1 - k;  // frames away from the trimmed edge
  const uint64_t before = index * spf;
  // Also keeps the unsigned subtraction below from wrapping.
  if (total <= before) return 0;
  return std::min(spf, total - before);
}

}  // namespace

// Counts are derived from the coded channel order, so the two cannot drift apart. Layout 7 (L, R,
// C) gives 2 substreams, 1 of them coupled; layout 8 gives 9 and 7. An unknown layout throws from
// the label lookup.
ExpandedCounts expanded_layout_counts(int expanded_layout) {
  const std::vector<ChannelLabel> labels = expanded_coded_labels(expanded_layout);
  ExpandedCounts counts{0, 0};
  for (const SubstreamGroup& g : substream_groups(labels)) {
    ++counts.substream_count;
    if (g.channels == 2) ++counts.coupled_substream_count;
  }
  return counts;
}

// The order here decides both the substream grouping and the order in which packets must carry the
// channels, so reordering a case changes the stream's meaning.
std::vector<ChannelLabel> expanded_coded_labels(int expanded_layout) {
  // Coupled pairs first (middle layer before top, front before side and
  // back), then the single channels, centre before LFE.
  switch (expanded_layout) {
    case 0: return {CH_LFE};
    case 1: return {CH_LS5, CH_RS5};
    case 2: return {CH_LSS, CH_RSS};
    case 3: return {CH_LRS, CH_RRS};
    case 4: return {CH_LTF, CH_RTF};
    case 5: return {CH_LTB, CH_RTB};
    case 6: return {CH_LTF, CH_RTF, CH_LTB, CH_RTB};
    case 7: return {CH_L, CH_R, CH_C};
    case 8:
      return {CH_L,   CH_R,   CH_FL,    CH_FR,    CH_LSS, CH_RSS, CH_LRS, CH_RRS,
              CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB, CH_RTB, CH_C,   CH_LFE};
    case 9: return {CH_FL, CH_FR};
    case 10: return {CH_LSS, CH_RSS};
    case 11: return {CH_TPSIL, CH_TPSIR};
    case 12: return {CH_LTF, CH_RTF, CH_TPSIL, CH_TPSIR, CH_LTB, CH_RTB};
    default: fail("expanded layout " + std::to_string(expanded_layout));
  }
}

StreamBuilder& StreamBuilder::add_raw(std::span<const uint8_t> bytes) {
  // Recorded before the bytes are appended, so it is the item's start; the first item is at 0.
  offsets_.push_back(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

MixLayout StreamSetup::default_mix_layout() {
  MixLayout layout;
  layout.layout_type = 2;
  layout.sound_system = 0;
  layout.loudness.info_type = 0;
  // Loudness values are in steps of 1/256: -24 becomes -6144, and the peak of -1 becomes -256.
  layout.loudness.integrated_loudness = -24 * 256;
  layout.loudness.digital_peak = -1 * 256;
  return layout;
}

StreamObus stream_obus(const StreamSetup& setup) {
  if (setup.elements.empty()) fail("no elements");
  const uint64_t spf = setup.codec_config.num_samples_per_frame.value;
  // The frame length feeds the timing of the parameter definitions and the spreading of trims, so
  // zero is refused up front.
  if (spf == 0) fail("num_samples_per_frame 0");
  // The first element sets the frame count that the others are checked against.
  const size_t frames = setup.elements.front().frames.size();

  StreamObus out;
  out.sequence_header = setup.sequence_header;
  out.codec_config = setup.codec_config;
  out.temporal_delimiters = setup.temporal_delimiters;

  std::vector<ElementPlan> plans;
  uint64_t next_substream_id = 0;
  for (size_t i = 0; i < setup.elements.size(); ++i) {
    const ElementSetup& es = setup.elements[i];
    if (es.frames.size() != frames) fail("elements with different frame counts");
    ElementPlan plan;
    AudioElementObu e;
    e.audio_element_id = es.audio_element_id.value_or(i);
    e.codec_config_id = setup.codec_config.codec_config_id;

    size_t substreams = 0;
    // The kinds exclude one another: ambisonics wins over an expanded layout, which wins over
    // layer_layouts. Demixing and recon gain settings are read only in the last branch.
    if (es.ambisonics) {
      e.audio_element_type = 1;
      e.ambisonics = *es.ambisonics;
      substreams = es.ambisonics->substream_count;
    } else if (es.expanded_layout) {
      e.audio_element_type = 0;
      const ExpandedCounts counts = expanded_layout_counts(*es.expanded_layout);
      ChannelLayerConfig layer;
      layer.loudspeaker_layout = 15;
      layer.substream_count = counts.substream_count;
      layer.coupled_substream_count = counts.coupled_substream_count;
      layer.expanded_loudspeaker_layout = *es.expanded_layout;
      e.scalable.layers = {layer};
      substreams = counts.substream_count;
    } else {
      e.audio_element_type = 0;
      plan.layouts = es.layer_layouts;
      e.scalable.layers = channel_layer_configs(es.layer_layouts, es.recon_gain.has_value());
      for (size_t l = 0; l < e.scalable.layers.size(); ++l) {
        // A shorter output_gains list leaves the remaining layers as they were configured; surplus
        // entries are ignored.
        if (l < es.output_gains.size()) e.scalable.layers[l].output_gain = es.output_gains[l];
        substreams += e.scalable.layers[l].substream_count;
      }
      if (es.demixing) {
        DemixingParamDefinition d;
        // Default ids step by 10 per element, so element 1 gets 1010 for demixing, 1011 for recon
        // gain and 1012 for its mix gain.
        plan.demixing_id = es.demixing->parameter_id.value_or(1000 + 10 * i);
        d.base = param_definition_mode0(*plan.demixing_id, setup.sample_rate, spf);
        d.dmixp_mode = es.demixing->dmixp_mode;
        d.default_w = es.demixing->default_w;
        e.param_definitions.emplace_back(d);
      }
      if (es.recon_gain) {
        ReconGainParamDefinition r;
        plan.recon_id = es.recon_gain->parameter_id.value_or(1001 + 10 * i);
        r.base = param_definition_mode0(*plan.recon_id, setup.sample_rate, spf);
        e.param_definitions.emplace_back(r);
      }
    }
    // Applies to every kind of element, not just layered ones.
    for (const ElementParamDefinition& def : es.extra_param_definitions) e.param_definitions.push_back(def);

    // An explicit first id also moves the running counter: starting at 5 with 2 substreams uses 5
    // and 6, and the next element without its own id starts at 7.
    uint64_t id = es.first_substream_id.value_or(next_substream_id);
    for (size_t s = 0; s < substreams; ++s) {
      plan.substream_ids.push_back(id);
      e.audio_substream_ids.emplace_back(id);
      ++id;
    }
    next_substream_id = id;
    for (size_t k = 0; k < frames; ++k) {
      // The audio frame loop later indexes packets by substream without checking, so this match
      // must hold for every frame.
      if (es.frames[k].size() != substreams) {
        fail("frame " + std::to_string(k) + " of element " + std::to_string(i) + " has " +
             std::to_string(es.frames[k].size()) + " packets for " + std::to_string(substreams) + " substreams");
      }
    }
    // Both vectors grow together, so index i means the same element in setup.elements,
    // out.elements and plans.
    out.elements.push_back(std::move(e));
    plans.push_back(std::move(plan));
  }

  // Mix presentation: one sub-mix with every element.
  MixPresentationObu& mp = out.mix_presentation;
  mp.mix_presentation_id = setup.mix_presentation_id;
  mp.language_labels = setup.language_labels;
  mp.presentation_labels = setup.presentation_labels;
  SubMix sub;
  for (size_t i = 0; i < out.elements.size(); ++i) {
    MixElement me;
    me.audio_element_id = out.elements[i].audio_element_id;
    me.element_labels = setup.element_labels;
    // The element's own gain comes first, then the setup-wide one, then a generated default. A
    // setup-wide definition is copied to each element with its parameter id unchanged.
    me.element_mix_gain = setup.elements[i].mix_gain
                              ? *setup.elements[i].mix_gain
                              : setup.element_mix_gain.value_or(default_mix_gain(1002 + 10 * i, setup.sample_rate));
    sub.elements.push_back(std::move(me));
  }
  sub.output_mix_gain =
      setup.output_mix_gain.value_or(default_mix_gain(kOutputMixGainParameterId, setup.sample_rate));
  sub.layouts = setup.layouts;
  mp.sub_mixes.push_back(std::move(sub));

  // Temporal units.
  out.parameter_blocks.resize(frames);
  out.audio_frames.resize(frames);
  for (size_t k = 0; k < frames; ++k) {
    std::vector<ParameterBlockObu>& blocks = out.parameter_blocks[k];
    // The list may be shorter than the stream; entries beyond the last frame are not written.
    if (k < setup.extra_parameter_blocks.size()) {
      blocks.insert(blocks.end(), setup.extra_parameter_blocks[k].begin(), setup.extra_parameter_blocks[k].end());
    }
    for (size_t i = 0; i < setup.elements.size(); ++i) {
      const ElementSetup& es = setup.elements[i];
      const ElementPlan& plan = plans[i];
      // Without frame modes no block is produced, unlike recon gain below, which gets a block in
      // each frame once its id is set.
      if (plan.demixing_id && !es.demixing->frame_modes.empty()) {
        const int mode = entry_for_frame(es.demixing->frame_modes, k);
        // Checked as an int, before the narrowing to uint8_t could hide a negative or large value.
        if (mode < 0 || mode > 7) fail("dmixp_mode " + std::to_string(mode));
        ParameterBlockObu b;
        b.parameter_id = *plan.demixing_id;
        b.subblocks.push_back({0, DemixingSubblock{static_cast<uint8_t>(mode)}});
        blocks.push_back(std::move(b));
      }
      if (plan.recon_id) {
        ReconGainSubblock r;
        if (!es.recon_gain->frames.empty()) {
          r.layers = entry_for_frame(es.recon_gain->frames, k);
        } else {
          // Starts at 1 because each entry compares a layer with the one below it; the lowest
          // layer has none.
          for (size_t l = 1; l < plan.layouts.size(); ++l) {
            ReconGainLayer layer;
            const uint32_t flags = recon_gain_flags_for(plan.layouts[l - 1], plan.layouts[l]);
            layer.recon_gain_flags = flags;
            // One gain per set flag bit: flags of binary 101 give two gains of 255.
            layer.recon_gains.assign(static_cast<size_t>(std::popcount(flags)), 255);
            r.layers.push_back(std::move(layer));
          }
        }
        ParameterBlockObu b;
        b.parameter_id = *plan.recon_id;
        b.subblocks.push_back({0, std::move(r)});
        blocks.push_back(std::move(b));
      }
    }

    // Computed once per frame, so every substream of a temporal unit carries the same trims.
    const uint64_t trim_start = trim_share(setup.trim_at_start, spf, k, frames, true);
    const uint64_t trim_end = trim_share(setup.trim_at_end, spf, k, frames, false);
    for (size_t i = 0; i < setup.elements.size(); ++i) {
      const ElementPlan& plan = plans[i];
      for (size_t s = 0; s < plan.substream_ids.size(); ++s) {
        AudioFrameObu f = audio_frame(plan.substream_ids[s], setup.elements[i].frames[k][s], trim_start, trim_end);
        if (setup.explicit_substream_ids) f.explicit_substream_id = true;
        out.audio_frames[k].push_back(std::move(f));
      }
    }
  }
  return out;
}

// Writes the values as given, without the consistency checks of stream_obus, so deliberately
// altered OBUs pass through. Descriptors precede all temporal units.
Bytes write_stream(const StreamObus& obus) {
  StreamBuilder b;
  b.add(obus.sequence_header);
  b.add(obus.codec_config);
  for (const AudioElementObu& e : obus.elements) b.add(e);
  b.add(obus.mix_presentation);
  for (const MixPresentationObu& mp : obus.extra_mix_presentations) b.add(mp);
  // The two lists may differ in length after editing; the longer one sets the number of units, and
  // the shorter simply adds nothing to the later ones.
  const size_t units = std::max(obus.parameter_blocks.size(), obus.audio_frames.size());
  for (size_t k = 0; k < units; ++k) {
    if (obus.temporal_delimiters) b.add(TemporalDelimiterObu{});
    if (k < obus.parameter_blocks.size()) {
      for (const ParameterBlockObu& p : obus.parameter_blocks[k]) b.add(p);
    }
    if (k < obus.audio_frames.size()) {
      for (const AudioFrameObu& f : obus.audio_frames[k]) b.add(f);
    }
  }
  return b.take();
}

Bytes build_stream(const StreamSetup& setup) { return write_stream(stream_obus(setup)); }

std::vector<std::vector<Bytes>> join_layer_frames(const std::vector<std::vector<std::vector<Bytes>>>& per_layer) {
  if (per_layer.empty()) return {};
  const size_t frames = per_layer.front().size();
  std::vector<std::vector<Bytes>> out(frames);
  for (const auto& layer : per_layer) {
    // Checked before layer[k] is read below, which needs every layer to have the same number of
    // frames.
    if (layer.size() != frames) fail("layers with different frame counts");
    // Appending in layer order puts the lowest layer's packets first: layers with 1 and 2 packets
    // give 3 per frame, matching the substream order of the element.
    for (size_t k = 0; k < frames; ++k) out[k].insert(out[k].end(), layer[k].begin(), layer[k].end());
  }
  return out;
}

Bytes build_simple_stream(const CodecConfigObu& codec_config, std::vector<int> layer_layouts,
                          std::vector<std::vector<Bytes>> frames, uint64_t trim_at_start, uint64_t trim_at_end,
                          uint32_t sample_rate) {
  StreamSetup setup;
  setup.codec_config = codec_config;
  setup.sample_rate = sample_rate;
  setup.trim_at_start = trim_at_start;
  setup.trim_at_end = trim_at_end;
  // Filled in place: moving a whole ElementSetup trips a false
  // maybe-uninitialized warning in GCC 12 with sanitizers on.
  ElementSetup& element = setup.elements.emplace_back();
  // Scalable elements carry a demixing definition (mode 0, w 0) as ordinary
  // streams do; no blocks, so the decoder keeps those values.
  if (layer_layouts.size() > 1) element.demixing.emplace();
  // Moved only after its size was tested above, as a moved-from vector no longer tells the layer
  // count.
  element.layer_layouts = std::move(layer_layouts);
  element.frames = std::move(frames);
  return build_stream(setup);
}

}  // namespace iamf::writer
