/*
 * Checks how a mix presentation payload becomes a MixPresentation, by building payloads with the
 * iamf::writer types and reading them back. The helpers build one valid sub-mix with a stereo
 * layout; a test changes some fields, serializes with write_payload and calls parse, or goes
 * through write_obu and obu_parse_header where the OBU header matters. The `_override` fields let
 * a written count or size disagree with the data behind it, which yields many of the malformed
 * inputs. Damage up to the end of the sub-mix must give a null pointer, while damaged tags behind
 * it still leave a valid presentation.
 */
#include "mix_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iamf_writer/obu_writer.h"

namespace iamf {
namespace {

namespace w = iamf::writer;
using Bytes = std::vector<uint8_t>;

// Takes the payload alone, without an OBU header. A rejected payload comes back as null, so
// callers assert the pointer before they read any field.
std::unique_ptr<MixPresentation> parse(const Bytes& payload) {
  return mix_presentation_create(std::span<const uint8_t>(payload));
}

// Mode 1 leaves the duration out of the definition; ElementFields builds a mode 0 definition
// itself because it checks the duration.
w::MixGainParamDefinition mix_gain(uint64_t id, int16_t default_mix_gain) {
  return {w::param_definition_mode1(id, 48000), default_mix_gain};
}

// The gain parameter id is derived from the element id, so element 1 gets 101 and element 2 gets
// 102. The number of labels has to match the presentation's language labels, which is why the
// default is none.
w::MixElement mix_element(uint64_t id, std::vector<std::string> labels = {}) {
  w::MixElement e;
  e.audio_element_id = id;
  e.element_labels = std::move(labels);
  e.element_mix_gain = mix_gain(100 + id, 0);
  return e;
}

// The sound system carries meaning for layout type 2; calls for other types pass 0. The digital
// peak is fixed at a non-zero value so that LayoutBytes can check the last field of each plain
// loudness record.
w::MixLayout layout(uint8_t type, uint8_t sound_system, int16_t integrated = -6144) {
  w::MixLayout l;
  l.layout_type = type;
  l.sound_system = sound_system;
  l.loudness.integrated_loudness = integrated;
  l.loudness.digital_peak = -256;
  return l;
}

// One sub-mix of `elements`, a stereo loudness layout.
w::MixPresentationObu presentation(std::vector<w::MixElement> elements) {
  w::MixPresentationObu obu;
  obu.mix_presentation_id = 11;
  w::SubMix sub;
  sub.elements = std::move(elements);
  // Id 999 stays clear of the element gains, which mix_element numbers from 100 upwards; even the
  // 29 elements of the limit test reach just 129.
  sub.output_mix_gain = mix_gain(999, 0);
  sub.layouts = {layout(2, 0)};
  obu.sub_mixes = {sub};
  return obu;
}

TEST(MixPresentation, ParsesThroughTheObuHeader) {
  auto obu = presentation({mix_element(1)});
  obu.header.obu_redundant_copy = true;
  const Bytes bytes = w::write_obu(obu);
  ObuHeader header;
  // A return value equal to the buffer size shows that the written size field covers the whole
  // OBU, with no byte left over.
  ASSERT_EQ(obu_parse_header(bytes.data(), bytes.size(), header), bytes.size());
  auto mp = mix_presentation_create(header);
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->obu_type, uint32_t{OBU_MIX_PRESENTATION});
  EXPECT_EQ(mp->flags, 0u) << "the redundant flag is set by the intake, not the parser";
  EXPECT_EQ(mp->mix_presentation_id, 11u);
  EXPECT_EQ(mp->count_label, 0u);
  EXPECT_TRUE(mp->language_labels.empty());
  ASSERT_EQ(mp->num_sub_mixes, 1u);
  ASSERT_EQ(mp->submixes.size(), 1u);
  EXPECT_EQ(mp->submixes[0].elements.size(), 1u);
  EXPECT_TRUE(mp->submixes[0].elements[0].element_labels.empty());
  // The pointer has to be moved in because a unique_ptr cannot be copied. The other tests let it
  // go out of scope instead.
  mix_presentation_free(std::move(mp));
}

// Labels are matched to languages by position. The empty first label of element 2 must keep its
// slot, or "Musik" would slide to index 0 and be taken for the English text.
TEST(MixPresentation, LabelsKeepTheLanguageOrder) {
  auto obu = presentation({mix_element(1, {"Dialog", "Dialog DE"}), mix_element(2, {"", "Musik"})});
  obu.language_labels = {"en", "de"};
  obu.presentation_labels = {"Main mix", "Hauptmischung"};
  auto mp = parse(w::write_payload(obu));
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->count_label, 2u);
  EXPECT_EQ(mp->language_labels.to_vector(), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(mp->presentation_labels.to_vector(), (std::vector<std::string>{"Main mix", "Hauptmischung"}));
  const SubMix& sub = mp->submixes[0];
  ASSERT_EQ(sub.elements.size(), 2u);
  EXPECT_EQ(sub.elements[0].element_labels.to_vector(), (std::vector<std::string>{"Dialog", "Dialog DE"}));
  EXPECT_EQ(sub.elements[1].element_labels.to_vector(), (std::vector<std::string>{"", "Musik"}));
  EXPECT_EQ(sub.elements[1].element_labels[1], "Musik");
}

// A presentation label of 200 characters keeps 127 of them; an element label
// of the same length is kept whole, and parsing goes on after each.
TEST(MixPresentation, LongLabels) {
  const std::string long_label(200, 'x');
  auto obu = presentation({mix_element(1, {long_label})});
  obu.language_labels = {long_label};
  obu.presentation_labels = {long_label};
  // Sound system 3 and -5000 differ from the helper's defaults, so reading them back proves that
  // the parser moved past all 200 characters of each label and not just past the part it kept.
  obu.sub_mixes[0].layouts = {layout(2, 3, -5000)};
  const Bytes payload = w::write_payload(obu);
  // Three labels of 200 characters already make 600 bytes, which puts the payload well above the
  // 128 bytes from which the fixed limit of 127 characters applies.
  ASSERT_GE(payload.size(), 600u);
  auto mp = parse(payload);
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->language_labels[0], std::string(127, 'x'));
  EXPECT_EQ(mp->presentation_labels[0], std::string(127, 'x'));
  EXPECT_EQ(mp->submixes[0].elements[0].element_labels[0], long_label);
  ASSERT_EQ(mp->submixes[0].loudness.size(), 1u);
  EXPECT_EQ(mp->submixes[0].loudness[0].integrated_loudness, -5000);
}

