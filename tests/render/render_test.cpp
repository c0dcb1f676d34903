// Fixed render matrices and the rendering of channel-based elements,
// including the renderer record and its downmixer setup.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/element_renderer.h"
#include "render/layouts.h"
#include "render/routing_table.h"
#include "render/render.h"
#include "render/render_matrices.h"

namespace iamf {
namespace {

// 1/sqrt(2), the factor of the fixed matrices. The downmixer tests expect 0.707 instead, and
// EXPECT_FLOAT_EQ is tight enough to tell which of the two paths produced a sample.
constexpr float kH = 0.70710677f;
constexpr float kQ = 0.35355338f;
// Put into output buffers before a call. A sample the renderer should have written, or one it
// should have left alone on an error, is then easy to see.
constexpr float kPrefill = 99.0f;

// The 22.2 -> 9.1.6 fold-down, by 9.1.6 output: (H channel, gain) terms. The
// LFE keeps unit gain from LFE1 and takes nothing of LFE2, the copy of LFE1
// in every placed element (the level choice of this decoder).
const std::vector<std::vector<std::pair<int, float>>> k22_2To916 = {
    {{6, 1}, {14, kH}, {22, 1}},  // FLc: FLc, TpFC, BtFL
    {{2, 1}, {21, 1}},            // FC: FC, BtFC
    {{7, 1}, {14, kH}, {23, 1}},  // FRc
    {{0, 1}},                     // FL
    {{1, 1}},                     // FR
    {{10, 1}},                    // SiL
    {{11, 1}},                    // SiR
    {{4, 1}, {8, kH}},            // BL: BL, BC
    {{5, 1}, {8, kH}},            // BR
    {{12, 1}, {15, 0.5f}},        // TpFL: TpFL, TpC
    {{13, 1}, {15, 0.5f}},        // TpFR
    {{18, 1}},                    // TpSiL
    {{19, 1}},                    // TpSiR
    {{16, 1}, {15, 0.5f}, {20, kH}},  // TpBL: TpBL, TpC, TpBC
    {{17, 1}, {15, 0.5f}, {20, kH}},  // TpBR
    {{3, 1}},                     // LFE1
};

// The expected row of one input label in an output with `columns` channels.
// 9.1.6 (column set 13) is the label's H row folded down to 9.1.6.
std::vector<float> expected_row(ChannelLabel label, int column_set, int columns) {
  std::vector<float> row(static_cast<size_t>(columns), 0.0f);
  // Recurses once, for the 24-channel row, then folds it. A label that sits fully on H channel 8
  // ends up with kH on outputs 7 and 8, the two back channels.
  if (column_set == SOUND_SYSTEM_EXT_916) {
    const std::vector<float> h = expected_row(label, SOUND_SYSTEM_H, 24);
    for (size_t k = 0; k < k22_2To916.size() && k < row.size(); ++k) {
      // Adds rather than assigns, because one 9.1.6 output can collect several H channels.
      for (auto [c, g] : k22_2To916[k]) row[k] += h[static_cast<size_t>(c)] * g;
    }
    return row;
  }
  // Here terms are assigned, so the routing cell is expected to name a channel once. The
  // bounds-checked at() turns a channel beyond the output's width into a test failure instead of a
  // stray write.
  for (const routing::Term& t : routing::cell(label, column_set))
    row.at(static_cast<size_t>(t.channel)) = static_cast<float>(t.gain);
  return row;
}

// Input layouts 0-9, then the 22.2 reference layout of expanded elements.
const int kInputLayouts[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, LL_22_2};
// Parallel to kInputLayouts. For the first ten entries the index equals the layout number, which
// lets a later test index this table by layout.
const uint32_t kInputCodes[11] = {0x100, 0x200, 0x510, 0x512, 0x514, 0x710,
                                  0x712, 0x714, 0x312, 0x1020, 0x9A3};
// Indexed by sound system for 0 to 13, with binaural in the last slot. kOutputChannels runs in the
// same order, so a change to one needs the same change in the other.
const uint32_t kOutputCodes[15] = {0x020, 0x050, 0x250, 0x450, 0x451, 0x370, 0x490, 0x9A3,
                                   0x070, 0x470, 0x712, 0x312, 0x100, 0x916, 0x1020};
const int kOutputChannels[15] = {2, 6, 8, 10, 11, 12, 14, 24, 8, 12, 10, 6, 1, 16, 2};

TEST(RenderMatrices, EveryMatrixHasItsShapeAndEveryRowFollowsTheMap) {
  // 11 inputs times 15 outputs. The set of code pairs below must be just as large, so a duplicate
  // pair cannot hide a missing one.
  EXPECT_EQ(render_matrices().size(), 165u);
  std::set<std::pair<uint32_t, uint32_t>> keys;
  for (const RenderMatrix& m : render_matrices()) keys.insert({m.input_code, m.output_code});
  EXPECT_EQ(keys.size(), 165u);

  for (int i = 0; i < 11; ++i) {
    const int in = kInputLayouts[i];
    const std::span<const ChannelLabel> labels = layout_render_order(in);
    for (int out = 0; out < 15; ++out) {
      SCOPED_TRACE(testing::Message() << "layout " << in << " output " << out);
      const RenderMatrix* m = render_matrix_find(kInputCodes[i], kOutputCodes[out]);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(m->input_channels, loudspeaker_layout_channel_count(in));
      ASSERT_EQ(m->output_channels, kOutputChannels[out]);
      // Binaural is entry 14 and borrows column set 0. Both have two channels, so the row width
      // still fits.
      const int column_set = out == 14 ? 0 : out;  // binaural renders like A
      int non_zero = 0;
      for (int j = 0; j < m->input_channels; ++j) {
        const std::vector<float> row = expected_row(labels[j], column_set, m->output_channels);
        for (int k = 0; k < m->output_channels; ++k) {
          // Coefficients are stored input by input: the gain from input j to output k is at j *
          // output_channels + k.
          EXPECT_EQ(m->coefficients[j * m->output_channels + k], row[k])
              << "row " << j << " (label " << int{labels[j]} << ") column " << k;
          non_zero += row[k] != 0.0f;
        }
      }
      // The sparse terms are exactly the non-zero coefficients.
      ASSERT_EQ(m->term_count, non_zero);
      for (int t = 0; t < m->term_count; ++t) {
        // Each sparse term must repeat the dense coefficient at its own input and output, so the
        // two forms of a matrix cannot drift apart.
        const MatrixTerm& term = m->terms[t];
        EXPECT_EQ(term.gain, m->coefficients[term.input * m->output_channels + term.output]);
        if (t > 0) {
          // Inputs may repeat but not go back. Float sums depend on the order of their terms, and
          // a later test demands input order to the bit.
          EXPECT_LE(m->terms[t - 1].input, term.input) << "terms out of row order";
        }
      }
    }
  }
}

std::vector<float> matrix_row(const RenderMatrix& m, int j) {
  // The braces hold two pointers, which do not convert to float, so this picks the vector's range
  // constructor and copies one row.
  return {m.coefficients + j * m.output_channels, m.coefficients + (j + 1) * m.output_channels};
}

TEST(RenderMatrices, PublishedExamples) {
  const RenderMatrix* m51 = render_matrix_find(0x510, 0x020);
  ASSERT_NE(m51, nullptr);
  // Render order L, R, C, LFE, LS5, RS5.
  const std::vector<std::vector<float>> rows51 = {
      {1, 0}, {0, 1}, {kH, kH}, {0, 0}, {kH, 0}, {0, kH}};
  // Row 3, the LFE, is all zero: stereo output gets nothing from it.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(matrix_row(*m51, j), rows51[j]) << "row " << j;

  const RenderMatrix* stereo_mono = render_matrix_find(0x200, 0x100);
  ASSERT_NE(stereo_mono, nullptr);
  // Folding stereo to mono takes half of each side, whereas mono to stereo sends kH to both sides.
  // The two matrices are not inverses of each other.
  EXPECT_EQ(matrix_row(*stereo_mono, 0), std::vector<float>{0.5f});
  EXPECT_EQ(matrix_row(*stereo_mono, 1), std::vector<float>{0.5f});

  const RenderMatrix* mono_a = render_matrix_find(0x100, 0x020);
  ASSERT_NE(mono_a, nullptr);
  EXPECT_EQ(matrix_row(*mono_a, 0), (std::vector<float>{kH, kH}));

  // An unknown code on either side gives a null pointer, so callers have to check the result
  // before use.
  EXPECT_EQ(render_matrix_find(0x999, 0x020), nullptr);
  EXPECT_EQ(render_matrix_find(0x510, 0x999), nullptr);
}

// A channel-based element with one layer, rendered to `sound_system`
// (-1: binaural).
struct ChannelElement {
  // Owns the output layout that state.layout points to. The render record in turn keeps a pointer
  // to state, so this object must stay where it was built and not be copied or moved.
  OutputLayoutPtr layout;
  ElementState state;
  std::unique_ptr<ElementRenderState> render;

