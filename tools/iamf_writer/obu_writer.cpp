/*
 * Serialises OBU structures into bytes. Each typed write_obu builds its body with the matching
 * write_payload, and with_type sets the type and hands both to the general write_obu, which adds
 * the header and size. All fields go through BitWriter, which packs bit fields from the top bit
 * down and aligns before whole bytes. Override fields replace a written count or size without
 * changing the data that follows, so a caller can produce streams whose counts and contents
 * disagree. Values that cannot be represented in their field make fail() throw
 * std::invalid_argument.
 */
#include "iamf_writer/obu_writer.h"

#include <stdexcept>
#include <string>

namespace iamf::writer {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("iamf_writer: " + what); }

// Merges the call operators of several lambdas into one object, so std::visit picks the lambda by
// the type held. A variant alternative that no lambda accepts is a compile error.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its types from the lambdas, whose types cannot be named.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Picks the number to write, not the number of entries: with three entries and an override of 5,
// the stream says 5 and three entries follow. The override also brings its own leb128 width.
Leb128 count_or(const std::optional<Leb128>& override_value, size_t size) {
  return override_value ? *override_value : Leb128{static_cast<uint64_t>(size)};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Leb128& leb) {
  os << leb.value;
  if (leb.width != 0) os << " (leb128 width " << leb.width << ")";
  return os;
}

// Seven value bits fit in each byte: 0 and 127 need one byte, 128 needs two, and the largest
// 64-bit value needs ten.
int leb128_min_width(uint64_t value) {
  int n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Width 0 means the shortest form; a larger width pads with continuation bytes that carry zero
// bits. 300 becomes AC 02, and with width 4 it becomes AC 82 80 00.
Bytes encode_leb128(uint64_t value, int width) {
  const int min = leb128_min_width(value);
  if (width == 0) width = min;
  if (width < 1 || width > 16) fail("leb128 width " + std::to_string(width) + " outside 1-16");
  if (width < min) {
    fail("leb128 value " + std::to_string(value) + " needs " + std::to_string(min) + " bytes, width " +
         std::to_string(width) + " asked");
  }
  Bytes out(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i) {
    // From the eleventh byte on, the shift would be 70 or more, which is undefined for a 64-bit
    // value, so those bytes get zero value bits directly. The top bit is set on each byte but the
    // last.
    const uint8_t low = i < 10 ? static_cast<uint8_t>((value >> (7 * i)) & 0x7F) : 0;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(low | (i + 1 < width ? 0x80 : 0x00));
  }
  return out;
}

// ---------------------------------------------------------------------------
// BitWriter

void BitWriter::write_bits(uint32_t value, int n) {
  // Checks before writing anything, so a refused value leaves the writer unchanged. The test for n
  // < 32 is needed because shifting a 32-bit value by 32 is undefined.
  if (n < 0 || n > 32) fail("bit field width " + std::to_string(n));
  if (n < 32 && (value >> n) != 0) {
    fail("value " + std::to_string(value) + " does not fit in " + std::to_string(n) + " bits");
  }
  for (int i = n - 1; i >= 0; --i) {
    // A new zero byte is started exactly when the previous one is full, so bytes_ covers the bits
    // written so far with any unused low bits zero. The value 5 in 3 bits, written first, gives
    // A0.
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bit_count_ % 8));
    ++bit_count_;
  }
}

// Skips to the end of a partly filled byte, whose remaining bits are already zero. After 3 bits
// the count becomes 8; an aligned writer is unchanged.
void BitWriter::align() { bit_count_ = bytes_.size() * 8; }

// Aligns first, so a byte written after an incomplete bit field starts a new byte and does not
// continue the old one.
void BitWriter::write_u8(uint8_t v) {
  align();
  bytes_.push_back(v);
  bit_count_ += 8;
}

void BitWriter::write_u16(uint16_t v) {
  write_u8(static_cast<uint8_t>(v >> 8));
  write_u8(static_cast<uint8_t>(v));
}

// The cast keeps the two's complement pattern: -4 is written as FF FC.
void BitWriter::write_s16(int16_t v) { write_u16(static_cast<uint16_t>(v)); }

