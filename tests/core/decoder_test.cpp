/*
 * Exercises the decoder handle's control interface without decoding a stream: opening and closing,
 * setters, state, output info, metadata copies and the declaration that descriptors are complete.
 * The tests reach into IaDecoder directly, both to read what a setter stored and to plant state
 * that configure or decode would otherwise produce. Two pieces of shared state recur: the packed
 * output_layout byte and change_flags, the bit set in which setters and the declaration record
 * pending changes. Handles are mostly held in DecoderPtr, so they are closed even when an
 * assertion ends a test early.
 */
#include "core/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"

namespace iamf {
namespace {

// Lets unique_ptr release a handle through ia_decoder_close, the counterpart of ia_decoder_open.
// unique_ptr does not call it for a null pointer.
struct DecoderCloser {
  void operator()(IaDecoder* dec) const { ia_decoder_close(dec); }
};
using DecoderPtr = std::unique_ptr<IaDecoder, DecoderCloser>;

// The delivered-sample counters decode keeps, set directly to check the
// timestamp arithmetic of ia_decoder_get_output_info on its own.
void set_output_counters(IaDecoder* dec, int64_t output_sample_count, uint32_t last_output_samples) {
  dec->output_sample_count = output_sample_count;
  dec->last_output_samples = last_output_samples;
}

DecoderPtr open_decoder() {
  DecoderPtr dec(ia_decoder_open());
  // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
  // returning void. The result can therefore be null, and callers that want to stop on that must
  // check it themselves.
  EXPECT_NE(dec, nullptr);
  return dec;
}

// A handle with nothing pending and the layout byte cleared, for tests of
// the setters' flag logic from a known byte.
DecoderPtr open_settled_decoder() {
  DecoderPtr dec = open_decoder();
  if (dec) {
    // Opening leaves layout 0x80 with kChangeOutputLayout pending. Without clearing both, a setter
    // that raises that flag could not be told from one that does nothing.
    dec->output_layout = 0;
    dec->change_flags = 0;
  }
  return dec;
}

TEST(Decoder, OpenAppliesDefaults) {
  DecoderPtr dec = open_decoder();
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->state, IA_STATE_OPENED);
  EXPECT_EQ(ia_decoder_get_state(dec.get()), IA_STATE_OPENED);
  EXPECT_EQ(dec->output_layout, 0x80);  // sound system A, built at the first configure
  EXPECT_EQ(dec->output_layout_desc, nullptr);
  EXPECT_EQ(dec->output_sample_rate, 48000);
  // UINT64_MAX is the id held before any is set, so setting that same value later counts as no
  // change.
  EXPECT_EQ(dec->mix_presentation_id, UINT64_MAX);
  EXPECT_EQ(dec->measured_loudness_lkfs, 1.0f);
  EXPECT_EQ(dec->loudness_target_lkfs, 0.0f);
  EXPECT_EQ(dec->bit_depth, 16u);
  EXPECT_FALSE(dec->float_output);
  EXPECT_EQ(dec->peak_threshold_db, -1.0f);
  EXPECT_EQ(dec->max_frame_samples, 0u);
  EXPECT_EQ(ia_decoder_max_frame_samples(dec.get()), 0u);
  // The default layout is itself a pending change, although no setter has been called yet.
  EXPECT_EQ(dec->change_flags, kChangeOutputLayout);
  EXPECT_EQ(dec->output_sample_count, 0);
  EXPECT_EQ(dec->pts_base, 0);
  EXPECT_EQ(dec->pts_timescale, 0);
  EXPECT_EQ(dec->last_output_samples, 0u);
  EXPECT_EQ(dec->metadata.content_kind, -2);
  EXPECT_EQ(dec->metadata.loudness_layout_count, 0);
  EXPECT_EQ(dec->metadata.loudness_layouts, nullptr);
  ASSERT_NE(dec->limiter, nullptr);
  EXPECT_EQ(dec->limiter->ring_length, 0);  // zeroed, not yet initialised
}

TEST(Decoder, NullHandleIsRejectedOrIgnored) {
  // A marker value: it must still be 7 at the end, which shows that the refused
  // ia_decoder_get_output_info call did not write through the pointer.
  int64_t pts = 7;
  IaOutputMetadata meta{};
  EXPECT_EQ(ia_decoder_set_output_sound_system(nullptr, 0), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_disable_limiter(nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_set_sample_rate(nullptr, 48000), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_get_output_info(nullptr, &pts, &meta), IA_ERR_BAD_ARG);
  // The state getter reports a null handle with an error code in place of a state, whereas the two
  // count getters below return 0.
  EXPECT_EQ(ia_decoder_get_state(nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_max_frame_samples(nullptr), 0u);
  EXPECT_EQ(ia_decoder_output_channel_count(nullptr), 0);
  EXPECT_EQ(ia_decoder_declare_descriptors_complete(nullptr), IA_ERR_BAD_ARG);
  uint32_t consumed = 0;
  EXPECT_EQ(ia_decoder_configure(nullptr, nullptr, 0, &consumed), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_decoder_decode(nullptr, nullptr, 0, &consumed, nullptr), IA_ERR_BAD_ARG);
  // From here on the calls only have to return without touching the null handle. The status that
  // several of these setters give for null is checked in SettersRefuseUnusableValuesAndKeepTheOld.
  ia_decoder_set_output_binaural(nullptr);
  ia_decoder_set_mix_presentation_id(nullptr, 3);
  ia_decoder_set_normalization_loudness(nullptr, -24.0f);
  ia_decoder_set_bit_depth(nullptr, 16);
  ia_decoder_set_peak_threshold(nullptr, -2.0f);
  ia_decoder_set_pts(nullptr, 1, 90000);
  ia_decoder_close(nullptr);
  EXPECT_EQ(pts, 7);
}

// One step of a setter sequence and the layout byte and flags after it.
struct LayoutStep {
  enum Op { SOUND_SYSTEM, BINAURAL } op;
  // Used only by SOUND_SYSTEM steps; BINAURAL rows carry 0 as filler.
  int sound_system;
  int want_status;
  uint8_t want_layout;
  uint32_t want_flags;
};

TEST(Decoder, OutputLayoutSettersFlagOnlyRealChanges) {
  // The byte is 0x80 for a sound system or 0xC0 for binaural, with the sound system index shifted
  // left by two. Index 7 gives 0x80 | 0x1C = 0x9C; switching to binaural changes only the type
  // bits, giving 0xDC. Index 12 gives 0x80 | 0x30 = 0xB0, and 13, the highest accepted, gives
  // 0xB4.
  const struct {
    const char* name;
    std::vector<LayoutStep> steps;
  } sequences[] = {
      {"same sound system twice",
       {{LayoutStep::SOUND_SYSTEM, 1, IA_OK, 0x84, kChangeOutputLayout},
        {LayoutStep::SOUND_SYSTEM, 1, IA_OK, 0x84, kChangeOutputLayout}}},
      {"sound system 0 on the zero byte is a change of type",
       {{LayoutStep::SOUND_SYSTEM, 0, IA_OK, 0x80, kChangeOutputLayout}}},
      {"binaural after a sound system keeps the index bits",
       {{LayoutStep::SOUND_SYSTEM, 7, IA_OK, 0x9C, kChangeOutputLayout},
        {LayoutStep::BINAURAL, 0, IA_OK, 0xDC, kChangeOutputLayout},
        {LayoutStep::BINAURAL, 0, IA_OK, 0xDC, kChangeOutputLayout}}},
      {"sound system after binaural",
       {{LayoutStep::BINAURAL, 0, IA_OK, 0xC0, kChangeOutputLayout},
        {LayoutStep::SOUND_SYSTEM, 12, IA_OK, 0xB0, kChangeOutputLayout}}},
      {"9.1.6 is sound system 13",
       {{LayoutStep::SOUND_SYSTEM, 13, IA_OK, 0xB4, kChangeOutputLayout}}},
      {"out of range changes nothing",
       {{LayoutStep::SOUND_SYSTEM, 14, IA_ERR_BAD_ARG, 0x00, 0},
        {LayoutStep::SOUND_SYSTEM, -1, IA_ERR_BAD_ARG, 0x00, 0},
        {LayoutStep::SOUND_SYSTEM, 12, IA_OK, 0xB0, kChangeOutputLayout},
        {LayoutStep::SOUND_SYSTEM, 99, IA_ERR_BAD_ARG, 0xB0, kChangeOutputLayout}}},
  };
  for (const auto& seq : sequences) {
    DecoderPtr dec = open_settled_decoder();
    // The steps of a sequence share one handle and change_flags is not cleared between them, so
    // want_flags is the accumulated value. That is why the refused 99 still expects the flag
    // raised by the 12 before it.
    for (const LayoutStep& step : seq.steps) {
      int status = IA_OK;
      if (step.op == LayoutStep::SOUND_SYSTEM) {
        status = ia_decoder_set_output_sound_system(dec.get(), step.sound_system);
      } else {
        ia_decoder_set_output_binaural(dec.get());
      }
      EXPECT_EQ(status, step.want_status) << seq.name;
      EXPECT_EQ(dec->output_layout, step.want_layout) << seq.name;
      EXPECT_EQ(dec->change_flags, step.want_flags) << seq.name;
    }
  }
}

TEST(Decoder, LayoutSetterKeepsReservedBits) {
  DecoderPtr dec = open_decoder();
  // Sets only the two low bits, which lie below the index. Choosing sound system 2 must then give
  // 0x80 | 2 << 2 | 0x03 = 0x8B.
  dec->output_layout = 0x03;
  EXPECT_EQ(ia_decoder_set_output_sound_system(dec.get(), 2), IA_OK);
  EXPECT_EQ(dec->output_layout, 0x8B);
  // Cleared so that the repeated call below can show that it raises nothing.
  dec->change_flags = 0;
  EXPECT_EQ(ia_decoder_set_output_sound_system(dec.get(), 2), IA_OK);  // reserved bits do not count
  EXPECT_EQ(dec->change_flags, 0u);
}

TEST(Decoder, MixPresentationIdFlagsOnlyAChange) {
  DecoderPtr dec = open_settled_decoder();
  // This is the id the handle already has from open, so no flag is expected.
  ia_decoder_set_mix_presentation_id(dec.get(), UINT64_MAX);
  EXPECT_EQ(dec->change_flags, 0u);
  ia_decoder_set_mix_presentation_id(dec.get(), 42);
  EXPECT_EQ(dec->mix_presentation_id, 42u);
  EXPECT_EQ(dec->change_flags, kChangeMixPresentation);
  dec->change_flags = 0;
  ia_decoder_set_mix_presentation_id(dec.get(), 42);
  EXPECT_EQ(dec->change_flags, 0u);
}

TEST(Decoder, SampleRateSetterTakesOnlyTheListedRates) {
  // Each row starts from a fresh handle at 48000, hence want_rate 48000 for the refused rates.
  // Neither outcome raises a change flag.
  const struct {
    uint32_t rate;
    int want_status;
    int32_t want_rate;
  } cases[] = {
      {8000, IA_OK, 8000},   {12000, IA_OK, 12000}, {16000, IA_OK, 16000},
      {24000, IA_OK, 24000}, {32000, IA_OK, 32000}, {44100, IA_OK, 44100},
      {48000, IA_OK, 48000}, {22050, IA_ERR_BAD_ARG, 48000}, {96000, IA_ERR_BAD_ARG, 48000},
      {0, IA_ERR_BAD_ARG, 48000}, {11025, IA_ERR_BAD_ARG, 48000},
  };
  for (const auto& c : cases) {
    DecoderPtr dec = open_settled_decoder();
    EXPECT_EQ(ia_decoder_set_sample_rate(dec.get(), c.rate), c.want_status) << c.rate;
    EXPECT_EQ(dec->output_sample_rate, c.want_rate) << c.rate;
    EXPECT_EQ(dec->change_flags, 0u) << c.rate;
  }
  DecoderPtr dec = open_decoder();
  // Moving away from the default first separates keeping the old rate from falling back to 48000.
  EXPECT_EQ(ia_decoder_set_sample_rate(dec.get(), 44100), IA_OK);
  EXPECT_EQ(ia_decoder_set_sample_rate(dec.get(), 22050), IA_ERR_BAD_ARG);
  EXPECT_EQ(dec->output_sample_rate, 44100);  // a refusal keeps the previous rate
}

TEST(Decoder, PlainSettersStoreTheirValue) {
  DecoderPtr dec = open_settled_decoder();
  EXPECT_EQ(ia_decoder_set_normalization_loudness(dec.get(), -24.0f), IA_OK);
  EXPECT_EQ(ia_decoder_set_bit_depth(dec.get(), 24), IA_OK);
  EXPECT_EQ(ia_decoder_set_peak_threshold(dec.get(), -3.0f), IA_OK);
  EXPECT_EQ(dec->loudness_target_lkfs, -24.0f);
  EXPECT_EQ(dec->bit_depth, 24u);
  EXPECT_EQ(dec->peak_threshold_db, -3.0f);
  // These three values are stored without marking anything as changed, unlike the layout and the
  // mix presentation id.
  EXPECT_EQ(dec->change_flags, 0u);
}

// A setter given a value the decoder cannot use says so and keeps the value
// it had (here one set before, so that a reset to the default shows too).
TEST(Decoder, SettersRefuseUnusableValuesAndKeepTheOld) {
  const struct {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers. kept
    // tells whether the value from set_good is still stored.
    int (*set_good)(IaDecoder*);
    int (*set_bad)(IaDecoder*);
    bool (*kept)(const IaDecoder&);
  } cases[] = {
      {"bit depth 20", [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 24); },
       [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 20); }, [](const IaDecoder& d) { return d.bit_depth == 24; }},
      {"bit depth 0", [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 32); },
       [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 0); }, [](const IaDecoder& d) { return d.bit_depth == 32; }},
      {"bit depth 8", [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 24); },
       [](IaDecoder* d) { return ia_decoder_set_bit_depth(d, 8); }, [](const IaDecoder& d) { return d.bit_depth == 24; }},
      {"float output 2", [](IaDecoder* d) { return ia_decoder_set_float_output(d, 1); },
       [](IaDecoder* d) { return ia_decoder_set_float_output(d, 2); }, [](const IaDecoder& d) { return d.float_output; }},
      {"loudness NaN", [](IaDecoder* d) { return ia_decoder_set_normalization_loudness(d, -23.0f); },
       [](IaDecoder* d) { return ia_decoder_set_normalization_loudness(d, std::nanf("")); },
       [](const IaDecoder& d) { return d.loudness_target_lkfs == -23.0f; }},
      {"loudness infinite", [](IaDecoder* d) { return ia_decoder_set_normalization_loudness(d, -16.0f); },
       [](IaDecoder* d) { return ia_decoder_set_normalization_loudness(d, -std::numeric_limits<float>::infinity()); },
       [](const IaDecoder& d) { return d.loudness_target_lkfs == -16.0f; }},
      {"threshold NaN", [](IaDecoder* d) { return ia_decoder_set_peak_threshold(d, -2.0f); },
       [](IaDecoder* d) { return ia_decoder_set_peak_threshold(d, std::nanf("")); },
       [](const IaDecoder& d) { return d.peak_threshold_db == -2.0f; }},
      {"threshold infinite", [](IaDecoder* d) { return ia_decoder_set_peak_threshold(d, -3.0f); },
       [](IaDecoder* d) { return ia_decoder_set_peak_threshold(d, std::numeric_limits<float>::infinity()); },
       [](const IaDecoder& d) { return d.peak_threshold_db == -3.0f; }},
      {"negative timescale", [](IaDecoder* d) { return ia_decoder_set_pts(d, 5, 90000); },
       [](IaDecoder* d) { return ia_decoder_set_pts(d, 7, -1); },
       [](const IaDecoder& d) { return d.pts_base == 5 && d.pts_timescale == 90000; }},
  };
  for (const auto& c : cases) {
    DecoderPtr dec = open_decoder();
    ASSERT_EQ(c.set_good(dec.get()), IA_OK) << c.name;
    ASSERT_TRUE(c.kept(*dec)) << c.name;
    // Taken after the good call, so the comparison below isolates what the refused call does to
    // the flags. The layout change pending from open is part of this value.
    const uint32_t flags = dec->change_flags;
    EXPECT_EQ(c.set_bad(dec.get()), IA_ERR_BAD_ARG) << c.name;
    EXPECT_TRUE(c.kept(*dec)) << c.name;
    EXPECT_EQ(dec->change_flags, flags) << c.name;
    // A null handle combined with a bad value must also give the error, without a dereference.
    EXPECT_EQ(c.set_bad(nullptr), IA_ERR_BAD_ARG) << c.name;
  }
}

