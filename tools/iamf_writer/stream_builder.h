// Stream writer, whole streams: descriptor OBUs, then temporal units of
// parameter blocks and audio frames, as one byte vector.
//
// Two levels:
//  - StreamBuilder appends OBUs (typed values of obu_writer.h, or raw bytes)
//    in the order given, for hand-made streams of any shape;
//  - build_stream(StreamSetup) writes a complete, ordinary stream from a
//    short description: one codec config, one or two audio elements
//    (channel-based with one or more layers, or scene-based) with their
//    demixing and recon gain parameters, one mix presentation, and per frame
//    the coded packets of every substream (already encoded: see encoders.h
//    for the codecs, downmix.h for deriving scalable layers).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "iamf_writer/obu_writer.h"
#include "render/layouts.h"  // ChannelLabel

namespace iamf::writer {

class StreamBuilder {
 public:
  StreamBuilder& add(const SequenceHeaderObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const CodecConfigObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const AudioElementObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const MixPresentationObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const ParameterBlockObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const AudioFrameObu& obu) { return add_raw(write_obu(obu)); }
  StreamBuilder& add(const TemporalDelimiterObu& obu) { return add_raw(write_obu(obu)); }
  // Any bytes, normally one whole OBU (write_obu(header, payload)).
  StreamBuilder& add_raw(std::span<const uint8_t> bytes);

  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }
  // Start offset of every item added, in order (for truncating a stream at
  // an OBU boundary).
  const std::vector<size_t>& offsets() const { return offsets_; }

 private:
  Bytes bytes_;
  std::vector<size_t> offsets_;
};

// The demixing parameter of a scalable channel-based element.
struct DemixingSetup {
  std::optional<uint64_t> parameter_id;  // unset: assigned (see build_stream)
  uint8_t dmixp_mode = 0;                // the definition's default
  uint8_t default_w = 0;
  // One demixing block per frame k with frame_modes[k] (the last entry
  // repeats); empty: no blocks, the decoder keeps the definition's values.
  std::vector<int> frame_modes;
};

// The recon gain parameter of a scalable channel-based element: every layer
// above the first gets recon_gain_is_present_flag, and one block per frame
// carries, per such layer, its flags and gains.
struct ReconGainSetup {
  std::optional<uint64_t> parameter_id;  // unset: assigned
  // Per frame (the last entry repeats), one entry per flagged layer. Empty:
  // each layer's flags are recon_gain_flags_for(layer below, layer) and every
  // gain is 255 (1.0).
  std::vector<std::vector<ReconGainLayer>> frames;
};

struct ElementSetup {
  std::optional<uint64_t> audio_element_id;  // unset: the element's index
  // Channel-based: the layers' loudspeaker layouts, lowest first (one entry
  // for a plain element; the default is one stereo layer). Ignored when
  // `ambisonics` is set.
  std::vector<int> layer_layouts = {1};
  // Per layer, an output gain to signal (entries may be missing or unset).
  // The packets must already carry the matching attenuation (downmix.h
  // apply_output_gain).
  std::vector<std::optional<OutputGainInfo>> output_gains;
  // Scene-based element with this config instead (ambisonics_mono(4): FOA).
  std::optional<AmbisonicsConfig> ambisonics;
  // A channel-based element in one expanded layout (0-12) instead of
  // layer_layouts: one layer of loudspeaker_layout 15 with the layout's
  // counts (expanded_layout_counts); the packets carry its channels in coded
  // order (expanded_coded_labels).
  std::optional<uint8_t> expanded_layout;
  // This element's mix gain in the presentation; unset: the setup's
  // element_mix_gain, or the default.
  std::optional<MixGainParamDefinition> mix_gain;
  // Ids of the substreams in element order; unset: consecutive, following the
  // previous element's last id (the first element starts at 0).
  std::optional<uint64_t> first_substream_id;
  std::optional<DemixingSetup> demixing;
  std::optional<ReconGainSetup> recon_gain;
  // Extra definitions appended after the demixing and recon gain ones (for
  // example an opaque type that the reader skips).
  std::vector<ElementParamDefinition> extra_param_definitions;
  // frames[k][s]: the coded packet of substream s (element order) in frame k.
  // Every element of a stream must have the same number of frames.
  std::vector<std::vector<Bytes>> frames;
};

