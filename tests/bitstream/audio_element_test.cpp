/*
 * Checks how an audio element payload becomes an AudioElement: which inputs are refused with null,
 * and which odd values are kept for later code to judge. Most payloads are built as a writer OBU,
 * often with one count or size overridden or raw trailing bytes appended, then serialized and
 * handed to parse(); a few are spelled out byte by byte. The element's substream ids, parameter
 * definitions and config are then compared with what was written. Consistency of layer counts is a
 * separate step after parsing, covered by the expanded layout test.
 */
#include "audio_element.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "iamf_writer/obu_writer.h"
#include "render/layouts.h"

namespace iamf {
namespace {

namespace w = iamf::writer;
using Bytes = std::vector<uint8_t>;

// Takes the bare payload, without an OBU header. Callers often pass a temporary that is gone
// before their assertions run, so the element has to own whatever it keeps, the ambisonics mapping
// included.
std::unique_ptr<AudioElement> parse(const Bytes& payload) {
  return audio_element_create(std::span<const uint8_t>(payload));
}

// A channel-based element of one stereo layer, the common start of the
// hand-written payloads below: id 7, type 0, codec config 3, one substream
// (id 0), then `num_parameters` and whatever follows.
Bytes element_start(uint8_t num_parameters) { return {0x07, 0x00, 0x03, 0x01, 0x00, num_parameters}; }

// Leaves the gain fields and the expanded layout at their defaults; tests that need them set them
// on the returned layer.
w::ChannelLayerConfig layer(uint8_t layout, uint8_t substreams, uint8_t coupled = 0) {
  w::ChannelLayerConfig l;
  l.loudspeaker_layout = layout;
  l.substream_count = substreams;
  l.coupled_substream_count = coupled;
  return l;
}

// A given `size` replaces the written size field, so that it can disagree with `bytes`: the
// rejection cases claim 100 bytes while supplying two.
w::OpaqueParamDefinition opaque(uint64_t type, Bytes bytes, std::optional<w::Leb128> size = {}) {
  w::OpaqueParamDefinition d;
  d.param_definition_type = type;
  d.bytes = std::move(bytes);
  d.param_definition_size_override = size;
  return d;
}

// `a` is taken by value, so the append works on a copy and the caller's vector stays as it was.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The only case here that goes through obu_parse_header and the ObuHeader overload. Id 300 does
// not fit in seven bits, so it is written as two leb128 bytes, 0xAC 0x02.
TEST(AudioElement, ParsesThroughTheObuHeader) {
  w::AudioElementObu obu;
  obu.audio_element_id = 300;
  obu.codec_config_id = 5;
  obu.audio_substream_ids = {0, 1};
  obu.scalable.layers = {layer(LL_STEREO, 1, 1), layer(LL_5_1, 1)};
  // Set so that the check for zero flags below means something: the bit is present in the header,
  // yet the parser must not copy it.
  obu.header.obu_redundant_copy = true;
  const Bytes bytes = w::write_obu(obu);

  ObuHeader header;
  // The buffer holds exactly one OBU, so the returned length must be the whole buffer.
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), header), bytes.size());
  auto element = audio_element_create(header);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->obu_type, uint32_t{OBU_AUDIO_ELEMENT});
  EXPECT_EQ(element->flags, 0u) << "the redundant flag is set by the intake, not the parser";
  EXPECT_EQ(element->audio_element_id, 300u);
  EXPECT_EQ(element->codec_config_id, 5u);
  EXPECT_EQ(element->audio_substream_ids, (std::vector<uint64_t>{0, 1}));
  const auto* config = element->scalable_config();
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->num_layers, 2u);
  EXPECT_EQ(config->layers[1].loudspeaker_layout, LL_5_1);
  EXPECT_EQ(element->ambisonics_config(), nullptr);
  // Ownership moves into the call, so this has to stay the last use of the element.
  audio_element_free(std::move(element));
}

