/*
 * Checks how the descriptor database stores, links and looks up what it is given. Test descriptors
 * are built as writer structs, serialised to bytes, parsed back and turned into records, which go
 * into the database that the fixture initialises and clears around the test body. The checks then
 * read its containers directly or use the find functions. Order matters: a codec config has to go
 * in before the element that uses it for the parameters to get a sample rate, and an element has
 * to be registered before a parameter block, which cannot be parsed without its definition.
 */
#include "descriptor_db.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_element.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/obu_writer.h"
#include "iamf_writer/stream_builder.h"
#include "mix_presentation.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

// Parses one whole OBU written by the writer into its record.
ObuRecord record_of(const w::Bytes& obu, const ParamBlockContext* context = nullptr) {
  ObuHeader h;
  // The parser returns the number of bytes it used, so equality with the buffer size shows that
  // the OBU was read to its end. EXPECT is used because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_EQ(obu_parse_header(obu.data(), obu.size(), h), obu.size());
  return obu_record_create(h, context);
}

w::CodecConfigObu lpcm_config(uint64_t id, uint32_t rate = 48000, bool redundant = false) {
  w::CodecConfigObu cc;
  cc.header.obu_redundant_copy = redundant;
  cc.codec_config_id = id;
  cc.codec_id = w::kCodecLpcm;
  cc.num_samples_per_frame = 960;
  // The rate fills the last four bytes, most significant first: 48000 is 0x0000BB80, so they
  // become 0x00, 0x00, 0xBB, 0x80.
  cc.decoder_config = {0x00, 16, static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                       static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
  return cc;
}

// A channel-based stereo-over-mono element with demixing and recon gain
// parameters of the given ids.
w::AudioElementObu element(uint64_t id, uint64_t codec_config_id, uint64_t demix_id, uint64_t recon_id) {
  w::AudioElementObu ae;
  ae.audio_element_id = id;
  ae.audio_element_type = 0;
  ae.codec_config_id = codec_config_id;
  // Ids are spaced by ten so that elements never share a substream: element 1 has 10 and 11,
  // element 2 has 20 and 21.
  ae.audio_substream_ids = {10 * id, 10 * id + 1};
  w::DemixingParamDefinition demix;
  demix.base = w::param_definition_mode0(demix_id, 48000, 960);
  demix.dmixp_mode = 1;
  w::ReconGainParamDefinition recon;
  recon.base = w::param_definition_mode0(recon_id, 48000, 960);
  ae.param_definitions = {demix, recon};
  w::ChannelLayerConfig mono;
  mono.loudspeaker_layout = 0;
  mono.substream_count = 1;
  w::ChannelLayerConfig stereo;
  stereo.loudspeaker_layout = 1;
  stereo.substream_count = 1;
  stereo.recon_gain_is_present_flag = true;
  ae.scalable.layers = {mono, stereo};
  return ae;
}

w::MixPresentationObu presentation(uint64_t id, uint64_t element_id, uint64_t mix_gain_id) {
  w::MixPresentationObu mp;
  mp.mix_presentation_id = id;
  w::SubMix sub;
  w::MixElement me;
  me.audio_element_id = element_id;
  // One presentation uses two parameter ids, this one and the next for the output gain: 200 also
  // takes 201. The element id is only a reference, and tests insert presentations whose element is
  // not in the database.
  me.element_mix_gain.base = w::param_definition_mode1(mix_gain_id, 48000);
  sub.elements = {me};
  sub.output_mix_gain.base = w::param_definition_mode1(mix_gain_id + 1, 48000);
  sub.layouts = {w::StreamSetup::default_mix_layout()};
  mp.sub_mixes = {sub};
  return mp;
}

w::ParameterBlockObu demixing_block(uint64_t id, std::vector<uint8_t> modes, bool redundant = false) {
  w::ParameterBlockObu pb;
  pb.header.obu_redundant_copy = redundant;
  pb.parameter_id = id;
  // One subblock is made per mode, in the given order. The block sets no timing of its own, so its
  // duration comes from the definition, 960 for the ones made by element().
  for (uint8_t m : modes) pb.subblocks.push_back(w::ParameterSubblock{0, w::DemixingSubblock{m}});
  return pb;
}

class DescriptorDbTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a database that
  // failed to initialise.
  void SetUp() override { ASSERT_EQ(descriptor_db_init(db_), IA_OK); }
  void TearDown() override { descriptor_db_clear(db_); }

  // Returns 0 for a record, even if the database then drops it as a duplicate or as surplus, and
  // -1 if no record was made. Tests therefore have to look at the containers to see whether
  // something was stored.
  int insert(const w::Bytes& obu, const ParamBlockContext* context = nullptr) {
    return descriptor_db_insert(db_, record_of(obu, context));
  }
  // Inserts a parameter block with the context the walk would build.
  int insert_block(const w::ParameterBlockObu& pb) {
    ParamBlockContext ctx;
    // A block carries only its parameter id; whether its subblocks hold demixing modes, recon
    // gains or mix gains is known from the registered definition. The lookup therefore has to come
    // before the parsing.
    if (const ParameterEntry* e = descriptor_db_find_parameter_entry(db_, pb.parameter_id))
      ctx.definition = e->definition;
    return insert(w::write_obu(pb), &ctx);
  }

  DescriptorDatabase db_;
};