  // A default mode of -1 means no demixing information, which leaves the record without a
  // downmixer and sends rendering through the fixed matrix.
  ChannelElement(int loudspeaker_layout, int sound_system, int default_mode = -1,
                 int default_w = -1)
      : layout(sound_system < 0 ? ia_output_layout_create_binaural()
                                : ia_output_layout_create(sound_system)) {
    state.audio_element_type = 0;
    const int channels = loudspeaker_layout_channel_count(loudspeaker_layout);
    state.total_channels = channels;
    state.layout = layout.get();
    state.scalable = std::make_unique<ScalableInfo>();
    state.scalable->num_layers = 1;
    LayerInfo layer;
    layer.loudspeaker_layout = static_cast<uint8_t>(loudspeaker_layout);
    layer.channels = static_cast<uint8_t>(channels);
    state.scalable->layers.push_back(layer);
    // With a single layer, the layout to be rendered is that layer's own layout, and the channel
    // counts agree.
    state.scalable->target_layout = loudspeaker_layout;
    state.scalable->target_channels = channels;
    state.scalable->default_dmixp_mode = default_mode;
    state.scalable->default_w = default_w;
    // Comes last because creation reads the type, layouts and default mode from state to decide on
    // a downmixer. Later edits to state are seen at render time, but the downmixer changes only
    // with another setup call.
    render = element_renderer_create(&state, 0, 960);
  }
  int out_channels() const { return layout->channel_count; }
};

// Input channel j holds j + 1 + sample/32, so every channel is told apart.
std::vector<float> ramp_input(int channels, uint32_t n) {
  std::vector<float> in(static_cast<size_t>(channels) * n);
  for (int j = 0; j < channels; ++j) {
    // Steps of 1/32 are exact in float, so copied channels can be compared for equality. With
    // fewer than 32 samples the value ranges of neighbouring channels do not overlap.
    for (uint32_t i = 0; i < n; ++i) in[j * n + i] = j + 1 + i / 32.0f;
  }
  return in;
}

TEST(RenderElementMatrix, EveryPairRendersItsDenseMatrix) {
  constexpr uint32_t n = 7;
  for (int in = 0; in < 10; ++in) {
    for (int ss = -1; ss < kSoundSystemCount; ++ss) {
      SCOPED_TRACE(testing::Message() << "layout " << in << " sound system " << ss);
      ChannelElement e(in, ss);
      ASSERT_NE(e.render, nullptr);
      // Without a default mode no pair gets a downmixer, so each one has to go through its fixed
      // matrix.
      ASSERT_EQ(e.render->downmixer, nullptr);
      const int inputs = loudspeaker_layout_channel_count(in);
      const std::vector<float> input = ramp_input(inputs, n);
      std::vector<float> output(static_cast<size_t>(e.out_channels()) * n, kPrefill);
      ASSERT_EQ(ia_render_element(e.render.get(), input.data(), output.data(), n), IA_OK);

      const uint32_t in_code = inputs == 1 ? 0x100 : kInputCodes[in];
      const RenderMatrix* m = render_matrix_find(in_code, e.layout->loudspeakers.speaker_code);
      ASSERT_NE(m, nullptr);
      for (int k = 0; k < e.out_channels(); ++k) {
        for (uint32_t i = 0; i < n; ++i) {
          float expected = 0.0f;
          for (int j = 0; j < inputs; ++j) {
            // The reference runs over the dense matrix, zeros included, to check independently
            // what the renderer does with its sparse terms.
            expected += input[j * n + i] * m->coefficients[j * m->output_channels + k];
          }
          EXPECT_FLOAT_EQ(output[k * n + i], expected) << "channel " << k << " sample " << i;
        }
      }
    }
  }
}

TEST(RenderElementMatrix, SevenOneFourToHPlacesChannelsAndLeavesTheRestSilent) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_H);
  constexpr uint32_t n = 4;
  // Render order L, R, C, LFE, LSS, RSS, LRS, RRS, LTF, RTF, LTB, RTB.
  const std::vector<float> input = ramp_input(12, n);
  std::vector<float> out(24 * n, kPrefill);
  ASSERT_EQ(ia_render_element(e.render.get(), input.data(), out.data(), n), IA_OK);
  // Pairs of input and output channel. The front left of 7.1.4 lands on H channel 6, not 0, which
  // is why 0 and 1 are among the silent ones below.
  const std::pair<int, int> placed[] = {{0, 6}, {3, 3}, {10, 16}};  // L, LFE, LTB
  for (auto [j, k] : placed) {
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[k * n + i], input[j * n + i]) << "channel " << k;
  }
  for (int k : {0, 1, 8, 9, 14, 15, 18, 19, 20, 21, 22, 23}) {
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[k * n + i], 0.0f) << "channel " << k;
  }
}