TEST(AudioElement, LayerByteWithOutputGain) {
  // 0x38 = 0011 1000: layout 3 (5.1.2), output gain present, no recon gain.
  // Then substream counts 4 and 2, flags byte 0xFC (flags 63) and gain -256.
  const Bytes payload = concat(element_start(0), {0x20, 0x38, 0x04, 0x02, 0xFC, 0xFF, 0x00});
  // The first byte after the common start, 0x20, carries the layer count in its top three bits:
  // 0x20 >> 5 = 1.
  auto element = parse(payload);
  ASSERT_TRUE(element);
  const auto* config = element->scalable_config();
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->num_layers, 1u);
  const ChannelLayerConfig& layer = config->layers[0];
  EXPECT_EQ(layer.loudspeaker_layout, LL_5_1_2);
  EXPECT_EQ(layer.output_gain_is_present_flag, 1);
  EXPECT_EQ(layer.recon_gain_is_present_flag, 0);
  EXPECT_EQ(layer.substream_count, 4);
  EXPECT_EQ(layer.coupled_substream_count, 2);
  ASSERT_TRUE(layer.output_gain_info);
  // The flags sit in the upper six bits of their byte: 0xFC >> 2 = 63. The gain after them is a
  // signed big-endian 16-bit value, so 0xFF 0x00 gives -256.
  EXPECT_EQ(layer.output_gain_info->output_gain_flags, 63);
  EXPECT_EQ(layer.output_gain_info->output_gain, -256);
}

TEST(AudioElement, DemixingDefinitionFieldsFollowTheModeByte) {
  // Type 1, parameter id 9, rate 48000 (0x80 0xF7 0x02), mode 1 (0x80), then
  // 0xA0 0xA0: dmixp_mode 5 and default_w 10. No layers.
  const Bytes payload = concat(element_start(1), {0x01, 0x09, 0x80, 0xF7, 0x02, 0x80, 0xA0, 0xA0, 0x00});
  // The rate decodes as 0x77 << 7 = 15232 plus 0x02 << 14 = 32768, together 48000. With the mode
  // bit set, no duration fields follow, so the next two bytes already belong to the demixing data:
  // 0xA0 >> 5 = 5 and 0xA0 >> 4 = 10.
  auto element = parse(payload);
  ASSERT_TRUE(element);
  ASSERT_EQ(element->param_definitions.size(), 1u);
  const auto* demixing = element->demixing_definition();
  ASSERT_NE(demixing, nullptr);
  // The accessor returns a pointer into param_definitions, not a copy, so it is valid only as long
  // as the element is.
  EXPECT_EQ(demixing, element->param_definitions[0].get());
  EXPECT_EQ(demixing->param_definition_type, PARAM_DEMIXING);
  EXPECT_EQ(demixing->parameter_id, 9u);
  EXPECT_EQ(demixing->parameter_rate, 48000u);
  EXPECT_EQ(demixing->param_definition_mode, 1u);
  EXPECT_EQ(demixing->dmixp_mode, 5);
  EXPECT_EQ(demixing->default_w, 10);
  // Zero layers is accepted and still yields a channel config, an empty one. Code that uses the
  // layers must not take a non-null config as proof that there is a first layer.
  ASSERT_NE(element->scalable_config(), nullptr);
  EXPECT_EQ(element->scalable_config()->num_layers, 0u);
  EXPECT_TRUE(element->scalable_config()->layers.empty());
}