TEST_F(DescriptorDbTest, RecordsByTypeWithTheRedundantFlag) {
  struct Case {
    const char* name;
    w::Bytes obu;
    uint32_t type;
    bool made;
    bool redundant;
  };
  w::SequenceHeaderObu seq;
  seq.header.obu_redundant_copy = true;
  w::TemporalDelimiterObu td;
  w::ObuHeader reserved;
  reserved.obu_type = 27;
  // Substream 3 is written with an OBU type that implies its id, 6 + 3 = 9, which is the type
  // expected in the table.
  w::AudioFrameObu frame = w::audio_frame(3, {1, 2});
  frame.header.obu_redundant_copy = true;
  const Case cases[] = {
      {"sequence header", w::write_obu(seq), 31, true, true},
      {"codec config", w::write_obu(lpcm_config(1)), 0, true, false},
      {"redundant codec config", w::write_obu(lpcm_config(1, 48000, true)), 0, true, true},
      {"audio element", w::write_obu(element(1, 1, 100, 101)), 1, true, false},
      {"mix presentation", w::write_obu(presentation(1, 1, 200)), 2, true, false},
      {"parameter block without context", w::write_obu(demixing_block(100, {1})), 3, false, false},
      {"temporal delimiter", w::write_obu(td), 4, false, false},
      {"audio frame", w::write_obu(frame), 9, true, true},
      {"reserved", w::write_obu(reserved, std::vector<uint8_t>{1, 2, 3}), 27, false, false},
  };
  for (const auto& c : cases) {
    ObuRecord r = record_of(c.obu);
    // The type is filled in even when no record is made, as with 4 for the temporal delimiter.
    EXPECT_EQ(r.obu_type, c.type) << c.name;
    EXPECT_EQ(static_cast<bool>(r), c.made) << c.name;
    if (!c.made) continue;
    EXPECT_EQ(r.flags, c.redundant ? OBU_FLAG_REDUNDANT : 0u) << c.name;
    // Starts at a value that r.flags does not have in these cases, so a record that is made but
    // has none of the five members set fails the last check.
    uint32_t inner = UINT32_MAX;
    if (r.sequence_header) inner = r.sequence_header->flags;
    if (r.codec_config) inner = r.codec_config->flags;
    if (r.audio_element) inner = r.audio_element->flags;
    if (r.mix_presentation) inner = r.mix_presentation->flags;
    if (r.audio_frame) inner = r.audio_frame->flags;
    EXPECT_EQ(inner, r.flags) << c.name;
  }
}