TEST(RenderElementMatrix, FiveOneToStereoWithoutDemixingDropsLfe) {
  ChannelElement e(LL_5_1, SOUND_SYSTEM_A);
  ASSERT_EQ(e.render->downmixer, nullptr);
  // L, R, C, LFE, LS5, RS5
  const float in[6] = {0.1f, 0.2f, 0.4f, 8.0f, 0.3f, 0.05f};
  float out[2] = {kPrefill, kPrefill};
  ASSERT_EQ(ia_render_element(e.render.get(), in, out, 1), IA_OK);
  // 0.1 + 0.2828 + 0.2121 is about 0.595. The LFE input is 8.0, so even a small leak of it would
  // break the comparison.
  EXPECT_FLOAT_EQ(out[0], 0.1f + kH * 0.4f + kH * 0.3f);
  EXPECT_FLOAT_EQ(out[1], 0.2f + kH * 0.4f + kH * 0.05f);
}

TEST(RenderElementMatrix, LayoutWithoutMatrixRendersSilence) {
  for (int layout : {10, 12, 15}) {
    ChannelElement e(LL_STEREO, SOUND_SYSTEM_B);
    // Changed after the record was created: the target layout is read again on each render call. A
    // layout with no matrix still returns IA_OK, and the output is overwritten with zeros.
    e.state.scalable->target_layout = layout;
    e.state.total_channels = 2;
    const std::vector<float> in = ramp_input(2, 8);
    std::vector<float> out(6 * 8, kPrefill);
    EXPECT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), 8), IA_OK);
    for (float v : out) ASSERT_EQ(v, 0.0f) << "layout " << layout;
  }
}

