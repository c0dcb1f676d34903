// Trimming through the whole decoder: start and end trims, the codec delay,
// the Opus pre-skip of the codec config and the flush. Each case plays a
// stream with its trims and the same stream with every trim removed, and
// expects exactly the untrimmed output less the trimmed samples: the count
// and every sample value. LPCM cases are also held against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "core/presentation.h"
#include "e2e/e2e_support.h"
#include "render/layouts.h"

namespace iamf::e2e {
namespace {

// The trims a case signals in one frame (kLast: the last frame).
constexpr size_t kLast = SIZE_MAX;
struct FrameTrim {
  size_t frame;
  uint64_t start;
  uint64_t end;
};

// Expected counts that are the writer's own trims.
constexpr size_t kWriters = SIZE_MAX;

struct TrimCase {
  const char* name;
  Codec codec;
  uint32_t samples_per_frame;
  size_t source_frames;            // input samples per channel
  std::vector<FrameTrim> trims;    // replace the writer's trims; empty: keep them
  bool zero_signalled_start;       // drop every signalled start trim (pre-skip in the codec config only)
  size_t expected_start;           // samples the output lacks at the start against the untrimmed one,
  size_t expected_end;             // and at the end (kWriters: the writer's trims)
};

// The edit callbacks take no state: the case being built is put here.
const TrimCase* g_case = nullptr;

void set_trims(writer::StreamObus& obus) {
  for (auto& unit : obus.audio_frames) {
    for (auto& frame : unit) {
      frame.header.obu_trimming_status_flag = false;
      frame.header.num_samples_to_trim_at_start = 0;
      frame.header.num_samples_to_trim_at_end = 0;
    }
  }
  if (!g_case) return;
  for (const FrameTrim& t : g_case->trims) {
    const size_t k = t.frame == kLast ? obus.audio_frames.size() - 1 : t.frame;
    for (auto& frame : obus.audio_frames.at(k)) {
      frame.header.obu_trimming_status_flag = t.start != 0 || t.end != 0;
      frame.header.num_samples_to_trim_at_start = t.start;
      frame.header.num_samples_to_trim_at_end = t.end;
    }
  }
}

void zero_start_trims(writer::StreamObus& obus) {
  for (auto& unit : obus.audio_frames) {
    for (auto& frame : unit) {
      frame.header.num_samples_to_trim_at_start = 0;
      frame.header.obu_trimming_status_flag = frame.header.num_samples_to_trim_at_end != 0;
    }
  }
}

void no_trims(writer::StreamObus& obus) {
  const TrimCase* saved = g_case;
  g_case = nullptr;
  set_trims(obus);
  g_case = saved;
}

class Trimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trimming, DeliversExactlyTheUntrimmedSamplesLessTheTrims) {
  const TrimCase& c = GetParam();
  ElementRecipe recipe;
  recipe.codec = c.codec;
  recipe.layer_layouts = {LL_STEREO};
  recipe.samples_per_frame = c.samples_per_frame;
  recipe.pad_last_frame = true;
  const Pcm source = tones(2, c.source_frames, 16);

  g_case = &c;
  void (*edit)(writer::StreamObus&) = nullptr;
  if (!c.trims.empty()) edit = set_trims;
  if (c.zero_signalled_start) edit = zero_start_trims;
  const BuiltStream trimmed = build_element_stream(recipe, source, edit);
  const BuiltStream untrimmed = build_element_stream(recipe, source, no_trims);
  g_case = nullptr;

  PlayOptions options;
  options.bit_depth = 16;
  const Played got = play(trimmed.bytes, options);
  const Played all = play(untrimmed.bytes, options);
  ASSERT_EQ(got.channels, 2);
  ASSERT_EQ(all.channels, 2);

  // Without trims every coded sample comes out, the codec delay made up by
  // the flush (the Opus pre-skip is dropped all the same).
  const size_t coded = untrimmed.frame_count * c.samples_per_frame;
  const size_t pre_skip = c.codec == Codec::kOpus ? 312 : 0;
  ASSERT_EQ(all.frames, coded - pre_skip);
  const size_t start = c.expected_start == kWriters ? trimmed.trim_at_start - pre_skip : c.expected_start;
  const size_t end = c.expected_end == kWriters ? trimmed.trim_at_end : c.expected_end;
  ASSERT_EQ(got.frames, all.frames - start - end);
  for (size_t i = 0; i < got.frames; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_EQ(got.at(i, ch), all.at(i + start, ch)) << "sample " << i << " channel " << ch;
    }
  }
  if (c.codec == Codec::kLpcm) {
    for (size_t i = 0; i < got.frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(got.at(i, ch), source.at(ch, i + start)) << i;
    }
  }
}