TEST_F(DescriptorDbTest, InitAndClearKeepTheIntakeFlags) {
  db_.intake_flags = INTAKE_ALL_KINDS | INTAKE_COMPLETE;
  ASSERT_EQ(insert(w::write_obu(lpcm_config(1))), 0);
  ASSERT_EQ(insert(w::write_obu(element(1, 1, 100, 101))), 0);
  ASSERT_EQ(insert(w::write_obu(presentation(1, 1, 200))), 0);
  ASSERT_EQ(insert(w::write_obu(w::SequenceHeaderObu{})), 0);
  // Clearing empties the containers but leaves the intake flags alone. Code that wants to start a
  // fresh set has to reset them itself.
  descriptor_db_clear(db_);
  EXPECT_EQ(db_.intake_flags, INTAKE_ALL_KINDS | INTAKE_COMPLETE);
  EXPECT_FALSE(db_.sequence_header);
  EXPECT_TRUE(db_.codec_configs.empty());
  EXPECT_TRUE(db_.audio_elements.empty());
  EXPECT_TRUE(db_.mix_presentations.empty());
  EXPECT_TRUE(db_.element_entries.empty());
  EXPECT_TRUE(db_.parameter_entries.empty());
  EXPECT_EQ(descriptor_db_init(db_), IA_OK);
  EXPECT_EQ(db_.intake_flags, INTAKE_ALL_KINDS | INTAKE_COMPLETE);
}

TEST_F(DescriptorDbTest, NoRecordIsMinusOne) { EXPECT_EQ(descriptor_db_insert(db_, ObuRecord{}), -1); }

TEST_F(DescriptorDbTest, SequenceHeaderIsReplaced) {
  w::SequenceHeaderObu a;
  a.additional_profile = 1;
  w::SequenceHeaderObu b;
  b.additional_profile = 2;
  ASSERT_EQ(insert(w::write_obu(a)), 0);
  // There is a single slot for the sequence header, unlike the lists for the other kinds, so the
  // second one takes the place of the first.
  ASSERT_EQ(insert(w::write_obu(b)), 0);
  ASSERT_TRUE(db_.sequence_header);
  EXPECT_EQ(db_.sequence_header->additional_profile, 2);
}

TEST_F(DescriptorDbTest, CodecConfigsAndPresentationsAccumulateAndLookupsTakeTheFirst) {
  // The three configs share id 5 and differ in rate, so the rate reveals which one a lookup took.
  // 48000 goes in first and is what parameter 100 has to report at the end.
  for (uint32_t rate : {48000u, 16000u, 44100u}) ASSERT_EQ(insert(w::write_obu(lpcm_config(5, rate))), 0);
  // The two presentations of id 7 name different elements, so reading element 1 back shows that
  // the first was found.
  ASSERT_EQ(insert(w::write_obu(presentation(7, 1, 200))), 0);
  ASSERT_EQ(insert(w::write_obu(presentation(7, 2, 300))), 0);
  ASSERT_EQ(insert(w::write_obu(presentation(8, 3, 400))), 0);
  EXPECT_EQ(db_.codec_configs.size(), 3u);
  EXPECT_EQ(db_.mix_presentations.size(), 3u);
  const MixPresentation* mp = descriptor_db_find_mix_presentation(db_, 7);
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->submixes[0].elements[0].audio_element_id, 1u);
  EXPECT_EQ(descriptor_db_find_mix_presentation(db_, 8)->submixes[0].elements[0].audio_element_id, 3u);
  EXPECT_FALSE(descriptor_db_find_mix_presentation(db_, 9));

  // The element entry links the first config of its id.
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  const ElementEntry* entry = descriptor_db_find_element_entry(db_, 1);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->codec_config, db_.codec_configs[0].get());
  EXPECT_EQ(descriptor_db_find_parameter_entry(db_, 100)->sample_rate, 48000);
}

TEST_F(DescriptorDbTest, AKindKeepsAtMostItsMaximumOfDescriptors) {
  const size_t offered = kMaxDescriptorsOfAKind + 10;
  for (uint64_t id = 1; id <= offered; ++id) {
    // Insertion still returns 0 beyond the maximum; only the sizes checked below show that the
    // last ten were dropped.
    ASSERT_EQ(insert(w::write_obu(lpcm_config(id))), 0);
    ASSERT_EQ(insert(w::write_obu(presentation(id, id, 1000 + id))), 0);
    // Parameter ids advance by two per element, so none repeats: element 1 has 2002 and 2003,
    // element 2 has 2004 and 2005. Each even id is a demixing parameter.
    ASSERT_EQ(insert(w::write_obu(element(id, 1, 2000 + 2 * id, 2001 + 2 * id))), 0);
  }
  EXPECT_EQ(db_.codec_configs.size(), kMaxDescriptorsOfAKind);
  EXPECT_EQ(db_.mix_presentations.size(), kMaxDescriptorsOfAKind);
  EXPECT_EQ(db_.audio_elements.size(), kMaxDescriptorsOfAKind);
  EXPECT_EQ(db_.element_entries.size(), kMaxDescriptorsOfAKind);
  // The elements beyond the maximum registered nothing.
  EXPECT_TRUE(descriptor_db_find_parameter_entry(db_, 2000 + 2 * kMaxDescriptorsOfAKind));
  EXPECT_FALSE(descriptor_db_find_parameter_entry(db_, 2000 + 2 * (kMaxDescriptorsOfAKind + 1)));
  EXPECT_FALSE(descriptor_db_find_element_entry(db_, kMaxDescriptorsOfAKind + 1));
}