// Definitions of types this element does not read are skipped by their size,
// and whatever follows them is read from the right place.
TEST(AudioElement, UnknownDefinitionTypesAreSkippedBySize) {
  struct Case {
    const char* name;
    // 64 bits wide because the last case uses type 2^40, whose low 32 bits are all zero.
    uint64_t type;
    Bytes bytes;
  };
  const Case cases[] = {
      {"type 5, three bytes", 5, {0xAA, 0xBB, 0xCC}},
      {"type 0 (mix gain) inside an element", 0, {0x01, 0x02, 0x80, 0x00, 0x00}},
      {"type 3, empty", 3, {}},
      {"type beyond 32 bits", uint64_t{1} << 40, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w::AudioElementObu obu;
    obu.audio_element_id = 1;
    obu.audio_substream_ids = {4};
    // The recon gain definition comes second as a probe: if the skip were off by even one byte,
    // its type, its id 77 or the layer after it would be read from the wrong place.
    obu.param_definitions = {opaque(c.type, c.bytes),
                             w::ReconGainParamDefinition{w::param_definition_mode1(77, 48000)}};
    // Eight substreams of which four are coupled carry 8 + 4 = 12 channels, which is what 7.1.4
    // needs.
    obu.scalable.layers = {layer(LL_7_1_4, 8, 4)};
    obu.scalable.layers[0].recon_gain_is_present_flag = true;
    obu.scalable.layers[0].output_gain = w::OutputGainInfo{.output_gain_flags = 0x21, .output_gain = 1536};
    auto element = parse(w::write_payload(obu));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->num_parameters, 2u);
    ASSERT_EQ(element->param_definitions.size(), 2u);
    // A skipped definition leaves a null entry, so indices and the count still match the
    // bitstream. Code that walks param_definitions has to test each entry, and
    // find_param_definition must step over the null to reach the second one.
    EXPECT_EQ(element->param_definitions[0], nullptr);
    ASSERT_NE(element->param_definitions[1], nullptr);
    EXPECT_EQ(element->param_definitions[1]->param_definition_type, PARAM_RECON_GAIN);
    EXPECT_EQ(element->param_definitions[1]->parameter_id, 77u);
    EXPECT_EQ(element->find_param_definition(PARAM_RECON_GAIN), element->param_definitions[1].get());
    EXPECT_EQ(element->demixing_definition(), nullptr);
    const auto* config = element->scalable_config();
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->layers.size(), 1u);
    EXPECT_EQ(config->layers[0].loudspeaker_layout, LL_7_1_4);
    EXPECT_EQ(config->layers[0].recon_gain_is_present_flag, 1);
    EXPECT_EQ(config->layers[0].substream_count, 8);
    EXPECT_EQ(config->layers[0].coupled_substream_count, 4);
    ASSERT_TRUE(config->layers[0].output_gain_info);
    EXPECT_EQ(config->layers[0].output_gain_info->output_gain_flags, 0x21);
    EXPECT_EQ(config->layers[0].output_gain_info->output_gain, 1536);
  }
}

// `mapping` holds the expected bytes in bitstream form for both modes: one byte per channel for
// mono, big-endian 16-bit coefficients for projection.
TEST(AudioElement, SceneBasedMappings) {
  struct Case {
    const char* name;
    w::AmbisonicsConfig config;
    Bytes mapping;
  };
  w::AmbisonicsConfig mono = w::ambisonics_mono(4);
  // A descending order plus 255 shows that the entries are kept in place and unchanged, which an
  // ascending 0, 1, 2, 3 could not tell from generated values.
  mono.channel_mapping = {3, 2, 1, 255};
  w::AmbisonicsConfig projection;
  projection.ambisonics_mode = 1;
  projection.output_channel_count = 4;
  projection.substream_count = 2;
  projection.coupled_substream_count = 2;
  Bytes matrix;
  // Sixteen coefficients, because the matrix has (2 substreams + 2 coupled) x 4 output channels.
  // The values run from -8000 to 7000, so both signs are covered.
  for (int i = 0; i < 16; ++i) {
    const int16_t v = static_cast<int16_t>(i * 1000 - 8000);
    projection.demixing_matrix.push_back(v);
    // Converting to unsigned before the shift yields the plain high byte of a negative value:
    // -8000 is 0xE0C0 and is stored as 0xE0, 0xC0.
    matrix.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    matrix.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  const Case cases[] = {{"mono", mono, {3, 2, 1, 255}}, {"projection", projection, matrix}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w::AudioElementObu obu;
    obu.audio_element_type = 1;
    // Both cases list four ids although the projection config declares two substreams. Parsing
    // succeeds all the same, so the parser does not hold the two counts against each other.
    obu.audio_substream_ids = {0, 1, 2, 3};
    obu.ambisonics = c.config;
    auto element = parse(w::write_payload(obu));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->scalable_config(), nullptr);
    const auto* config = element->ambisonics_config();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->ambisonics_mode, c.config.ambisonics_mode.value);
    EXPECT_EQ(config->output_channel_count, c.config.output_channel_count);
    EXPECT_EQ(config->substream_count, c.config.substream_count);
    // Only projection mode has a coupled count in its syntax; for mono the parsed field must stay
    // 0.
    EXPECT_EQ(config->coupled_substream_count,
              c.config.ambisonics_mode.value == 1 ? c.config.coupled_substream_count : 0u);
    EXPECT_EQ(config->mapping, c.mapping);
    EXPECT_EQ(config->mapping_size, static_cast<int32_t>(c.mapping.size()));
  }
}

