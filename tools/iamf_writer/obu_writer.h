// Stream writer, OBU level: a bit writer and one serialiser per OBU kind.
//
// Every OBU is described by a plain value struct of this file (never by the
// decoder's parsed records, so that a round trip through the parsers checks
// two independent readings of the syntax). `write_obu(x)` gives the whole OBU
// (header byte, obu_size, optional trims and extension, payload) and
// `write_payload(x)` only its payload.
//
// Leb128 fields are `Leb128` values: a plain number converts to one with the
// minimal encoding, and `{value, width}` forces a longer, non-minimal
// encoding of `width` bytes (continuation bits on all bytes but the last).
//
// Counts that the syntax codes in front of a list (substreams, parameters,
// layers, labels, sub-mixes, elements, layouts, subblocks, ...) are taken
// from the list sizes. Each has an optional `*_override` that writes another
// number instead, for streams that lie about their counts; the list is then
// written as it stands.
//
// The structs bear the syntax names (LoudnessInfo, ParamDefinition, ...), as
// the decoder's records do; they live in iamf::writer, so name them with the
// writer:: qualifier next to the decoder's headers.
//
// Values that cannot be encoded (a number too large for its bit field or for
// the chosen leb128 width, an implicit substream id above 17) throw
// std::invalid_argument: they are mistakes in the caller's fixture, not
// stream content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace iamf::writer {

using Bytes = std::vector<uint8_t>;

// A leb128 field: the value and its encoded width in bytes (0: minimal).
struct Leb128 {
  uint64_t value = 0;
  int width = 0;

  constexpr Leb128() = default;
  constexpr Leb128(uint64_t v, int w = 0) : value(v), width(w) {}  // NOLINT: implicit on purpose
  constexpr operator uint64_t() const { return value; }            // NOLINT
};
std::ostream& operator<<(std::ostream& os, const Leb128& leb);

// Minimal number of bytes of the leb128 encoding of `value` (at least 1).
int leb128_min_width(uint64_t value);

// Encodes `value` as leb128 in `width` bytes (0: minimal). Widths 1-16 are
// accepted so that over-long encodings can be written on purpose; throws when
// the value does not fit (7 bits per byte).
Bytes encode_leb128(uint64_t value, int width = 0);

// MSB-first bit writer. Fixed-width fields are written big-endian; leb128
// values, strings and byte runs start on a byte boundary (the writer pads the
// current byte with zero bits first), as the readers align before them.
class BitWriter {
 public:
  // The low `n` bits of `value`, most significant first; n is 0-32. Throws
  // when `value` has bits set above n.
  void write_bits(uint32_t value, int n);
  void write_bit(bool bit) { write_bits(bit ? 1u : 0u, 1); }
  // Pads with zero bits up to the next byte boundary (no-op when aligned).
  void align();
  bool aligned() const { return bit_count_ % 8 == 0; }

  // Byte fields: align first, then write big-endian.
  void write_u8(uint8_t v);
  void write_u16(uint16_t v);
  void write_s16(int16_t v);
  void write_u24(uint32_t v);
  void write_u32(uint32_t v);
  void write_leb128(Leb128 v);
  void write_leb128(uint64_t value, int width) { write_leb128(Leb128{value, width}); }
  // Writes the characters and a terminating NUL.
  void write_string(std::string_view s);
  void write_bytes(std::span<const uint8_t> bytes);

  // Bytes written so far, counting a partial last byte as a whole one.
  size_t size_bytes() const { return bytes_.size(); }
  size_t size_bits() const { return bit_count_; }
  // The bytes so far; a partial last byte has its unwritten bits zero.
  const Bytes& bytes() const { return bytes_; }
  Bytes take();

 private:
  Bytes bytes_;
  size_t bit_count_ = 0;
};

// ---------------------------------------------------------------------------
// OBU types and codec ids.

// Named kObu* rather than OBU_* so that tests can use the writer and the
// decoder's headers side by side.
inline constexpr uint8_t kObuCodecConfig = 0;
inline constexpr uint8_t kObuAudioElement = 1;
inline constexpr uint8_t kObuMixPresentation = 2;
inline constexpr uint8_t kObuParameterBlock = 3;
inline constexpr uint8_t kObuTemporalDelimiter = 4;
inline constexpr uint8_t kObuAudioFrame = 5;     // explicit substream id
inline constexpr uint8_t kObuAudioFrameId0 = 6;  // 6 + id for ids 0-17
inline constexpr uint8_t kObuSequenceHeader = 31;
inline constexpr uint64_t kMaxImplicitSubstreamId = 17;

