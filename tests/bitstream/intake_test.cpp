/*
 * Checks the two stages that read a stream. The intake takes descriptor OBUs into a database,
 * reports how many bytes it consumed and returns IA_OK only once a complete set is followed by an
 * OBU that ends it. The temporal unit walk then stores audio frames in the element decoders' slots
 * and queues and applies parameter blocks, until the substreams of the presentation are filled or
 * something else stops it. Both can be called again from the first unconsumed byte, with the
 * progress kept in the intake flags and in the decoder state. The walk needs the database of a
 * finished intake and a presentation built to match it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_element.h"
#include "core/decoder.h"
#include "core/presentation.h"
#include "core/temporal_unit.h"
#include "descriptor_db.h"
#include "element/element_decoder.h"
#include "element/element_pipeline.h"
#include "element/two_layer_element.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/obu_writer.h"
#include "iamf_writer/stream_builder.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

w::CodecConfigObu lpcm_config(uint64_t id, bool redundant = false) {
  w::CodecConfigObu cc;
  cc.header.obu_redundant_copy = redundant;
  cc.codec_config_id = id;
  cc.codec_id = w::kCodecLpcm;
  cc.num_samples_per_frame = 960;
  // The last four bytes are the sample rate, most significant first: 0x0000BB80 is 48000.
  cc.decoder_config = {0x00, 16, 0x00, 0x00, 0xBB, 0x80};
  return cc;
}

// A two-layer element (mono, stereo) whose stereo layer takes recon gains,
// with substream ids `first` and `first + 1`, and its demixing parameter
// 100 + id and recon gain parameter 200 + id.
w::AudioElementObu element(uint64_t id, uint64_t first, bool redundant = false) {
  w::AudioElementObu ae;
  ae.header.obu_redundant_copy = redundant;
  ae.audio_element_id = id;
  ae.codec_config_id = 1;
  ae.audio_substream_ids = {first, first + 1};
  w::DemixingParamDefinition demix;
  demix.base = w::param_definition_mode0(100 + id, 48000, 960);
  w::ReconGainParamDefinition recon;
  recon.base = w::param_definition_mode0(200 + id, 48000, 960);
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

w::MixPresentationObu presentation(std::vector<uint64_t> element_ids, bool redundant = false) {
  w::MixPresentationObu mp;
  mp.header.obu_redundant_copy = redundant;
  mp.mix_presentation_id = 1;
  w::SubMix sub;
  for (uint64_t id : element_ids) {
    w::MixElement me;
    me.audio_element_id = id;
    // Parameter ids are kept apart by kind: for element 1, demixing is 101, recon gain 201 and mix
    // gain 301, with 399 for the output gain. Element ids have to stay below 99, since 300 + 99
    // would collide with the output gain.
    me.element_mix_gain.base = w::param_definition_mode1(300 + id, 48000);
    sub.elements.push_back(me);
  }
  sub.output_mix_gain.base = w::param_definition_mode1(399, 48000);
  sub.layouts = {w::StreamSetup::default_mix_layout()};
  mp.sub_mixes = {sub};
  return mp;
}

w::SequenceHeaderObu sequence_header(bool redundant = false) {
  w::SequenceHeaderObu seq;
  seq.header.obu_redundant_copy = redundant;
  return seq;
}

// The descriptors of a presentation of elements 1 (substreams 0, 1) and 2
// (substreams 2, 3).
w::StreamBuilder descriptors() {
  w::StreamBuilder b;
  // These are five OBUs, so whatever a test appends starts at index 5 of the builder's offsets.
  b.add(sequence_header()).add(lpcm_config(1)).add(element(1, 0)).add(element(2, 2)).add(presentation({1, 2}));
  return b;
}

w::ParameterBlockObu demixing_block(uint64_t id, uint8_t mode, bool redundant = false) {
  w::ParameterBlockObu pb;
  pb.header.obu_redundant_copy = redundant;
  pb.parameter_id = id;
  pb.subblocks = {w::ParameterSubblock{0, w::DemixingSubblock{mode}}};
  return pb;
}

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(descriptor_db_init(db_), IA_OK); }
  void TearDown() override { descriptor_db_clear(db_); }

  int configure(const w::Bytes& bytes, size_t offset = 0) {
    // Zero is a valid result, so the count starts at a value that no test expects. A call that
    // fails to write it is then noticed.
    consumed_ = UINT32_MAX;
    return descriptor_configure_intake(db_, bytes.data() + offset, bytes.size() - offset, &consumed_);
  }

  DescriptorDatabase db_;
  uint32_t consumed_ = 0;
};

TEST_F(IntakeTest, CompletesOnlyOnTheFirstNonDescriptorObuAndLeavesIt) {
  w::StreamBuilder b = descriptors();
  const size_t descriptor_bytes = b.bytes().size();
  b.add(w::audio_frame(0, {1, 2, 3}));
  const w::Bytes all = b.take();

  const w::Bytes head(all.begin(), all.begin() + static_cast<long>(descriptor_bytes));
  // This result asks for more data and is no failure here: the five OBUs are consumed and stored,
  // but another descriptor could still follow, so the set cannot be closed yet.
  EXPECT_EQ(configure(head), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed_, descriptor_bytes);
  EXPECT_EQ(db_.intake_flags, INTAKE_ALL_KINDS);
  EXPECT_EQ(db_.audio_elements.size(), 2u);

  // The host passes the frame with the next call: it completes the set and
  // stays unconsumed.
  EXPECT_EQ(configure(all, descriptor_bytes), IA_OK);
  EXPECT_EQ(consumed_, 0u);
  EXPECT_EQ(db_.intake_flags, INTAKE_ALL_KINDS | INTAKE_COMPLETE);
}

TEST_F(IntakeTest, WholeStreamAtOnce) {
  w::StreamBuilder b = descriptors();
  const size_t descriptor_bytes = b.bytes().size();
  // The parameter block is the first OBU that is not a descriptor. It closes the set, and the
  // consumed count stops in front of it.
  b.add(demixing_block(101, 2)).add(w::audio_frame(0, {1}));
  EXPECT_EQ(configure(b.bytes()), IA_OK);
  EXPECT_EQ(consumed_, descriptor_bytes);
  ASSERT_TRUE(db_.sequence_header);
  EXPECT_EQ(db_.codec_configs.size(), 1u);
  EXPECT_EQ(db_.mix_presentations.size(), 1u);
  // Two elements register two parameters each: 101, 201, 102 and 202. The mix gains 301, 302 and
  // 399 of the presentation are not registered by the intake.
  EXPECT_EQ(db_.parameter_entries.size(), 4u);
}

TEST_F(IntakeTest, ObusBeforeTheSequenceHeaderAreSkipped) {
  w::StreamBuilder b;
  // Config 9 is a valid descriptor, but it comes too early. Its id differs from that of the later
  // config 1, so the check on the stored id shows which one was taken.
  b.add(w::TemporalDelimiterObu{}).add(w::audio_frame(0, {1})).add(lpcm_config(9));
  const size_t skipped = b.bytes().size();
  b.add_raw(descriptors().bytes());
  EXPECT_EQ(configure(b.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed_, b.bytes().size());
  EXPECT_EQ(db_.codec_configs.size(), 1u);
  EXPECT_EQ(db_.codec_configs[0]->codec_config_id, 1u);
  EXPECT_GT(skipped, 0u);

  // Only skipping, no sequence header yet: everything is consumed.
  descriptor_db_clear(db_);
  // Clearing the database keeps the flags, so they are reset by hand. Otherwise the next call
  // would carry on with the old set instead of waiting for a sequence header.
  db_.intake_flags = 0;
  w::StreamBuilder junk;
  junk.add(w::TemporalDelimiterObu{}).add(lpcm_config(9));
  EXPECT_EQ(configure(junk.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  // Skipped OBUs count as consumed, so the caller can discard them and does not have to pass them
  // again.
  EXPECT_EQ(consumed_, junk.bytes().size());
  EXPECT_TRUE(db_.codec_configs.empty());
}

TEST_F(IntakeTest, IncompleteObuStopsTheIntakeInFrontOfIt) {
  const w::Bytes all = descriptors().take();
  // Tries every split of the stream into two non-empty parts. The result stays "too small" even
  // with all the bytes, because no OBU follows to close the set.
  for (size_t cut = 1; cut < all.size(); ++cut) {
    descriptor_db_clear(db_);
    db_.intake_flags = 0;
    const w::Bytes part(all.begin(), all.begin() + static_cast<long>(cut));
    EXPECT_EQ(configure(part), IA_ERR_BUFFER_TOO_SMALL);
    ASSERT_LE(consumed_, cut);
    // Whatever was taken ends on an OBU boundary the rest continues from.
    const w::Bytes rest(all.begin() + consumed_, all.end());
    uint32_t more = 0;
    EXPECT_EQ(descriptor_configure_intake(db_, rest.data(), rest.size(), &more), IA_ERR_BUFFER_TOO_SMALL);
    // The two counts add up to the whole stream, so no byte is lost or read twice.
    EXPECT_EQ(consumed_ + more, all.size()) << "cut " << cut;
    EXPECT_EQ(db_.intake_flags, INTAKE_ALL_KINDS) << "cut " << cut;
  }
}

TEST_F(IntakeTest, WithoutMixPresentationNeverCompletes) {
  w::StreamBuilder b;
  b.add(sequence_header()).add(lpcm_config(1)).add(element(1, 0));
  const size_t descriptor_bytes = b.bytes().size();
  b.add(w::audio_frame(0, {1})).add(presentation({1}));
  EXPECT_EQ(configure(b.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed_, descriptor_bytes);
  // The same frame stops the second call at once, with nothing consumed. The presentation behind
  // it is out of reach, so repeating the call cannot complete the set.
  EXPECT_EQ(configure(b.bytes(), descriptor_bytes), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed_, 0u);
  EXPECT_TRUE(db_.mix_presentations.empty());
}

TEST_F(IntakeTest, RedundantCodecConfigBeforeAndAfterAllKinds) {
  // An early copy equal to the stored config (id and bytes) is recognised
  // and changes nothing; one with other bytes is stored as well. A copy after
  // all kinds is skipped (but consumed) either way.
  const struct {
    const char* name;
    uint64_t copy_frame_length;
    size_t stored;
  } cases[] = {{"equal", 960, 1}, {"other_bytes", 1024, 2}};
  for (const auto& c : cases) {
    descriptor_db_clear(db_);
    db_.intake_flags = 0;
    w::CodecConfigObu copy = lpcm_config(1, true);
    // The frame length is the only difference in the payload. With 960 the copy equals the stored
    // config although its redundant flag is set; with 1024 it has the same id but other bytes.
    copy.num_samples_per_frame = c.copy_frame_length;
    w::StreamBuilder b;
    b.add(sequence_header()).add(lpcm_config(1)).add(copy).add(element(1, 0));
    b.add(presentation({1})).add(lpcm_config(1, true)).add(w::audio_frame(0, {1}));
    EXPECT_EQ(configure(b.bytes()), IA_OK) << c.name;
    ASSERT_EQ(db_.codec_configs.size(), c.stored) << c.name;
    EXPECT_EQ(db_.codec_configs[0]->flags, 0u) << c.name;  // lookups find the first
    if (c.stored == 2) {
      EXPECT_EQ(db_.codec_configs[1]->flags, OBU_FLAG_REDUNDANT) << c.name;
    }
    // The last offset is where the audio frame starts, so the copies were consumed whether they
    // were stored or not, and only the frame is left.
    EXPECT_EQ(consumed_, b.offsets().back()) << c.name;
  }
}

TEST_F(IntakeTest, NewSequenceHeaderStartsANewSet) {
  w::StreamBuilder b = descriptors();
  b.add(sequence_header());
  EXPECT_EQ(configure(b.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  // The flags start over with the second header. The kinds seen in the first set no longer count,
  // and a new codec config, element and presentation are needed.
  EXPECT_EQ(db_.intake_flags, INTAKE_SEQUENCE_HEADER);
  // A redundant sequence header after all kinds is skipped.
  w::StreamBuilder c = descriptors();
  c.add(sequence_header(true)).add(w::audio_frame(0, {1}));
  descriptor_db_clear(db_);
  db_.intake_flags = 0;
  EXPECT_EQ(configure(c.bytes()), IA_OK);
}

// Reserved OBUs before the first mix presentation are passed over; after it
// they end the set like the first OBU of a temporal unit and stay unread.
TEST_F(IntakeTest, ReservedObusAmongTheDescriptors) {
  w::ObuHeader reserved;
  reserved.obu_type = 24;
  const w::Bytes reserved_obu = w::write_obu(reserved, w::Bytes{1, 2, 3});
  w::StreamBuilder before;
  before.add(sequence_header()).add(lpcm_config(1)).add_raw(reserved_obu).add(element(1, 0)).add(presentation({1}));
  before.add(w::audio_frame(0, {1}));
  EXPECT_EQ(configure(before.bytes()), IA_OK);
  EXPECT_EQ(db_.audio_elements.size(), 1u);
  EXPECT_EQ(db_.mix_presentations.size(), 1u);
  EXPECT_EQ(consumed_, before.offsets().back());

  descriptor_db_clear(db_);
  db_.intake_flags = 0;
  w::ObuHeader last;
  last.obu_type = 30;
  w::StreamBuilder after;
  after.add(sequence_header()).add(lpcm_config(1)).add(element(1, 0)).add(presentation({1}));
  after.add_raw(w::write_obu(last, w::Bytes{9}));
  after.add(presentation({1}));
  EXPECT_EQ(configure(after.bytes()), IA_OK);
  // Four descriptors come first, so index 4 is the reserved OBU itself. The intake stops in front
  // of it and the second presentation is not read.
  EXPECT_EQ(consumed_, after.offsets()[4]);
  EXPECT_EQ(db_.mix_presentations.size(), 1u);
}

TEST_F(IntakeTest, InvalidDescriptorsAreConsumedWithoutSettingFlags) {
  w::StreamBuilder b;
  b.add(sequence_header());
  w::CodecConfigObu bad = lpcm_config(1);
  // The format's id for Opus is written "Opus"; in lower case it names no codec, so this config is
  // not accepted.
  bad.codec_id = w::fourcc("opus");
  b.add(bad);
  w::SequenceHeaderObu profile3;
  profile3.primary_profile = 3;
  b.add(element(1, 0)).add(presentation({1})).add(w::audio_frame(0, {1}));
  EXPECT_EQ(configure(b.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  // An element and a presentation are taken without their codec config, and only that config's
  // flag is absent. It is enough to keep the set incomplete, so the frame stops the intake without
  // completing it.
  EXPECT_EQ(db_.intake_flags, INTAKE_SEQUENCE_HEADER | INTAKE_AUDIO_ELEMENT | INTAKE_MIX_PRESENTATION);
  EXPECT_EQ(consumed_, b.offsets().back());

  // A sequence header of a profile above Base-Enhanced is never taken.
  descriptor_db_clear(db_);
  db_.intake_flags = 0;
  w::StreamBuilder c;
  c.add(profile3).add(lpcm_config(1)).add(element(1, 0)).add(presentation({1})).add(w::audio_frame(0, {1}));
  EXPECT_EQ(configure(c.bytes()), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_FALSE(db_.sequence_header);
  EXPECT_EQ(db_.intake_flags & INTAKE_SEQUENCE_HEADER, 0u);
}

// A configured database and a presentation of slot-only element decoders
// for elements 1 and 2 (two substreams each), as configuration builds it.
class WalkTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    w::StreamBuilder b = descriptors();
    b.add(w::audio_frame(0, {1}));
    // The walk finds parameters through the database, so the intake has to be complete before a
    // test body runs. The frame in this buffer only closes the set and is not walked.
    ASSERT_EQ(configure(b.bytes()), IA_OK);
    for (uint64_t id : {1, 2}) add_element(id);
  }

  void add_element(uint64_t id) {
    element_test::TwoLayerElement e = element_test::two_layer_element(id, LL_MONO, LL_STEREO, 2);
    // State and decoder go to the same index of two parallel lists, and the walk tests depend on
    // that pairing.
    presentation_.element_states.push_back(std::move(e.state));
    presentation_.element_decoders.push_back(std::move(e.decoder));
    presentation_.element_count++;
  }

  uint32_t walk(const w::Bytes& bytes, size_t offset = 0) {
    return temporal_unit_walk(db_, &presentation_, state_, bytes.data() + offset, bytes.size() - offset);
  }
  // Index 0 is element 1 with substreams 0 and 1, index 1 is element 2 with substreams 2 and 3. A
  // slot is the position within the element, so substream 3 is slot 1 of decoder(1).
  ElementDecoder& decoder(size_t i) { return *presentation_.element_decoders[i]; }
  ElementState& state(size_t i) { return *presentation_.element_states[i]; }

  PresentationState presentation_;
  // The walk changes this to tell why it stopped. The returned byte count alone cannot, since a
  // stop at a new sequence header and a call on a complete unit can both return 0.
  int32_t state_ = IA_STATE_CONFIGURED;
};

TEST_F(WalkTest, UnitCompletesOnTheFourthDistinctSubstream) {
  w::StreamBuilder b;
  // The substreams arrive as 0, 2, 0, 1, 3, 1. The fourth frame brings only the third distinct
  // one, so the unit completes on the fifth, and the sixth is left for the next unit.
  b.add(w::audio_frame(0, {0xA0})).add(w::audio_frame(2, {0xC0})).add(w::audio_frame(0, {0xA1, 0xA1}));
  b.add(w::audio_frame(1, {0xB0})).add(w::audio_frame(3, {0xD0, 0xD0, 0xD0})).add(w::audio_frame(1, {0xEE}));
  const w::Bytes bytes = b.take();
  const auto& offsets = b.offsets();

  // Stop after each OBU: not complete until the fourth distinct substream.
  const w::Bytes first_four(bytes.begin(), bytes.begin() + static_cast<long>(offsets[4]));
  EXPECT_EQ(walk(first_four), offsets[4]);
  EXPECT_EQ(state_, IA_STATE_CONFIGURED);
  // The filled count goes by slots, not by frames: three frames have arrived for element 1, but
  // two of them were for substream 0.
  EXPECT_EQ(decoder(0).filled, 2u);
  EXPECT_EQ(decoder(1).filled, 1u);
  // The repeated frame of substream 0 replaced the first one.
  EXPECT_EQ(decoder(0).packets[0], (std::vector<uint8_t>{0xA1, 0xA1}));
  EXPECT_EQ(decoder(0).packet_sizes[0], 2u);

  EXPECT_EQ(walk(bytes, offsets[4]), offsets[5] - offsets[4]);
  EXPECT_EQ(state_, IA_STATE_UNIT_COMPLETE);
  EXPECT_EQ(decoder(1).filled, 2u);
  EXPECT_EQ(decoder(1).packets[1], (std::vector<uint8_t>{0xD0, 0xD0, 0xD0}));
  EXPECT_EQ(decoder(1).packet_sizes[1], 3u);

  // A complete unit stops the walk at once.
  EXPECT_EQ(walk(bytes, offsets[5]), 0u);
}

TEST_F(WalkTest, FramesOfOtherSubstreamsAndOtherObusAreSkipped) {
  w::StreamBuilder b;
  b.add(w::TemporalDelimiterObu{}).add(w::audio_frame(17, {1})).add(lpcm_config(1)).add(element(1, 0));
  // The sequence header has to be the redundant kind here, because a plain one would stop the
  // walk. The other descriptors are passed over without being stored again, as the codec config
  // count below shows.
  b.add(presentation({1})).add(sequence_header(true));
  w::ObuHeader reserved;
  reserved.obu_type = 25;
  b.add_raw(w::write_obu(reserved, std::vector<uint8_t>{1}));
  EXPECT_EQ(walk(b.bytes()), b.bytes().size());
  EXPECT_EQ(state_, IA_STATE_CONFIGURED);
  EXPECT_EQ(decoder(0).filled, 0u);
  EXPECT_EQ(decoder(1).filled, 0u);
  EXPECT_EQ(db_.codec_configs.size(), 1u);
}

TEST_F(WalkTest, NewSequenceHeaderStopsTheWalkInFrontOfIt) {
  w::StreamBuilder b;
  b.add(w::audio_frame(0, {1})).add(sequence_header()).add(w::audio_frame(1, {1}));
  // The header is left unconsumed so that the intake can read it as the start of the new set. The
  // frame in front of it has already been stored.
  EXPECT_EQ(walk(b.bytes()), b.offsets()[1]);
  EXPECT_EQ(state_, IA_STATE_RECONFIGURE);
  EXPECT_EQ(decoder(0).filled, 1u);
}

TEST_F(WalkTest, IncompleteObuStopsTheWalk) {
  w::StreamBuilder b;
  b.add(w::audio_frame(0, {1})).add(w::audio_frame(1, {1, 2, 3, 4}));
  // The second frame lacks its last byte, so the walk stops at its start and the caller has to
  // pass it again whole.
  const w::Bytes cut(b.bytes().begin(), b.bytes().end() - 1);
  EXPECT_EQ(walk(cut), b.offsets()[1]);
  EXPECT_EQ(decoder(0).filled, 1u);
}

TEST_F(WalkTest, FirstSubstreamCarriesTheTrims) {
  w::StreamBuilder b;
  // For element 1 the second substream arrives first, with trims 5 and 6, and these must not
  // stick. Element 2 gets only its second substream, so its trims stay at 0.
  b.add(w::audio_frame(1, {1}, 5, 6)).add(w::audio_frame(0, {1}, 312, 40)).add(w::audio_frame(3, {1}, 7, 8));
  walk(b.bytes());
  EXPECT_EQ(decoder(0).trim.start, 312u);
  EXPECT_EQ(decoder(0).frame.trim_start, 312);
  EXPECT_EQ(decoder(0).frame.trim_end, 40);
  EXPECT_EQ(decoder(1).trim.start, 0u);
  EXPECT_EQ(decoder(1).frame.trim_start, 0);
}

TEST_F(WalkTest, ExplicitSubstreamIdsAreRouted) {
  w::AudioFrameObu f = w::audio_frame(3, {9, 9});
  // The id now travels in the payload instead of the OBU type. The stored packet must be just the
  // two frame bytes, without the id in front.
  f.explicit_substream_id = true;
  w::StreamBuilder b;
  b.add(f);
  walk(b.bytes());
  EXPECT_EQ(decoder(1).filled, 1u);
  EXPECT_EQ(decoder(1).packets[1], (std::vector<uint8_t>{9, 9}));
}

TEST_F(WalkTest, ParameterBlocksAreQueuedAndAppliedToTheirElement) {
  w::ReconGainSubblock rg;
  rg.layers = {{0x5, {255, 51}}};  // the stereo layer: L2 and R2
  // Parameters 102 and 202 are the demixing and recon gain parameters of element 2. The later
  // block for 999 has no registered parameter but is consumed all the same.
  w::ParameterBlockObu recon;
  recon.parameter_id = 202;
  recon.subblocks = {w::ParameterSubblock{0, rg}};
  w::StreamBuilder b;
  b.add(demixing_block(102, 4)).add(recon).add(demixing_block(999, 1));
  EXPECT_EQ(walk(b.bytes()), b.bytes().size());

  EXPECT_EQ(descriptor_db_find_parameter_entry(db_, 102)->queue.size(), 1u);
  EXPECT_EQ(state(1).scalable->dmixp_mode, 4);
  // Element 1 received no block, so its mode keeps the initial -1.
  EXPECT_EQ(state(0).scalable->dmixp_mode, -1);

  const ParameterEntry* entry = descriptor_db_find_parameter_entry(db_, 202);
  ASSERT_EQ(entry->queue.size(), 1u);
  const ReconGainSubblock* parsed = subblock_recon_gain(entry->queue.front().get());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->layer_count, 2);  // from the element's layers
  // The mono layer is declared without recon gains, so the block holds nothing for it. The parser
  // still keeps an empty place, so that the parsed layers line up with the element's.
  EXPECT_EQ(parsed->layers[0].recon_gain_flags, 0u);
  EXPECT_EQ(parsed->layers[1].recon_gain_flags, 0x5u);

  const ReconGainSet& set = *state(1).scalable->layers[1].recon;
  // Mask 0x5 has bits 0 and 2 set, so there are two gains and two labels. The byte values are
  // scaled by 255: 255 becomes 1.0 and 51 becomes 51 / 255 = 0.2.
  EXPECT_EQ(set.mask, 0x5);
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(set.labels[0], CH_L2);
  EXPECT_EQ(set.labels[1], CH_R2);
  EXPECT_FLOAT_EQ(set.gains[0], 1.0f);
  EXPECT_FLOAT_EQ(set.gains[1], 0.2f);
}

TEST_F(WalkTest, ParametersOfElementsOutsideThePresentationAreOnlyQueued) {
  // Element 2 leaves the presentation but stays in the database. Its parameter 102 is still
  // registered and queues the block, with no element state left to apply it to.
  presentation_.element_states.pop_back();
  presentation_.element_decoders.pop_back();
  w::StreamBuilder b;
  b.add(demixing_block(102, 4));
  walk(b.bytes());
  EXPECT_EQ(descriptor_db_find_parameter_entry(db_, 102)->queue.size(), 1u);
  EXPECT_EQ(state(0).scalable->dmixp_mode, -1);
}

TEST_F(WalkTest, PresentationWithoutElementsCompletesOnAnyFrame) {
  PresentationState empty;
  w::StreamBuilder b;
  b.add(demixing_block(101, 1)).add(w::audio_frame(5, {1})).add(w::audio_frame(6, {1}));
  // With no substreams to wait for, the first frame completes the unit even though its id belongs
  // to no element. The parameter block before it does not, so two OBUs are consumed and the second
  // frame is left.
  EXPECT_EQ(temporal_unit_walk(db_, &empty, state_, b.bytes().data(), b.bytes().size()), b.offsets()[2]);
  EXPECT_EQ(state_, IA_STATE_UNIT_COMPLETE);
}

TEST(HandleWalk, UsesTheHandlesDescriptorsPresentationAndState) {
  IaDecoder* dec = ia_decoder_open();
  ASSERT_TRUE(dec);
  w::StreamBuilder b = descriptors();
  const size_t descriptor_bytes = b.bytes().size();
  b.add(w::audio_frame(0, {1})).add(w::audio_frame(1, {2})).add(sequence_header());
  uint32_t consumed = 0;
  ASSERT_EQ(descriptor_configure_intake(dec->descriptors, b.bytes().data(), b.bytes().size(), &consumed), IA_OK);
  ASSERT_EQ(consumed, descriptor_bytes);

  auto presentation = std::make_unique<PresentationState>();
  auto state = std::make_unique<ElementState>();
  state->audio_element_id = 1;
  auto decoder = std::make_unique<ElementDecoder>();
  // The decoder only borrows the state. Moving the unique_ptr into the presentation afterwards
  // leaves the object where it is, so the pointer stays valid.
  decoder->state = state.get();
  // Only element 1 is set up, with two slots, so the frames of substreams 0 and 1 are enough to
  // complete a unit.
  element_decoder_init_slots(*decoder, 2);
  presentation->element_states.push_back(std::move(state));
  presentation->element_decoders.push_back(std::move(decoder));
  // The handle uses its own pointer type, so ownership is released from the unique_ptr and handed
  // over at once, leaving one owner.
  dec->presentation = PresentationStatePtr(presentation.release());
  dec->state = IA_STATE_CONFIGURED;

  const uint8_t* rest = b.bytes().data() + descriptor_bytes;
  const size_t rest_size = b.bytes().size() - descriptor_bytes;
  const uint32_t unit = temporal_unit_walk(dec, rest, rest_size);
  // Offsets count from the start of the stream, but the walk began after the descriptors, hence
  // the subtraction. Index 7 is the sequence header, after five descriptors and two frames.
  EXPECT_EQ(unit, b.offsets()[7] - descriptor_bytes);
  EXPECT_EQ(dec->state, IA_STATE_UNIT_COMPLETE);
  EXPECT_EQ(dec->presentation->element_decoders[0]->filled, 2u);

  // A complete unit would make the next walk return at once, so the state is set back first. The 0
  // that follows is then due to the sequence header, as the new state confirms.
  dec->state = IA_STATE_CONFIGURED;
  EXPECT_EQ(temporal_unit_walk(dec, rest + unit, rest_size - unit), 0u);
  EXPECT_EQ(dec->state, IA_STATE_RECONFIGURE);
  EXPECT_EQ(temporal_unit_walk(nullptr, rest, rest_size), 0u);
  ia_decoder_close(dec);
}

TEST(StoreSubstreamFrame, SlotsAreBounded) {
  ElementDecoder d;
  element_decoder_init_slots(d, 2);
  const std::vector<uint8_t> data = {1, 2, 3};
  AudioFrame f;
  f.frame_data = data.data();
  f.frame_size = 3;
  // This does not fit the signed trim of the decoder's frame, so it has to be clamped: INT64_MAX
  // is expected below instead of a negative number.
  f.num_samples_to_trim_at_start = UINT64_MAX;
  // With two slots the valid indexes are 0 and 1. A rejected frame must leave the filled count
  // alone, or a unit could complete with a packet absent.
  EXPECT_EQ(store_substream_frame(d, 2, f), IA_ERR_BAD_ARG);
  EXPECT_EQ(d.filled, 0u);
  EXPECT_EQ(store_substream_frame(d, 1, f), IA_OK);
  EXPECT_EQ(d.frame.trim_start, 0);  // only the first substream sets trims
  EXPECT_EQ(store_substream_frame(d, 0, f), IA_OK);
  EXPECT_EQ(d.frame.trim_start, INT64_MAX);
  EXPECT_EQ(d.filled, 2u);
  // An empty frame still fills its slot.
  f.frame_size = 0;
  // Slot 0 is already filled at this point. Without clearing, the count would stay at 2 and not
  // show whether the empty frame was counted.
  element_decoder_clear_slots(d);
  EXPECT_EQ(d.filled, 0u);
  EXPECT_EQ(store_substream_frame(d, 0, f), IA_OK);
  EXPECT_EQ(d.filled, 1u);
  EXPECT_EQ(d.packet_sizes[0], 0u);
  EXPECT_TRUE(d.packets[0].empty());
}

}  // namespace
}  // namespace iamf