TEST(RenderElementMatrix, LayoutWiderThanTheDecodedChannelsRendersSilence) {
  for (int default_mode : {-1, 0}) {
    ChannelElement e(LL_7_1_4, SOUND_SYSTEM_J, default_mode);
    ChannelElement d(LL_7_1_4, SOUND_SYSTEM_D, default_mode);
    for (ChannelElement* x : {&e, &d}) {
      // The input buffer now holds two channels while the layout calls for twelve, so rendering by
      // layout would read past its end. Silence is required both from the fixed matrix and, for D
      // with mode 0, from the downmixer path.
      x->state.total_channels = 2;  // the element only carries a stereo pair
      const std::vector<float> in = ramp_input(2, 4);
      std::vector<float> out(static_cast<size_t>(x->out_channels()) * 4, kPrefill);
      EXPECT_EQ(ia_render_element(x->render.get(), in.data(), out.data(), 4), IA_OK);
      for (float v : out) ASSERT_EQ(v, 0.0f) << "default mode " << default_mode;
    }
  }
}

TEST(RenderElement, OtherElementTypesRenderSilence) {
  ChannelElement e(LL_STEREO, SOUND_SYSTEM_A);
  // The type is checked at render time as well. An element that is not rendered still has its
  // output cleared, so old buffer contents do not reach the mix.
  e.state.audio_element_type = 2;
  const std::vector<float> in = ramp_input(2, 3);
  std::vector<float> out(2 * 3, kPrefill);
  EXPECT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), 3), IA_OK);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(RenderElement, RefusesAbsentArguments) {
  ChannelElement e(LL_STEREO, SOUND_SYSTEM_A);
  float in[2] = {1, 1};
  float out[2] = {kPrefill, kPrefill};
  EXPECT_EQ(ia_render_element(nullptr, in, out, 1), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_render_element(e.render.get(), nullptr, out, 1), IA_ERR_BAD_ARG);
  EXPECT_EQ(ia_render_element(e.render.get(), in, nullptr, 1), IA_ERR_BAD_ARG);
  // A record without an element, and further down an element without an output layout, are refused
  // like a null argument.
  ElementRenderState no_element;
  EXPECT_EQ(ia_render_element(&no_element, in, out, 1), IA_ERR_BAD_ARG);
  e.state.layout = nullptr;
  EXPECT_EQ(ia_render_element(e.render.get(), in, out, 1), IA_ERR_BAD_ARG);
  // The refusals come before any output is written.
  EXPECT_EQ(out[0], kPrefill);
}