// AAC: the writer signals the encoder delay (1600) as start trims of the
// first two frames of 1024 and the padding as an end trim of the last one;
// the decoder adds its own delay, so more than a frame goes at the start.
// Opus: the writer signals the pre-skip (312) in the first frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trimming,
    ::testing::Values(
        TrimCase{"StartTrimOverThreeFrames", Codec::kLpcm, 960, 960 * 6, {{0, 960, 0}, {1, 960, 0}, {2, 100, 0}},
                 false, 2020, 0},
        TrimCase{"EndTrimOfAWholeFrame", Codec::kLpcm, 960, 960 * 4, {{3, 0, 960}}, false, 0, 960},
        TrimCase{"OneFrameStream", Codec::kLpcm, 960, 960, {{0, 100, 200}}, false, 100, 200},
        TrimCase{"AacDelayLongerThanAFrame", Codec::kAac, 1024, 4096, {}, false, kWriters, kWriters},
        TrimCase{"AacStartTrimOverThreeFrames", Codec::kAac, 1024, 4096, {{0, 1024, 0}, {1, 1024, 0}, {2, 300, 0}},
                 false, 2348, 0},
        TrimCase{"AacFlushAfterATrimmedLastFrame", Codec::kAac, 1024, 4096, {{kLast, 0, 500}}, false, 0, 500},
        TrimCase{"AacFlushAfterAWholeTrimmedLastFrame", Codec::kAac, 1024, 4096, {{kLast, 0, 1024}}, false, 0, 1024},
        TrimCase{"OpusPreSkipOnlyInTheCodecConfig", Codec::kOpus, 960, 4800, {}, true, 0, kWriters},
        TrimCase{"OpusPreSkipSignalled", Codec::kOpus, 960, 4800, {}, false, kWriters, kWriters}),
    [](const auto& info) { return std::string(info.param.name); });

// Plays the stream unit by unit and returns what the flush delivers, after
// adding `extra_delay` to what the codec still holds (no codec here delays
// by more than a frame, so a test pretends one does).
std::vector<int16_t> flush_output(const Bytes& stream, int32_t extra_delay, uint32_t* max_frame_samples) {
  IaDecoder* dec = ia_decoder_open();
  EXPECT_NE(dec, nullptr);
  ia_decoder_disable_limiter(dec);
  ia_decoder_set_bit_depth(dec, 16);
  ia_decoder_set_output_sound_system(dec, IA_SOUND_SYSTEM_A);
  uint32_t pos = 0;
  EXPECT_EQ(ia_decoder_configure(dec, stream.data(), uint32_t(stream.size()), &pos), IA_OK);
  *max_frame_samples = ia_decoder_max_frame_samples(dec);
  std::vector<int16_t> pcm(size_t(*max_frame_samples) * 2);
  while (pos < stream.size()) {
    uint32_t taken = 0;
    ia_decoder_decode(dec, stream.data() + pos, uint32_t(stream.size() - pos), &taken, pcm.data());
    if (taken == 0) break;
    pos += taken;
  }
  dec->presentation->element_decoders.front()->trim.delay += extra_delay;
  uint32_t taken = 0;
  const int n = ia_decoder_decode(dec, nullptr, 0, &taken, pcm.data());
  ia_decoder_close(dec);
  pcm.resize(n > 0 ? size_t(n) * 2 : 0);
  return pcm;
}

TEST(TrimmingFlush, DeliversADelayLongerThanAFrame) {
  ElementRecipe recipe;
  recipe.codec = Codec::kAac;
  recipe.samples_per_frame = 1024;
  const BuiltStream stream = build_element_stream(recipe, tones(2, 4096, 16));
  uint32_t max_frame_samples = 0;
  const std::vector<int16_t> normal = flush_output(stream.bytes, 0, &max_frame_samples);
  const size_t delay = normal.size() / 2;
  ASSERT_GT(delay, 0u);
  ASSERT_LT(delay, 1024u);
  const std::vector<int16_t> longer = flush_output(stream.bytes, 1024, &max_frame_samples);
  ASSERT_EQ(longer.size() / 2, delay + 1024);
  EXPECT_LE(longer.size() / 2, max_frame_samples);
  // The flush frames come in order: the codec's delayed samples first.
  EXPECT_TRUE(std::equal(normal.begin(), normal.end(), longer.begin()));
}

}  // namespace
}  // namespace iamf::e2e