TEST(Decoder, DisabledLimiterStaysOff) {
  DecoderPtr dec = open_decoder();
  EXPECT_EQ(ia_decoder_disable_limiter(dec.get()), IA_OK);
  EXPECT_EQ(dec->limiter, nullptr);
  // The threshold is stored as usual, but setting it must not bring the limiter back. Disabling a
  // second time, with the pointer already null, still succeeds.
  ia_decoder_set_peak_threshold(dec.get(), -6.0f);
  EXPECT_EQ(dec->peak_threshold_db, -6.0f);
  EXPECT_EQ(dec->limiter, nullptr);
  EXPECT_EQ(ia_decoder_disable_limiter(dec.get()), IA_OK);
}

TEST(Decoder, OutputInfoTimestamp) {
  // The timestamp is that of the start of the last delivered block: pts_base + (count - last) *
  // timescale / rate, rounded to nearest. In the first row (1920 - 960) * 90000 / 48000 = 1800,
  // and the second adds its base of 1000.
  const struct {
    int32_t timescale;
    int32_t rate;
    int64_t pts_base;
    int64_t count;
    uint32_t last;
    int64_t want;
  } cases[] = {
      {90000, 48000, 0, 1920, 960, 1800},      // second of two 960-sample frames
      {90000, 48000, 1000, 1920, 960, 2800},
      {48000, 48000, 5, 1920, 960, 965},       // same scale: sample count as is
      {90000, 44100, 0, 3, 2, 2},              // 1 * 90000 / 44100 = 2.04 -> 2
      {90000, 44100, 0, 1, 0, 2},
      {1000, 48000, 0, 1024, 0, 21},           // 21.33 -> 21
      {1000, 48000, 0, 1032, 0, 22},           // 21.5 + 0.5 truncated -> 22
      {90000, 48000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DecoderPtr dec = open_decoder();
    if (c.rate != 48000) {
      ASSERT_EQ(ia_decoder_set_sample_rate(dec.get(), static_cast<uint32_t>(c.rate)), IA_OK);
    }
    // Must come before set_output_counters, because ia_decoder_set_pts zeroes output_sample_count
    // and would wipe the planted count.
    ia_decoder_set_pts(dec.get(), c.pts_base, c.timescale);
    set_output_counters(dec.get(), c.count, c.last);
    int64_t pts = -1;
    // The metadata pointer may be null when only the timestamp is wanted.
    EXPECT_EQ(ia_decoder_get_output_info(dec.get(), &pts, nullptr), IA_OK);
    EXPECT_EQ(pts, c.want) << c.timescale << "/" << c.rate << " count " << c.count;
  }
}

TEST(Decoder, SetPtsResetsTheDeliveredCount) {
  DecoderPtr dec = open_decoder();
  // Were the 9600 samples to survive the new base, a query with these counters would give 77 +
  // (9600 - 960) * 90000 / 48000 = 16277 instead of counting from 77.
  set_output_counters(dec.get(), 9600, 960);
  ia_decoder_set_pts(dec.get(), 77, 90000);
  EXPECT_EQ(dec->pts_base, 77);
  EXPECT_EQ(dec->pts_timescale, 90000);
  EXPECT_EQ(dec->output_sample_count, 0);
}

// Builds a source metadata record whose pointers refer to arrays inside the fixture. The fixture
// owns that storage, so the tests call ia_metadata_clear on copies and not on src_. The members
// are public to the TEST_F bodies through protected inheritance of the fixture, and gtest creates
// a new fixture for each test, so changes to src_ do not carry over.
class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.sound_system = 3;
    src_.bit_depth = 24;
    src_.sample_rate = 48000;
    src_.content_kind = 1;
    src_.loudness_layout_count = 2;
    // In the packing that the layout setter tests show, 0x8C is 0x80 | 3 << 2, sound system 3, and
    // 0xC0 is binaural.
    layouts_[0] = 0x8C;
    layouts_[1] = 0xC0;
    src_.loudness_layouts = layouts_;
    // One entry without anchors and one with a single anchor, so the copy meets both a null and a
    // real anchors pointer.
    info_[0] = {1, -6144, -256, -128, 0, nullptr};
    info_[1] = {2, -5000, -300, 0, 1, anchors_};
    src_.loudness_info = info_;
    src_.extension_count = 1;
    ext_ = {8, 1, 2};
    src_.extensions = &ext_;
  }

  IaOutputMetadata src_{};
  uint8_t layouts_[2] = {};
  IaLoudnessInfo info_[2] = {};
  IaAnchoredLoudness anchors_[1] = {{1, -5100}};
  IaMetadataExtension ext_{};
};