TEST(RenderMatrix, RefusesTooFewInputsAndZeroesExtraOutputs) {
  const RenderMatrix* m = render_matrix_find(0x200, 0x020);
  ASSERT_NE(m, nullptr);
  float in[2] = {0.5f, -0.25f};
  float out[3] = {kPrefill, kPrefill, kPrefill};
  // One input pointer for a matrix that needs two. The call must fail rather than read a missing
  // channel.
  const float* one_input[1] = {in};
  // One output more than the matrix has. The surplus channel is cleared, not left with its old
  // contents.
  float* outputs[3] = {out, out + 1, out + 2};
  EXPECT_EQ(ia_render_matrix(*m, one_input, outputs, 1), IA_ERR_BAD_ARG);
  EXPECT_EQ(out[0], kPrefill);
  const float* inputs[2] = {in, in + 1};
  EXPECT_EQ(ia_render_matrix(*m, inputs, outputs, 1), IA_OK);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.25f);
  EXPECT_EQ(out[2], 0.0f);
}

// A pass-through output is what adding to silence gives, to the bit:
// negative zero comes out as positive zero, a value unchanged.
TEST(RenderMatrix, PassThroughEqualsSumOntoSilence) {
  const RenderMatrix* m = render_matrix_find(0x200, 0x020);
  ASSERT_NE(m, nullptr);
  // Both zeros, a subnormal, an ordinary value and infinity. The second channel carries the
  // negated value, so each is tried with both signs.
  const float values[] = {-0.0f, 0.0f, 1e-42f, -3.5f, std::numeric_limits<float>::infinity()};
  for (float v : values) {
    float in[2] = {v, -v};
    float out[3] = {kPrefill, kPrefill, kPrefill};
    const float* inputs[2] = {in, in + 1};
    float* outputs[3] = {out, out + 1, out + 2};
    ASSERT_EQ(ia_render_matrix(*m, inputs, outputs, 1), IA_OK);
    // Compares bits because == treats the two zeros as equal. 0.0f + -0.0f is positive zero, so a
    // plain copy of the input would fail here.
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), std::bit_cast<uint32_t>(0.0f + v)) << v;
    EXPECT_EQ(std::bit_cast<uint32_t>(out[1]), std::bit_cast<uint32_t>(0.0f + -v)) << v;
    EXPECT_EQ(std::bit_cast<uint32_t>(out[2]), 0u) << v;
  }
}

// Every matrix, bit for bit: each output is 0 plus its non-zero terms added
// one at a time in input order, however the passes group them.
TEST(RenderMatrix, EveryMatrixSumsEachOutputsTermsInInputOrder) {
  // Not a multiple of 4, 8 or 16, so a loop that works in blocks of such a size also has to handle
  // leftover samples.
  constexpr uint32_t n = 37;
  // The fixed seed repeats the same input on each run.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (const RenderMatrix& m : render_matrices()) {
    SCOPED_TRACE(testing::Message() << std::hex << "input " << m.input_code << " output " << m.output_code);
    const auto inputs = static_cast<size_t>(m.input_channels);
    const auto outputs = static_cast<size_t>(m.output_channels);
    std::vector<float> in(inputs * n);
    // Each eleventh value is negative zero, so the sign of zero is tested within sums too.
    for (size_t i = 0; i < in.size(); ++i) in[i] = i % 11 == 0 ? -0.0f : d(rng);
    std::vector<const float*> in_ptrs;
    for (size_t j = 0; j < inputs; ++j) in_ptrs.push_back(in.data() + j * n);
    std::vector<float> out(outputs * n, kPrefill);
    std::vector<float*> out_ptrs;
    for (size_t k = 0; k < outputs; ++k) out_ptrs.push_back(out.data() + k * n);
    ASSERT_EQ(ia_render_matrix(m, in_ptrs, out_ptrs, n), IA_OK);
    for (size_t k = 0; k < outputs; ++k) {
      for (uint32_t i = 0; i < n; ++i) {
        float want = 0.0f;
        for (size_t j = 0; j < inputs; ++j) {
          const float c = m.coefficients[j * outputs + k];
          // Every addition rounds, so a different grouping of the same terms can change the last
          // bit. The renderer may work in several passes, but each output must grow one term at a
          // time from positive zero.
          if (c != 0.0f) want += c * in[j * n + i];
        }
        ASSERT_EQ(std::bit_cast<uint32_t>(out[k * n + i]), std::bit_cast<uint32_t>(want)) << "output " << k << " @" << i;
      }
    }
  }
}