TEST(AudioElement, ProjectionMappingSize) {
  // 4 output channels, 2 substreams, 2 coupled: 2 x (2 + 2) x 4 = 32 bytes.
  Bytes payload = {0x01, 0x20, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x04, 0x02, 0x02};
  // Each matrix byte equals its own index, so mapping[31] == 31 below shows that the copy starts
  // at the right offset and reaches the last byte.
  for (int i = 0; i < 32; ++i) payload.push_back(static_cast<uint8_t>(i));
  auto element = parse(payload);
  ASSERT_TRUE(element);
  ASSERT_NE(element->ambisonics_config(), nullptr);
  EXPECT_EQ(element->ambisonics_config()->mapping_size, 32);
  EXPECT_EQ(element->ambisonics_config()->mapping.size(), 32u);
  EXPECT_EQ(element->ambisonics_config()->mapping[31], 31);
}

TEST(AudioElement, ReservedTypesCarryNoConfig) {
  // The type takes the top three bits of its byte, which makes 7 the largest value that can be
  // written.
  for (uint8_t type : {2, 3, 7}) {
    SCOPED_TRACE(int(type));
    w::AudioElementObu obu;
    obu.audio_element_type = type;
    obu.audio_substream_ids = {9};
    obu.trailing_bytes = {0xDE, 0xAD};  // whatever such an element carries is not read
    auto element = parse(w::write_payload(obu));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->audio_element_type, type);
    // The element is kept with neither a channel nor an ambisonics config, so users of
    // element_config have to handle the empty alternative.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(element->element_config));
    EXPECT_EQ(element->audio_substream_ids, (std::vector<uint64_t>{9}));
  }
}

TEST(AudioElement, UncheckedValuesAreKeptAsParsed) {
  // Layer counts that do not add up, coupled above substreams and
  // descending layouts are the consumers' business.
  w::AudioElementObu obu;
  obu.audio_substream_ids = {0};
  // The layers claim 1 + 200 + 0 = 201 substreams against a single listed id. Code that indexes
  // the ids by these counts needs a check of its own first.
  obu.scalable.layers = {layer(LL_7_1_4, 1, 9), layer(LL_STEREO, 200), layer(LL_MONO, 0)};
  auto element = parse(w::write_payload(obu));
  ASSERT_TRUE(element);
  const auto* config = element->scalable_config();
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->layers.size(), 3u);
  EXPECT_EQ(config->layers[0].loudspeaker_layout, LL_7_1_4);
  EXPECT_EQ(config->layers[0].coupled_substream_count, 9);
  EXPECT_EQ(config->layers[1].loudspeaker_layout, LL_STEREO);
  EXPECT_EQ(config->layers[1].substream_count, 200);
  EXPECT_EQ(config->layers[2].loudspeaker_layout, LL_MONO);
}