TEST_F(MetadataTest, CopyIsDeepExceptTheAnchors) {
  IaOutputMetadata dst{};
  ASSERT_EQ(ia_metadata_copy(&dst, &src_), IA_OK);
  EXPECT_EQ(dst.sound_system, 3);
  EXPECT_EQ(dst.bit_depth, 24u);
  EXPECT_EQ(dst.content_kind, 1);
  ASSERT_EQ(dst.loudness_layout_count, 2);
  // Different addresses with equal contents show that the arrays were duplicated rather than
  // shared.
  EXPECT_NE(dst.loudness_layouts, layouts_);
  EXPECT_NE(dst.loudness_info, info_);
  EXPECT_NE(dst.extensions, &ext_);
  EXPECT_EQ(dst.loudness_layouts[0], 0x8C);
  EXPECT_EQ(dst.loudness_layouts[1], 0xC0);
  EXPECT_EQ(dst.loudness_info[0].integrated_loudness, -6144);
  EXPECT_EQ(dst.loudness_info[1].num_anchored_loudness, 1);
  // The pointer itself is copied, so the anchors in a copy stay valid only as long as the array
  // behind the source.
  EXPECT_EQ(dst.loudness_info[1].anchors, anchors_);  // still the descriptor's array
  ASSERT_EQ(dst.extension_count, 1u);
  EXPECT_EQ(dst.extensions[0].type, 8u);
  EXPECT_EQ(dst.extensions[0].value, 2u);
  // Changing the source after the copy must leave the copy's first layout at 0x8C.
  layouts_[0] = 0;
  EXPECT_EQ(dst.loudness_layouts[0], 0x8C);
  // Clearing drops the arrays and returns the counts to zero. content_kind goes to -2, the value a
  // newly opened handle has, not to 0.
  ia_metadata_clear(&dst);
  EXPECT_EQ(dst.loudness_layouts, nullptr);
  EXPECT_EQ(dst.loudness_info, nullptr);
  EXPECT_EQ(dst.extensions, nullptr);
  EXPECT_EQ(dst.loudness_layout_count, 0);
  EXPECT_EQ(dst.extension_count, 0u);
  EXPECT_EQ(dst.sound_system, 0);
  EXPECT_EQ(dst.content_kind, -2);
  // Clearing the copy must leave the shared anchor array alone, since the copy does not own it.
  EXPECT_EQ(anchors_[0].anchored_loudness, -5100);
  ia_metadata_clear(nullptr);
}