TEST(MixPresentation, ShortPayloadLabelsAreKeptWhole) {
  // Below 128 bytes of payload the presentation label limit is the payload
  // length minus one, which no label inside the payload can reach.
  auto obu = presentation({mix_element(1, {"e"})});
  obu.language_labels = {"en-GB"};
  obu.presentation_labels = {std::string(40, 'p')};
  const Bytes payload = w::write_payload(obu);
  // Guards the premise of the test: if the payload grew to 128 bytes or more, the fixed limit
  // would apply and the short-payload rule would no longer be exercised.
  ASSERT_LT(payload.size(), 128u);
  auto mp = parse(payload);
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->language_labels[0], "en-GB");
  EXPECT_EQ(mp->presentation_labels[0], std::string(40, 'p'));
}

TEST(MixPresentation, ElementFields) {
  w::MixElement e = mix_element(0x1234);
  e.headphones_rendering_mode = 3;
  // The extension lies between the rendering mode and the element gain, so the gain fields checked
  // below come out right only if exactly five bytes are skipped.
  e.rendering_config_extension = {1, 2, 3, 4, 5};
  // Replaces the gain set by mix_element. Mode 0 stores the duration, 960, in the definition, and
  // the negative default gain checks that the value is read as signed.
  e.element_mix_gain = {w::param_definition_mode0(55, 48000, 960), -1536};
  auto obu = presentation({e});
  obu.sub_mixes[0].output_mix_gain = mix_gain(56, 768);
  auto mp = parse(w::write_payload(obu));
  ASSERT_TRUE(mp);
  const SubMix& sub = mp->submixes[0];
  const MixElement& element = sub.elements[0];
  EXPECT_EQ(element.audio_element_id, 0x1234u);
  EXPECT_EQ(element.headphones_rendering_mode, 3);
  EXPECT_EQ(element.rendering_config_extension_size, 5u);
  // The type is not part of the written definition here; the parser assigns it from the place
  // where the definition occurs, for element and output gain alike.
  EXPECT_EQ(element.element_mix_gain.param_definition_type, PARAM_MIX_GAIN);
  EXPECT_EQ(element.element_mix_gain.parameter_id, 55u);
  EXPECT_EQ(element.element_mix_gain.param_definition_mode, 0u);
  EXPECT_EQ(element.element_mix_gain.duration, 960u);
  EXPECT_EQ(element.element_mix_gain.default_mix_gain, -1536);
  EXPECT_EQ(sub.output_mix_gain.param_definition_type, PARAM_MIX_GAIN);
  EXPECT_EQ(sub.output_mix_gain.parameter_id, 56u);
  EXPECT_EQ(sub.output_mix_gain.default_mix_gain, 768);
}

