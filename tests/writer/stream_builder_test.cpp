// Whole streams from the builder: OBU order, ids, trims, parameter blocks and
// frame payloads, checked by walking the OBU headers of the output.
#include "iamf_writer/stream_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "iamf_writer/downmix.h"
#include "render/layouts.h"

namespace iamf::writer {
namespace {

// One OBU of a written stream, split by its header.
struct Obu {
  uint8_t type = 0;
  bool redundant = false;
  bool trimmed = false;
  uint64_t trim_end = 0;
  uint64_t trim_start = 0;
  Bytes payload;  // after trims
  Bytes whole;
};

// Decodes a LEB128 number and leaves p just past it. Each byte gives seven bits, lowest group
// first, until a byte has its top bit clear: 0xE8 0x07 gives 0x68 + (7 << 7) = 104 + 896 = 1000.
// At most eight bytes are read, and at() throws if the buffer ends first.
uint64_t read_leb(const Bytes& b, size_t& p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t byte = b.at(p++);
    v |= uint64_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  return v;
}

// Each pass handles one OBU: header byte, size, optional trims, payload. Type and flags go into
// fields of their own so that tests can check order and trims without parsing the payload.
std::vector<Obu> split(const Bytes& stream) {
  std::vector<Obu> out;
  size_t p = 0;
  while (p < stream.size()) {
    const size_t start = p;
    Obu o;
    const uint8_t h = stream.at(p++);
    // The type sits in the top five bits, so 0xF8 is type 31 and 0x20 is type 4. The three bits
    // below are the redundant, trim and extension flags.
    o.type = h >> 3;
    o.redundant = (h >> 2) & 1;
    o.trimmed = (h >> 1) & 1;
    EXPECT_EQ(h & 1, 0) << "no extension expected";
    const uint64_t size = read_leb(stream, p);
    // The size counts from the byte after the size field and includes the trim fields. The end
    // therefore has to be fixed here, before reading the trims moves p.
    const size_t end = p + size;
    EXPECT_LE(end, stream.size());
    if (o.trimmed) {
      // The end trim comes first in the stream, ahead of the start trim.
      o.trim_end = read_leb(stream, p);
      o.trim_start = read_leb(stream, p);
    }
    o.payload.assign(stream.begin() + p, stream.begin() + end);
    o.whole.assign(stream.begin() + start, stream.begin() + end);
    out.push_back(std::move(o));
    p = end;
  }
  return out;
}

std::vector<uint8_t> types(const std::vector<Obu>& obus) {
  std::vector<uint8_t> t;
  for (const Obu& o : obus) t.push_back(o.type);
  return t;
}

CodecConfigObu lpcm_config(uint64_t spf) {
  CodecConfigObu cc;
  cc.codec_config_id = 3;
  cc.codec_id = kCodecLpcm;
  cc.num_samples_per_frame = spf;
  // The last four bytes hold the sample rate big-endian: 0x0000BB80 is 48000, the rate that
  // returns as 0x80 0xF7 0x02 in the parameter definitions expected below.
  cc.decoder_config = {0x00, 0x10, 0x00, 0x00, 0xBB, 0x80};
  return cc;
}

// frames[k][s] = {k, s} so every packet is recognisable.
std::vector<std::vector<Bytes>> tagged_frames(size_t frames, size_t substreams) {
  std::vector<std::vector<Bytes>> out(frames);
  for (size_t k = 0; k < frames; ++k) {
    for (size_t s = 0; s < substreams; ++s) out[k].push_back({uint8_t(k), uint8_t(s)});
  }
  return out;
}

TEST(StreamBuilder, AppendsInOrderAndRecordsOffsets) {
  StreamBuilder b;
  b.add(SequenceHeaderObu{}).add(TemporalDelimiterObu{}).add_raw(Bytes{0xC0, 0x00});
  // The sequence header takes 8 bytes (two of header and size, six of payload) and the delimiter
  // 2, which puts the offsets at 0, 8 and 10. The raw bytes are appended unchanged.
  EXPECT_EQ(b.bytes(), (Bytes{0xF8, 0x06, 'i', 'a', 'm', 'f', 0x00, 0x00, 0x20, 0x00, 0xC0, 0x00}));
  EXPECT_EQ(b.offsets(), (std::vector<size_t>{0, 8, 10}));
}

TEST(SimpleStream, DescriptorsThenOneFramePerSubstreamAndUnit) {
  const CodecConfigObu cc = lpcm_config(960);
  const Bytes stream = build_simple_stream(cc, {LL_5_1}, tagged_frames(3, 4), 312, 100);
  const std::vector<Obu> obus = split(stream);
  // Types 6 to 9 carry substream ids 0 to 3 in the type itself, so these frame payloads need no
  // id. Four descriptors come first, then three units of four frames.
  EXPECT_EQ(types(obus), (std::vector<uint8_t>{31, 0, 1, 2, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9}));
  EXPECT_EQ(obus[0].payload, (Bytes{'i', 'a', 'm', 'f', 0x00, 0x00}));
  EXPECT_EQ(obus[1].whole, write_obu(cc));

  // Element 0: channel-based, config 3, substreams 0-3, no parameters, one 5.1 layer.
  EXPECT_EQ(obus[2].payload, (Bytes{0x00, 0x00, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x00, 0x20, 0x20, 0x04, 0x02}));

  for (size_t k = 0; k < 3; ++k) {
    for (size_t s = 0; s < 4; ++s) {
      const Obu& f = obus[4 + 4 * k + s];
      EXPECT_EQ(f.payload, (Bytes{uint8_t(k), uint8_t(s)}));
      // The middle frame has its trim flag clear and no trim fields, so both values keep their
      // default of 0. The first and last frames carry both fields even though one of them is 0.
      EXPECT_EQ(f.trimmed, k != 1) << k;
      EXPECT_EQ(f.trim_start, k == 0 ? 312u : 0u);
      EXPECT_EQ(f.trim_end, k == 2 ? 100u : 0u);
    }
  }
}

TEST(SimpleStream, MixPresentationHasOneSubMixWithTheElement) {
  const Bytes stream = build_simple_stream(lpcm_config(960), {LL_STEREO}, tagged_frames(1, 1));
  const std::vector<Obu> obus = split(stream);
  ASSERT_GE(obus.size(), 4u);
  // Parameter ids and rates are LEB128: 0xEA 0x07 is 106 + 896 = 1002, and 0x80 0xF7 0x02 is 15232
  // + 32768 = 48000. The following 0x80 is the mode bit. Loudness values are signed Q7.8, so
  // 0xE800 is -6144 / 256 = -24.
  const Bytes expected = {
      0x00, 0x00,                                      // id 0, no labels
      0x01, 0x01, 0x00,                                // one sub-mix, one element: id 0
      0x00, 0x00,                                      // headphones mode 0, no extension
      0xEA, 0x07, 0x80, 0xF7, 0x02, 0x80, 0x00, 0x00,  // element mix gain 1002, mode 1, 0 dB
      0xE7, 0x07, 0x80, 0xF7, 0x02, 0x80, 0x00, 0x00,  // output mix gain 999
      0x01, 0x80, 0x00, 0xE8, 0x00, 0xFF, 0x00,        // sound system A, -24 LKFS, -1 dBFS
  };
  EXPECT_EQ(obus[3].payload, expected);
}

TEST(BuildStream, ScalableElementWithDemixingAndReconGainBlocks) {
  StreamSetup setup;
  setup.codec_config = lpcm_config(960);
  ElementSetup e;
  e.audio_element_id = 5;
  e.layer_layouts = {LL_STEREO, LL_5_1_2, LL_7_1_4};
  // Default mode 4 and default w index 2, then modes for three frames although the element has
  // four. The last entry has to serve frame 3 as well.
  e.demixing = DemixingSetup{std::nullopt, 4, 2, {4, 5, 3}};
  e.recon_gain = ReconGainSetup{};
  // Flags 0x30 set bits 4 and 5, which name R2 and L2 in a stereo layer. The gain of -256 is -1 dB
  // in Q7.8.
  e.output_gains = {OutputGainInfo{0x30, -256}};
  // Seven substreams: one for stereo, four added by 5.1.2 (L/R, the top pair, C, LFE) and two
  // added by 7.1.4 (side pair, top front pair).
  e.frames = tagged_frames(4, 7);
  setup.elements.push_back(e);
  setup.temporal_delimiters = true;

  const StreamObus obus = stream_obus(setup);
  ASSERT_EQ(obus.elements.size(), 1u);
  const AudioElementObu& el = obus.elements[0];
  ASSERT_EQ(el.param_definitions.size(), 2u);
  const auto& demix = std::get<DemixingParamDefinition>(el.param_definitions[0]);
  EXPECT_EQ(demix.base.parameter_id.value, 1000u);
  EXPECT_EQ(demix.base.duration.value, 960u);
  EXPECT_EQ(demix.base.constant_subblock_duration.value, 960u);
  EXPECT_EQ(demix.dmixp_mode, 4);
  EXPECT_EQ(demix.default_w, 2);
  EXPECT_EQ(std::get<ReconGainParamDefinition>(el.param_definitions[1]).base.parameter_id.value, 1001u);
  ASSERT_EQ(el.scalable.layers.size(), 3u);
  // The single output gain entry belongs to the lowest layer. Recon gain is absent there because
  // that layer has nothing to rebuild.
  EXPECT_TRUE(el.scalable.layers[0].output_gain.has_value());
  EXPECT_FALSE(el.scalable.layers[0].recon_gain_is_present_flag);
  EXPECT_TRUE(el.scalable.layers[2].recon_gain_is_present_flag);

  const std::vector<Obu> split_obus = split(write_stream(obus));
  // 4 descriptors, then per unit: delimiter, demixing block, recon block, 7 frames.
  ASSERT_EQ(split_obus.size(), 4u + 4u * 10u);
  // Id 1001, then flags and one gain byte per set bit for each layer above the first. 0x18 sets
  // bits 3 and 4 for 5.1.2. 0x80 0x0F is LEB128 for 0x780, bits 7 to 10, for 7.1.4. Each gain is
  // 0xFF.
  const Bytes recon = {0xE9, 0x07, 0x18, 0xFF, 0xFF, 0x80, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t modes[] = {4, 5, 3, 3};
  for (size_t k = 0; k < 4; ++k) {
    const size_t u = 4 + 10 * k;
    EXPECT_EQ(split_obus[u].type, 4);
    EXPECT_EQ(split_obus[u + 1].type, 3);
    // The mode fills the top three bits of its byte, so mode 4 is written as 0x80.
    EXPECT_EQ(split_obus[u + 1].payload, (Bytes{0xE8, 0x07, uint8_t(modes[k] << 5)})) << k;
    EXPECT_EQ(split_obus[u + 2].payload, recon) << k;
    for (size_t s = 0; s < 7; ++s) {
      EXPECT_EQ(split_obus[u + 3 + s].type, 6 + s);
      EXPECT_EQ(split_obus[u + 3 + s].payload, (Bytes{uint8_t(k), uint8_t(s)}));
    }
  }
}

TEST(BuildStream, TwoElementsExplicitIdsAndSpreadTrims) {
  StreamSetup setup;
  setup.codec_config = lpcm_config(960);
  setup.explicit_substream_ids = true;
  setup.trim_at_start = 1000;  // a whole frame and 40 samples
  setup.trim_at_end = 961;
  ElementSetup a;
  a.layer_layouts = {LL_STEREO};
  a.frames = tagged_frames(4, 1);
  ElementSetup b;
  b.ambisonics = ambisonics_mono(4);
  b.frames = tagged_frames(4, 4);
  b.first_substream_id = 20;
  setup.elements = {a, b};
  const StreamObus obus = stream_obus(setup);
  ASSERT_EQ(obus.elements.size(), 2u);
  EXPECT_EQ(obus.elements[0].audio_element_id.value, 0u);
  EXPECT_EQ(obus.elements[1].audio_element_id.value, 1u);
  EXPECT_EQ(obus.elements[1].audio_element_type, 1);
  EXPECT_EQ(obus.elements[1].audio_substream_ids,
            (std::vector<Leb128>{Leb128{20}, Leb128{21}, Leb128{22}, Leb128{23}}));
  ASSERT_EQ(obus.mix_presentation.sub_mixes.size(), 1u);
  ASSERT_EQ(obus.mix_presentation.sub_mixes[0].elements.size(), 2u);
  // Gain ids are spaced by ten per element: the first element's is 1002, the second's 1012.
  EXPECT_EQ(obus.mix_presentation.sub_mixes[0].elements[1].element_mix_gain.base.parameter_id.value, 1012u);

  const std::vector<Obu> s = split(write_stream(obus));
  ASSERT_EQ(s.size(), 4u + 1u + 4u * 5u);  // sequence, config, two elements, presentation
  // A start trim of 1000 uses up frame 0 (960) and leaves 40 for frame 1. The end trim of 961
  // takes all of frame 3 and one sample of frame 2.
  const uint64_t starts[] = {960, 40, 0, 0};
  const uint64_t ends[] = {0, 0, 1, 960};
  for (size_t k = 0; k < 4; ++k) {
    for (size_t i = 0; i < 5; ++i) {
      const Obu& f = s[5 + 5 * k + i];
      // With explicit ids each frame has type 5 and its payload begins with the substream id, here
      // 0 for the first element and 20 to 23 for the second. The tag's substream number restarts
      // at 0 in each element, hence i - 1.
      EXPECT_EQ(f.type, 5);
      const uint8_t id = i == 0 ? 0 : uint8_t(19 + i);
      EXPECT_EQ(f.payload, (Bytes{id, uint8_t(k), uint8_t(i == 0 ? 0 : i - 1)}));
      EXPECT_EQ(f.trim_start, starts[k]) << k;
      EXPECT_EQ(f.trim_end, ends[k]) << k;
    }
  }
}

TEST(BuildStream, ExtraBlocksAndDefinitions) {
  StreamSetup setup;
  setup.codec_config = lpcm_config(480);
  setup.language_labels = {"en"};
  setup.presentation_labels = {"Main"};
  setup.element_labels = {"Bed"};
  ElementSetup e;
  e.layer_layouts = {LL_STEREO};
  e.extra_param_definitions = {OpaqueParamDefinition{5, {9, 9, 9}, std::nullopt}};
  e.frames = tagged_frames(2, 1);
  setup.elements.push_back(e);
  ParameterBlockObu gain;
  // This is the id the builder gives the first element's mix gain, so the block addresses a
  // parameter the presentation defines.
  gain.parameter_id = 1002;
  gain.explicit_timing = true;
  gain.duration = 480;
  gain.constant_subblock_duration = 480;
  gain.subblocks = {{0, MixGainSubblock{1, 0, -1536, 0, 0}}};
  // The outer list goes by temporal unit. It has one entry for two units, so unit 0 gets the block
  // ahead of its frame and unit 1 is a frame alone.
  setup.extra_parameter_blocks = {{gain}};
  const std::vector<Obu> s = split(build_stream(setup));
  EXPECT_EQ(types(s), (std::vector<uint8_t>{31, 0, 1, 2, 3, 6, 6}));
  EXPECT_EQ(s[4].whole, write_obu(gain));
  // The opaque definition is written as type 5, size 3 and its raw bytes. After it, 0x20 holds one
  // layer in the top three bits and 0x10 holds layout 1 in the top four.
  EXPECT_EQ(s[2].payload, (Bytes{0x00, 0x00, 0x03, 0x01, 0x00, 0x01, 0x05, 0x03, 9, 9, 9, 0x20, 0x10, 0x01, 0x01}));
  const Bytes& mp = s[3].payload;
  // The comparison covers the 16 bytes up to "Bed". Labels are zero-terminated, and the element
  // label follows the element id.
  EXPECT_EQ(Bytes(mp.begin(), mp.begin() + 16),
            (Bytes{0x00, 0x01, 'e', 'n', 0x00, 'M', 'a', 'i', 'n', 0x00, 0x01, 0x01, 0x00, 'B', 'e', 'd'}));
}

TEST(BuildStream, RejectsInconsistentSetups) {
  StreamSetup setup;
  setup.codec_config = lpcm_config(960);
  EXPECT_THROW(stream_obus(setup), std::invalid_argument);  // no elements
  ElementSetup e;
  e.layer_layouts = {LL_5_1};
  e.frames = tagged_frames(2, 3);  // 5.1 has four substreams
  setup.elements = {e};
  EXPECT_THROW(stream_obus(setup), std::invalid_argument);
  e.frames = tagged_frames(2, 4);
  ElementSetup other = e;
  other.frames = tagged_frames(3, 4);
  // Each element is valid alone, but one has 2 frames and the other 3, so they cannot share
  // temporal units.
  setup.elements = {e, other};
  EXPECT_THROW(stream_obus(setup), std::invalid_argument);
}

TEST(BuildStream, ScalableSimplePathCarriesADemixingDefinition) {
  const std::vector<Obu> s = split(build_simple_stream(lpcm_config(960), {LL_MONO, LL_STEREO}, tagged_frames(1, 2)));
  // No type 3 OBU appears: the simple path writes a demixing definition but no blocks, which
  // leaves the defaults, mode 0 and w index 0, in force.
  EXPECT_EQ(types(s), (std::vector<uint8_t>{31, 0, 1, 2, 6, 7}));
  const Bytes expected = {0x00, 0x00, 0x03, 0x02, 0x00, 0x01, 0x01,                          // two substreams
                          0x01, 0xE8, 0x07, 0x80, 0xF7, 0x02, 0x00, 0xC0, 0x07, 0xC0, 0x07, 0x00, 0x00,  // demixing
                          0x40, 0x00, 0x01, 0x00, 0x10, 0x01, 0x00};
  EXPECT_EQ(s[2].payload, expected);
}

TEST(JoinLayerFrames, LayersFollowEachOtherWithinAFrame) {
  const std::vector<std::vector<std::vector<Bytes>>> per_layer = {
      {{{0x10}}, {{0x11}}},                // layer 0: one substream, two frames
      {{{0x20}, {0x21}}, {{0x22}, {0x23}}}  // layer 1: two substreams
  };
  const std::vector<std::vector<Bytes>> frames = join_layer_frames(per_layer);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (std::vector<Bytes>{{0x10}, {0x20}, {0x21}}));
  EXPECT_EQ(frames[1], (std::vector<Bytes>{{0x11}, {0x22}, {0x23}}));
  // Layer 0 has one frame and layer 1 has two, so frame 1 would lack its lower layer. Joining must
  // throw and not shorten or pad.
  const std::vector<std::vector<std::vector<Bytes>>> uneven = {{{{0x10}}}, {{{0x20}}, {{0x21}}}};
  EXPECT_THROW(join_layer_frames(uneven), std::invalid_argument);
  EXPECT_TRUE(join_layer_frames({}).empty());
}

}  // namespace
}  // namespace iamf::writer
