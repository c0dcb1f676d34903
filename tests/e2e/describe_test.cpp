// The describe calls through the public API: every record field against the
// descriptor values the writer wrote, availability before and after the set
// is complete, lifetime across a new descriptor set, and the selected flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "iamf_writer/stream_builder.h"

namespace iamf::e2e {
namespace {

using writer::Leb128;

// Ties a decoder's lifetime to the test scope, so a failed ASSERT that returns early still closes
// it. Use it as a local and don't copy it, because each destructor closes the pointer it holds.
struct Handle {
  IaDecoder* dec = ia_decoder_open();
  ~Handle() { ia_decoder_close(dec); }
};

// Builds the six config bytes by hand: a leading 1, the sample size in bits, then the rate with
// its most significant byte first. For 48000, which is 0xBB80, the last four bytes are 00 00 BB
// 80.
Bytes lpcm_decoder_config(uint8_t bits, uint32_t rate) {
  return {1, bits, uint8_t(rate >> 24), uint8_t(rate >> 16), uint8_t(rate >> 8), uint8_t(rate)};
}

// The sound system is stored whatever the type is. For a layout of another type the value passed
// here has no counterpart in the record, which the comparison loop expects to read -1.
writer::MixLayout layout(uint8_t type, uint8_t sound_system, int16_t integrated, int16_t peak,
                         std::optional<int16_t> true_peak = std::nullopt) {
  writer::MixLayout l;
  l.layout_type = type;
  l.sound_system = sound_system;
  l.loudness.integrated_loudness = integrated;
  l.loudness.digital_peak = peak;
  // The flag bit and the value go in together. Without a true peak, bit 0 is not set here and the
  // field keeps the writer's default, so one call such as layout(2, 1, -5120, -128, -64) covers
  // the flagged case and the others cover the plain one.
  if (true_peak) {
    l.loudness.info_type |= 1;
    l.loudness.true_peak = *true_peak;
  }
  return l;
}

// Mode 1 is used for every mix gain here, unlike the demixing and recon gain definitions, which
// use mode 0. The record checks rely on that difference when they compare param_definition_mode.
writer::MixGainParamDefinition mix_gain(uint64_t id, int16_t gain) {
  writer::MixGainParamDefinition g;
  g.base = writer::param_definition_mode1(id, 48000);
  g.default_mix_gain = gain;
  return g;
}

// The descriptor set of the tests: one LPCM config, a scalable stereo + 5.1
// element with demixing and recon gain, a first-order ambisonics element,
// and two presentations.
struct DescriptorSet {
  // The OBUs stay as public fields so a test can alter a valid set before calling bytes(), and can
  // later compare the decoder's records with the same values it serialized.
  writer::SequenceHeaderObu sequence;
  writer::CodecConfigObu codec;
  writer::AudioElementObu scalable;
  writer::AudioElementObu ambisonic;
  std::vector<writer::MixPresentationObu> presentations;