// --- renderer record and downmixer setup ---

TEST(ElementRenderer, CreateKeepsTheRecordValues) {
  ChannelElement e(LL_5_1, SOUND_SYSTEM_A);
  auto r = element_renderer_create(&e.state, 1, 1024);
  ASSERT_NE(r, nullptr);
  // The record stores the address of the element, not a copy, so the element has to outlive it.
  EXPECT_EQ(r->element, &e.state);
  EXPECT_EQ(r->headphones_rendering_mode, 1);
  EXPECT_EQ(r->samples_per_frame, 1024u);
  EXPECT_EQ(r->switch_offset, 0u);
  // Without an element there is no record at all, so the result needs a null check.
  EXPECT_EQ(element_renderer_create(nullptr, 0, 1024), nullptr);
}

// One input and output pair with its default mode, and whether a downmixer is expected. The name
// appears in failure messages.
struct SetupCase {
  const char* name;
  int layout;
  int sound_system;  // -1 binaural
  int default_mode;
  bool downmixer;
};

TEST(ElementRenderer, SetsUpADownmixerOnlyWhereOneApplies) {
  // A downmixer needs a valid default mode, an output with a loudspeaker layout, and a pair that
  // can be down-mixed. Most rows break one of these conditions, and those without a downmixer are
  // left to the fixed matrix.
  const SetupCase cases[] = {
      {"5.1 to A with demixing", LL_5_1, SOUND_SYSTEM_A, 0, true},
      {"7.1.4 to D with demixing", LL_7_1_4, SOUND_SYSTEM_D, 1, true},
      {"7.1.4 to MONO has heights", LL_7_1_4, SOUND_SYSTEM_MONO, 0, false},
      {"7.1.4 to A has heights", LL_7_1_4, SOUND_SYSTEM_A, 0, false},
      {"5.1 to A without demixing", LL_5_1, SOUND_SYSTEM_A, -1, false},
      {"7.1.4 to E has no target", LL_7_1_4, SOUND_SYSTEM_E, 0, false},
      {"7.1.4 to F has no target", LL_7_1_4, SOUND_SYSTEM_F, 0, false},
      {"7.1.4 to G has no target", LL_7_1_4, SOUND_SYSTEM_G, 0, false},
      {"7.1.4 to H has no target", LL_7_1_4, SOUND_SYSTEM_H, 0, false},
      {"7.1.4 to binaural", LL_7_1_4, -1, 0, false},
      {"5.1 to B is no down-mix", LL_5_1, SOUND_SYSTEM_B, 0, false},
      {"5.1 to C lacks heights", LL_5_1, SOUND_SYSTEM_C, 0, false},
      {"7.1.4 to EXT 312", LL_7_1_4, SOUND_SYSTEM_EXT_312, 2, true},
      {"reserved default mode 3", LL_5_1, SOUND_SYSTEM_A, 3, false},
      {"reserved default mode 7", LL_5_1, SOUND_SYSTEM_A, 7, false},
  };
  for (const SetupCase& c : cases) {
    ChannelElement e(c.layout, c.sound_system, c.default_mode);
    ASSERT_NE(e.render, nullptr) << c.name;
    EXPECT_EQ(e.render->downmixer != nullptr, c.downmixer) << c.name;
    if (e.render->downmixer) {
      // The downmixer starts in the element's default mode, before any frame has brought one of
      // its own.
      EXPECT_EQ(e.render->downmixer->mode, c.default_mode) << c.name;
    }
  }
}