TEST_F(DescriptorDbTest, RepeatsOfStoredDescriptorsAreRecognisedByIdAndBytes) {
  auto header_of = [](const w::Bytes& obu) {
    ObuHeader h;
    EXPECT_EQ(obu_parse_header(obu.data(), obu.size(), h), obu.size());
    return h;
  };
  // A failing ASSERT in here leaves only the lambda, not the test.
  auto store = [&](const w::Bytes& obu) {
    const ObuHeader h = header_of(obu);
    // The payload is handed over too, which the fixture's insert() does not do. It is what later
    // OBUs are compared with.
    ASSERT_EQ(descriptor_db_insert(db_, obu_record_create(h, nullptr), obu_payload(h)), 0);
  };
  const w::Bytes config = w::write_obu(lpcm_config(5, 48000));
  const w::Bytes mix = w::write_obu(presentation(7, 1, 200));
  const w::Bytes ae = w::write_obu(element(1, 5, 100, 101));
  store(config);
  store(mix);
  store(ae);
  // For codec configs and mix presentations both id and payload have to match. The redundant flag
  // sits in the OBU header, outside the payload, so a redundant copy still counts as held. For
  // elements the id alone decides: element 1 with another codec config and other parameters is
  // held, while element 2 is not.
  const struct {
    const char* name;
    w::Bytes obu;
    bool held;
  } cases[] = {
      {"equal codec config", config, true},
      {"codec config, same id, other rate", w::write_obu(lpcm_config(5, 16000)), false},
      {"codec config, other id", w::write_obu(lpcm_config(6, 48000)), false},
      {"redundant copy of the codec config", w::write_obu(lpcm_config(5, 48000, true)), true},
      {"equal mix presentation", mix, true},
      {"mix presentation, same id, other element", w::write_obu(presentation(7, 2, 200)), false},
      {"element of a stored id", w::write_obu(element(1, 9, 300, 301)), true},
      {"element of a new id", w::write_obu(element(2, 5, 300, 301)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor_db_holds(db_, header_of(c.obu)), c.held) << c.name;
}

TEST_F(DescriptorDbTest, ElementRegistersItsParameters) {
  // element() gives its definitions a rate of 48000, so finding 16000 below shows that the entry's
  // sample rate is taken from the codec config.
  ASSERT_EQ(insert(w::write_obu(lpcm_config(5, 16000))), 0);
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  const ElementEntry* entry = descriptor_db_find_element_entry(db_, 1);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->element, db_.audio_elements[0].get());
  const ParameterEntry* demix = descriptor_db_find_parameter_entry(db_, 100);
  const ParameterEntry* recon = descriptor_db_find_parameter_entry(db_, 101);
  ASSERT_TRUE(demix);
  ASSERT_TRUE(recon);
  // Addresses are compared: the element entry links to the same parameter entries that the lookup
  // returns, so a change made through one is seen through the other.
  EXPECT_EQ(entry->demixing_parameter, demix);
  EXPECT_EQ(entry->recon_gain_parameter, recon);
  EXPECT_FALSE(entry->mix_gain_parameter);
  EXPECT_EQ(demix->param_definition_type, 1u);
  EXPECT_EQ(recon->param_definition_type, 2u);
  EXPECT_EQ(demix->owner_element_id, 1u);
  EXPECT_EQ(demix->sample_rate, 16000);
  // The definition is borrowed from the stored element, which must therefore outlive the parameter
  // entry.
  EXPECT_EQ(demix->definition, db_.audio_elements[0]->param_definitions[0].get());
  EXPECT_EQ(demix->using_default, 0u);
  EXPECT_EQ(demix->start_time, 0u);
  EXPECT_EQ(demix->queued_duration, 0u);
  EXPECT_EQ(demix->position, 0);
}

TEST_F(DescriptorDbTest, ElementWithoutCodecConfigHasRateMinusOne) {
  // No codec config of id 5 exists, yet the element is stored and its parameters are registered.
  // Several later tests rely on this and insert elements alone.
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  EXPECT_FALSE(descriptor_db_find_element_entry(db_, 1)->codec_config);
  EXPECT_EQ(descriptor_db_find_parameter_entry(db_, 100)->sample_rate, -1);
}

TEST_F(DescriptorDbTest, DuplicateElementIdsKeepTheFirstWithItsParameters) {
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  // The second element is dropped as a whole. Registering 300 and 301 would leave parameters that
  // the stored element 1 does not name.
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 300, 301))), 0);
  EXPECT_EQ(db_.audio_elements.size(), 1u);
  EXPECT_EQ(db_.element_entries.size(), 1u);
  EXPECT_TRUE(descriptor_db_find_parameter_entry(db_, 100));
  EXPECT_FALSE(descriptor_db_find_parameter_entry(db_, 300));
  EXPECT_EQ(descriptor_db_find_element_entry(db_, 1)->demixing_parameter->parameter_id, 100u);
}