  // The ids link the OBUs: both elements name codec config 7, the first presentation mixes element
  // 11 and the second mixes element 12. Change an id here and its references must follow, along
  // with the literal ids in the record test.
  DescriptorSet() {
    sequence.primary_profile = 1;
    sequence.additional_profile = 1;

    codec.codec_config_id = 7;
    codec.num_samples_per_frame = 480;
    codec.audio_roll_distance = 0;
    codec.decoder_config = lpcm_decoder_config(24, 48000);

    scalable.audio_element_id = 11;
    scalable.audio_element_type = 0;
    scalable.codec_config_id = 7;
    // Four substreams, ids 0 to 3, match the sum over the two layers below: 1 for stereo plus 3
    // for the surround layer.
    for (uint64_t id = 0; id < 4; ++id) scalable.audio_substream_ids.push_back(Leb128{id, 0});
    writer::DemixingParamDefinition demixing;
    demixing.base = writer::param_definition_mode0(40, 48000, 480);
    demixing.base.constant_subblock_duration = 480;
    demixing.dmixp_mode = 2;
    demixing.default_w = 3;
    writer::ReconGainParamDefinition recon;
    recon.base = writer::param_definition_mode0(41, 48000, 480);
    recon.base.constant_subblock_duration = 480;
    // The order is visible through the API: demixing becomes parameter 0 of the element and recon
    // gain becomes parameter 1.
    scalable.param_definitions = {demixing, recon};
    writer::ChannelLayerConfig stereo;
    stereo.loudspeaker_layout = 1;
    stereo.substream_count = 1;
    stereo.coupled_substream_count = 1;
    writer::ChannelLayerConfig surround;
    surround.loudspeaker_layout = 2;
    surround.recon_gain_is_present_flag = true;
    // Counts only what this layer adds. Three substreams with one coupled pair carry 3 + 1 = 4
    // channels, which together with the 2 of the stereo layer make the 6 of 5.1.
    surround.substream_count = 3;
    surround.coupled_substream_count = 1;
    // Only this layer has an output gain and the recon gain flag, so the layer loop in the record
    // test sees both the present and the absent form.
    surround.output_gain = writer::OutputGainInfo{0x21, -384};
    scalable.scalable.layers = {stereo, surround};

    ambisonic.audio_element_id = 12;
    ambisonic.audio_element_type = 1;
    ambisonic.codec_config_id = 7;
    // Ids continue at 4, so no substream id is shared with the scalable element.
    for (uint64_t id = 4; id < 8; ++id) ambisonic.audio_substream_ids.push_back(Leb128{id, 0});
    ambisonic.ambisonics = writer::ambisonics_mono(4);

    writer::MixPresentationObu first;
    first.mix_presentation_id = 100;
    // Labels are matched by position: entry i of the presentation labels and of each element's
    // labels is in language i. All these lists therefore need the same length, two here and one in
    // the second presentation.
    first.language_labels = {"en-us", "de-de"};
    first.presentation_labels = {"Main mix", "Hauptmischung"};
    writer::SubMix sub;
    writer::MixElement e;
    e.audio_element_id = 11;
    e.element_labels = {"Bed", "Bett"};
    e.headphones_rendering_mode = 1;
    e.element_mix_gain = mix_gain(50, -256);
    sub.elements = {e};
    sub.output_mix_gain = mix_gain(51, 128);
    // Two sound system layouts, one of them with a true peak, and one layout of type 3. The mix
    // covers each branch of the layout comparison, and it gives this presentation a match for
    // sound system outputs that the second one lacks.
    sub.layouts = {layout(2, 0, -6144, -256), layout(2, 1, -5120, -128, -64), layout(3, 0, -5888, -300)};
    first.sub_mixes = {sub};

    writer::MixPresentationObu second;
    second.mix_presentation_id = 200;
    second.language_labels = {"fr-fr"};
    // The accented letter makes this label longer in bytes than in characters, which checks that
    // non-ASCII text comes through unchanged.
    second.presentation_labels = {"Scène"};
    writer::SubMix sub2;
    writer::MixElement e2;
    e2.audio_element_id = 12;
    e2.element_labels = {"Ambiance"};
    e2.element_mix_gain = mix_gain(52, 0);
    sub2.elements = {e2};
    sub2.output_mix_gain = mix_gain(53, 0);
    // Deliberately the only layout of this presentation. The selection cases depend on it having
    // no sound system layout.
    sub2.layouts = {layout(3, 0, -6000, -100)};
    second.sub_mixes = {sub2};
    presentations = {first, second};
  }