TEST(ElementRenderer, SceneBasedElementsGetNoDownmixer) {
  ChannelElement e(LL_5_1, SOUND_SYSTEM_A, 0);
  e.state.audio_element_type = 1;
  element_renderer_setup_downmix(e.render.get());  // conditions fail: kept as it was
  EXPECT_NE(e.render->downmixer, nullptr);
  // A new record for the same state has no earlier downmixer to keep, so the failed type check
  // leaves it with none.
  auto fresh = element_renderer_create(&e.state, 0, 960);
  EXPECT_EQ(fresh->downmixer, nullptr);
}

TEST(ElementRenderer, SetupAgainReplacesOrKeepsTheDownmixer) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_D, 0, 4);
  ASSERT_NE(e.render->downmixer, nullptr);
  EXPECT_EQ(e.render->downmixer->w_index, 4);
  const Downmixer* first = e.render->downmixer.get();

  // An output without a loudspeaker layout leaves the previous one in place.
  OutputLayoutPtr h(ia_output_layout_create(SOUND_SYSTEM_H));
  e.state.layout = h.get();
  element_renderer_setup_downmix(e.render.get());
  // Compares addresses: the same object must survive, not an equal replacement.
  EXPECT_EQ(e.render->downmixer.get(), first);

  // A usable output replaces it; a pair that cannot be down-mixed removes it.
  OutputLayoutPtr c(ia_output_layout_create(SOUND_SYSTEM_C));
  e.state.layout = c.get();
  // From here on `first` may point to a destroyed downmixer and must not be dereferenced.
  element_renderer_setup_downmix(e.render.get());
  ASSERT_NE(e.render->downmixer, nullptr);
  EXPECT_EQ(e.render->downmixer->out_count, 8);

  OutputLayoutPtr a(ia_output_layout_create(SOUND_SYSTEM_A));
  e.state.layout = a.get();
  element_renderer_setup_downmix(e.render.get());
  // Stereo has a loudspeaker layout, so setup gets further than it did for H. It then finds that
  // 7.1.4 cannot be down-mixed to it and drops the old downmixer instead of keeping it.
  EXPECT_EQ(e.render->downmixer, nullptr);
}

TEST(RenderElementDownmix, FiveOneToStereoInModeZero) {
  ChannelElement e(LL_5_1, SOUND_SYSTEM_A, 0);
  ASSERT_NE(e.render->downmixer, nullptr);
  // L, R, C, LFE, LS5, RS5
  const float in[6] = {0.1f, 0.2f, 0.4f, 8.0f, 0.3f, 0.05f};
  float out[2] = {kPrefill, kPrefill};
  ASSERT_EQ(ia_render_element(e.render.get(), in, out, 1), IA_OK);
  // The surround is added to the left channel first and the centre after that, with factor 0.707:
  // 0.1 + 0.2121 + 0.2828 is about 0.5949.
  EXPECT_FLOAT_EQ(out[0], (0.1f + 0.707f * 0.3f) + 0.707f * 0.4f);
  EXPECT_FLOAT_EQ(out[1], (0.2f + 0.707f * 0.05f) + 0.707f * 0.4f);
}

TEST(RenderElementDownmix, SevenOneFourToDInModeOne) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_D, 1);
  ASSERT_NE(e.render->downmixer, nullptr);
  constexpr uint32_t n = 3;
  const std::vector<float> in = ramp_input(12, n);  // L R C LFE LSS RSS LRS RRS LTF RTF LTB RTB
  std::vector<float> out(10 * n, kPrefill);
  ASSERT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), n), IA_OK);
  // D: L, R, C, LFE, LS5, RS5, LTF, RTF, LTB, RTB
  const int direct[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 8}, {7, 9}, {8, 10}, {9, 11}};
  for (uint32_t i = 0; i < n; ++i) {
    // Each pair is output channel, then input channel. These pass through unscaled and so are
    // compared exactly.
    for (auto [k, j] : direct) EXPECT_EQ(out[k * n + i], in[j * n + i]) << "channel " << k;
    // Side and rear surround merge into one channel. For sample 0 that is 0.707 * 5 + 0.707 * 7 =
    // 8.484.
    EXPECT_FLOAT_EQ(out[4 * n + i], 0.707f * in[4 * n + i] + 0.707f * in[6 * n + i]);
    EXPECT_FLOAT_EQ(out[5 * n + i], 0.707f * in[5 * n + i] + 0.707f * in[7 * n + i]);
  }
}