using FourCC = std::array<uint8_t, 4>;
inline constexpr FourCC kCodecOpus = {'O', 'p', 'u', 's'};
inline constexpr FourCC kCodecAac = {'m', 'p', '4', 'a'};
inline constexpr FourCC kCodecFlac = {'f', 'L', 'a', 'C'};
inline constexpr FourCC kCodecLpcm = {'i', 'p', 'c', 'm'};
inline constexpr FourCC kIaCode = {'i', 'a', 'm', 'f'};
// Four characters from a string of exactly four; throws otherwise.
FourCC fourcc(std::string_view s);

// ---------------------------------------------------------------------------
// OBU header.

struct ObuHeader {
  // Set by the typed serialisers (`write_obu(const X&)`); used as it stands
  // by `write_obu(header, payload)`.
  uint8_t obu_type = 0;
  bool obu_redundant_copy = false;
  // The trimming counts are written (end first, then start) exactly when this
  // flag is set.
  bool obu_trimming_status_flag = false;
  Leb128 num_samples_to_trim_at_end;
  Leb128 num_samples_to_trim_at_start;
  // The extension size and bytes are written exactly when this flag is set.
  bool obu_extension_flag = false;
  Bytes extension_header_bytes;
  std::optional<Leb128> extension_header_size_override;
  // Width of the obu_size field (0: minimal), and a size to write instead of
  // the true one (for truncated or over-long OBUs).
  int obu_size_width = 0;
  std::optional<uint64_t> obu_size_override;
};

// A whole OBU: header byte, obu_size (covering trims, extension and payload),
// trims, extension, payload. Throws for an obu_type above 31.
Bytes write_obu(const ObuHeader& header, std::span<const uint8_t> payload);

// ---------------------------------------------------------------------------
// IA sequence header (type 31).

struct SequenceHeaderObu {
  ObuHeader header;
  FourCC ia_code = kIaCode;
  uint8_t primary_profile = 0;
  uint8_t additional_profile = 0;
  Bytes trailing_bytes;  // appended to the payload
};

// ---------------------------------------------------------------------------
// Codec config (type 0). The decoder config bytes come from the codec
// helpers (encoders.h) or a test; they are written as given.

struct CodecConfigObu {
  ObuHeader header;
  Leb128 codec_config_id;
  FourCC codec_id = kCodecLpcm;
  Leb128 num_samples_per_frame = 960;
  int16_t audio_roll_distance = 0;
  Bytes decoder_config;
};

// ---------------------------------------------------------------------------
// Parameter definitions.

// The fields every definition shares: parameter_id, parameter_rate, the mode
// bit (7 reserved zero bits follow) and, in mode 0, the block timing.
struct ParamDefinition {
  Leb128 parameter_id;
  Leb128 parameter_rate = 48000;
  uint8_t param_definition_mode = 0;  // 1 bit
  // Mode 0 only:
  Leb128 duration;
  Leb128 constant_subblock_duration;
  // Mode 0 with constant_subblock_duration 0: num_subblocks (the list size,
  // or the override) and one subblock_duration each.
  std::vector<Leb128> subblock_durations;
  std::optional<Leb128> num_subblocks_override;
};

// Timing of a mode-0 definition with one subblock of `duration` ticks.
ParamDefinition param_definition_mode0(uint64_t parameter_id, uint64_t parameter_rate,
                                       uint64_t duration);
// A mode-1 definition: every block carries its own timing.
ParamDefinition param_definition_mode1(uint64_t parameter_id, uint64_t parameter_rate);

struct MixGainParamDefinition {
  ParamDefinition base;
  int16_t default_mix_gain = 0;  // Q7.8 dB
};

// Audio element parameters (type coded as leb128 in front of each).
struct DemixingParamDefinition {
  ParamDefinition base;
  uint8_t dmixp_mode = 0;  // 3 bits, then 5 reserved bits
  uint8_t default_w = 0;   // 4 bits, then 4 reserved bits
};
struct ReconGainParamDefinition {
  ParamDefinition base;
};
// Any other type (0 and 3+ inside an audio element): param_definition_size
// (the byte count, or the override) and the bytes.
struct OpaqueParamDefinition {
  Leb128 param_definition_type = 5;
  Bytes bytes;
  std::optional<Leb128> param_definition_size_override;
};
using ElementParamDefinition =
    std::variant<DemixingParamDefinition, ReconGainParamDefinition, OpaqueParamDefinition>;

// ---------------------------------------------------------------------------
// Audio element (type 1).

struct OutputGainInfo {
  uint8_t output_gain_flags = 0;  // 6 bits, then 2 reserved bits
  int16_t output_gain = 0;        // Q7.8 dB
};