// Layout bytes 0x88 (sound system 2), 0xC0 (binaural) and 0x40 (type 1, no
// record but loudness still read), then a loudness record per layout.
TEST(MixPresentation, LayoutBytes) {
  auto obu = presentation({mix_element(1)});
  // The two types without a layout record sit between types that have one, and each layout gets
  // its own loudness value, so a shifted index or a skipped record shows up at once.
  obu.sub_mixes[0].layouts = {layout(2, 2, -100), layout(3, 0, -200), layout(1, 0, -300), layout(0, 0, -400),
                              layout(2, 15, -500)};
  const Bytes payload = w::write_payload(obu);
  auto mp = parse(payload);
  ASSERT_TRUE(mp);
  const SubMix& sub = mp->submixes[0];
  ASSERT_EQ(sub.num_layouts, 5u);
  ASSERT_EQ(sub.layouts.size(), 5u);
  ASSERT_EQ(sub.loudness.size(), 5u);
  ASSERT_TRUE(sub.layouts[0]);
  EXPECT_EQ(sub.layouts[0]->layout_type, LAYOUT_TYPE_SOUND_SYSTEM);
  EXPECT_EQ(sub.layouts[0]->sound_system, 2);
  ASSERT_TRUE(sub.layouts[1]);
  EXPECT_EQ(sub.layouts[1]->layout_type, LAYOUT_TYPE_BINAURAL);
  // A type without a record leaves a null entry instead of being dropped. This keeps layouts[i]
  // and loudness[i] describing the same layout, and code that walks layouts must test each entry.
  EXPECT_FALSE(sub.layouts[2]);
  EXPECT_FALSE(sub.layouts[3]);
  ASSERT_TRUE(sub.layouts[4]);
  EXPECT_EQ(sub.layouts[4]->sound_system, 15) << "reserved sound systems are kept";
  const int16_t integrated[] = {-100, -200, -300, -400, -500};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sub.loudness[i].integrated_loudness, integrated[i]) << i;
    EXPECT_EQ(sub.loudness[i].digital_peak, -256) << i;
  }
  // The writer lays the first three bytes out as given above.
  const Bytes first_layout = {0x88, 0x00, 0xFF, 0x9C, 0xFF, 0x00};
  // 0x88 is type 2 in the top two bits plus sound system 2 shifted left by two, 128 + 8. Then come
  // info_type 0, -100 as FF 9C and -256 as FF 00, both big-endian. The search covers the whole
  // payload because the layout's offset depends on the fields in front of it.
  EXPECT_NE(std::search(payload.begin(), payload.end(), first_layout.begin(), first_layout.end()), payload.end());
}

