/*
 * Writes parameter definitions and parameter block OBUs with the stream writer, parses the bytes
 * back and compares the records with what went in. A block is parsed against a context that points
 * at an already parsed definition, so the definition comes first and has to outlive the parse.
 * Further tests cut payloads short or claim huge subblock counts, and measure the heap that the
 * parsed block keeps. The queue tests skip the parser: they fill a parameter entry in a descriptor
 * database by hand and look subblocks up by time.
 */
#include "parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <new>
#include <optional>
#include <vector>

#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/obu_writer.h"

namespace {

// Heap bytes in use, as the allocator serving the program reports them:
// AddressSanitizer's when present, else the C library's (0 when neither
// reports).
uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks counts the bytes in use inside the malloc arenas, and hblkhd those in blocks mapped
  // on their own. Large requests usually take the second path, so without hblkhd a vector of 1 MiB
  // could go unseen.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace

namespace iamf {
namespace {

namespace w = iamf::writer;

// Heap bytes that `f` leaves allocated (the parsed records it keeps), or
// nothing when the allocator does not report its use. The C library counts
// whole chunks, so there this is an upper bound of the bytes asked for.
template <class F>
std::optional<uint64_t> retained_by(F&& f) {
  // The two readings bracket the call, so temporaries that `f` frees itself cancel out. What
  // should count has to be stored outside `f`.
  const uint64_t before = heap_in_use();
  f();
  const uint64_t after = heap_in_use();
  if (before == 0 && after == 0) return std::nullopt;
  // The counts are unsigned: if `f` frees more than it allocates, say 5000 before and 4800 after,
  // the difference would wrap to a huge number, so it is reported as 0.
  return after > before ? after - before : 0;
}

// This is a macro because GTEST_SKIP returns from the function it is expanded in; inside a helper
// it would leave just the helper and the test would run on. The empty probe normally measures 0
// bytes, which still counts as a value.
#define SKIP_WITHOUT_HEAP_COUNTS()                                           \
  if (!retained_by([] {}).has_value()) GTEST_SKIP() << "allocator reports no heap use"

// Serialises `def` and parses it back. The type is a separate argument because the bytes start
// with the parameter id and do not hold it.
ParamDefinition parse_definition(const w::ParamDefinition& def, int64_t type, int* status = nullptr) {
  w::BitWriter bw;
  w::write_param_definition(bw, def);
  const w::Bytes bytes = bw.take();
  BitReader r;
  bit_reader_init(r, bytes);
  ParamDefinition out;
  const int s = param_definition_parse(out, type, r);
  if (status) *status = s;
  // The reader has to stop on a byte boundary exactly at the end, so a field read too short or too
  // long shows here even when the values happen to match.
  EXPECT_EQ(r.bit_pos, 0u);
  EXPECT_EQ(r.byte_pos, bytes.size());
  return out;
}

// Keeps the OBU bytes next to the block parsed from them, so that tests can also check the written
// size. The block is null when the header or the block was refused.
struct ParsedBlock {
  w::Bytes obu;
  std::unique_ptr<ParameterBlock> block;
};

ParsedBlock parse_block_bytes(w::Bytes obu, const ParamBlockContext* context) {
  ParsedBlock out{std::move(obu), nullptr};
  ObuHeader h;
  // A header size of 0 means the header could not be parsed. The caller sees the same null block
  // as for a refused payload.
  if (obu_parse_header(out.obu.data(), out.obu.size(), h) == 0) return out;
  out.block = parameter_block_create(h, context);
  return out;
}

ParsedBlock parse_block(const w::ParameterBlockObu& obu, const ParamBlockContext* context) {
  return parse_block_bytes(w::write_obu(obu), context);
}

// Sets every field whatever the animation type, though the type decides which ones are written:
// type 0 writes the start point, 1 adds the end point, 2 adds the control point and its time. The
// step case below passes 77 for the unwritten ones and expects 0 back.
w::ParameterSubblock mix_gain(int16_t start, uint64_t animation = 0, int16_t end = 0, int16_t control = 0,
                              uint8_t control_time = 0, uint64_t duration = 0) {
  w::MixGainSubblock mg;
  mg.animation_type = animation;
  mg.start_point_value = start;
  mg.end_point_value = end;
  mg.control_point_value = control;
  mg.control_point_relative_time = control_time;
  return w::ParameterSubblock{duration, mg};
}

w::ParameterSubblock demixing(uint8_t mode, uint64_t duration = 0) {
  return w::ParameterSubblock{duration, w::DemixingSubblock{mode}};
}

// A null subblock shows up as UINT64_MAX, which turns into a mismatch with the expected list
// instead of a crash.
std::vector<uint64_t> durations_of(const ParameterBlock& block) {
  std::vector<uint64_t> d;
  for (const auto& sb : block.subblocks) d.push_back(sb ? sb->subblock_duration : UINT64_MAX);
  return d;
}

TEST(ParamDefinition, TimingModes) {
  struct Case {
    const char* name;
    w::ParamDefinition def;
    uint64_t num_subblocks;
    std::vector<uint64_t> durations;
  };
  // 1000 split into pieces of 480 gives 480, 480 and 40, hence three subblocks. The count is
  // rounded up and the duration list stays empty.
  w::ParamDefinition constant = w::param_definition_mode0(7, 48000, 1000);
  constant.constant_subblock_duration = 480;
  w::ParamDefinition listed = w::param_definition_mode0(8, 1000, 960);
  // A constant duration of 0 is what makes the definition carry an explicit list.
  listed.constant_subblock_duration = 0;
  listed.subblock_durations = {300, 660};
  w::ParamDefinition empty = w::param_definition_mode0(9, 1000, 0);
  empty.constant_subblock_duration = 480;
  w::ParamDefinition wide = w::param_definition_mode1(10, 48000);
  // The value 10 spread over five bytes where one would do: the reader has to accept padded leb128
  // and still end at the right byte.
  wide.parameter_id = w::Leb128{10, 5};
  const Case cases[] = {
      {"constant", constant, 3, {}},
      {"listed", listed, 2, {300, 660}},
      {"zero duration", empty, 0, {}},
      {"mode 1", wide, 0, {}},
  };
  for (const auto& c : cases) {
    int status = -100;
    ParamDefinition d = parse_definition(c.def, PARAM_MIX_GAIN, &status);
    EXPECT_EQ(status, IA_OK) << c.name;
    EXPECT_EQ(d.param_definition_type, PARAM_MIX_GAIN);
    EXPECT_EQ(d.parameter_id, c.def.parameter_id.value) << c.name;
    EXPECT_EQ(d.parameter_rate, c.def.parameter_rate.value) << c.name;
    EXPECT_EQ(d.param_definition_mode, c.def.param_definition_mode) << c.name;
    EXPECT_EQ(d.num_subblocks, c.num_subblocks) << c.name;
    EXPECT_EQ(d.subblock_durations, c.durations) << c.name;
    // In mode 1 the timing travels with each parameter block, so the definition leaves its own
    // timing fields at 0.
    if (c.def.param_definition_mode == 1) {
      EXPECT_EQ(d.duration, 0u);
      EXPECT_EQ(d.constant_subblock_duration, 0u);
    } else {
      EXPECT_EQ(d.duration, c.def.duration.value) << c.name;
      EXPECT_EQ(d.constant_subblock_duration, c.def.constant_subblock_duration.value) << c.name;
    }
  }
}

// A rate of 0 and a list that sums to 21 against a duration of 100 both come through unchanged.
// Code that divides by the rate or relies on the sum has to check for itself.
TEST(ParamDefinition, ValuesAreNotValidated) {
  w::ParamDefinition def = w::param_definition_mode0(1, 0, 100);
  def.constant_subblock_duration = 0;
  def.subblock_durations = {7, 7, 7};
  ParamDefinition d = parse_definition(def, PARAM_DEMIXING);
  EXPECT_EQ(d.parameter_rate, 0u);
  EXPECT_EQ(d.subblock_durations, (std::vector<uint64_t>{7, 7, 7}));
}

TEST(ParamDefinition, TruncatedOrHostileDefinitionsAreInvalid) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
  };
  // The bytes are read as id, rate, mode, duration, constant duration and, when that constant is
  // 0, a count and its list. In the exact list the durations 1 and 15 make up the duration 16. A
  // missing mode byte is an error, whereas missing leb128 fields read as 0, so the last case ends
  // up with an empty list.
  const Case cases[] = {
      {"empty", {}, IA_ERR_INVALID},
      {"no mode byte", {0x01, 0x80, 0x01}, IA_ERR_INVALID},
      // Mode 0, list of 2^32 durations in three bytes.
      {"hostile list", {0x01, 0x01, 0x00, 0x10, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x01}, IA_ERR_INVALID},
      // Mode 0, list of 2 durations with only one byte left.
      {"list one short", {0x01, 0x01, 0x00, 0x10, 0x00, 0x02, 0x01}, IA_ERR_INVALID},
      {"list exact", {0x01, 0x01, 0x00, 0x10, 0x00, 0x02, 0x01, 0x0F}, IA_OK},
      // Mode 0 whose timing fields are missing reads them as 0.
      {"mode 0 without timing", {0x01, 0x01, 0x00}, IA_OK},
  };
  for (const auto& c : cases) {
    BitReader r;
    bit_reader_init(r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    ParamDefinition d;
    EXPECT_EQ(param_definition_parse(d, PARAM_RECON_GAIN, r), c.status) << c.name;
  }
}

TEST(ParamDefinition, ReleaseDropsTheList) {
  w::ParamDefinition def = w::param_definition_mode0(1, 48000, 100);
  // With a constant of 0 the definition holds a list, which gives the release something to drop.
  def.constant_subblock_duration = 0;
  def.subblock_durations = {40, 60};
  ParamDefinition d = parse_definition(def, PARAM_MIX_GAIN);
  param_definition_release(d);
  EXPECT_TRUE(d.subblock_durations.empty());
}

class ParameterBlockTest : public ::testing::Test {
 protected:
  // The context stores the address of `def`, so pass a named definition that lives longer than the
  // context, not a temporary. The layer count and mask matter to the recon gain tests; the others
  // leave them at 0.
  ParamBlockContext context_for(const ParamDefinition& def, int32_t layers = 0, uint32_t mask = 0) {
    ParamBlockContext ctx;
    ctx.definition = &def;
    ctx.layer_count = layers;
    ctx.recon_mask = mask;
    return ctx;
  }
};

TEST_F(ParameterBlockTest, Mode0ConstantTimingComesFromTheDefinition) {
  w::ParamDefinition wdef = w::param_definition_mode0(5, 48000, 1000);
  wdef.constant_subblock_duration = 480;
  const ParamDefinition def = parse_definition(wdef, PARAM_DEMIXING);
  const auto ctx = context_for(def);
  w::ParameterBlockObu obu;
  obu.parameter_id = 5;
  obu.subblocks = {demixing(1), demixing(2), demixing(3)};
  auto parsed = parse_block(obu, &ctx);
  ASSERT_TRUE(parsed.block);
  const ParameterBlock& b = *parsed.block;
  EXPECT_EQ(b.obu_type, 3u);
  EXPECT_EQ(b.parameter_id, 5u);
  EXPECT_EQ(b.duration, 1000u);
  EXPECT_EQ(b.num_subblocks, 3u);
  EXPECT_EQ(b.constant_subblock_duration, 480u);
  EXPECT_EQ(b.param_definition_type, 1u);
  // The last subblock gets what is left of the duration: 1000 - 2 * 480 = 40. None of this is in
  // the block itself.
  EXPECT_EQ(durations_of(b), (std::vector<uint64_t>{480, 480, 40}));
  for (int i = 0; i < 3; ++i) {
    const DemixingSubblock* d = subblock_demixing(b.subblocks[i].get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, PARAM_DEMIXING);
    EXPECT_EQ(d->dmixp_mode, i + 1);
  }
}

TEST_F(ParameterBlockTest, Mode0ListedDurations) {
  w::ParamDefinition wdef = w::param_definition_mode0(6, 1000, 960);
  wdef.constant_subblock_duration = 0;
  wdef.subblock_durations = {300, 660};
  const ParamDefinition def = parse_definition(wdef, PARAM_MIX_GAIN);
  const auto ctx = context_for(def);
  w::ParameterBlockObu obu;
  obu.parameter_id = 6;
  obu.subblocks = {mix_gain(0), mix_gain(256)};
  auto parsed = parse_block(obu, &ctx);
  ASSERT_TRUE(parsed.block);
  EXPECT_EQ(durations_of(*parsed.block), (std::vector<uint64_t>{300, 660}));
  // The block carries no timing: parameter id and two subblocks of 3 bytes.
  EXPECT_EQ(parsed.obu.size(), 2u + 1 + 6);
}

TEST_F(ParameterBlockTest, Mode1BlocksCarryTheirOwnTiming) {
  const ParamDefinition def = parse_definition(w::param_definition_mode1(9, 48000), PARAM_DEMIXING);
  const auto ctx = context_for(def);
  struct Case {
    const char* name;
    uint64_t duration, constant;
    std::vector<w::ParameterSubblock> subblocks;
    std::vector<uint64_t> expected;
  };
  // With a constant of 400, a duration of 960 splits into 400, 400 and 160. With a constant of 0
  // each subblock brings its own duration, and those are kept even when they add up to 2005
  // instead of 960.
  const Case cases[] = {
      {"constant", 960, 400, {demixing(0), demixing(1), demixing(2)}, {400, 400, 160}},
      {"listed", 960, 0, {demixing(0, 100), demixing(1, 860)}, {100, 860}},
      // A listed 0 falls back to what is left of the duration, capped by the constant 0.
      {"listed zero", 960, 0, {demixing(0, 0)}, {0}},
      {"not adding up", 960, 0, {demixing(0, 2000), demixing(1, 5)}, {2000, 5}},
  };
  for (const auto& c : cases) {
    w::ParameterBlockObu obu;
    obu.parameter_id = 9;
    obu.explicit_timing = true;
    obu.duration = c.duration;
    obu.constant_subblock_duration = c.constant;
    obu.subblocks = c.subblocks;
    auto parsed = parse_block(obu, &ctx);
    ASSERT_TRUE(parsed.block) << c.name;
    EXPECT_EQ(parsed.block->duration, c.duration) << c.name;
    EXPECT_EQ(parsed.block->constant_subblock_duration, c.constant) << c.name;
    EXPECT_EQ(parsed.block->num_subblocks, c.subblocks.size()) << c.name;
    EXPECT_EQ(durations_of(*parsed.block), c.expected) << c.name;
  }
}

TEST_F(ParameterBlockTest, MixGainAnimations) {
  const ParamDefinition def = parse_definition(w::param_definition_mode0(3, 48000, 960), PARAM_MIX_GAIN);
  const auto ctx = context_for(def);
  struct Case {
    const char* name;
    w::ParameterSubblock sb;
    size_t payload_bytes;  // of the subblock
    int16_t start, end, control;
    uint8_t control_time;
    float start_gain, end_gain, control_gain, control_time_f;
  };
  // Gains are stored in 1/256 dB: -1536 / 256 = -6 dB, and 10^(-6/20) is about 0.501. The inverse
  // stands for +1536. In the last case 256 and 512 are 1 and 2 dB, so the exponents are 1/20 and
  // 2/20.
  const float half = std::pow(10.0f, -6.0f / 20.0f);
  const Case cases[] = {
      {"step", mix_gain(-1536, 0, 77, 77, 77), 3, -1536, 0, 0, 0, half, 1.0f, 1.0f, 0.0f},
      {"linear", mix_gain(0, 1, -1536), 5, 0, -1536, 0, 0, 1.0f, half, 1.0f, 0.0f},
      {"bezier", mix_gain(-1536, 2, 0, 1536, 255), 8, -1536, 0, 1536, 255, half, 1.0f, 1.0f / half, 1.0f},
      {"bezier mid", mix_gain(0, 2, 0, 0, 51), 8, 0, 0, 0, 51, 1.0f, 1.0f, 1.0f, 0.2f},
      {"type above 2 reads like linear", mix_gain(256, 7, 512, 99, 99), 5, 256, 512, 0, 0,
       std::pow(10.0f, 0.05f), std::pow(10.0f, 0.1f), 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    w::ParameterBlockObu obu;
    obu.parameter_id = 3;
    obu.subblocks = {c.sb};
    auto parsed = parse_block(obu, &ctx);
    ASSERT_TRUE(parsed.block) << c.name;
    // The 3 fixed bytes are the two of the OBU header and the parameter id. The definition is mode
    // 0, so no timing is written.
    EXPECT_EQ(parsed.obu.size(), 3 + c.payload_bytes) << c.name;
    const MixGainSubblock* mg = subblock_mix_gain(parsed.block->subblocks[0].get());
    ASSERT_TRUE(mg) << c.name;
    EXPECT_EQ(mg->subblock_duration, 960u);
    EXPECT_EQ(mg->start_point_value, c.start) << c.name;
    EXPECT_EQ(mg->end_point_value, c.end) << c.name;
    EXPECT_EQ(mg->control_point_value, c.control) << c.name;
    EXPECT_EQ(mg->control_point_relative_time, c.control_time) << c.name;
    EXPECT_NEAR(mg->start_gain, c.start_gain, 1e-6) << c.name;
    EXPECT_NEAR(mg->end_gain, c.end_gain, 1e-6) << c.name;
    EXPECT_NEAR(mg->control_gain, c.control_gain, 1e-5) << c.name;
    // The relative time is a byte scaled by 255: 51 / 255 = 0.2 and 255 / 255 = 1.
    EXPECT_FLOAT_EQ(mg->control_time, c.control_time_f) << c.name;
    // The typed accessors return null for a subblock of another kind.
    EXPECT_FALSE(subblock_demixing(mg));
  }
  // -6 dB in Q7.8.
  EXPECT_NEAR(half, 0.501f, 0.001f);
}

TEST_F(ParameterBlockTest, ReconGainLayersFollowTheMask) {
  const ParamDefinition def = parse_definition(w::param_definition_mode0(4, 48000, 960), PARAM_RECON_GAIN);
  // The mask 0b101 marks layers 0 and 2 of three. Just those are in the bitstream, yet the record
  // keeps a slot for each of the three, so layer 1 comes back with flags 0 and no gains. Each set
  // flag bit brings one gain byte: 0x803 has bits 0, 1 and 11 set, hence three gains.
  const auto ctx = context_for(def, 3, 0b101);
  w::ReconGainSubblock rg;
  rg.layers = {{0x803, {255, 128, 0}}, {0x1, {51}}};  // layers 0 and 2
  w::ParameterBlockObu obu;
  obu.parameter_id = 4;
  obu.subblocks = {w::ParameterSubblock{0, rg}};
  auto parsed = parse_block(obu, &ctx);
  ASSERT_TRUE(parsed.block);
  const ReconGainSubblock* r = subblock_recon_gain(parsed.block->subblocks[0].get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->layer_count, 3);
  ASSERT_EQ(r->layers.size(), 3u);
  EXPECT_EQ(r->layers[0].recon_gain_flags, 0x803u);
  EXPECT_EQ(r->layers[0].recon_gains, (std::vector<uint8_t>{255, 128, 0}));
  ASSERT_EQ(r->layers[0].gains.size(), 3u);
  EXPECT_FLOAT_EQ(r->layers[0].gains[0], 1.0f);
  EXPECT_FLOAT_EQ(r->layers[0].gains[1], static_cast<float>(128 / 255.0));
  EXPECT_FLOAT_EQ(r->layers[0].gains[2], 0.0f);
  EXPECT_EQ(r->layers[1].recon_gain_flags, 0u);
  EXPECT_TRUE(r->layers[1].recon_gains.empty());
  EXPECT_EQ(r->layers[2].recon_gain_flags, 1u);
  EXPECT_FLOAT_EQ(r->layers[2].gains[0], 0.2f);
}

// The block is accepted and reports one subblock, but its list is empty. Loops over subblocks
// therefore have to go by the size of the list and not by num_subblocks.
TEST_F(ParameterBlockTest, ReconGainWithoutLayersMakesNoRecord) {
  const ParamDefinition def = parse_definition(w::param_definition_mode0(4, 48000, 960), PARAM_RECON_GAIN);
  const auto ctx = context_for(def, 0, 0);
  w::ParameterBlockObu obu;
  obu.parameter_id = 4;
  obu.subblocks = {w::ParameterSubblock{0, w::ReconGainSubblock{}}};
  auto parsed = parse_block(obu, &ctx);
  ASSERT_TRUE(parsed.block);
  EXPECT_EQ(parsed.block->num_subblocks, 1u);
  EXPECT_TRUE(parsed.block->subblocks.empty());
}

TEST_F(ParameterBlockTest, UnknownTypesAreSkippedBySize) {
  w::ParamDefinition wdef = w::param_definition_mode1(11, 48000);
  ParamDefinition def = parse_definition(wdef, 3);
  const auto ctx = context_for(def);
  w::ParameterBlockObu obu;
  obu.parameter_id = 11;
  obu.explicit_timing = true;
  obu.duration = 960;
  obu.constant_subblock_duration = 0;
  // Each subblock of an unknown type starts with its size, which lets the parser step over it. The
  // second one has size 0.
  obu.subblocks = {w::ParameterSubblock{500, w::OpaqueSubblock{{1, 2, 3}, std::nullopt}},
                   w::ParameterSubblock{460, w::OpaqueSubblock{{}, std::nullopt}}};
  auto parsed = parse_block(obu, &ctx);
  ASSERT_TRUE(parsed.block);
  EXPECT_EQ(parsed.block->param_definition_type, 3u);
  EXPECT_EQ(parsed.block->num_subblocks, 2u);
  EXPECT_TRUE(parsed.block->subblocks.empty());

  // A skip running past the payload rejects the block.
  obu.subblocks = {w::ParameterSubblock{500, w::OpaqueSubblock{{1, 2, 3}, w::Leb128{4}}}};
  // The size field says 4 while 3 bytes follow. The single duration of 500 against 960 is not the
  // cause, since durations that do not add up are accepted.
  EXPECT_FALSE(parse_block(obu, &ctx).block);
}

// The definition supplies the type and the timing mode, so a block cannot be read without one. The
// last check parses the same OBU with a definition, which shows that the OBU itself was not at
// fault.
TEST_F(ParameterBlockTest, NoDefinitionNoBlock) {
  const ParamDefinition def = parse_definition(w::param_definition_mode0(3, 48000, 960), PARAM_MIX_GAIN);
  w::ParameterBlockObu obu;
  obu.parameter_id = 3;
  obu.subblocks = {mix_gain(0)};
  EXPECT_FALSE(parse_block(obu, nullptr).block);
  ParamBlockContext no_definition;
  EXPECT_FALSE(parse_block(obu, &no_definition).block);
  const auto ctx = context_for(def);
  EXPECT_TRUE(parse_block(obu, &ctx).block);
}

TEST_F(ParameterBlockTest, EveryTruncationIsBoundedAndCutFixedFieldsAreRejected) {
  // Cuts from `reject_from` on lose a fixed-width field, except a cut right
  // in front of a leb128 field (`leb128_cut`), which then reads as 0.
  struct Case {
    const char* name;
    ParamDefinition def;
    ParamBlockContext ctx;
    w::ParameterBlockObu obu;
    size_t reject_from = 0;
    size_t leb128_cut = SIZE_MAX;
  };
  // The contexts are left without a definition while this vector is filled: a Case moves on
  // push_back and again when the vector grows, which would leave a pointer to its own `def`
  // dangling.
  std::vector<Case> cases;
  {
    // id, duration (2 bytes), constant 0, count: a count of subblocks the
    // remaining bytes cannot hold rejects from byte 5 on.
    Case c{"mix gain", parse_definition(w::param_definition_mode1(3, 48000), PARAM_MIX_GAIN), {}, {}, 5};
    c.obu.parameter_id = 3;
    c.obu.explicit_timing = true;
    c.obu.duration = 960;
    c.obu.subblocks = {mix_gain(-100, 2, 100, 5, 7, 480), mix_gain(1, 1, 2, 0, 0, 480)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"demixing", parse_definition(w::param_definition_mode0(3, 48000, 960), PARAM_DEMIXING), {}, {}, 0};
    c.obu.parameter_id = 3;
    c.obu.subblocks = {demixing(5)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"recon gain", parse_definition(w::param_definition_mode0(3, 48000, 960), PARAM_RECON_GAIN), {}, {}, 0};
    c.ctx.layer_count = 2;
    c.ctx.recon_mask = 0b11;
    c.obu.parameter_id = 3;
    w::ReconGainSubblock rg;
    rg.layers = {{0x3, {1, 2}}, {0x807, {3, 4, 5, 6}}};
    c.obu.subblocks = {w::ParameterSubblock{0, rg}};
    // One byte of parameter id, one of flags 0x3 and two gains come before the second layer, so it
    // starts at byte 4. Flags that read as 0 ask for no gains.
    c.leb128_cut = 4;  // in front of the second layer's flags
    cases.push_back(std::move(c));
  }
  for (auto& c : cases) {
    c.ctx.definition = &c.def;
    const w::Bytes payload = w::write_payload(c.obu);
    // Each cut gets a new header whose size byte is `n`, so the OBU is whole and just its payload
    // ends early. One size byte is enough while the payloads stay below 128 bytes. The full length
    // is included as the case that must parse.
    for (size_t n = 0; n <= payload.size(); ++n) {
      // A heap copy of exactly n bytes, so that ASan sees any read past it.
      std::vector<uint8_t> obu = {0x18, static_cast<uint8_t>(n)};
      obu.insert(obu.end(), payload.begin(), payload.begin() + static_cast<long>(n));
      obu.shrink_to_fit();
      auto parsed = parse_block_bytes(obu, &c.ctx);
      if (n == payload.size() || n == c.leb128_cut) {
        EXPECT_TRUE(parsed.block) << c.name << " cut at " << n;
      } else if (n >= c.reject_from) {
        EXPECT_FALSE(parsed.block) << c.name << " cut at " << n;
      } else if (parsed.block) {
        // Cut inside the leading leb128 fields: they read as 0.
        EXPECT_TRUE(parsed.block->subblocks.empty()) << c.name << " cut at " << n;
      }
    }
  }
}

TEST_F(ParameterBlockTest, HostileSubblockCounts) {
  const ParamDefinition mix = parse_definition(w::param_definition_mode1(3, 48000), PARAM_MIX_GAIN);
  const ParamDefinition recon = parse_definition(w::param_definition_mode1(4, 48000), PARAM_RECON_GAIN);
  const ParamDefinition unknown = parse_definition(w::param_definition_mode1(5, 48000), 7);
  struct Case {
    const char* name;
    const ParamDefinition* def;
    int32_t layers;
    uint64_t duration, constant;
    bool accepted;
  };
  // With a constant of 1 the duration is the subblock count. The largest one, (1 << 56) - 1, is
  // the most that eight leb128 bytes of seven bits can hold.
  const Case cases[] = {
      // Subblocks that read nothing: recon gain for an element without
      // layers. The count alone decides.
      {"65536 empty subblocks", &recon, 0, 65536, 1, true},
      {"65537 empty subblocks", &recon, 0, 65537, 1, false},
      {"2^56 empty subblocks", &recon, 0, (1ull << 56) - 1, 1, false},
      // Subblocks that read bytes: more than the payload can hold.
      {"mix gains beyond the payload", &mix, 0, 1000, 1, false},
      {"unknown types beyond the payload", &unknown, 0, 1000, 1, false},
      {"recon layers beyond the payload", &recon, 1, 1000, 1, false},
  };
  for (const auto& c : cases) {
    ParamBlockContext ctx;
    ctx.definition = c.def;
    ctx.layer_count = c.layers;
    ctx.recon_mask = c.layers > 0 ? 1 : 0;
    w::ParameterBlockObu obu;
    obu.parameter_id = c.def->parameter_id;
    obu.explicit_timing = true;
    obu.duration = c.duration;
    obu.constant_subblock_duration = c.constant;
    w::Bytes bytes = w::write_obu(obu);
    bytes.insert(bytes.end(), {0, 0, 0});  // a few bytes of subblocks
    // Byte 1 is the OBU size and has to grow with the three added bytes, or they would lie outside
    // the payload. Adding to it directly works while the size fits in one leb128 byte.
    bytes[1] = static_cast<uint8_t>(bytes[1] + 3);
    std::unique_ptr<ParameterBlock> block;
    // The block is stored outside the lambda so that it is still alive at the second reading,
    // while the copy of the OBU is already freed.
    const auto used = retained_by([&] { block = parse_block_bytes(bytes, &ctx).block; });
    EXPECT_EQ(block != nullptr, c.accepted) << c.name;
    if (used) {
      EXPECT_LE(*used, 16 * bytes.size() + 65536) << c.name;
    }
  }
}

// Guards the measurement: a counter stuck at 0 would pass every upper bound in these tests. The
// sizes 1000 and 1 MiB cover a small and a large request. Both vectors live outside the lambdas,
// or they would be freed before the second reading.
TEST(ParameterBlockAllocation, CounterSeesAllocations) {
  SKIP_WITHOUT_HEAP_COUNTS();
  std::vector<uint8_t> small;
  std::vector<uint8_t> large;
  EXPECT_GE(*retained_by([&] { small.resize(1000); }), 1000u);
  EXPECT_GE(*retained_by([&] { large.resize(1 << 20); }), 1u << 20);
}

TEST(ParameterBlockAllocation, ParsingStaysWithinSixteenBytesPerPayloadByte) {
  SKIP_WITHOUT_HEAP_COUNTS();
  // Blocks made of the smallest subblocks each kind allows, at sizes where
  // the fixed 64 KiB allowance no longer hides the per-byte cost.
  const ParamDefinition mix = parse_definition(w::param_definition_mode1(3, 48000), PARAM_MIX_GAIN);
  const ParamDefinition demix = parse_definition(w::param_definition_mode1(4, 48000), PARAM_DEMIXING);
  const ParamDefinition recon = parse_definition(w::param_definition_mode1(5, 48000), PARAM_RECON_GAIN);
  struct Case {
    const char* name;
    const ParamDefinition* def;
    int32_t layers;
    uint32_t mask;
    w::ParameterSubblock sb;
    uint64_t count;
    bool must_accept;  // far below the allowance
  };
  // One byte of flags without gains is the cheapest layer to write, while the seven-layer case
  // still asks for a record of seven layers. In the other shape, 0x7F has seven bits set, so a
  // subblock takes eight bytes.
  w::ReconGainSubblock one_layer;
  one_layer.layers = {{0, {}}};
  w::ReconGainSubblock seven_gains;
  seven_gains.layers = {{0x7F, {1, 2, 3, 4, 5, 6, 7}}};
  // A demixing subblock takes one byte, so 1000 of them may use about 81 bytes each (16 * 1000 +
  // 65536), but 65536 of them about 17 each. The large cases may be parsed or refused, as long as
  // the heap stays within the bound.
  const Case cases[] = {
      {"step mix gains", &mix, 0, 0, mix_gain(0), 1000, true},
      {"many step mix gains", &mix, 0, 0, mix_gain(0), 60000, false},
      {"demixing", &demix, 0, 0, demixing(1), 1000, true},
      {"many demixing", &demix, 0, 0, demixing(1), 65536, false},
      {"recon gain with gains", &recon, 1, 1, w::ParameterSubblock{0, seven_gains}, 200, true},
      {"many recon gains with gains", &recon, 1, 1, w::ParameterSubblock{0, seven_gains}, 20000, false},
      {"recon gain, 7 layers, one flagged", &recon, 7, 1, w::ParameterSubblock{0, one_layer}, 65536, false},
      {"recon gain, no flagged layer", &recon, 7, 0, w::ParameterSubblock{0, w::ReconGainSubblock{}}, 65536,
       false},
  };
  for (const auto& c : cases) {
    ParamBlockContext ctx;
    ctx.definition = c.def;
    ctx.layer_count = c.layers;
    ctx.recon_mask = c.mask;
    w::ParameterBlockObu obu;
    obu.parameter_id = c.def->parameter_id;
    obu.explicit_timing = true;
    // The duration equals the count and the constant is 1, so the parser derives exactly as many
    // subblocks as are written below.
    obu.duration = c.count;
    obu.constant_subblock_duration = 1;
    obu.subblocks.assign(static_cast<size_t>(c.count), c.sb);
    const w::Bytes bytes = w::write_obu(obu);
    ObuHeader h;
    ASSERT_GT(obu_parse_header(bytes.data(), bytes.size(), h), 0u);
    const uint64_t payload = obu_payload_size(h);
    std::unique_ptr<ParameterBlock> block;
    // The header is parsed beforehand, so the measurement covers the block alone. `bytes` has to
    // stay alive, as the payload is read from it.
    const uint64_t used = *retained_by([&] { block = parameter_block_create(h, &ctx); });
    EXPECT_LE(used, 16 * payload + 65536) << c.name;
    if (c.must_accept) {
      EXPECT_TRUE(block) << c.name;
    }
    if (block) {
      // An accepted block must be complete; stopping early to stay within the bound is not
      // allowed.
      EXPECT_EQ(block->subblocks.size(), c.count) << c.name;
    }
  }
}

// A database with one parameter entry and its definition.
class ParameterQueueTest : public ::testing::Test {
 protected:
  // The registration gets the address of `definition_`, which is a member so that it lives as long
  // as the database. `entry_` is a borrowed pointer to the entry inside `db_`.
  void SetUp() override {
    descriptor_db_init(db_);
    definition_.parameter_id = 42;
    definition_.parameter_rate = 48000;
    definition_.param_definition_type = PARAM_DEMIXING;
    ASSERT_EQ(parameter_entry_register(db_, &definition_, 1, 48000), 0);
    entry_ = descriptor_db_find_parameter_entry(db_, 42);
    ASSERT_TRUE(entry_);
  }
  // Appends a subblock and raises queued_duration by the same amount. The two are separate fields,
  // so whoever changes the queue has to keep them in step.
  void queue_demixing(int mode, uint64_t duration) {
    auto sb = std::make_unique<DemixingSubblock>();
    sb->kind = PARAM_DEMIXING;
    sb->subblock_duration = duration;
    sb->dmixp_mode = mode;
    entry_->queue.push_back(std::move(sb));
    entry_->queued_duration += duration;
  }

  DescriptorDatabase db_;
  ParamDefinition definition_;
  ParameterEntry* entry_ = nullptr;
};

TEST_F(ParameterQueueTest, FindSubblockCoversTimesAfterTheStart) {
  queue_demixing(1, 480);
  queue_demixing(2, 480);
  struct Case {
    uint64_t time;
    int mode;  // 0: none
  };
  // A time equal to the start finds nothing, while the boundary at 480 already belongs to the
  // second subblock. The first thus covers 1 to 479 and the second 480 to 959.
  const Case cases[] = {{0, 0}, {1, 1}, {479, 1}, {480, 2}, {959, 2}, {960, 0}, {5000, 0}};
  for (const auto& c : cases) {
    const DemixingSubblock* sb = subblock_demixing(parameter_find_subblock(db_, 42, c.time));
    if (c.mode == 0) {
      EXPECT_FALSE(sb) << c.time;
    } else {
      ASSERT_TRUE(sb) << c.time;
      EXPECT_EQ(sb->dmixp_mode, c.mode) << c.time;
    }
  }
  EXPECT_FALSE(parameter_find_subblock(db_, 43, 10));

  // A moved start time shifts the window.
  entry_->start_time = 1000;
  // The lookup is relative to start_time: 1001 - 1000 = 1 falls in the first subblock, 959 in the
  // second and 961 past the queued 960.
  EXPECT_FALSE(parameter_find_subblock(db_, 42, 1000));
  EXPECT_EQ(subblock_demixing(parameter_find_subblock(db_, 42, 1001))->dmixp_mode, 1);
  EXPECT_EQ(subblock_demixing(parameter_find_subblock(db_, 42, 1959))->dmixp_mode, 2);
  EXPECT_FALSE(parameter_find_subblock(db_, 42, 1961));
}

TEST_F(ParameterQueueTest, DiscardKeepsTheTimesAndClearsTheQueuedDuration) {
  queue_demixing(1, 480);
  entry_->start_time = 7;
  entry_->position = 3;
  parameter_discard_queue(*entry_);
  EXPECT_TRUE(entry_->queue.empty());
  EXPECT_EQ(entry_->start_time, 7u);
  EXPECT_EQ(entry_->position, 3);
  EXPECT_EQ(entry_->queued_duration, 0u);
  // Time 10 lies after the start at 7 and within the 480 that were queued, so it is the emptied
  // queue that makes the lookup fail.
  EXPECT_FALSE(parameter_find_subblock(db_, 42, 10));
}

}  // namespace
}  // namespace iamf