struct ChannelLayerConfig {
  uint8_t loudspeaker_layout = 0;  // 4 bits
  // output_gain_is_present_flag is 1 exactly when `output_gain` is set.
  bool recon_gain_is_present_flag = false;
  uint8_t substream_count = 1;
  uint8_t coupled_substream_count = 0;
  std::optional<OutputGainInfo> output_gain;
  // Written after the output gain fields when set; the syntax carries it on
  // the first layer with loudspeaker_layout 15 (a writer may put it on any
  // layer, for streams that break the rule).
  std::optional<uint8_t> expanded_loudspeaker_layout;
};

struct ScalableChannelLayoutConfig {
  std::vector<ChannelLayerConfig> layers;
  std::optional<uint8_t> num_layers_override;  // 3 bits
};

struct AmbisonicsConfig {
  Leb128 ambisonics_mode;  // 0 mono, 1 projection; other values write nothing more
  uint8_t output_channel_count = 4;
  uint8_t substream_count = 4;
  uint8_t coupled_substream_count = 0;  // written in projection mode only
  Bytes channel_mapping;                // mono mode: one byte per output channel
  std::vector<int16_t> demixing_matrix; // projection mode: written big-endian
};

struct AudioElementObu {
  ObuHeader header;
  Leb128 audio_element_id;
  uint8_t audio_element_type = 0;  // 3 bits (0 channel-based, 1 scene-based), 5 reserved
  Leb128 codec_config_id;
  std::vector<Leb128> audio_substream_ids;
  std::optional<Leb128> num_substreams_override;
  std::vector<ElementParamDefinition> param_definitions;
  std::optional<Leb128> num_parameters_override;
  // Written for audio_element_type 0 and 1 respectively; other types write
  // no config.
  ScalableChannelLayoutConfig scalable;
  AmbisonicsConfig ambisonics;
  Bytes trailing_bytes;  // appended to the payload
};

// Mono-mode ambisonics config of `channels` channels in `channels` mono
// substreams with the identity channel_mapping.
AmbisonicsConfig ambisonics_mono(uint8_t channels);

// ---------------------------------------------------------------------------
// Mix presentation (type 2).

struct AnchoredLoudness {
  uint8_t anchor_element = 0;
  int16_t anchored_loudness = 0;
};

struct LoudnessInfo {
  // Bit 0: true_peak is written; bit 1: the anchored loudness list is
  // written; bits 2-7: info_type_size and `extension_bytes` are written.
  uint8_t info_type = 0;
  int16_t integrated_loudness = 0;  // Q7.8 LKFS
  int16_t digital_peak = 0;         // Q7.8 dBFS
  int16_t true_peak = 0;
  std::vector<AnchoredLoudness> anchors;
  std::optional<uint8_t> num_anchored_loudness_override;
  Bytes extension_bytes;
  std::optional<Leb128> info_type_size_override;
};

struct MixLayout {
  uint8_t layout_type = 2;   // 2 bits: 2 sound system, 3 binaural, 0-1 reserved
  uint8_t sound_system = 0;  // 4 bits, written for type 2 only
  LoudnessInfo loudness;
};

struct MixElement {
  Leb128 audio_element_id;
  std::vector<std::string> element_labels;  // one per count_label, written as given
  uint8_t headphones_rendering_mode = 0;    // 2 bits, then 6 reserved bits
  Bytes rendering_config_extension;
  std::optional<Leb128> rendering_config_extension_size_override;
  MixGainParamDefinition element_mix_gain;
};

struct SubMix {
  std::vector<MixElement> elements;
  std::optional<Leb128> num_audio_elements_override;
  MixGainParamDefinition output_mix_gain;
  std::vector<MixLayout> layouts;
  std::optional<Leb128> num_layouts_override;
};

struct MixPresentationTag {
  std::string tag_name;
  std::string tag_value;
};

// Written after the sub-mixes when set: num_tags (the list size, or the
// override), then each name and value.
struct MixPresentationTags {
  std::vector<MixPresentationTag> tags;
  std::optional<uint8_t> num_tags_override;
};

struct MixPresentationObu {
  ObuHeader header;
  Leb128 mix_presentation_id;
  // count_label is the number of language labels (or the override); then all
  // language labels, then all presentation labels, as given.
  std::vector<std::string> language_labels;
  std::vector<std::string> presentation_labels;
  std::optional<Leb128> count_label_override;
  std::vector<SubMix> sub_mixes;
  std::optional<Leb128> num_sub_mixes_override;
  std::optional<MixPresentationTags> mix_presentation_tags;
  Bytes trailing_bytes;  // appended to the payload
};