// info_type is a bit mask: bit 0 adds a true peak, bit 1 an anchor list, and higher bits a sized
// extension. Type 3 therefore carries a peak and anchors, while type 4 carries just the extension
// and reads back with peak 0 and no anchors.
TEST(MixPresentation, LoudnessInfoTypes) {
  struct Case {
    const char* name;
    w::LoudnessInfo in;
    // The value expected after parsing, which is 0 whenever bit 0 of info_type is clear.
    int16_t true_peak;
    std::vector<std::pair<uint8_t, int16_t>> anchors;
  };
  w::LoudnessInfo peak;
  peak.info_type = 1;
  peak.true_peak = -30;
  w::LoudnessInfo anchored;
  anchored.info_type = 3;
  anchored.true_peak = -40;
  anchored.anchors = {{1, -7000}, {2, -6000}};
  w::LoudnessInfo extension;
  extension.info_type = 4;
  extension.extension_bytes = {9, 9, 9};
  w::LoudnessInfo all;
  // Sets all eight bits, so peak, anchors and extension follow each other in one record. The
  // several reserved bits still share a single extension block.
  all.info_type = 0xFF;
  all.true_peak = 12;
  all.anchors = {{0, 1}};
  all.extension_bytes = {0};
  w::LoudnessInfo no_anchors;
  // The anchor bit is set but the list is empty: a count of zero is valid, unlike a count that
  // runs past the payload.
  no_anchors.info_type = 2;
  const Case cases[] = {
      {"true peak", peak, -30, {}},
      {"true peak and anchors", anchored, -40, {{1, -7000}, {2, -6000}}},
      {"extension only", extension, 0, {}},
      {"every bit", all, 12, {{0, 1}}},
      {"anchored, none listed", no_anchors, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto obu = presentation({mix_element(1)});
    w::MixLayout l = layout(2, 1, -2000);
    // The optional parts are copied one by one so that the integrated loudness of -2000 and the
    // digital peak from layout() stay in place.
    l.loudness.info_type = c.in.info_type;
    l.loudness.true_peak = c.in.true_peak;
    l.loudness.anchors = c.in.anchors;
    l.loudness.extension_bytes = c.in.extension_bytes;
    // A second layout after it shows the first ended in the right place.
    obu.sub_mixes[0].layouts = {l, layout(3, 0, -1000)};
    auto mp = parse(w::write_payload(obu));
    ASSERT_TRUE(mp);
    const LoudnessInfo& info = mp->submixes[0].loudness[0];
    EXPECT_EQ(info.info_type, c.in.info_type);
    EXPECT_EQ(info.integrated_loudness, -2000);
    EXPECT_EQ(info.true_peak, c.true_peak);
    ASSERT_EQ(info.num_anchored_loudness, c.anchors.size());
    ASSERT_EQ(info.anchors.size(), c.anchors.size());
    for (size_t i = 0; i < c.anchors.size(); ++i) {
      EXPECT_EQ(info.anchors[i].anchor_element, c.anchors[i].first);
      EXPECT_EQ(info.anchors[i].anchored_loudness, c.anchors[i].second);
    }
    EXPECT_EQ(mp->submixes[0].loudness[1].integrated_loudness, -1000);

    const IaLoudnessInfo pub = loudness_info_public(info);
    EXPECT_EQ(pub.info_type, info.info_type);
    EXPECT_EQ(pub.integrated_loudness, -2000);
    EXPECT_EQ(pub.true_peak, c.true_peak);
    EXPECT_EQ(pub.num_anchored_loudness, c.anchors.size());
    // The public struct borrows the anchor array of the parsed record instead of copying it, so it
    // must not be used after the presentation is gone. An empty list gives a null pointer.
    EXPECT_EQ(pub.anchors, c.anchors.empty() ? nullptr : info.anchors.data());
  }
}

// Exactly one sub-mix and between 1 and 28 elements are accepted. Counts are reduced to 32 bits
// before the check, so 2^32 + 1 acts as 1 and passes, while 2^32 acts as 0 and fails.
TEST(MixPresentation, SubMixAndElementLimits) {
  struct Case {
    const char* name;
    // An empty optional keeps the count the writer derives from the data; a value replaces it in
    // the payload without changing the data.
    std::optional<uint64_t> num_sub_mixes;
    size_t elements;
    std::optional<uint64_t> num_audio_elements;
    bool accepted;
  };
  const Case cases[] = {
      {"one element", {}, 1, {}, true},
      {"two elements", {}, 2, {}, true},
      {"three elements", {}, 3, {}, true},
      {"28 elements", {}, 28, {}, true},
      {"29 elements", {}, 29, {}, false},
      {"no elements", {}, 0, {}, false},
      {"2^32 + 1 elements keep their low bits", {}, 1, (uint64_t{1} << 32) + 1, true},
      {"2^32 elements are none", {}, 0, uint64_t{1} << 32, false},
      {"two sub-mixes", 2, 1, {}, false},
      {"no sub-mix", 0, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<w::MixElement> elements;
    for (size_t i = 0; i < c.elements; ++i) elements.push_back(mix_element(i + 1));
    auto obu = presentation(elements);
    if (c.num_audio_elements) obu.sub_mixes[0].num_audio_elements_override = *c.num_audio_elements;
    if (c.num_sub_mixes) {
      // With a real second sub-mix behind it, a count of 2 must be refused for the count itself
      // and not because the input runs out.
      obu.num_sub_mixes_override = *c.num_sub_mixes;
      obu.sub_mixes.push_back(obu.sub_mixes[0]);  // a second sub-mix is there to read
    }
    auto mp = parse(w::write_payload(obu));
    EXPECT_EQ(mp != nullptr, c.accepted);
    if (mp) {
      // For the 2^32 + 1 case this expects 1, the reduced count, and not the 64-bit value in the
      // payload.
      EXPECT_EQ(mp->submixes[0].num_audio_elements, c.elements);
      EXPECT_EQ(mp->submixes[0].elements.size(), c.elements);
    }
  }
}

TEST(MixPresentation, Rejections) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  std::vector<Case> cases;
  {
    auto obu = presentation({mix_element(1)});
    // Three languages are announced, so "en" and "x" are taken as the first two and the third is
    // read out of the sub-mix bytes.
    obu.count_label_override = 3;
    obu.language_labels = {"en"};
    obu.presentation_labels = {"x"};
    cases.push_back({"count_label beyond the labels", w::write_payload(obu)});
  }
  {
    auto obu = presentation({mix_element(1, {"a"})});
    obu.count_label_override = 2;
    obu.language_labels = {"en"};
    // The four strings "en", "x", "y" and "z" satisfy two language and two presentation labels.
    // The shortage first shows at the element, which has one label where two are due.
    obu.presentation_labels = {"x", "y", "z"};
    cases.push_back({"element labels missing", w::write_payload(obu)});
  }
  {
    // The last label is not terminated inside the payload.
    Bytes payload = {0x01, 0x01, 'e', 'n', 0x00, 'a', 'b', 'c'};
    cases.push_back({"unterminated presentation label", payload});
  }
  {
    auto obu = presentation({mix_element(1)});
    obu.sub_mixes[0].elements[0].rendering_config_extension = {1};
    // Claims 10000 bytes where one is present; the size has to be compared with what is left
    // before the parser skips ahead.
    obu.sub_mixes[0].elements[0].rendering_config_extension_size_override = 10000;
    cases.push_back({"rendering config extension beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = presentation({mix_element(1)});
    // One layout follows a count of 2^30, so the parser has to fail when the input ends.
    obu.sub_mixes[0].num_layouts_override = 1u << 30;
    cases.push_back({"num_layouts beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = presentation({mix_element(1)});
    obu.sub_mixes[0].layouts[0].loudness.info_type = 2;
    obu.sub_mixes[0].layouts[0].loudness.anchors = {{1, 2}};
    // Announces 200 anchors with one behind the count.
    obu.sub_mixes[0].layouts[0].loudness.num_anchored_loudness_override = 200;
    cases.push_back({"anchors beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = presentation({mix_element(1)});
    obu.sub_mixes[0].layouts[0].loudness.info_type = 4;
    obu.sub_mixes[0].layouts[0].loudness.extension_bytes = {1, 2};
    // The extension is the last thing in this payload, so a size of 3 over two bytes overshoots
    // the end by one.
    obu.sub_mixes[0].layouts[0].loudness.info_type_size_override = 3;
    cases.push_back({"loudness extension beyond the payload", w::write_payload(obu)});
  }
  {
    auto obu = presentation({mix_element(1)});
    Bytes payload = w::write_payload(obu);
    // Without optional loudness parts the payload ends in the two-byte digital peak, so dropping
    // one byte leaves half of it.
    payload.pop_back();
    cases.push_back({"digital peak cut", payload});
  }
  {
    auto obu = presentation({mix_element(1)});
    // Without layouts the payload ends in the output gain and a one-byte layout count, which puts
    // the gain within reach of the cut.
    obu.sub_mixes[0].layouts.clear();
    Bytes payload = w::write_payload(obu);
    payload.resize(payload.size() - 3);  // num_layouts and the default gain
    cases.push_back({"output default mix gain cut", payload});
  }
  cases.push_back({"empty payload", {}});
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.payload), nullptr) << c.name;
  }
}

// The tags follow the sub-mix loop exactly when bytes remain.
TEST(MixPresentation, TagsAfterTheSubMixes) {
  struct Case {
    const char* name;
    // An empty optional writes no tag block at all, whereas an empty MixPresentationTags writes a
    // count of 0. The second member, where given, replaces the written tag count.
    std::optional<w::MixPresentationTags> tags;
    // Raw bytes appended to the end. In the last case they are themselves the tag block: a count
    // of 1, the name "a", and a value without its terminator.
    Bytes trailing;
    std::vector<std::pair<std::string, std::string>> want;
    std::string language;
  };
  const std::string long_value(200, 'v');
  const Case cases[] = {
      {"payload ends after the loop", {}, {}, {}, ""},
      {"num_tags 0", w::MixPresentationTags{}, {}, {}, ""},
      {"one language", w::MixPresentationTags{{{"content_language", "eng"}}, {}}, {}, {{"content_language", "eng"}}, "eng"},
      {"the first language counts",
       w::MixPresentationTags{{{"content_language", "eng"}, {"content_language", "fra"}}, {}},
       {},
       {{"content_language", "eng"}, {"content_language", "fra"}},
       "eng"},
      {"unknown names are kept aside",
       w::MixPresentationTags{{{"mood", "calm"}, {"content_language", "mul"}}, {}},
       {},
       {{"mood", "calm"}, {"content_language", "mul"}},
       "mul"},
      {"long value cut to 127 characters", w::MixPresentationTags{{{"note", long_value}, {"content_language", "und"}}, {}},
       {},
       {{"note", long_value.substr(0, 127)}, {"content_language", "und"}},
       "und"},
      {"bytes after the tags are ignored", w::MixPresentationTags{{{"content_language", "deu"}}, {}},
       {0xAB, 0xCD},
       {{"content_language", "deu"}},
       "deu"},
      {"tags past the payload are dropped", w::MixPresentationTags{{{"content_language", "eng"}}, 3}, {}, {}, ""},
      {"unterminated value is dropped", {}, {0x01, 'a', 0x00, 'b'}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto obu = presentation({mix_element(1), mix_element(2)});
    // Two elements and a second layout make the sub-mix longer than the default, so its end must
    // be found correctly before any tag can be read.
    obu.sub_mixes[0].layouts.push_back(layout(2, 13));
    obu.mix_presentation_tags = c.tags;
    obu.trailing_bytes = c.trailing;
    auto mp = parse(w::write_payload(obu));
    ASSERT_TRUE(mp);
    // The sub-mix in front is read as without tags.
    ASSERT_EQ(mp->submixes[0].elements.size(), 2u);
    ASSERT_EQ(mp->submixes[0].layouts.size(), 2u);
    ASSERT_TRUE(mp->submixes[0].layouts[1]);
    EXPECT_EQ(mp->submixes[0].layouts[1]->sound_system, 13);
    std::vector<std::pair<std::string, std::string>> got;
    for (const MixPresentationTag& tag : mp->tags) got.emplace_back(tag.tag_name, tag.tag_value);
    EXPECT_EQ(got, c.want);
    // Tags are kept all or none: with a count of 3 over one tag, even the complete "eng" tag is
    // discarded and the count reads 0.
    EXPECT_EQ(mp->num_tags, c.want.size());
    // The language is the value of the first content_language tag, wherever it stands among the
    // tags, and an empty string if there is none.
    EXPECT_EQ(mp->content_language(), c.language);
  }
}

// A reserved info_type bit skips info_type_size bytes; later layouts and the
// tags are still read.
TEST(MixPresentation, LoudnessExtensionThenLayoutAndTags) {
  auto obu = presentation({mix_element(1)});
  obu.sub_mixes[0].layouts[0].loudness.info_type = 4;
  obu.sub_mixes[0].layouts[0].loudness.extension_bytes = {7, 7, 7};
  // Were the three extension bytes skipped wrongly, this layout and the tag behind it would be
  // read from shifted positions.
  obu.sub_mixes[0].layouts.push_back(layout(2, 9, -5120));
  obu.mix_presentation_tags = w::MixPresentationTags{{{"content_language", "eng"}}, {}};
  auto mp = parse(w::write_payload(obu));
  ASSERT_TRUE(mp);
  ASSERT_EQ(mp->submixes[0].loudness.size(), 2u);
  EXPECT_EQ(mp->submixes[0].loudness[1].integrated_loudness, -5120);
  EXPECT_EQ(mp->content_language(), "eng");
}

// Zero layouts is valid, in contrast to zero elements or zero sub-mixes, so users of a
// presentation must cope with empty layout and loudness lists.
TEST(MixPresentation, NoLayoutsIsAccepted) {
  auto obu = presentation({mix_element(1)});
  obu.sub_mixes[0].layouts.clear();
  auto mp = parse(w::write_payload(obu));
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->submixes[0].num_layouts, 0u);
  EXPECT_TRUE(mp->submixes[0].layouts.empty());
  EXPECT_TRUE(mp->submixes[0].loudness.empty());
}

}  // namespace
}  // namespace iamf