// Expanded layouts (loudspeaker_layout 15 and the byte after the output
// gain fields) and reserved layouts (10-14), from the layer bytes.
TEST(AudioElement, ExpandedAndReservedLayouts) {
  struct Case {
    const char* name;
    uint8_t num_layers;
    // Raw bytes from the first layer on. In a layer byte the layout is the top four bits and bit 3
    // announces an output gain, so 0xF8 is layout 15 with a gain.
    Bytes layer_bytes;
    bool with_demixing;
    bool accepted;
    // The layers are read up to the first unusable one, and those before it are kept. The element
    // is refused only when none is left, as with the single reserved layer.
    std::vector<int> layouts;  // of the layers kept
    int expanded;              // of the first layer, -1 for none
    int substreams, coupled;   // of the first layer
    bool output_gain;
  };
  const Case cases[] = {
      {"Stereo-TF", 1, {0xF0, 0x01, 0x01, 0x04}, false, true, {15}, 4, 1, 1, false},
      {"3.0ch after the output gain", 1, {0xF8, 0x02, 0x01, 0x80, 0x01, 0x00, 0x07}, false, true, {15}, 7, 2, 1, true},
      {"9.1.6ch", 1, {0xF0, 0x09, 0x07, 0x08}, false, true, {15}, 8, 9, 7, false},
      {"Top-6ch, the last value", 1, {0xF0, 0x03, 0x03, 0x0C}, false, true, {15}, 12, 3, 3, false},
      {"expanded value 13", 1, {0xF0, 0x01, 0x01, 0x0D}, false, false, {}, -1, 0, 0, false},
      {"expanded value 200", 1, {0xF0, 0x01, 0x01, 0xC8}, false, false, {}, -1, 0, 0, false},
      {"expanded byte missing", 1, {0xF0, 0x01, 0x01}, false, false, {}, -1, 0, 0, false},
      {"5.1 then 15: no expanded byte for the second layer", 2, {0x20, 0x04, 0x02, 0xF0, 0x01, 0x01}, false, true,
       {LL_5_1}, -1, 4, 2, false},
      {"5.1.2 then reserved 12", 2, {0x30, 0x05, 0x03, 0xC0, 0x01, 0x01}, false, true, {LL_5_1_2}, -1, 5, 3, false},
      {"stereo, 5.1, reserved 10", 3, {0x10, 0x01, 0x01, 0x20, 0x03, 0x01, 0xA0, 0x01, 0x00}, false, true,
       {LL_STEREO, LL_5_1}, -1, 1, 1, false},
      {"a single reserved layer", 1, {0xB0, 0x01, 0x01}, false, false, {}, -1, 0, 0, false},
      {"15 on the first of two layers: the first alone", 2, {0xF0, 0x01, 0x01, 0x05, 0x10, 0x01, 0x01}, false, true,
       {15}, 5, 1, 1, false},
      {"an expanded element with a demixing definition", 1, {0xF0, 0x01, 0x01, 0x02}, true, true, {15}, 2, 1, 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w::AudioElementObu obu;
    // Nine ids cover the largest case, 9.1.6 with nine substreams; the others use fewer, which the
    // parser does not object to.
    obu.audio_substream_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    if (c.with_demixing) {
      w::DemixingParamDefinition demix;
      demix.base = w::param_definition_mode0(5, 48000, 960);
      obu.param_definitions = {demix};
    }
    // No layers are given to the writer: the override supplies the layer count and the trailing
    // bytes stand where the layers would be. That allows a missing expanded byte or a reserved
    // layout to be written exactly.
    obu.scalable.num_layers_override = c.num_layers;
    obu.trailing_bytes = c.layer_bytes;
    auto element = parse(w::write_payload(obu));
    ASSERT_EQ(element != nullptr, c.accepted);
    // A null element is the expected result of a refused case, and the remaining columns of that
    // case mean nothing.
    if (!element) continue;
    const auto* config = element->scalable_config();
    ASSERT_NE(config, nullptr);
    // num_layers must be the number of layers kept, not the number written: "5.1 then 15" writes 2
    // and ends with 1.
    EXPECT_EQ(config->num_layers, c.layouts.size());
    std::vector<int> layouts;
    for (const auto& l : config->layers) layouts.push_back(l.loudspeaker_layout);
    EXPECT_EQ(layouts, c.layouts);
    const ChannelLayerConfig& first = config->layers.front();
    EXPECT_EQ(first.expanded_loudspeaker_layout.has_value(), c.expanded >= 0);
    if (c.expanded >= 0) {
      EXPECT_EQ(*first.expanded_loudspeaker_layout, c.expanded);
    }
    EXPECT_EQ(first.substream_count, c.substreams);
    EXPECT_EQ(first.coupled_substream_count, c.coupled);
    EXPECT_EQ(first.output_gain_info.has_value(), c.output_gain);
    if (c.output_gain) {
      // The case writes flags byte 0x80, and 0x80 >> 2 = 0x20. The gain bytes 0x01 0x00 come next,
      // and the expanded layout byte only after them.
      EXPECT_EQ(first.output_gain_info->output_gain_flags, 0x20);
      EXPECT_EQ(first.output_gain_info->output_gain, 0x0100);
    }
    EXPECT_EQ(element->demixing_definition() != nullptr, c.with_demixing);
  }
}

// An expanded layer must carry the counts of its layout.
TEST(AudioElement, ExpandedCountsAreChecked) {
  struct Case {
    uint8_t expanded, substreams, coupled;
    bool consistent;
  };
  // The channel total alone does not decide. For value 8, 9 substreams with 7 coupled and 16 with
  // none both carry 16 channels, but only the first is consistent; for value 7 the same holds for
  // 2 + 1 against 3 + 0.
  const Case cases[] = {{8, 9, 7, true}, {8, 16, 0, false}, {0, 1, 0, true}, {0, 1, 1, false}, {7, 2, 1, true},
                        {7, 3, 0, false}, {6, 2, 2, true}};
  for (const Case& c : cases) {
    w::AudioElementObu obu;
    // Lists as many ids as the layer has substreams, so a mismatch there cannot be the reason for
    // an inconsistent result.
    for (uint8_t s = 0; s < c.substreams; ++s) obu.audio_substream_ids.emplace_back(s);
    w::ChannelLayerConfig l = layer(15, c.substreams, c.coupled);
    l.expanded_loudspeaker_layout = c.expanded;
    obu.scalable.layers = {l};
    auto element = parse(w::write_payload(obu));
    // Inconsistent counts must still parse; audio_element_consistent is the step that turns them
    // down.
    ASSERT_TRUE(element);
    EXPECT_EQ(audio_element_consistent(*element, 28), c.consistent) << int{c.expanded} << " " << int{c.substreams};
  }
}

TEST(AudioElement, CountsKeepTheirLow32Bits) {
  // num_substreams 2^32 + 1 is one substream; num_parameters 2^33 none.
  w::AudioElementObu obu;
  obu.audio_substream_ids = {42};
  obu.num_substreams_override = (uint64_t{1} << 32) + 1;
  obu.num_parameters_override = uint64_t{1} << 33;
  auto element = parse(w::write_payload(obu));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->num_substreams, 1u);
  // Reading 42 here shows that the reader consumed all five leb128 bytes of the oversized count,
  // even though only its low 32 bits are kept.
  EXPECT_EQ(element->audio_substream_ids, (std::vector<uint64_t>{42}));
  EXPECT_EQ(element->num_parameters, 0u);
  EXPECT_TRUE(element->param_definitions.empty());
}