TEST_F(DescriptorDbTest, RegisterKeepsTheFirstDefinitionOfAnId) {
  ParamDefinition a;
  a.parameter_id = 9;
  a.param_definition_type = PARAM_MIX_GAIN;
  // Both definitions have the same content, so only their addresses tell which one the entry
  // points to.
  ParamDefinition b = a;
  EXPECT_EQ(parameter_entry_register(db_, nullptr, 1, 48000), -1);
  EXPECT_EQ(parameter_entry_register(db_, &a, kNoOwnerElement, 44100), 0);
  EXPECT_EQ(parameter_entry_register(db_, &b, kNoOwnerElement, 16000), 0);
  ASSERT_EQ(db_.parameter_entries.size(), 1u);
  const ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 9);
  EXPECT_EQ(e->definition, &a);
  EXPECT_EQ(e->sample_rate, 44100);
  // A mix gain starts out on its default, whereas the demixing parameter of an element starts with
  // 0 here.
  EXPECT_EQ(e->using_default, 1u);
  EXPECT_EQ(e->owner_element_id, kNoOwnerElement);
}

TEST_F(DescriptorDbTest, ElementByParameter) {
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  ASSERT_EQ(insert(w::write_obu(element(2, 5, 200, 201))), 0);
  // Element 3 repeats element 1's demixing id: the later element is found.
  ASSERT_EQ(insert(w::write_obu(element(3, 5, 100, 301))), 0);
  EXPECT_EQ(descriptor_db_find_element_by_parameter(db_, 201), db_.audio_elements[1].get());
  // This search favours the last element that names the id, while the parameter table keeps the
  // first definition of 100.
  EXPECT_EQ(descriptor_db_find_element_by_parameter(db_, 100), db_.audio_elements[2].get());
  EXPECT_FALSE(descriptor_db_find_element_by_parameter(db_, 555));

  // A mix gain set up by configuration names its element.
  ParamDefinition mix;
  mix.parameter_id = 555;
  ASSERT_EQ(parameter_entry_register(db_, &mix, kNoOwnerElement, 48000), 0);
  // Parameter 555 is in no element's own definitions. The link from the element entry is what lets
  // the search reach element 2.
  descriptor_db_find_element_entry(db_, 2)->mix_gain_parameter = descriptor_db_find_parameter_entry(db_, 555);
  EXPECT_EQ(descriptor_db_find_element_by_parameter(db_, 555), db_.audio_elements[1].get());
}

TEST_F(DescriptorDbTest, BlocksAreQueuedOnTheirParameter) {
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  ASSERT_EQ(insert_block(demixing_block(100, {3})), 0);
  ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 100);
  ASSERT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(e->queued_duration, 960u);
  EXPECT_EQ(subblock_demixing(e->queue.front().get())->dmixp_mode, 3);

  // Blocks for unknown ids are dropped.
  ParamBlockContext ctx;
  // With the definition of parameter 100 the stray block parses properly, so it is the unknown id
  // 999 that gets it dropped at insertion.
  ctx.definition = e->definition;
  w::ParameterBlockObu stray = demixing_block(999, {1});
  EXPECT_EQ(insert(w::write_obu(stray), &ctx), 0);
  EXPECT_EQ(e->queue.size(), 1u);
}

