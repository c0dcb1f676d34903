// Which mix presentations a decoder can play under its profile.
#include "profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_element.h"
#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/obu_writer.h"
#include "iamf_writer/stream_builder.h"
#include "mix_presentation.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

// Element kinds by their channel layers or ambisonic channel count.
struct ElementShape {
  uint64_t id;
  std::vector<std::pair<int, int>> layers;  // (substreams, coupled) per layer
  int ambisonic_channels = 0;               // scene-based when above 0
  // The default matches the codec config that take() writes. Another id, such as 7, gives an
  // element whose codec config is absent.
  uint64_t codec_config_id = 1;
  // 0xFF means that the type follows from the shape.
  uint8_t type_override = 0xFF;
};

// Turns a shape into a complete audio element OBU. A positive ambisonic channel count wins over
// the layers.
w::AudioElementObu element(const ElementShape& shape) {
  w::AudioElementObu ae;
  ae.audio_element_id = shape.id;
  ae.codec_config_id = shape.codec_config_id;
  int substreams = 0;
  if (shape.ambisonic_channels > 0) {
    ae.audio_element_type = 1;
    ae.ambisonics = w::ambisonics_mono(static_cast<uint8_t>(shape.ambisonic_channels));
    substreams = shape.ambisonic_channels;
  } else {
    for (auto [count, coupled] : shape.layers) {
      w::ChannelLayerConfig layer;
      // The layout is simply the index of the layer, whatever its size. The expected channel
      // counts therefore rest on the substream numbers: 7 substreams of which 5 are coupled make
      // 12 channels under layout 0.
      layer.loudspeaker_layout = static_cast<uint8_t>(ae.scalable.layers.size());
      layer.substream_count = static_cast<uint8_t>(count);
      layer.coupled_substream_count = static_cast<uint8_t>(coupled);
      ae.scalable.layers.push_back(layer);
      substreams += count;
    }
  }
  // This comes after the configuration is filled in, so just the type field changes and the layers
  // stay in the struct.
  if (shape.type_override != 0xFF) ae.audio_element_type = shape.type_override;
  // Ids of the form 100 * id + s differ between elements as long as an element has at most 100
  // substreams.
  for (int s = 0; s < substreams; ++s) ae.audio_substream_ids.emplace_back(shape.id * 100 + s);
  return ae;
}

w::MixPresentationObu presentation(uint64_t id, const std::vector<uint64_t>& elements, uint8_t headphones = 0) {
  w::MixPresentationObu mp;
  mp.mix_presentation_id = id;
  w::SubMix sub;
  for (uint64_t e : elements) {
    w::MixElement me;
    me.audio_element_id = e;
    me.headphones_rendering_mode = headphones;
    // The parameter ids are 300 plus the element id, which stays clear of the 999 of the output
    // gain for the ids up to 28 used here.
    me.element_mix_gain.base = w::param_definition_mode1(300 + e, 48000);
    sub.elements.push_back(me);
  }
  sub.output_mix_gain.base = w::param_definition_mode1(999, 48000);
  sub.layouts = {w::StreamSetup::default_mix_layout()};
  mp.sub_mixes = {sub};
  return mp;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptor_db_init(db_); }
  void TearDown() override { descriptor_db_clear(db_); }

  // Takes in a sequence header, an LPCM codec config of id 1, the elements
  // and one presentation of `mix` elements.
  const MixPresentation* take(const std::vector<ElementShape>& elements, const std::vector<uint64_t>& mix,
                              uint8_t headphones = 0) {
    // The order matters: the codec config goes before the elements and the elements before the
    // presentation that refers to them. The audio frame at the end is the first OBU that is not a
    // descriptor.
    w::StreamBuilder b;
    b.add(w::SequenceHeaderObu{});
    w::CodecConfigObu cc;
    cc.codec_config_id = 1;
    cc.decoder_config = {0x00, 16, 0x00, 0x00, 0xBB, 0x80};
    b.add(cc);
    for (const ElementShape& e : elements) b.add(element(e));
    b.add(presentation(1, mix, headphones));
    b.add(w::audio_frame(0, {1}));
    uint32_t consumed = 0;
    // This is an EXPECT because the ASSERT macros return without a value, which a function with a
    // result does not allow.
    EXPECT_EQ(descriptor_configure_intake(db_, b.bytes().data(), b.bytes().size(), &consumed), IA_OK);
    // The pointer is borrowed from `db_` and dies when the database is cleared. Null means that no
    // presentation was kept.
    return db_.mix_presentations.empty() ? nullptr : db_.mix_presentations.back().get();
  }

  DescriptorDatabase db_;
};

ElementShape channels(uint64_t id, int substreams, int coupled) { return {id, {{substreams, coupled}}}; }
ElementShape scene(uint64_t id, int channels) { return {id, {}, channels}; }