void BitWriter::write_u24(uint32_t v) {
  // The casts below would silently drop the top byte, so a value that is too large is refused
  // here.
  if (v > 0xFFFFFF) fail("value does not fit in 24 bits");
  write_u8(static_cast<uint8_t>(v >> 16));
  write_u16(static_cast<uint16_t>(v));
}

void BitWriter::write_u32(uint32_t v) {
  write_u16(static_cast<uint16_t>(v >> 16));
  write_u16(static_cast<uint16_t>(v));
}

void BitWriter::write_leb128(Leb128 v) { write_bytes(encode_leb128(v.value, v.width)); }

// Writes no length: the zero byte at the end is the only mark of where the string stops. The bit
// count is recomputed from the buffer, which is valid because the writer is aligned.
void BitWriter::write_string(std::string_view s) {
  align();
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.push_back(0);
  bit_count_ = bytes_.size() * 8;
}

void BitWriter::write_bytes(std::span<const uint8_t> bytes) {
  align();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  bit_count_ = bytes_.size() * 8;
}

// A moved-from vector has an unspecified content, so it is cleared explicitly. Together with the
// reset count this leaves the writer ready for new output.
Bytes BitWriter::take() {
  Bytes out = std::move(bytes_);
  bytes_.clear();
  bit_count_ = 0;
  return out;
}

// ---------------------------------------------------------------------------
// Small helpers

FourCC fourcc(std::string_view s) {
  if (s.size() != 4) fail("four-character code of length " + std::to_string(s.size()));
  return {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
          static_cast<uint8_t>(s[3])};
}

// Makes a single subblock that spans the whole duration. A non-zero duration lets
// write_param_definition stop after the constant subblock duration; with 0 it goes on to write a
// subblock count, here 0.
ParamDefinition param_definition_mode0(uint64_t parameter_id, uint64_t parameter_rate, uint64_t duration) {
  ParamDefinition def;
  def.parameter_id = parameter_id;
  def.parameter_rate = parameter_rate;
  def.param_definition_mode = 0;
  def.duration = duration;
  def.constant_subblock_duration = duration;
  return def;
}

// Leaves the durations unset, since write_param_definition writes none in mode 1. The parameter
// blocks then have to carry the timing themselves.
ParamDefinition param_definition_mode1(uint64_t parameter_id, uint64_t parameter_rate) {
  ParamDefinition def;
  def.parameter_id = parameter_id;
  def.parameter_rate = parameter_rate;
  def.param_definition_mode = 1;
  return def;
}

// One mono substream per channel with an identity mapping: 4 channels give the mapping 0, 1, 2, 3.
AmbisonicsConfig ambisonics_mono(uint8_t channels) {
  AmbisonicsConfig config;
  config.ambisonics_mode = 0;
  config.output_channel_count = channels;
  config.substream_count = channels;
  config.coupled_substream_count = 0;
  config.channel_mapping.resize(channels);
  for (uint8_t i = 0; i < channels; ++i) config.channel_mapping[i] = i;
  return config;
}

AudioFrameObu audio_frame(uint64_t substream_id, Bytes frame_data, uint64_t trim_at_start,
                          uint64_t trim_at_end) {
  AudioFrameObu frame;
  frame.audio_substream_id = substream_id;
  // Small ids are expressed by the OBU type and larger ones need a field in the payload. Setting
  // the flag here keeps obu_type_of from refusing the frame.
  frame.explicit_substream_id = substream_id > kMaxImplicitSubstreamId;
  frame.frame_data = std::move(frame_data);
  // With both trims at 0 the header keeps its defaults, and no trim fields are written.
  if (trim_at_start != 0 || trim_at_end != 0) {
    frame.header.obu_trimming_status_flag = true;
    frame.header.num_samples_to_trim_at_start = trim_at_start;
    frame.header.num_samples_to_trim_at_end = trim_at_end;
  }
  return frame;
}

// ---------------------------------------------------------------------------
// OBU header