struct StreamSetup {
  SequenceHeaderObu sequence_header;
  // Its codec_config_id is used by every element; num_samples_per_frame is
  // the frame length of the parameter timing.
  CodecConfigObu codec_config;
  // Rate of the demixing, recon gain and mix gain parameters (the codec's
  // sample rate, so that parameter ticks are samples).
  uint32_t sample_rate = 48000;
  std::vector<ElementSetup> elements;

  uint64_t mix_presentation_id = 0;
  // count_label = the number of language labels; every element gets
  // `element_labels` (which should have as many entries).
  std::vector<std::string> language_labels;
  std::vector<std::string> presentation_labels;
  std::vector<std::string> element_labels;
  // Unset: mode-1 definitions with a default of 0 dB and assigned ids.
  std::optional<MixGainParamDefinition> element_mix_gain;
  std::optional<MixGainParamDefinition> output_mix_gain;
  // Default: one loudness layout, sound system A, -24 LKFS integrated,
  // -1 dBFS digital peak.
  std::vector<MixLayout> layouts = {default_mix_layout()};

  // Trimmed from the start of the first frames and the end of the last ones
  // (spread over several frames when larger than a frame), written on the
  // frames of every substream.
  uint64_t trim_at_start = 0;
  uint64_t trim_at_end = 0;
  bool temporal_delimiters = false;
  // All audio frames as type 5 with an explicit id (otherwise 6 + id, and
  // type 5 only for ids above 17).
  bool explicit_substream_ids = false;
  // extra_parameter_blocks[k] are written in temporal unit k before the
  // generated blocks (mix gain animation, for example).
  std::vector<std::vector<ParameterBlockObu>> extra_parameter_blocks;

  static MixLayout default_mix_layout();
};

// Ids assigned when unset: element i gets audio_element_id i; its demixing
// parameter 1000 + 10 i, recon gain 1001 + 10 i, element mix gain
// 1002 + 10 i; the output mix gain 999.
inline constexpr uint64_t kOutputMixGainParameterId = 999;

// Substream and coupled substream counts of an expanded layout (0-12), every
// pair coded as one coupled substream; throws for other values.
struct ExpandedCounts {
  uint8_t substream_count;
  uint8_t coupled_substream_count;
};
ExpandedCounts expanded_layout_counts(int expanded_layout);
// The channels of an expanded layout in coded order (the order of the
// channels in its substreams); throws for values outside 0-12.
std::vector<ChannelLabel> expanded_coded_labels(int expanded_layout);

// The OBU values build_stream writes for a setup (for tests that want to
// change one field before writing).
struct StreamObus {
  SequenceHeaderObu sequence_header;
  CodecConfigObu codec_config;
  std::vector<AudioElementObu> elements;
  MixPresentationObu mix_presentation;
  // Written after mix_presentation, in order.
  std::vector<MixPresentationObu> extra_mix_presentations;
  // Per temporal unit, in writing order.
  std::vector<std::vector<ParameterBlockObu>> parameter_blocks;
  std::vector<std::vector<AudioFrameObu>> audio_frames;
  bool temporal_delimiters = false;
};

// Throws std::invalid_argument for inconsistent setups (no elements, frames
// whose substream count does not match the element, elements with different
// frame counts).
StreamObus stream_obus(const StreamSetup& setup);
Bytes write_stream(const StreamObus& obus);
Bytes build_stream(const StreamSetup& setup);

// An element's frames from the frames of its layers, each encoded on its
// own (one encoder per layer, as the decoder runs one per layer):
// per_layer[l][k][s] is packet s of layer l in frame k, and frame k of the
// result holds layer 0's packets, then layer 1's, and so on. Throws when the
// layers have different frame counts.
std::vector<std::vector<Bytes>> join_layer_frames(const std::vector<std::vector<std::vector<Bytes>>>& per_layer);

// The simple path: one element of one loudspeaker layout (or several
// scalable ones), the given codec config and per-frame, per-substream
// packets, with optional trims. Several layouts make a scalable element with
// a demixing definition of dmixp_mode 0 and default_w 0, and no blocks.
Bytes build_simple_stream(const CodecConfigObu& codec_config, std::vector<int> layer_layouts,
                          std::vector<std::vector<Bytes>> frames, uint64_t trim_at_start = 0,
                          uint64_t trim_at_end = 0, uint32_t sample_rate = 48000);

}  // namespace iamf::writer