// ---------------------------------------------------------------------------
// Parameter block (type 3).

struct MixGainSubblock {
  Leb128 animation_type;  // 0 step, 1 linear, 2 Bezier; above 2 written like linear
  int16_t start_point_value = 0;
  int16_t end_point_value = 0;      // written unless animation_type is 0
  int16_t control_point_value = 0;  // written for animation_type 2
  uint8_t control_point_relative_time = 0;  // written for animation_type 2
};

struct DemixingSubblock {
  uint8_t dmixp_mode = 0;  // 3 bits, then 5 reserved zero bits
};

// One entry per layer that has recon_gain_is_present_flag, in layer order
// (layers without the flag carry nothing). The gain bytes are written as
// given, normally one per set bit of recon_gain_flags (ascending bits).
struct ReconGainLayer {
  Leb128 recon_gain_flags;
  Bytes recon_gains;
};
struct ReconGainSubblock {
  std::vector<ReconGainLayer> layers;
};

// A subblock of a type the reader does not know: parameter_data_size (the
// byte count, or the override) and the bytes.
struct OpaqueSubblock {
  Bytes bytes;
  std::optional<Leb128> parameter_data_size_override;
};

using SubblockData = std::variant<MixGainSubblock, DemixingSubblock, ReconGainSubblock, OpaqueSubblock>;

struct ParameterSubblock {
  // Written only in a block with explicit timing and
  // constant_subblock_duration 0.
  Leb128 subblock_duration;
  SubblockData data;
};

struct ParameterBlockObu {
  ObuHeader header;
  Leb128 parameter_id;
  // True for a parameter whose definition has param_definition_mode 1: the
  // block then writes duration, constant_subblock_duration and, when that is
  // 0, num_subblocks and each subblock's duration. False (mode 0): the block
  // carries only the subblock payloads, timed by the definition.
  bool explicit_timing = false;
  Leb128 duration;
  Leb128 constant_subblock_duration;
  std::optional<Leb128> num_subblocks_override;
  std::vector<ParameterSubblock> subblocks;
  Bytes trailing_bytes;  // appended to the payload
};

// ---------------------------------------------------------------------------
// Audio frame (types 5-23) and temporal delimiter (type 4).

struct AudioFrameObu {
  ObuHeader header;  // trimming and redundant flags are set here
  Leb128 audio_substream_id;
  // False: obu_type 6 + id (id 0-17, else throws); true: obu_type 5 with the
  // id as a leb128 in front of the frame data.
  bool explicit_substream_id = false;
  Bytes frame_data;
};

// Frame of `substream_id` (implicit id when it fits, as most streams do) with
// the given trims; the trimming flag is set when either trim is non-zero.
AudioFrameObu audio_frame(uint64_t substream_id, Bytes frame_data, uint64_t trim_at_start = 0,
                          uint64_t trim_at_end = 0);

struct TemporalDelimiterObu {
  ObuHeader header;
};

// ---------------------------------------------------------------------------
// Serialisers. write_payload gives the payload bytes; write_obu the whole OBU
// with the header's obu_type set from the kind (audio frames: 5 or 6 + id).

Bytes write_payload(const SequenceHeaderObu& obu);
Bytes write_payload(const CodecConfigObu& obu);
Bytes write_payload(const AudioElementObu& obu);
Bytes write_payload(const MixPresentationObu& obu);
Bytes write_payload(const ParameterBlockObu& obu);
Bytes write_payload(const AudioFrameObu& obu);
Bytes write_payload(const TemporalDelimiterObu& obu);

Bytes write_obu(const SequenceHeaderObu& obu);
Bytes write_obu(const CodecConfigObu& obu);
Bytes write_obu(const AudioElementObu& obu);
Bytes write_obu(const MixPresentationObu& obu);
Bytes write_obu(const ParameterBlockObu& obu);
Bytes write_obu(const AudioFrameObu& obu);
Bytes write_obu(const TemporalDelimiterObu& obu);

// The obu_type a typed OBU is written with.
uint8_t obu_type_of(const AudioFrameObu& obu);

// Pieces used inside the OBUs above, exposed for tests of single fields.
void write_param_definition(BitWriter& w, const ParamDefinition& def);
void write_mix_gain_param_definition(BitWriter& w, const MixGainParamDefinition& def);
void write_element_param_definition(BitWriter& w, const ElementParamDefinition& def);
void write_subblock_data(BitWriter& w, const SubblockData& data);

}  // namespace iamf::writer