Bytes write_obu(const ObuHeader& header, std::span<const uint8_t> payload) {
  // The part that obu_size counts is built first, because the size is written in front of it. With
  // type 4, the trimming flag, trims of 0 at the end and 312 at the start, shortest widths and a
  // 10-byte payload, the result is 22 0D 00 B8 02 and the payload: 1 + 2 + 10 = 13 bytes counted.
  if (header.obu_type > 31) fail("obu_type " + std::to_string(header.obu_type));
  BitWriter rest;  // everything obu_size counts
  if (header.obu_trimming_status_flag) {
    // The end trim goes before the start trim in the stream; swapping the two would still parse
    // but cut the wrong side.
    rest.write_leb128(header.num_samples_to_trim_at_end);
    rest.write_leb128(header.num_samples_to_trim_at_start);
  }
  if (header.obu_extension_flag) {
    rest.write_leb128(count_or(header.extension_header_size_override, header.extension_header_bytes.size()));
    rest.write_bytes(header.extension_header_bytes);
  }
  rest.write_bytes(payload);
  // An override changes only the number written, while the bytes that follow stay complete.
  const uint64_t size = header.obu_size_override ? *header.obu_size_override : rest.size_bytes();

  BitWriter w;
  // Five type bits and three flags fill the first byte exactly, so the size after them needs no
  // padding.
  w.write_bits(header.obu_type, 5);
  w.write_bit(header.obu_redundant_copy);
  w.write_bit(header.obu_trimming_status_flag);
  w.write_bit(header.obu_extension_flag);
  w.write_leb128(size, header.obu_size_width);
  w.write_bytes(rest.bytes());
  return w.take();
}