TEST(RenderElementDownmix, SevenOneFourToStereoUsesTheFixedMatrix) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_A, 1);
  ASSERT_EQ(e.render->downmixer, nullptr);
  const std::vector<float> in = ramp_input(12, 1);
  float out[2] = {kPrefill, kPrefill};
  ASSERT_EQ(ia_render_element(e.render.get(), in.data(), out, 1), IA_OK);
  // L + h C + h (LSS + LRS) + LTF + h LTB
  EXPECT_FLOAT_EQ(out[0], 1 + kH * 3 + kH * 5 + kH * 7 + 9 + kH * 11);
}

TEST(RenderElementDownmix, ModeChangeTakesEffectAtTheSwitchOffset) {
  // The new mode applies from the smaller of the offset and the frame length. Offsets 8 and 20
  // therefore leave all eight samples in the old mode.
  struct Case {
    uint32_t switch_offset;
    uint32_t first_new_sample;
  };
  constexpr uint32_t n = 8;
  for (Case c : {Case{0, 0}, Case{3, 3}, Case{7, 7}, Case{8, 8}, Case{20, 8}}) {
    SCOPED_TRACE(testing::Message() << "switch_offset " << c.switch_offset);
    ChannelElement e(LL_7_1_4, SOUND_SYSTEM_D, 0);  // mode 0: alpha = beta = 1
    e.state.scalable->dmixp_mode = 1;                // this frame brings mode 1
    e.render->switch_offset = c.switch_offset;
    const std::vector<float> in = ramp_input(12, n);
    std::vector<float> out(10 * n, kPrefill);
    ASSERT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), n), IA_OK);
    for (uint32_t i = 0; i < n; ++i) {
      // For sample 0 the old mode gives 5 + 7 = 12 and the new one 8.484, so a switch that is one
      // sample early or late is noticed.
      const float ls5 = i < c.first_new_sample ? in[4 * n + i] + in[6 * n + i]
                                               : 0.707f * in[4 * n + i] + 0.707f * in[6 * n + i];
      EXPECT_FLOAT_EQ(out[4 * n + i], ls5) << "sample " << i;
    }
    // The new mode is kept for the next frame even when the offset lies at or beyond the end of
    // this one.
    EXPECT_EQ(e.render->downmixer->mode, 1);
  }
}

TEST(RenderElementDownmix, AnEmptyFrameLeavesTheWeightAlone) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_EXT_312, 4, 1);
  ASSERT_NE(e.render->downmixer, nullptr);
  e.state.scalable->dmixp_mode = 4;
  float in[12] = {};
  float out[6] = {};
  EXPECT_EQ(ia_render_element(e.render.get(), in, out, 0), IA_OK);
  // With samples to render, mode 4 would have moved the weight from 1 to 2. A call with zero
  // samples succeeds but does not count as a frame.
  EXPECT_EQ(e.render->downmixer->w_index, 1);
}

TEST(RenderElementDownmix, WeightWalksOneStepPerFrameWhileAModeIsGiven) {
  ChannelElement e(LL_7_1_4, SOUND_SYSTEM_EXT_312, 4, 1);  // mode 4 walks upwards
  ASSERT_NE(e.render->downmixer, nullptr);
  ASSERT_EQ(e.render->downmixer->w_index, 1);
  const std::vector<float> in = ramp_input(12, 2);
  std::vector<float> out(6 * 2);
  e.state.scalable->dmixp_mode = 4;
  for (int frame = 0; frame < 12; ++frame) {
    ASSERT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), 2), IA_OK);
    // The weight moves before it is read here: frame 0 ends at 2, frame 8 reaches 10, and the
    // remaining frames stay at that limit.
    EXPECT_EQ(e.render->downmixer->w_index, std::min(2 + frame, 10)) << "frame " << frame;
  }
  // Frames without a valid mode leave the weight where it is.
  for (int mode : {-1, -3, 3, 7}) {
    // Negative values and the reserved modes 3 and 7 count as no mode. The downmixer goes on with
    // its last valid mode, 4, and rendering still succeeds.
    e.state.scalable->dmixp_mode = mode;
    ASSERT_EQ(ia_render_element(e.render.get(), in.data(), out.data(), 2), IA_OK);
    EXPECT_EQ(e.render->downmixer->w_index, 10) << "mode " << mode;
    EXPECT_EQ(e.render->downmixer->mode, 4) << "mode " << mode;
  }
}

}  // namespace
}  // namespace iamf