TEST_F(MetadataTest, EmptyArraysStayAbsent) {
  // Only the counts are zeroed; the source pointers stay set. The count therefore decides whether
  // an array is copied, and the copy gets null rather than an empty allocation.
  src_.loudness_layout_count = 0;
  src_.extension_count = 0;
  IaOutputMetadata dst{};
  ASSERT_EQ(ia_metadata_copy(&dst, &src_), IA_OK);
  EXPECT_EQ(dst.loudness_layouts, nullptr);
  EXPECT_EQ(dst.loudness_info, nullptr);
  EXPECT_EQ(dst.extensions, nullptr);
  ia_metadata_clear(&dst);
}

TEST_F(MetadataTest, BadArguments) {
  IaOutputMetadata dst{};
  // The two null arguments give different codes: a missing source is IA_ERR_BAD_ARG, a missing
  // destination IA_ERR_INVALID.
  EXPECT_EQ(ia_metadata_copy(&dst, nullptr), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_metadata_copy(nullptr, &src_), IA_ERR_INVALID);
  src_.loudness_info = nullptr;  // a count without its array
  EXPECT_EQ(ia_metadata_copy(&dst, &src_), IA_ERR_BAD_ARG);
  // The layouts in the source were valid, yet a refused copy leaves none of them in dst, so there
  // is nothing to release.
  EXPECT_EQ(dst.loudness_layouts, nullptr);
}