// A parameter whose queue never drains (nothing plays it) holds at most
// kMaxQueuedSubblocks; later blocks are dropped instead of growing it.
TEST_F(DescriptorDbTest, AQueueThatNeverDrainsStopsGrowing) {
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 100);
  ASSERT_NE(e, nullptr);
  const w::Bytes block = w::write_obu(demixing_block(100, {1}));
  ParamBlockContext ctx;
  ctx.definition = e->definition;
  // Each block has one subblock, so blocks and queue entries count alike, and the last ten
  // insertions return 0 without adding one.
  for (size_t i = 0; i < kMaxQueuedSubblocks + 10; ++i) ASSERT_EQ(insert(block, &ctx), 0);
  EXPECT_EQ(e->queue.size(), kMaxQueuedSubblocks);
  // Once playback takes some, blocks are queued again.
  e->queue.pop_front();
  ASSERT_EQ(insert(block, &ctx), 0);
  EXPECT_EQ(e->queue.size(), kMaxQueuedSubblocks);
}

TEST_F(DescriptorDbTest, RedundantBlocksOnlyFillAnEmptyQueue) {
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 100);
  ASSERT_EQ(insert_block(demixing_block(100, {1})), 0);
  // The modes differ so that the queue's front shows which block was kept.
  ASSERT_EQ(insert_block(demixing_block(100, {2}, true)), 0);
  ASSERT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(subblock_demixing(e->queue.front().get())->dmixp_mode, 1);

  // Once configuration discards the queue, the redundant copy is taken.
  parameter_discard_queue(*e);
  ASSERT_EQ(insert_block(demixing_block(100, {2}, true)), 0);
  ASSERT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(subblock_demixing(e->queue.front().get())->dmixp_mode, 2);
}

TEST_F(DescriptorDbTest, MixGainBlocksEndTheDefault) {
  ParamDefinition mix;
  mix.parameter_id = 7;
  mix.param_definition_type = PARAM_MIX_GAIN;
  mix.param_definition_mode = 1;
  ASSERT_EQ(parameter_entry_register(db_, &mix, kNoOwnerElement, 48000), 0);
  ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 7);
  EXPECT_EQ(e->using_default, 1u);
  w::ParameterBlockObu pb;
  pb.parameter_id = 7;
  // This definition has mode 1, so the block brings its own timing: 960 split into constant parts
  // of 480 makes two subblocks, and both count towards the queued duration.
  pb.explicit_timing = true;
  pb.duration = 960;
  pb.constant_subblock_duration = 480;
  w::MixGainSubblock mg;
  pb.subblocks = {w::ParameterSubblock{0, mg}, w::ParameterSubblock{0, mg}};
  ASSERT_EQ(insert_block(pb), 0);
  EXPECT_EQ(e->using_default, 0u);
  EXPECT_EQ(e->queue.size(), 2u);
  EXPECT_EQ(e->queued_duration, 960u);
}

TEST_F(DescriptorDbTest, SubblocksWithoutRecordsAreNotQueued) {
  // A recon gain block parsed without layers makes no records.
  ASSERT_EQ(insert(w::write_obu(element(1, 5, 100, 101))), 0);
  ParameterEntry* e = descriptor_db_find_parameter_entry(db_, 101);
  w::ParameterBlockObu pb;
  pb.parameter_id = 101;
  pb.subblocks = {w::ParameterSubblock{0, w::ReconGainSubblock{}}};
  ParamBlockContext ctx;
  ctx.definition = e->definition;
  // The block itself yields a record, hence the 0, but its subblock does not. Its duration must
  // not be counted either, or the entry would claim 960 queued with nothing in the queue.
  ASSERT_EQ(insert(w::write_obu(pb), &ctx), 0);
  EXPECT_TRUE(e->queue.empty());
  EXPECT_EQ(e->queued_duration, 0u);
}

}  // namespace
}  // namespace iamf