  // The descriptors, then one temporal delimiter, which ends the set.
  Bytes bytes() const {
    // The order of the calls is the order in the stream: sequence header, codec config, audio
    // elements, then the presentations that refer to them. Presentation index p in the API follows
    // the order of the vector.
    writer::StreamBuilder b;
    b.add(sequence).add(codec).add(scalable).add(ambisonic);
    for (const auto& p : presentations) b.add(p);
    // Encodes to two bytes, a header and a zero size. The incomplete-set test cuts exactly these
    // off the end.
    b.add(writer::TemporalDelimiterObu{});
    return b.take();
  }
};

// Feeds the whole buffer in one call and returns just the status. The consumed count is dropped,
// so a test that goes on to decode has to call ia_decoder_configure itself.
int configure_all(IaDecoder* dec, const Bytes& bytes) {
  uint32_t consumed = 0;
  return ia_decoder_configure(dec, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed);
}

// Walks one handle through its states: null, open but unfed, fed with an unterminated set, then
// declared complete. Count functions report the reason as an error code in place of a count, while
// record functions can only return null.
TEST(Describe, NothingBeforeTheSetIsComplete) {
  Handle h;
  EXPECT_EQ(ia_decoder_mix_presentation_count(nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_codec_config_count(nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_audio_element_count(nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_mix_presentation_info(nullptr, 0), nullptr);
  EXPECT_EQ(ia_decoder_sequence_info(nullptr), nullptr);

  EXPECT_EQ(ia_decoder_mix_presentation_count(h.dec), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_decoder_sequence_info(h.dec), nullptr);

  // All descriptors, but nothing after them yet: still incomplete.
  const Bytes all = DescriptorSet().bytes();
  // Drops the two bytes of the temporal delimiter. The descriptors themselves are whole, so the
  // result below is about the missing end of the set and not about a truncated OBU.
  const Bytes descriptors(all.begin(), all.end() - 2);
  ASSERT_EQ(configure_all(h.dec, descriptors), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_decoder_mix_presentation_count(h.dec), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_decoder_codec_config_count(h.dec), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_decoder_audio_element_count(h.dec), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ia_decoder_codec_config_info(h.dec, 0), nullptr);
  EXPECT_EQ(ia_decoder_audio_element_info(h.dec, 0), nullptr);
  EXPECT_EQ(ia_decoder_mix_presentation_element(h.dec, 0, 0), nullptr);

  // The host declaring the set complete (descriptors from a container) is enough.
  ASSERT_EQ(ia_decoder_declare_descriptors_complete(h.dec), IA_OK);
  // No bytes were passed again, so both presentations come from the earlier call. A
  // BUFFER_TOO_SMALL result from configure does not discard the descriptors already read.
  EXPECT_EQ(ia_decoder_mix_presentation_count(h.dec), 2);
}

TEST(Describe, RecordsHoldTheDescriptorValues) {
  // Kept for the whole test as the expected side: the decoder gets serialized bytes, and the
  // records are compared with these fields.
  const DescriptorSet set;
  Handle h;
  ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_A);
  ASSERT_EQ(configure_all(h.dec, set.bytes()), IA_OK);

  const IaSequenceInfo* seq = ia_decoder_sequence_info(h.dec);
  ASSERT_NE(seq, nullptr);
  // The ASCII letters "iamf", the fixed code of a sequence header.
  EXPECT_EQ(seq->ia_code, 0x69616D66u);
  EXPECT_EQ(seq->primary_profile, set.sequence.primary_profile);
  EXPECT_EQ(seq->additional_profile, set.sequence.additional_profile);

  ASSERT_EQ(ia_decoder_codec_config_count(h.dec), 1);
  const IaCodecConfigInfo* cc = ia_decoder_codec_config_info(h.dec, 0);
  ASSERT_NE(cc, nullptr);
  EXPECT_EQ(cc->codec_config_id, 7u);
  EXPECT_EQ(cc->codec_id, IA_CODEC_ID_LPCM);
  EXPECT_STREQ(cc->codec_name, "LPCM");
  EXPECT_EQ(cc->sample_rate, 48000);
  EXPECT_EQ(cc->frame_samples, 480u);
  EXPECT_EQ(cc->codec_delay, 0);
  EXPECT_EQ(cc->bit_depth, 24u);
  // An index equal to the count gives null. The same bound is checked below for layers,
  // parameters, elements, layouts and presentations.
  EXPECT_EQ(ia_decoder_codec_config_info(h.dec, 1), nullptr);

  ASSERT_EQ(ia_decoder_audio_element_count(h.dec), 2);
  const IaAudioElementInfo* a = ia_decoder_audio_element_info(h.dec, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->audio_element_id, 11u);
  EXPECT_EQ(a->element_type, IA_ELEMENT_CHANNEL_BASED);
  EXPECT_EQ(a->codec_config_id, 7u);
  // The position of the codec config, resolved from its id: id 7 is the first and only config, so
  // the index is 0.
  EXPECT_EQ(a->codec_config_index, 0);
  EXPECT_EQ(a->substream_count, 4u);
  EXPECT_EQ(a->layer_count, 2u);
  // The element reports the layout of its highest layer, 5.1 here, and not that of the stereo base
  // layer.
  EXPECT_EQ(a->loudspeaker_layout, IA_LOUDSPEAKER_5_1);
  // Fields that do not apply to the element type hold -1, since 0 is a real ambisonics mode, as
  // the second element shows.
  EXPECT_EQ(a->ambisonics_mode, -1);
  EXPECT_EQ(a->ambisonics_order, -1);
  ASSERT_EQ(a->parameter_count, 2u);

  // Each written layer against its record.
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& written = set.scalable.scalable.layers[i];
    const IaChannelLayerInfo* l = ia_decoder_audio_element_layer(h.dec, 0, i);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->loudspeaker_layout, written.loudspeaker_layout);
    EXPECT_EQ(l->substream_count, written.substream_count);
    EXPECT_EQ(l->coupled_substream_count, written.coupled_substream_count);
    // A coupled substream carries two channels and the others one, so the sum counts coupled ones
    // twice: 1 + 1 = 2 for layer 0 and 3 + 1 = 4 for layer 1. This is the layer's own share, not
    // the running total of 6.
    EXPECT_EQ(l->channel_count, uint32_t(written.substream_count + written.coupled_substream_count));
    EXPECT_EQ(l->recon_gain_present, written.recon_gain_is_present_flag ? 1 : 0);
    EXPECT_EQ(l->output_gain_present, written.output_gain ? 1 : 0);
    // With no output gain both fields must read 0, so output_gain_present is what tells an absent
    // gain from a gain of 0.
    EXPECT_EQ(l->output_gain_flags, written.output_gain ? written.output_gain->output_gain_flags : 0u);
    EXPECT_EQ(l->output_gain, written.output_gain ? written.output_gain->output_gain : 0);
  }
  EXPECT_EQ(ia_decoder_audio_element_layer(h.dec, 0, 2), nullptr);

  const IaParameterInfo* demix = ia_decoder_audio_element_parameter(h.dec, 0, 0);
  const IaParameterInfo* recon = ia_decoder_audio_element_parameter(h.dec, 0, 1);
  ASSERT_NE(demix, nullptr);
  ASSERT_NE(recon, nullptr);
  EXPECT_EQ(demix->type, IA_PARAMETER_DEMIXING);
  EXPECT_EQ(demix->parameter_id, 40u);
  EXPECT_EQ(demix->parameter_rate, 48000u);
  EXPECT_EQ(demix->param_definition_mode, 0u);
  EXPECT_EQ(demix->duration, 480u);
  EXPECT_EQ(demix->constant_subblock_duration, 480u);
  EXPECT_EQ(demix->dmixp_mode, 2);
  EXPECT_EQ(demix->default_w, 3);
  EXPECT_EQ(recon->type, IA_PARAMETER_RECON_GAIN);
  EXPECT_EQ(recon->parameter_id, 41u);
  // Demixing fields in a parameter of another type are marked with -1.
  EXPECT_EQ(recon->dmixp_mode, -1);
  EXPECT_EQ(ia_decoder_audio_element_parameter(h.dec, 0, 2), nullptr);

  const IaAudioElementInfo* b = ia_decoder_audio_element_info(h.dec, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->audio_element_id, 12u);
  EXPECT_EQ(b->element_type, IA_ELEMENT_SCENE_BASED);
  EXPECT_EQ(b->layer_count, 0u);
  EXPECT_EQ(b->loudspeaker_layout, -1);
  EXPECT_EQ(b->ambisonics_mode, 0);
  EXPECT_EQ(b->ambisonics_channels, 4);
  // Order n needs (n + 1) squared channels, so 4 channels give order 1.
  EXPECT_EQ(b->ambisonics_order, 1);
  EXPECT_EQ(b->parameter_count, 0u);
  EXPECT_EQ(ia_decoder_audio_element_layer(h.dec, 1, 0), nullptr);

  ASSERT_EQ(ia_decoder_mix_presentation_count(h.dec), 2);
  for (uint32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const writer::MixPresentationObu& written = set.presentations[p];
    const IaMixPresentationInfo* info = ia_decoder_mix_presentation_info(h.dec, p);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mix_presentation_id, written.mix_presentation_id.value);
    // Asserted and not just expected, because the loop below indexes the written vectors by the
    // record's count. The element, label and layout counts are asserted for the same reason.
    ASSERT_EQ(info->label_count, written.language_labels.size());
    for (uint32_t i = 0; i < info->label_count; ++i) {
      EXPECT_EQ(std::string(info->languages[i]), written.language_labels[i]);
      EXPECT_EQ(std::string(info->labels[i]), written.presentation_labels[i]);
    }
    // Each presentation of the set has exactly one sub-mix, so comparing the first one covers
    // everything written.
    const writer::SubMix& sub = written.sub_mixes[0];
    ASSERT_NE(info->output_mix_gain, nullptr);
    EXPECT_EQ(info->output_mix_gain->type, IA_PARAMETER_MIX_GAIN);
    EXPECT_EQ(info->output_mix_gain->parameter_id, sub.output_mix_gain.base.parameter_id.value);
    EXPECT_EQ(info->output_mix_gain->param_definition_mode, 1u);
    EXPECT_EQ(info->output_mix_gain->default_mix_gain, sub.output_mix_gain.default_mix_gain);

    ASSERT_EQ(info->element_count, sub.elements.size());
    for (uint32_t e = 0; e < info->element_count; ++e) {
      const IaMixElementInfo* el = ia_decoder_mix_presentation_element(h.dec, p, e);
      ASSERT_NE(el, nullptr);
      const writer::MixElement& we = sub.elements[e];
      EXPECT_EQ(el->audio_element_id, we.audio_element_id.value);
      EXPECT_EQ(el->audio_element_index, int32_t(p));  // presentation p holds element p
      EXPECT_EQ(el->headphones_rendering_mode, we.headphones_rendering_mode);
      ASSERT_EQ(el->label_count, we.element_labels.size());
      for (uint32_t i = 0; i < el->label_count; ++i) EXPECT_EQ(std::string(el->labels[i]), we.element_labels[i]);
      ASSERT_NE(el->element_mix_gain, nullptr);
      EXPECT_EQ(el->element_mix_gain->parameter_id, we.element_mix_gain.base.parameter_id.value);
      EXPECT_EQ(el->element_mix_gain->default_mix_gain, we.element_mix_gain.default_mix_gain);
    }
    EXPECT_EQ(ia_decoder_mix_presentation_element(h.dec, p, info->element_count), nullptr);

    ASSERT_EQ(info->layout_count, sub.layouts.size());
    for (uint32_t l = 0; l < info->layout_count; ++l) {
      const IaMixLayoutInfo* li = ia_decoder_mix_presentation_layout(h.dec, p, l);
      ASSERT_NE(li, nullptr);
      const writer::MixLayout& wl = sub.layouts[l];
      EXPECT_EQ(li->layout_type, wl.layout_type);
      // The third layout of the first presentation was written with sound_system 0, but its type
      // has no sound system, so the record must say -1 and not 0.
      EXPECT_EQ(li->sound_system, wl.layout_type == IA_LAYOUT_TYPE_SOUND_SYSTEM ? wl.sound_system : -1);
      EXPECT_EQ(li->loudness.info_type, wl.loudness.info_type);
      EXPECT_EQ(li->loudness.integrated_loudness, wl.loudness.integrated_loudness);
      EXPECT_EQ(li->loudness.digital_peak, wl.loudness.digital_peak);
      EXPECT_EQ(li->loudness.true_peak, wl.loudness.true_peak);
    }
    EXPECT_EQ(ia_decoder_mix_presentation_layout(h.dec, p, info->layout_count), nullptr);
  }
  EXPECT_EQ(ia_decoder_mix_presentation_info(h.dec, 2), nullptr);
  // A getter with two indices has to check the outer one too: element 0 exists in both
  // presentations, but presentation 2 does not.
  EXPECT_EQ(ia_decoder_mix_presentation_element(h.dec, 2, 0), nullptr);
}

// Which presentation is marked selected, for the requested id and output.
struct SelectedCase {
  // Used as the suffix of the generated test name, so it must be unique and limited to letters,
  // digits and underscores.
  const char* name;
  int sound_system;  // -1: binaural
  // UINT64_MAX stands for no request, in which case the id is never set and the decoder chooses.
  uint64_t requested;
  // A mix presentation id, not an index.
  uint64_t expected;
};

class DescribeSelected : public ::testing::TestWithParam<SelectedCase> {};

// Output and requested id are set before configure, so the selection is made with both known. Both
// records are then checked, not just the expected one.
TEST_P(DescribeSelected, MarksThePresentationSetUp) {
  const SelectedCase& c = GetParam();
  Handle h;
  if (c.sound_system < 0) {
    ia_decoder_set_output_binaural(h.dec);
  } else {
    ia_decoder_set_output_sound_system(h.dec, c.sound_system);
  }
  if (c.requested != UINT64_MAX) ia_decoder_set_mix_presentation_id(h.dec, c.requested);
  ASSERT_EQ(configure_all(h.dec, DescriptorSet().bytes()), IA_OK);
  int selected = 0;
  for (uint32_t p = 0; p < 2; ++p) {
    const IaMixPresentationInfo* info = ia_decoder_mix_presentation_info(h.dec, p);
    ASSERT_NE(info, nullptr);
    // Prints the presentation id on failure, since the loop index alone would not name it.
    EXPECT_EQ(info->selected, info->mix_presentation_id == c.expected ? 1 : 0) << info->mix_presentation_id;
    selected += info->selected;
  }
  // Exactly one presentation may be marked. This also catches an expected id that is not in the
  // set, where every comparison in the loop could pass with 0.
  EXPECT_EQ(selected, 1);
}

// Without a request, presentation 100 wins for both sound systems, as 200 has only a type 3
// layout. RequestedSecond shows that a request overrides this: 200 is selected for stereo output
// although it lists no stereo layout.
INSTANTIATE_TEST_SUITE_P(
    Choices, DescribeSelected,
    ::testing::Values(SelectedCase{"StereoScoresFirst", IA_SOUND_SYSTEM_A, UINT64_MAX, 100},
                      SelectedCase{"FiveOneScoresFirst", IA_SOUND_SYSTEM_B, UINT64_MAX, 100},
                      SelectedCase{"RequestedSecond", IA_SOUND_SYSTEM_A, 200, 200},
                      SelectedCase{"RequestedFirst", -1, 100, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A Base-Enhanced set: an expanded element, and tags after the sub-mix.
TEST(Describe, TagsAndExpandedLayouts) {
  DescriptorSet set;
  set.sequence.primary_profile = 2;
  set.sequence.additional_profile = 2;
  writer::ChannelLayerConfig top;
  // Layout 15 only says that the real layout is in the expanded field. The records keep both:
  // loudspeaker_layout reads IA_LOUDSPEAKER_EXPANDED and expanded_layout names the actual one.
  top.loudspeaker_layout = 15;
  top.substream_count = 1;
  top.coupled_substream_count = 1;
  top.expanded_loudspeaker_layout = IA_EXPANDED_STEREO_TB;
  // Turns element 12 into a channel-based one while keeping its id, so the second presentation
  // still refers to it. The substream list shrinks to one entry to agree with the layer's
  // substream_count of 1.
  set.ambisonic.audio_element_type = 0;
  set.ambisonic.audio_substream_ids = {Leb128{4, 0}};
  set.ambisonic.scalable.layers = {top};
  set.presentations[0].mix_presentation_tags =
      writer::MixPresentationTags{{{"mood", "calm"}, {"content_language", "eng"}, {"content_language", "fra"}}, {}};
  Handle h;
  ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_EXT_916);
  ASSERT_EQ(configure_all(h.dec, set.bytes()), IA_OK);
  EXPECT_EQ(ia_decoder_sequence_info(h.dec)->primary_profile, 2u);

  const IaAudioElementInfo* expanded = ia_decoder_audio_element_info(h.dec, 1);
  ASSERT_NE(expanded, nullptr);
  EXPECT_EQ(expanded->loudspeaker_layout, IA_LOUDSPEAKER_EXPANDED);
  EXPECT_EQ(expanded->expanded_layout, IA_EXPANDED_STEREO_TB);
  const IaChannelLayerInfo* layer = ia_decoder_audio_element_layer(h.dec, 1, 0);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->expanded_layout, IA_EXPANDED_STEREO_TB);
  EXPECT_EQ(layer->channel_count, 2u);
  const IaAudioElementInfo* plain = ia_decoder_audio_element_info(h.dec, 0);
  // An element without an expanded layout reports -1, and so does its layer below.
  EXPECT_EQ(plain->expanded_layout, -1);
  EXPECT_EQ(ia_decoder_audio_element_layer(h.dec, 0, 1)->expanded_layout, -1);

  const IaMixPresentationInfo* tagged = ia_decoder_mix_presentation_info(h.dec, 0);
  ASSERT_NE(tagged, nullptr);
  // Repeated names are kept as separate entries in written order, so both content_language tags
  // count towards the 3.
  ASSERT_EQ(tagged->tag_count, 3u);
  EXPECT_STREQ(tagged->tag_names[0], "mood");
  EXPECT_STREQ(tagged->tag_values[0], "calm");
  EXPECT_STREQ(tagged->tag_names[2], "content_language");
  EXPECT_STREQ(tagged->tag_values[2], "fra");
  EXPECT_STREQ(tagged->content_language, "eng");  // the first one counts
  const IaMixPresentationInfo* untagged = ia_decoder_mix_presentation_info(h.dec, 1);
  ASSERT_NE(untagged, nullptr);
  EXPECT_EQ(untagged->tag_count, 0u);
  EXPECT_STREQ(untagged->content_language, "");
}

// Checks that a new presentation request takes effect without any stream data, and that record
// pointers survive it.
TEST(Describe, SelectedFollowsAChangeWithoutData) {
  Handle h;
  ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_A);
  ASSERT_EQ(configure_all(h.dec, DescriptorSet().bytes()), IA_OK);
  const IaMixPresentationInfo* second = ia_decoder_mix_presentation_info(h.dec, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->selected, 0);
  ia_decoder_set_mix_presentation_id(h.dec, 200);
  uint32_t consumed = 0;
  // An empty configure call applies the changed setting to the descriptors already held.
  ASSERT_EQ(ia_decoder_configure(h.dec, nullptr, 0, &consumed), IA_OK);
  // The same record, still valid, now marked.
  EXPECT_EQ(ia_decoder_mix_presentation_info(h.dec, 1), second);
  // Read through the pointer fetched before the change, so the record is updated in place and a
  // caller need not fetch it again.
  EXPECT_EQ(second->selected, 1);
  EXPECT_EQ(ia_decoder_mix_presentation_info(h.dec, 0)->selected, 0);
}

// Feeds a second, different set to a configured handle and checks that presentations and codec
// config both come from the new one. Records are fetched again after the second configure, and no
// pointer from the first set is used.
TEST(Describe, ANewDescriptorSetIsDescribedAfresh) {
  Handle h;
  ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_A);
  ASSERT_EQ(configure_all(h.dec, DescriptorSet().bytes()), IA_OK);
  ASSERT_EQ(ia_decoder_mix_presentation_count(h.dec), 2);