TEST_F(ProfileTest, LimitsPerProfile) {
  EXPECT_EQ(profile_limits(PROFILE_SIMPLE).max_elements, 1);
  EXPECT_EQ(profile_limits(PROFILE_SIMPLE).max_channels, 16);
  EXPECT_EQ(profile_limits(PROFILE_BASE).max_elements, 2);
  EXPECT_EQ(profile_limits(PROFILE_BASE).max_channels, 18);
  EXPECT_EQ(profile_limits(PROFILE_BASE_ENHANCED).max_elements, 28);
  EXPECT_EQ(profile_limits(PROFILE_BASE_ENHANCED).max_channels, 28);
  // A number that is none of the three profiles gets a limit of 0 elements.
  EXPECT_EQ(profile_limits(3).max_elements, 0);
}

TEST_F(ProfileTest, PresentationsByProfile) {
  struct Case {
    const char* name;
    std::vector<ElementShape> elements;
    std::vector<uint64_t> mix;
    bool base, base_enhanced;
    uint8_t headphones = 0;
  };
  // 28 mono elements reach both Base Enhanced limits exactly, 28 elements and 28 channels.
  std::vector<ElementShape> many_mono;
  std::vector<uint64_t> many_ids;
  for (uint64_t i = 1; i <= 28; ++i) {
    many_mono.push_back(channels(i, 1, 0));
    many_ids.push_back(i);
  }
  // Base refuses two mixes that are within its 2 elements and 18 channels: two ambisonics elements
  // (4 + 9 = 13) and two elements of two layers each (2 + 2 = 4). The limits alone therefore do
  // not decide. One layered element next to a single-layer one is still accepted.
  const Case cases[] = {
      {"third-order ambisonics alone", {scene(1, 16)}, {1}, true, true},
      {"third-order ambisonics + 7.1.4: 28 channels", {scene(1, 16), channels(2, 7, 5)}, {1, 2}, false, true},
      {"7.1.4, TOA, two stereo, mono: 33 channels",
       {channels(1, 7, 5), scene(2, 16), channels(3, 1, 1), channels(4, 1, 1), channels(5, 1, 0)},
       {1, 2, 3, 4, 5}, false, false},
      {"first- and second-order ambisonics", {scene(1, 4), scene(2, 9)}, {1, 2}, false, true},
      {"two scalable channel elements", {{1, {{1, 0}, {1, 0}}}, {2, {{1, 0}, {1, 0}}}}, {1, 2}, false, true},
      {"scalable + single layer", {{1, {{1, 0}, {1, 0}}}, channels(2, 1, 1)}, {1, 2}, true, true},
      {"three stereo elements", {channels(1, 1, 1), channels(2, 1, 1), channels(3, 1, 1)}, {1, 2, 3}, false, true},
      {"28 mono elements", many_mono, many_ids, false, true},
      {"an element no OBU described", {channels(1, 1, 1)}, {1, 9}, false, false},
      {"an element without its codec config", {channels(1, 1, 1), {2, {{1, 1}}, 0, 7}}, {1, 2}, false, false},
      {"an element of a reserved type", {channels(1, 1, 1), {2, {}, 0, 1, 3}}, {1, 2}, false, false},
      {"an element without layers", {channels(1, 1, 1), {2, {}}}, {1, 2}, false, false},
      {"reserved headphones rendering mode", {channels(1, 1, 1)}, {1}, false, false, 2},
      {"headphones rendering mode 1", {channels(1, 1, 1)}, {1}, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case resets the database itself, including the
    // intake flags. This also frees the presentation of the previous case.
    descriptor_db_clear(db_);
    descriptor_db_init(db_);
    db_.intake_flags = 0;
    const MixPresentation* mix = take(c.elements, c.mix, c.headphones);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(presentation_playable(db_, *mix, PROFILE_BASE), c.base);
    EXPECT_EQ(presentation_playable(db_, *mix, PROFILE_BASE_ENHANCED), c.base_enhanced);
  }
}

TEST_F(ProfileTest, ChannelCountOfAnElement) {
  struct Case {
    const char* name;
    ElementShape shape;
    int channels;
  };
  // A channel element counts its substreams plus the coupled ones over its layers: 1 + 1 = 2, 7 +
  // 5 = 12, and two mono layers make 2. Ambisonics count their channels, and a reserved type
  // counts 0 even though layers were set.
  const Case cases[] = {
      {"stereo", channels(1, 1, 1), 2},
      {"7.1.4 in one layer", channels(1, 7, 5), 12},
      {"mono then stereo layers", {1, {{1, 0}, {1, 0}}}, 2},
      {"third-order ambisonics", scene(1, 16), 16},
      {"reserved type", {1, {{1, 1}}, 0, 1, 4}, 0},
  };
  for (const Case& c : cases) {
    auto parsed = audio_element_create(w::write_payload(element(c.shape)));
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(audio_element_channel_count(*parsed), static_cast<uint32_t>(c.channels)) << c.name;
  }
}

}  // namespace
}  // namespace iamf