TEST(AudioElement, Rejections) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  // Returns a fresh, well-formed stereo element each time, so a change made for one case cannot
  // leak into the next.
  auto base = [] {
    w::AudioElementObu obu;
    obu.audio_substream_ids = {0};
    obu.scalable.layers = {layer(LL_STEREO, 1, 1)};
    return obu;
  };
  std::vector<Case> cases;
  {
    auto obu = base();
    obu.audio_element_type = 1;
    obu.ambisonics.ambisonics_mode = 2;
    // Read as mono, these bytes would be a complete config: counts 4 and 4, then the mapping 0, 1,
    // 2, 3. The refusal therefore comes from the mode and not from missing data.
    obu.trailing_bytes = {4, 4, 0, 1, 2, 3};
    cases.push_back({"ambisonics_mode 2", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.audio_element_type = 1;
    obu.ambisonics.ambisonics_mode = w::Leb128{uint64_t{1} << 32 | 1};
    obu.trailing_bytes = {4, 4, 0, 1, 2, 3};
    cases.push_back({"ambisonics_mode with low bits 1", w::write_payload(obu)});
  }
  {
    auto obu = base();
    // Leb128 reads past the end give zero instead of failing, so a loop that relied on this count
    // alone could go on to collect 2^32 - 1 ids. The count has to be held against the payload.
    obu.num_substreams_override = 0xFFFFFFFFu;
    cases.push_back({"num_substreams beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.num_parameters_override = 1000;
    cases.push_back({"num_parameters beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.param_definitions = {opaque(5, {1, 2}, 100)};
    cases.push_back({"skipped definition beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = base();
    // The low 32 bits of 2^40 are zero. A size cut to 32 bits would skip nothing and go on to
    // parse a valid element, so skip sizes must be compared at full width, unlike the counts in
    // the test above.
    obu.param_definitions = {opaque(5, {}, uint64_t{1} << 40)};
    cases.push_back({"skipped definition of 2^40 bytes", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.scalable.num_layers_override = 2;
    cases.push_back({"second layer missing", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.scalable.layers[0].output_gain = w::OutputGainInfo{.output_gain_flags = 1, .output_gain = 5};
    Bytes payload = w::write_payload(obu);
    // The gain is the last field of the only layer, so dropping one byte leaves half of its 16-bit
    // value.
    payload.pop_back();
    cases.push_back({"output gain cut", payload});
  }
  {
    auto obu = base();
    obu.audio_element_type = 1;
    obu.ambisonics = w::ambisonics_mono(4);
    obu.ambisonics.channel_mapping.pop_back();
    cases.push_back({"channel mapping short", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.audio_element_type = 1;
    obu.ambisonics.ambisonics_mode = 1;
    // These counts ask for 2 x (255 + 255) x 255 = 260100 matrix bytes, while the three
    // coefficients below supply six.
    obu.ambisonics.output_channel_count = 255;
    obu.ambisonics.substream_count = 255;
    obu.ambisonics.coupled_substream_count = 255;
    obu.ambisonics.demixing_matrix = {1, 2, 3};
    cases.push_back({"demixing matrix short", w::write_payload(obu)});
  }
  {
    auto obu = base();
    obu.audio_element_type = 1;
    obu.ambisonics = w::ambisonics_mono(4);
    Bytes payload = w::write_payload(obu);
    // The six bytes removed are the two counts and the four mapping entries.
    payload.resize(payload.size() - 6);  // the mode byte ends the payload
    cases.push_back({"ambisonics counts missing", payload});
  }
  {
    auto obu = base();
    obu.param_definitions = {w::DemixingParamDefinition{w::param_definition_mode1(1, 48000), 1, 1}};
    // A reserved type has no config after its definitions, which makes default_w the last byte of
    // the payload and lets pop_back() cut exactly that field.
    obu.audio_element_type = 2;
    Bytes payload = w::write_payload(obu);
    payload.pop_back();  // the default_w byte
    cases.push_back({"demixing definition cut", payload});
  }
  cases.push_back({"empty payload", {}});
  cases.push_back({"type byte missing", {0x05}});

  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one wrongly accepted payload does not hide the results of the
    // cases after it.
    EXPECT_EQ(parse(c.payload), nullptr) << c.name;
  }
}

// Truncation only of leb128 fields keeps the element: values past the end
// read as zero, as every reader of the syntax does.
TEST(AudioElement, ReservedTypeCutInsideLeb128FieldsIsKept) {
  // id 200 (two bytes), type 3, codec config 1, no substreams, no parameters.
  const Bytes full = {0xC8, 0x01, 0x60, 0x01, 0x00, 0x00};
  // Keeps the two id bytes and the type byte, 0x60 >> 5 = 3. The codec config id and both counts
  // are then past the end and read as 0, and a reserved type needs nothing further.
  auto element = parse(Bytes(full.begin(), full.begin() + 3));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->audio_element_id, 200u);
  EXPECT_EQ(element->audio_element_type, 3);
  EXPECT_EQ(element->codec_config_id, 0u);
  EXPECT_EQ(element->num_substreams, 0u);
  // The single byte 0xC8 announces a second id byte that is not there. That alone would be
  // tolerated, but the type byte after it is missing too.
  EXPECT_EQ(parse(Bytes(full.begin(), full.begin() + 1)), nullptr) << "the type byte is a fixed field";
}

}  // namespace
}  // namespace iamf