TEST_F(MetadataTest, OutputInfoHandsOutACopyWithTheFrameLength) {
  DecoderPtr dec = open_decoder();
  // Plants the metadata directly in the handle, so no configure is needed. The copied arrays then
  // belong to the handle.
  ASSERT_EQ(ia_metadata_copy(&dec->metadata, &src_), IA_OK);
  set_output_counters(dec.get(), 1920, 960);
  IaOutputMetadata out{};
  int64_t pts = 0;
  ASSERT_EQ(ia_decoder_get_output_info(dec.get(), &pts, &out), IA_OK);
  // The frame length comes from last_output_samples and is written only to the caller's copy,
  // which is why the handle's own metadata still has 0.
  EXPECT_EQ(out.frame_samples, 960u);
  EXPECT_EQ(dec->metadata.frame_samples, 0u);
  EXPECT_NE(out.loudness_layouts, dec->metadata.loudness_layouts);
  EXPECT_EQ(out.loudness_layouts[1], 0xC0);
  // The caller owns the arrays in out and must release them, separately from closing the decoder.
  ia_metadata_clear(&out);
  // The handle's own arrays are released by close (checked by ASan).
}

TEST(Decoder, CapabilityStringListsFourCodecs) {
  char* text = ia_codec_capability_string();
  ASSERT_NE(text, nullptr);
  // Copied into a std::string first, so that the library's buffer can be returned at once through
  // ia_free_string.
  const std::string s(text);
  ia_free_string(text);
  std::vector<std::string> entries;
  size_t from = 0;
  // Each pass takes the text up to the next semicolon. The last entry has no semicolon after it,
  // so it is added once the loop ends.
  for (size_t at; (at = s.find(';', from)) != std::string::npos; from = at + 1) entries.push_back(s.substr(from, at - from));
  entries.push_back(s.substr(from));
  // Base-Enhanced in both profile positions.
  const std::string prefix = "iamf.002.002.";
  // The vectors are compared element by element, so the order of the codecs is checked as well as
  // their names.
  const std::vector<std::string> want = {prefix + "Opus", prefix + "mp4a.40.2", prefix + "ipcm", prefix + "fLaC"};
  EXPECT_EQ(entries, want);
  ia_free_string(nullptr);
}