namespace {

// Takes the header by value, so the type is set on a copy. An obu_type the caller left in its
// header is replaced.
Bytes with_type(ObuHeader header, uint8_t type, const Bytes& payload) {
  header.obu_type = type;
  return write_obu(header, payload);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sequence header and codec config

Bytes write_payload(const SequenceHeaderObu& obu) {
  BitWriter w;
  w.write_bytes(obu.ia_code);
  w.write_u8(obu.primary_profile);
  w.write_u8(obu.additional_profile);
  w.write_bytes(obu.trailing_bytes);
  return w.take();
}

Bytes write_payload(const CodecConfigObu& obu) {
  BitWriter w;
  w.write_leb128(obu.codec_config_id);
  w.write_bytes(obu.codec_id);
  w.write_leb128(obu.num_samples_per_frame);
  w.write_s16(obu.audio_roll_distance);
  // Copied as it is, without a length in front: its end follows from the size of the OBU.
  w.write_bytes(obu.decoder_config);
  return w.take();
}

// ---------------------------------------------------------------------------
// Parameter definitions

void write_param_definition(BitWriter& w, const ParamDefinition& def) {
  // Writes one of three shapes. Mode 1 stops after the mode byte; mode 0 with a non-zero constant
  // subblock duration stops after that field; mode 0 with 0 there adds a count and a list. Two
  // subblocks of 480 in a duration of 960 give 960, 0, 2, 480, 480.
  if (def.param_definition_mode > 1) fail("param_definition_mode above 1");
  w.write_leb128(def.parameter_id);
  w.write_leb128(def.parameter_rate);
  w.write_bits(def.param_definition_mode, 1);
  w.write_bits(0, 7);
  if (def.param_definition_mode != 0) return;
  w.write_leb128(def.duration);
  w.write_leb128(def.constant_subblock_duration);
  if (def.constant_subblock_duration.value != 0) return;
  w.write_leb128(count_or(def.num_subblocks_override, def.subblock_durations.size()));
  for (const Leb128& d : def.subblock_durations) w.write_leb128(d);
}

void write_mix_gain_param_definition(BitWriter& w, const MixGainParamDefinition& def) {
  write_param_definition(w, def.base);
  w.write_s16(def.default_mix_gain);
}

// The type number comes first and decides how the rest is read: 1 for demixing, 2 for recon gain.
// The opaque form writes its own type and a byte size ahead of its bytes.
void write_element_param_definition(BitWriter& w, const ElementParamDefinition& def) {
  std::visit(Overloaded{
                 [&](const DemixingParamDefinition& d) {
                   w.write_leb128(1);
                   write_param_definition(w, d.base);
                   // Two bytes, each with its value in the top bits and zeros below: mode 1 and
                   // default_w 10 give 20 A0.
                   w.write_bits(d.dmixp_mode, 3);
                   w.write_bits(0, 5);
                   w.write_bits(d.default_w, 4);
                   w.write_bits(0, 4);
                 },
                 [&](const ReconGainParamDefinition& d) {
                   w.write_leb128(2);
                   write_param_definition(w, d.base);
                 },
                 [&](const OpaqueParamDefinition& d) {
                   w.write_leb128(d.param_definition_type);
                   w.write_leb128(count_or(d.param_definition_size_override, d.bytes.size()));
                   w.write_bytes(d.bytes);
                 },
             },
             def);
}

// ---------------------------------------------------------------------------
// Audio element

Bytes write_payload(const AudioElementObu& obu) {
  // Writes the common fields, then a config chosen by the type: 0 for scalable channels, 1 for
  // ambisonics. For other types no config is written, so their body has to come from
  // trailing_bytes.
  BitWriter w;
  w.write_leb128(obu.audio_element_id);
  w.write_bits(obu.audio_element_type, 3);
  w.write_bits(0, 5);
  w.write_leb128(obu.codec_config_id);
  w.write_leb128(count_or(obu.num_substreams_override, obu.audio_substream_ids.size()));
  for (const Leb128& id : obu.audio_substream_ids) w.write_leb128(id);
  w.write_leb128(count_or(obu.num_parameters_override, obu.param_definitions.size()));
  for (const ElementParamDefinition& def : obu.param_definitions) write_element_param_definition(w, def);

  if (obu.audio_element_type == 0) {
    const ScalableChannelLayoutConfig& s = obu.scalable;
    // The limit of 7 is what 3 bits can hold, and it applies to an override too. The loop below
    // still writes the layers present, whatever count was written.
    const size_t num_layers = s.num_layers_override ? *s.num_layers_override : s.layers.size();
    if (num_layers > 7) fail("num_layers above 7");
    w.write_bits(static_cast<uint32_t>(num_layers), 3);
    w.write_bits(0, 5);
    for (const ChannelLayerConfig& layer : s.layers) {
      w.write_bits(layer.loudspeaker_layout, 4);
      // The flag comes from the optional itself, so it agrees with the gain fields written further
      // down. The four fields from the layout to the zero bits make up one byte.
      w.write_bit(layer.output_gain.has_value());
      w.write_bit(layer.recon_gain_is_present_flag);
      w.write_bits(0, 2);
      w.write_u8(layer.substream_count);
      w.write_u8(layer.coupled_substream_count);
      if (layer.output_gain) {
        w.write_bits(layer.output_gain->output_gain_flags, 6);
        w.write_bits(0, 2);
        w.write_s16(layer.output_gain->output_gain);
      }
      // Written whenever it is set, without a look at loudspeaker_layout, so the caller must set
      // it only where a reader expects it.
      if (layer.expanded_loudspeaker_layout) w.write_u8(*layer.expanded_loudspeaker_layout);
    }
  } else if (obu.audio_element_type == 1) {
    const AmbisonicsConfig& a = obu.ambisonics;
    w.write_leb128(a.ambisonics_mode);
    // Mode 0 carries a channel mapping and mode 1 a coupled count and a matrix. Neither list has a
    // length field or is checked against the channel counts. The matrix goes out in the order
    // given, so it must already be listed column by column.
    if (a.ambisonics_mode.value == 0) {
      w.write_u8(a.output_channel_count);
      w.write_u8(a.substream_count);
      w.write_bytes(a.channel_mapping);
    } else if (a.ambisonics_mode.value == 1) {
      w.write_u8(a.output_channel_count);
      w.write_u8(a.substream_count);
      w.write_u8(a.coupled_substream_count);
      for (int16_t v : a.demixing_matrix) w.write_s16(v);
    }
  }
  w.write_bytes(obu.trailing_bytes);
  return w.take();
}

// ---------------------------------------------------------------------------
// Mix presentation

Bytes write_payload(const MixPresentationObu& obu) {
  BitWriter w;
  w.write_leb128(obu.mix_presentation_id);
  // This one count stands for the language, presentation and element labels alike but is taken
  // from language_labels, so the other lists must have the same length for the stream to be
  // readable.
  w.write_leb128(count_or(obu.count_label_override, obu.language_labels.size()));
  for (const std::string& s : obu.language_labels) w.write_string(s);
  for (const std::string& s : obu.presentation_labels) w.write_string(s);
  w.write_leb128(count_or(obu.num_sub_mixes_override, obu.sub_mixes.size()));
  for (const SubMix& sub : obu.sub_mixes) {
    w.write_leb128(count_or(sub.num_audio_elements_override, sub.elements.size()));
    for (const MixElement& e : sub.elements) {
      w.write_leb128(e.audio_element_id);
      for (const std::string& s : e.element_labels) w.write_string(s);
      w.write_bits(e.headphones_rendering_mode, 2);
      w.write_bits(0, 6);
      w.write_leb128(count_or(e.rendering_config_extension_size_override, e.rendering_config_extension.size()));
      w.write_bytes(e.rendering_config_extension);
      write_mix_gain_param_definition(w, e.element_mix_gain);
    }
    write_mix_gain_param_definition(w, sub.output_mix_gain);
    w.write_leb128(count_or(sub.num_layouts_override, sub.layouts.size()));
    for (const MixLayout& layout : sub.layouts) {
      w.write_bits(layout.layout_type, 2);
      // Both branches fill the byte begun by the 2-bit type: 4 + 2 bits with a sound system, 6
      // zero bits without.
      if (layout.layout_type == 2) {
        w.write_bits(layout.sound_system, 4);
        w.write_bits(0, 2);
      } else {
        w.write_bits(0, 6);
      }
      const LoudnessInfo& l = layout.loudness;
      // The bits of info_type select the optional parts below, in fixed order. A value of 3 writes
      // the true peak and the anchors but no extension; any of the upper six bits adds one sized
      // extension.
      w.write_u8(l.info_type);
      w.write_s16(l.integrated_loudness);
      w.write_s16(l.digital_peak);
      if (l.info_type & 0x01) w.write_s16(l.true_peak);
      if (l.info_type & 0x02) {
        // Without this check the cast below would wrap, turning 256 anchors into a count of 0. An
        // override is exempt because it is meant to differ from the list.
        if (!l.num_anchored_loudness_override && l.anchors.size() > 255) fail("more than 255 anchors");
        w.write_u8(l.num_anchored_loudness_override ? *l.num_anchored_loudness_override
                                                    : static_cast<uint8_t>(l.anchors.size()));
        for (const AnchoredLoudness& a : l.anchors) {
          w.write_u8(a.anchor_element);
          w.write_s16(a.anchored_loudness);
        }
      }
      if (l.info_type & 0xFC) {
        w.write_leb128(count_or(l.info_type_size_override, l.extension_bytes.size()));
        w.write_bytes(l.extension_bytes);
      }
    }
  }
  // Absent tags write nothing at all, while a present but empty list writes a count of 0.
  if (const auto& tags = obu.mix_presentation_tags) {
    if (!tags->num_tags_override && tags->tags.size() > 255) fail("more than 255 tags");
    w.write_u8(tags->num_tags_override ? *tags->num_tags_override : static_cast<uint8_t>(tags->tags.size()));
    for (const MixPresentationTag& tag : tags->tags) {
      w.write_string(tag.tag_name);
      w.write_string(tag.tag_value);
    }
  }
  w.write_bytes(obu.trailing_bytes);
  return w.take();
}

// ---------------------------------------------------------------------------
// Parameter block

void write_subblock_data(BitWriter& w, const SubblockData& data) {
  // Writes no type marker for the alternative held, so the variant must match the definition of
  // the parameter that the block refers to.
  std::visit(Overloaded{
                 [&](const MixGainSubblock& m) {
                   w.write_leb128(m.animation_type);
                   w.write_s16(m.start_point_value);
                   // Later points depend on the animation type: 0 writes the start alone, 1 adds
                   // the end, and 2 also adds a control point and its time. With a one-byte type
                   // that makes 3, 5 and 8 bytes.
                   if (m.animation_type.value != 0) w.write_s16(m.end_point_value);
                   if (m.animation_type.value == 2) {
                     w.write_s16(m.control_point_value);
                     w.write_u8(m.control_point_relative_time);
                   }
                 },
                 [&](const DemixingSubblock& d) {
                   w.write_bits(d.dmixp_mode, 3);
                   w.write_bits(0, 5);
                 },
                 [&](const ReconGainSubblock& r) {
                   // No layer count is written, so a reader has to know from elsewhere how many
                   // layers to expect.
                   for (const ReconGainLayer& layer : r.layers) {
                     w.write_leb128(layer.recon_gain_flags);
                     w.write_bytes(layer.recon_gains);
                   }
                 },
                 [&](const OpaqueSubblock& o) {
                   w.write_leb128(count_or(o.parameter_data_size_override, o.bytes.size()));
                   w.write_bytes(o.bytes);
                 },
             },
             data);
}

Bytes write_payload(const ParameterBlockObu& obu) {
  BitWriter w;
  w.write_leb128(obu.parameter_id);
  // Durations per subblock are needed only if the block has its own timing and no constant
  // subblock duration. The subblock count is written under the same condition.
  const bool per_subblock_durations = obu.explicit_timing && obu.constant_subblock_duration.value == 0;
  // explicit_timing itself does not appear in the stream. It has to agree with the parameter's
  // definition: set for mode 1, unset for mode 0, whose definition already holds the timing.
  if (obu.explicit_timing) {
    w.write_leb128(obu.duration);
    w.write_leb128(obu.constant_subblock_duration);
    if (per_subblock_durations) w.write_leb128(count_or(obu.num_subblocks_override, obu.subblocks.size()));
  }
  for (const ParameterSubblock& sub : obu.subblocks) {
    if (per_subblock_durations) w.write_leb128(sub.subblock_duration);
    write_subblock_data(w, sub.data);
  }
  w.write_bytes(obu.trailing_bytes);
  return w.take();
}

// ---------------------------------------------------------------------------
// Audio frame and temporal delimiter

uint8_t obu_type_of(const AudioFrameObu& obu) {
  // An explicit id uses the general type, even for a small id. Otherwise the id is added to the
  // first implicit type, so id 3 gives kObuAudioFrameId0 + 3; a larger id would run past the range
  // and is refused.
  if (obu.explicit_substream_id) return kObuAudioFrame;
  if (obu.audio_substream_id.value > kMaxImplicitSubstreamId) {
    fail("implicit substream id " + std::to_string(obu.audio_substream_id.value) + " above 17");
  }
  return static_cast<uint8_t>(kObuAudioFrameId0 + obu.audio_substream_id.value);
}

Bytes write_payload(const AudioFrameObu& obu) {
  BitWriter w;
  // Tests the same flag as obu_type_of, so the id appears either in the payload or in the OBU
  // type, never in both.
  if (obu.explicit_substream_id) w.write_leb128(obu.audio_substream_id);
  w.write_bytes(obu.frame_data);
  return w.take();
}

// The delimiter carries no data, so its OBU consists of the header alone unless trailing header
// fields are switched on.
Bytes write_payload(const TemporalDelimiterObu&) { return {}; }

Bytes write_obu(const SequenceHeaderObu& obu) { return with_type(obu.header, kObuSequenceHeader, write_payload(obu)); }
Bytes write_obu(const CodecConfigObu& obu) { return with_type(obu.header, kObuCodecConfig, write_payload(obu)); }
Bytes write_obu(const AudioElementObu& obu) { return with_type(obu.header, kObuAudioElement, write_payload(obu)); }
Bytes write_obu(const MixPresentationObu& obu) {
  return with_type(obu.header, kObuMixPresentation, write_payload(obu));
}
Bytes write_obu(const ParameterBlockObu& obu) {
  return with_type(obu.header, kObuParameterBlock, write_payload(obu));
}
// The one overload whose type depends on the object and not on a constant.
Bytes write_obu(const AudioFrameObu& obu) { return with_type(obu.header, obu_type_of(obu), write_payload(obu)); }
Bytes write_obu(const TemporalDelimiterObu& obu) {
  return with_type(obu.header, kObuTemporalDelimiter, write_payload(obu));
}

}  // namespace iamf::writer