  DescriptorSet next;
  // Leaves one presentation, so the count must fall from 2 to 1. A decoder that merged the sets
  // would still report the old ones.
  next.presentations.pop_back();
  next.presentations[0].mix_presentation_id = 300;
  next.presentations[0].presentation_labels = {"Other", "Andere"};
  next.codec.num_samples_per_frame = 240;
  ASSERT_EQ(configure_all(h.dec, next.bytes()), IA_OK);  // configured handle, new data: a new set
  ASSERT_EQ(ia_decoder_mix_presentation_count(h.dec), 1);
  const IaMixPresentationInfo* info = ia_decoder_mix_presentation_info(h.dec, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mix_presentation_id, 300u);
  // Nothing was requested, so the only presentation left is the selected one, though its id was
  // unknown to the first set.
  EXPECT_EQ(info->selected, 1);
  ASSERT_EQ(info->label_count, 2u);
  EXPECT_STREQ(info->labels[1], "Andere");
  EXPECT_EQ(ia_decoder_codec_config_info(h.dec, 0)->frame_samples, 240u);
}

// The codec config record of a writer-made stream of each codec.
struct CodecCase {
  const char* name;
  Codec codec;
  uint32_t samples_per_frame;
  uint32_t codec_id;
  const char* codec_name;
  // The value expected in the record, not the encoder input: every case encodes with 16 bits, but
  // only LPCM reports 16 and the other codecs report 0.
  uint32_t bit_depth;
};

class DescribeCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(DescribeCodec, ConfigRecordMatchesTheEncoder) {
  const CodecCase& c = GetParam();
  ElementRecipe recipe;
  recipe.codec = c.codec;
  recipe.samples_per_frame = c.samples_per_frame;
  recipe.bits = 16;
  const Pcm source = tones(2, c.samples_per_frame * 4, 16);
  // The same recipe and source go through both helpers: this result supplies the expected roll
  // distance and delay, and the built stream supplies the bytes to configure from.
  const EncodedElement encoded = encode_element(recipe, source);
  const BuiltStream built = build_element_stream(recipe, source);

  Handle h;
  ia_decoder_set_output_sound_system(h.dec, IA_SOUND_SYSTEM_A);
  // Kept because it marks where the descriptors end, which is where the AAC branch starts
  // decoding.
  uint32_t consumed = 0;
  ASSERT_EQ(ia_decoder_configure(h.dec, built.bytes.data(), uint32_t(built.bytes.size()), &consumed), IA_OK);
  ASSERT_EQ(ia_decoder_codec_config_count(h.dec), 1);
  const IaCodecConfigInfo* info = ia_decoder_codec_config_info(h.dec, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->codec_id, c.codec_id);
  EXPECT_STREQ(info->codec_name, c.codec_name);
  EXPECT_EQ(info->sample_rate, 48000);
  EXPECT_EQ(info->frame_samples, c.samples_per_frame);
  EXPECT_EQ(info->audio_roll_distance, encoded.codec_config.audio_roll_distance);
  EXPECT_EQ(info->bit_depth, c.bit_depth);
  // The -1 means not known yet, which differs from a delay of 0 as reported for LPCM and FLAC.
  if (c.codec == Codec::kAac) {
    // Known once a frame went through the AAC decoder.
    EXPECT_EQ(info->codec_delay, -1);
    // Room for 16 bytes per sample position, while stereo 16-bit output needs 4.
    std::vector<uint8_t> pcm(size_t(ia_decoder_max_frame_samples(h.dec)) * 2 * 2 * 4);
    ia_decoder_set_bit_depth(h.dec, 16);
    uint32_t pos = consumed;
    // At most two decode calls, each starting where the last one stopped. The status is not
    // checked, because the delay read afterwards is what the test is about.
    for (int i = 0; i < 2 && pos < built.bytes.size(); ++i) {
      uint32_t taken = 0;
      ia_decoder_decode(h.dec, built.bytes.data() + pos, uint32_t(built.bytes.size() - pos), &taken, pcm.data());
      pos += taken;
    }
    // Fetched again after decoding. Only the sign is checked, since the exact delay is up to the
    // AAC decoder.
    EXPECT_GE(ia_decoder_codec_config_info(h.dec, 0)->codec_delay, 0);
  } else {
    // Opus: the pre-skip the encoder wrote; none for the lossless codecs.
    EXPECT_EQ(info->codec_delay, c.codec == Codec::kOpus ? int32_t(encoded.delay) : 0);
  }
  // The comparison above would also hold if encoder and record both said 0, so this makes sure
  // that a real pre-skip was carried over.
  if (c.codec == Codec::kOpus) {
    EXPECT_GT(info->codec_delay, 0);
  }
}

// AAC uses 1024 samples per frame, the AAC-LC frame length, where the other codecs use 960.
INSTANTIATE_TEST_SUITE_P(Codecs, DescribeCodec,
                         ::testing::Values(CodecCase{"Lpcm", Codec::kLpcm, 960, IA_CODEC_ID_LPCM, "LPCM", 16},
                                           CodecCase{"Flac", Codec::kFlac, 960, IA_CODEC_ID_FLAC, "FLAC", 0},
                                           CodecCase{"Opus", Codec::kOpus, 960, IA_CODEC_ID_OPUS, "Opus", 0},
                                           CodecCase{"Aac", Codec::kAac, 1024, IA_CODEC_ID_AAC, "AAC-LC", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iamf::e2e