TEST(Decoder, OutputChannelCountFollowsTheLayout) {
  DecoderPtr dec = open_decoder();
  EXPECT_EQ(ia_decoder_output_channel_count(dec.get()), 2);  // the default, stereo
  // With no configured layout object, the count is worked out from the layout byte, so clearing
  // the byte gives 0 channels.
  dec->output_layout = 0;
  EXPECT_EQ(ia_decoder_output_channel_count(dec.get()), 0);  // layout byte 0: no layout
  ASSERT_EQ(ia_decoder_set_output_sound_system(dec.get(), IA_SOUND_SYSTEM_H), IA_OK);
  EXPECT_EQ(ia_decoder_output_channel_count(dec.get()), 24);
  ia_decoder_set_output_binaural(dec.get());
  EXPECT_EQ(ia_decoder_output_channel_count(dec.get()), 2);
  // The byte still says binaural, which would be 2 channels. The count of 6 can only come from the
  // layout object, which the handle now owns.
  dec->output_layout_desc.reset(ia_output_layout_create(IA_SOUND_SYSTEM_B));
  EXPECT_EQ(ia_decoder_output_channel_count(dec.get()), 6);  // the configured layout wins
}

TEST(Decoder, DeclareDescriptorsCompleteNeedsAllFourKinds) {
  // The first four masks each lack exactly one kind, and the last has none at all, so no single
  // kind can be optional.
  const uint32_t missing_one[] = {
      INTAKE_ALL_KINDS & ~INTAKE_SEQUENCE_HEADER, INTAKE_ALL_KINDS & ~INTAKE_CODEC_CONFIG,
      INTAKE_ALL_KINDS & ~INTAKE_AUDIO_ELEMENT, INTAKE_ALL_KINDS & ~INTAKE_MIX_PRESENTATION, 0};
  for (uint32_t flags : missing_one) {
    DecoderPtr dec = open_settled_decoder();
    // The state and intake flags are set by hand, standing in for the parsing of real descriptors.
    dec->state = IA_STATE_DESCRIPTORS;
    dec->descriptors.intake_flags = flags;
    // A refusal must have no side effects: intake flags, change flags and state are checked to be
    // as they were, so the call can be repeated once more descriptors arrive.
    EXPECT_EQ(ia_decoder_declare_descriptors_complete(dec.get()), IA_ERR_BUFFER_TOO_SMALL) << flags;
    EXPECT_EQ(dec->descriptors.intake_flags, flags);
    EXPECT_EQ(dec->change_flags, 0u);
    EXPECT_EQ(dec->state, IA_STATE_DESCRIPTORS);
  }
  DecoderPtr dec = open_decoder();
  dec->state = IA_STATE_DESCRIPTORS;
  // An earlier pending change is planted to show that declaring adds its own flag to the set
  // instead of replacing it.
  dec->change_flags = kChangeOutputLayout;
  dec->descriptors.intake_flags = INTAKE_ALL_KINDS;
  EXPECT_EQ(ia_decoder_declare_descriptors_complete(dec.get()), IA_OK);
  EXPECT_EQ(dec->descriptors.intake_flags, INTAKE_ALL_KINDS | INTAKE_COMPLETE);
  EXPECT_EQ(dec->change_flags, kChangeOutputLayout | kChangeDescriptorsDeclared);
  EXPECT_EQ(dec->state, IA_STATE_CONFIGURED);
  EXPECT_EQ(ia_decoder_get_state(dec.get()), IA_STATE_CONFIGURED);
}

TEST(Decoder, CloseReleasesAnUnconfiguredHandle) {
  // A raw pointer, because the test closes the handle itself; a DecoderPtr would close it a second
  // time on leaving the scope.
  IaDecoder* dec = ia_decoder_open();
  ASSERT_NE(dec, nullptr);
  dec->output_layout_desc.reset(ia_output_layout_create(IA_SOUND_SYSTEM_A));
  ia_decoder_close(dec);  // leaks or double frees show under ASan
}

}  // namespace
}  // namespace iamf
