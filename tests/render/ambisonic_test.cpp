// Ambisonic decoder table and the ambisonic rendering of scene-based elements.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"
#include "render/ambisonic_decoders.h"
#include "render/layouts.h"
#include "render/render.h"

namespace iamf {
namespace {

// Three layers are checked here. The table tests hold each decoder against a hand-written list of
// output shapes, the layout model and a few reference rows. The RenderAmbisonics tests call
// ia_render_ambisonics directly, first with made-up matrices and then with those of the table, and
// recompute the samples from the inputs. The element tests go through ia_render_element, which is
// given neither order nor code and has to find the decoder from the channel count and the output
// layout. Buffers are planar: sample i of channel c lies at c * n + i.
constexpr float kPrefill = 99.0f;  // marks samples a render must overwrite

// The LFE fields are channel indices in the output, with -1 for none, and rows leaves the LFEs
// out. H, for example, has 22 rows plus LFEs at 3 and 9, which makes 24 channels.
struct OutputShape {
  const char* name;
  uint32_t code;
  int rows;
  int lfe1;
  int lfe2;
  int channels;
};

// Output codes with their non-LFE rows and LFE positions.
const OutputShape kShapes[] = {
    {"A", 0x020, 2, -1, -1, 2},        {"B", 0x050, 5, 3, -1, 6},
    {"C", 0x250, 7, 3, -1, 8},         {"D", 0x450, 9, 3, -1, 10},
    {"E", 0x451, 10, 3, -1, 11},       {"F", 0x370, 10, 10, 11, 12},
    {"G", 0x490, 13, 3, -1, 14},       {"H", 0x9A3, 22, 3, 9, 24},
    {"I", 0x070, 7, 3, -1, 8},         {"J", 0x470, 11, 3, -1, 12},
    {"EXT 712", 0x712, 9, 3, -1, 10},  {"EXT 312", 0x312, 5, 3, -1, 6},
    {"MONO", 0x100, 1, -1, -1, 1},     {"binaural", 0x1020, 2, -1, -1, 2},
    {"EXT 916", 0x916, 15, 15, -1, 16},
};

TEST(AmbisonicDecoderTable, HoldsOneDecoderPerOrderAndOutputWithItsShape) {
  std::set<std::pair<int, uint32_t>> seen;
  for (const AmbisonicDecoder& d : ambisonic_decoders()) {
    // insert reports false for a pair already present, so a duplicate entry fails here; a lookup
    // by order and code would not reveal it.
    EXPECT_TRUE(seen.insert({d.order, d.output_code}).second)
        << "order " << d.order << " code " << std::hex << d.output_code;
  }
  // Four orders times the 15 entries of kShapes; adding an output to the table means extending
  // that list and this number.
  EXPECT_EQ(seen.size(), 60u);
  for (int order = 0; order < 4; ++order) {
    for (const OutputShape& s : kShapes) {
      SCOPED_TRACE(testing::Message() << "order " << order << " output " << s.name);
      const AmbisonicDecoder* d = ambisonic_decoder_find(order, s.code);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->order, order);
      // Order N carries (N + 1)^2 components: 1, 4, 9 and 16 inputs for orders 0 to 3.
      EXPECT_EQ(d->input_channels, (order + 1) * (order + 1));
      EXPECT_EQ(d->output_rows, s.rows);
      EXPECT_EQ(d->lfe1, s.lfe1);
      EXPECT_EQ(d->lfe2, s.lfe2);
      EXPECT_NE(d->coefficients, nullptr);
      // Rows plus LFE channels fill the output layout exactly.
      const int lfe = (s.lfe1 >= 0) + (s.lfe2 >= 0);
      EXPECT_EQ(d->output_rows + lfe, s.channels);
      for (int i = 0; i < d->output_rows * d->input_channels; ++i) {
        EXPECT_TRUE(std::isfinite(d->coefficients[i])) << "coefficient " << i;
      }
    }
  }
  // An order above 3 and a code outside the list must give null, not the nearest match.
  EXPECT_EQ(ambisonic_decoder_find(4, 0x020), nullptr);
  EXPECT_EQ(ambisonic_decoder_find(1, 0x510), nullptr);
}

TEST(AmbisonicDecoderTable, OutputShapesAgreeWithTheLayoutModel) {
  for (int ss = 0; ss < kSoundSystemCount; ++ss) {
    const SoundSystemInfo* info = sound_system_info(ss);
    // Order 1 is enough here, because the test above already requires the same rows and LFE
    // positions at each order.
    const AmbisonicDecoder* d = ambisonic_decoder_find(1, info->speaker_code);
    ASSERT_NE(d, nullptr) << sound_system_name(uint32_t(ss));
    EXPECT_EQ(d->output_rows, info->non_lfe_channels) << sound_system_name(uint32_t(ss));
    // Preset to the table's mark for "no LFE", so an entry the call leaves alone compares as
    // absent.
    int lfe[2] = {-1, -1};
    sound_system_lfe_positions(ss, lfe);
    EXPECT_EQ(d->lfe1, lfe[0]) << sound_system_name(uint32_t(ss));
    EXPECT_EQ(d->lfe2, lfe[1]) << sound_system_name(uint32_t(ss));
  }
}

TEST(AmbisonicDecoderTable, BinauralUsesTheCoefficientsOfA) {
  for (int order = 0; order < 4; ++order) {
    const AmbisonicDecoder* a = ambisonic_decoder_find(order, 0x020);
    const AmbisonicDecoder* b = ambisonic_decoder_find(order, kBinauralSpeakerCode);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The bounds come from a alone; both outputs have 2 rows and the same inputs at each order.
    // The values must be equal exactly, not just close.
    for (int i = 0; i < a->output_rows * a->input_channels; ++i) {
      EXPECT_EQ(a->coefficients[i], b->coefficients[i]) << "order " << order << " at " << i;
    }
  }
}

// The number of coefficients must equal the decoder's input count, which the test asserts before
// it indexes with them.
struct ReferenceRow {
  int order;
  uint32_t code;
  int row;
  std::vector<float> coefficients;
};

// The matrix is stored row by row, so input k of row r is at r * input_channels + k. Rows are
// counted without the LFE: row 3 of code 0x050 feeds output channel 4, since channel 3 is the LFE.
// The references have six decimals, hence the tolerance of 1e-6.
TEST(AmbisonicDecoderTable, ReferenceRowsHaveTheirValues) {
  const ReferenceRow rows[] = {
      {0, 0x100, 0, {1.0f}},
      {0, 0x020, 0, {0.707101f}},
      {0, 0x020, 1, {0.707113f}},
      {0, 0x050, 0, {0.326336f}},
      {0, 0x050, 1, {0.326338f}},
      {0, 0x050, 2, {0.215132f}},
      {0, 0x050, 3, {0.608578f}},
      {0, 0x050, 4, {0.608572f}},
      {1, 0x020, 0, {0.623753f, 0.572104f, -0.000001f, 0.074014f}},
      {1, 0x020, 1, {0.623763f, -0.572096f, 0.000000f, 0.074042f}},
      {1, 0x100, 0, {0.623758f, 0.000004f, 0.000000f, 0.074028f}},
      {1, 0x050, 0, {0.250622f, 0.310683f, 0.000017f, 0.307552f}},
      {1, 0x050, 3, {0.467380f, 0.451128f, -0.000004f, -0.430613f}},
  };
  for (const ReferenceRow& r : rows) {
    const AmbisonicDecoder* d = ambisonic_decoder_find(r.order, r.code);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(static_cast<size_t>(d->input_channels), r.coefficients.size());
    for (size_t k = 0; k < r.coefficients.size(); ++k) {
      EXPECT_NEAR(d->coefficients[r.row * d->input_channels + k], r.coefficients[k], 1e-6)
          << "order " << r.order << " code " << std::hex << r.code << std::dec << " row " << r.row
          << " input " << k;
    }
  }
}

// A decoder whose rows are told apart by value: row r weighs input k by
// (r + 1) + k/8, with every fourth coefficient zero.
struct SyntheticDecoder {
  // Owns the matrix that decoder.coefficients points into. A copy of this struct would still point
  // at the storage of the original, so it is built in place and not copied.
  std::vector<float> coefficients;
  AmbisonicDecoder decoder;
  SyntheticDecoder(int order, const OutputShape& s) {
    const int inputs = (order + 1) * (order + 1);
    coefficients.resize(static_cast<size_t>(s.rows * inputs));
    for (int r = 0; r < s.rows; ++r) {
      for (int k = 0; k < inputs; ++k) {
        // Row 1, input 2 gives 2 + 2/8 = 2.25, and input 3 gives 0. For the same input,
        // neighbouring rows differ by exactly 1, so a row written to the wrong channel changes the
        // sum.
        coefficients[r * inputs + k] = (k % 4 == 3) ? 0.0f : (r + 1) + k / 8.0f;
      }
    }
    // Must come after the resize, which settles the address that data() returns.
    decoder = {order, s.code, s.lfe1, s.lfe2, coefficients.data(), inputs, s.rows};
  }
};

// Expected channel of each row: the output positions in order, LFEs skipped.
std::vector<int> row_channels(const OutputShape& s) {
  std::vector<int> channels;
  // B, with its LFE at 3, gives 0, 1, 2, 4, 5; F, with LFEs at 10 and 11, gives 0 to 9. An absent
  // LFE is -1 and matches no channel.
  for (int ch = 0; ch < s.channels; ++ch) {
    if (ch != s.lfe1 && ch != s.lfe2) channels.push_back(ch);
  }
  return channels;
}

TEST(RenderAmbisonics, PlacesRowsAroundTheLfeChannelsAndZeroesThem) {
  constexpr uint32_t n = 5;
  for (int order = 0; order < 4; ++order) {
    for (const OutputShape& s : kShapes) {
      SCOPED_TRACE(testing::Message() << "order " << order << " output " << s.name);
      SyntheticDecoder synth(order, s);
      const int inputs = synth.decoder.input_channels;
      std::vector<float> in(static_cast<size_t>(inputs) * n);
      for (int k = 0; k < inputs; ++k) {
        // No two of these values coincide: equal ones would have to lie 2 channels and 5 samples
        // apart, and i stops at 4. A mixed-up channel or sample therefore cannot go unnoticed.
        for (uint32_t i = 0; i < n; ++i) in[k * n + i] = 0.25f * (k + 1) - 0.1f * i;
      }
      std::vector<float> out(static_cast<size_t>(s.channels) * n, kPrefill);
      std::vector<const float*> in_ptrs;
      std::vector<float*> out_ptrs;
      for (int k = 0; k < inputs; ++k) in_ptrs.push_back(in.data() + k * n);
      for (int c = 0; c < s.channels; ++c) out_ptrs.push_back(out.data() + c * n);

      ASSERT_EQ(ia_render_ambisonics(synth.decoder, in_ptrs, out_ptrs, n), IA_OK);

      const std::vector<int> placed = row_channels(s);
      ASSERT_EQ(placed.size(), static_cast<size_t>(s.rows));
      for (int r = 0; r < s.rows; ++r) {
        for (uint32_t i = 0; i < n; ++i) {
          double expected = 0;
          for (int k = 0; k < inputs; ++k) {
            // Accumulated in double, so the tolerance is there for the float rounding of the
            // render.
            expected += double{synth.coefficients[r * inputs + k]} * in[k * n + i];
          }
          EXPECT_NEAR(out[placed[r] * n + i], expected, 1e-4) << "row " << r << " sample " << i;
        }
      }
      // The LFE channels have no row, yet the render has to write them: a channel it merely
      // skipped would still hold the prefill.
      for (int lfe : {s.lfe1, s.lfe2}) {
        if (lfe < 0) continue;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[lfe * n + i], 0.0f) << "LFE " << lfe;
      }
    }
  }
}

// Every decoder of the table over a long random frame: each output sample
// is 0 plus its row's non-zero terms, added one at a time in input order,
// to the bit, however the render groups its passes.
TEST(RenderAmbisonics, EveryDecoderSumsItsTermsInInputOrder) {
  // 203 is 8 * 25 + 3, so a loop that takes 4 or 8 samples at a time is left with a tail, and the
  // tail has to match to the bit as well.
  constexpr uint32_t n = 203;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (const AmbisonicDecoder& dec : ambisonic_decoders()) {
    SCOPED_TRACE(::testing::Message() << "order " << dec.order << ", code " << std::hex << dec.output_code);
    const size_t inputs = static_cast<size_t>(dec.input_channels);
    std::vector<float> in(inputs * n);
    for (float& x : in) x = d(rng);
    std::vector<const float*> in_ptrs;
    for (size_t k = 0; k < inputs; ++k) in_ptrs.push_back(in.data() + k * n);
    const OutputShape* shape = nullptr;
    // The buffers need the channel count of the output, which is taken from kShapes by code. A
    // table entry whose code is not in that list fails the assertion below.
    for (const OutputShape& s : kShapes)
      if (s.code == dec.output_code) shape = &s;
    ASSERT_NE(shape, nullptr);
    const size_t channels = static_cast<size_t>(shape->channels);
    std::vector<float> out(channels * n, kPrefill);
    std::vector<float*> out_ptrs;
    for (size_t ch = 0; ch < channels; ++ch) out_ptrs.push_back(out.data() + ch * n);
    ASSERT_EQ(ia_render_ambisonics(dec, in_ptrs, out_ptrs, n), IA_OK);
    int row = 0;
    for (size_t ch = 0; ch < channels; ++ch) {
      const bool lfe = static_cast<int>(ch) == dec.lfe1 || static_cast<int>(ch) == dec.lfe2;
      // row moves on only at channels that take a row, so channel 4 of B reads row 3. For an LFE c
      // stays null, the sum has no terms and the expected value is +0.0.
      const float* c = lfe || row >= dec.output_rows ? nullptr : dec.coefficients + static_cast<size_t>(row++) * inputs;
      for (uint32_t i = 0; i < n; ++i) {
        // Float addition is not associative, so a different order or grouping of the terms can
        // change the last bits. Starting from +0.0 also fixes the sign of a zero result, which the
        // comparison of bit patterns would tell from -0.0.
        float want = 0.0f;
        for (size_t k = 0; c && k < inputs; ++k)
          if (c[k] != 0.0f) want += c[k] * in[k * n + i];
        ASSERT_EQ(std::bit_cast<uint32_t>(out[ch * n + i]), std::bit_cast<uint32_t>(want)) << "channel " << ch << " @" << i;
      }
    }
  }
}

TEST(RenderAmbisonics, RefusesTooFewInputChannels) {
  // Order 1 needs 4 inputs and gets 3. The call has to notice this before it writes, so the output
  // keeps its prefill.
  SyntheticDecoder synth(1, kShapes[0]);
  float in[3] = {1, 1, 1};
  float out[2] = {kPrefill, kPrefill};
  const float* in_ptrs[3] = {in, in + 1, in + 2};
  float* out_ptrs[2] = {out, out + 1};
  EXPECT_EQ(ia_render_ambisonics(synth.decoder, in_ptrs, out_ptrs, 1), IA_ERR_BAD_ARG);
  EXPECT_EQ(out[0], kPrefill);
}

// A scene-based element rendered through the dispatch.
struct SceneElement {
  // state.layout points to what this member owns, and render.element points to the state member.
  // Moving or copying the struct would leave those pointers at the old object.
  OutputLayoutPtr layout;
  ElementState state;
  ElementRenderState render;
  // Takes ownership of the layout passed in, so callers hand over the result of a create call
  // directly.
  SceneElement(OutputLayout* out, int channels) : layout(out) {
    state.audio_element_type = 1;
    state.total_channels = channels;
    state.layout = layout.get();
    state.ambisonics = std::make_unique<AmbisonicsInfo>();
    render.element = &state;
  }
};

// Renders `channels` ACN inputs (channel k holds (k + 1) * 0.1 + sample/16)
// and checks every output channel against the table's decoder.
void expect_element_matches_table(OutputLayout* out, int order, uint32_t code,
                                  const std::vector<int>& row_positions,
                                  const std::vector<int>& zero_positions) {
  // row_positions[r] is the output channel expected to carry matrix row r. With zero_positions it
  // covers the whole layout in each call below, so no channel goes unchecked.
  const int inputs = (order + 1) * (order + 1);
  SceneElement e(out, inputs);
  constexpr uint32_t n = 16;
  const int channels = e.layout->channel_count;
  std::vector<float> in(static_cast<size_t>(inputs) * n);
  for (int k = 0; k < inputs; ++k) {
    for (uint32_t i = 0; i < n; ++i) in[k * n + i] = (k + 1) * 0.1f + i / 16.0f;
  }
  std::vector<float> output(static_cast<size_t>(channels) * n, kPrefill);
  ASSERT_EQ(ia_render_element(&e.render, in.data(), output.data(), n), IA_OK);

  // Looked up independently of the render: if the element path chose another order or output code,
  // its samples would not match this matrix.
  const AmbisonicDecoder* d = ambisonic_decoder_find(order, code);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(row_positions.size(), static_cast<size_t>(d->output_rows));
  for (size_t r = 0; r < row_positions.size(); ++r) {
    for (uint32_t i = 0; i < n; ++i) {
      double expected = 0;
      for (int k = 0; k < inputs; ++k) expected += double{d->coefficients[r * inputs + k]} * in[k * n + i];
      EXPECT_NEAR(output[row_positions[r] * n + i], expected, 1e-5)
          << "row " << r << " on channel " << row_positions[r];
    }
  }
  for (int z : zero_positions) {
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(output[z * n + i], 0.0f) << "channel " << z;
  }
}

TEST(RenderElementScene, FirstOrderToBLeavesChannel3Zero) {
  expect_element_matches_table(ia_output_layout_create(SOUND_SYSTEM_B), 1, 0x050, {0, 1, 2, 4, 5},
                               {3});
}

TEST(RenderElementScene, FirstOrderToHLeaves3And9ZeroWithTheRowsElsewhereInOrder) {
  std::vector<int> rows;
  // 24 channels less the two LFEs leave the 22 rows of H. Row 3 lands on channel 4, and row 8 on
  // channel 10.
  for (int ch = 0; ch < 24; ++ch) {
    if (ch != 3 && ch != 9) rows.push_back(ch);
  }
  expect_element_matches_table(ia_output_layout_create(SOUND_SYSTEM_H), 1, 0x9A3, rows, {3, 9});
}

TEST(RenderElementScene, ThirdOrderToFLeavesTheLastTwoChannelsZero) {
  // The LFEs of F come last, so here each row number is also its channel number.
  expect_element_matches_table(ia_output_layout_create(SOUND_SYSTEM_F), 3, 0x370,
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11});
}

TEST(RenderElementScene, FirstOrderToStereoGivesTheReferenceValues) {
  SceneElement e(ia_output_layout_create(SOUND_SYSTEM_A), 4);
  // W = 1, Y = 0.5, Z = 2, X = -1 for one sample.
  const float in[4] = {1.0f, 0.5f, 2.0f, -1.0f};
  float out[2] = {kPrefill, kPrefill};
  ASSERT_EQ(ia_render_element(&e.render, in, out, 1), IA_OK);
  // Left is 0.623753 + 0.286052 - 0.000002 - 0.074014 = 0.835789 and right is 0.623763 - 0.286048
  // - 0.074042 = 0.263673. Y enters the two rows with opposite signs, so swapped ears or swapped
  // inputs would show.
  EXPECT_NEAR(out[0], 0.623753 + 0.5 * 0.572104 - 2 * 0.000001 - 0.074014, 1e-5);
  EXPECT_NEAR(out[1], 0.623763 - 0.5 * 0.572096 - 0.074042, 1e-5);
}

TEST(RenderElementScene, BinauralRendersLikeStereo) {
  SceneElement stereo(ia_output_layout_create(SOUND_SYSTEM_A), 4);
  SceneElement binaural(ia_output_layout_create_binaural(), 4);
  // Two samples for each of four channels, one channel after the other: the first channel is 1.0,
  // 0.5 and the last 0.1, -0.4.
  const float in[4 * 2] = {1.0f, 0.5f, -0.25f, 0.75f, 0.3f, 0.2f, 0.1f, -0.4f};
  float a[4] = {};
  float b[4] = {kPrefill, kPrefill, kPrefill, kPrefill};
  ASSERT_EQ(ia_render_element(&stereo.render, in, a, 2), IA_OK);
  ASSERT_EQ(ia_render_element(&binaural.render, in, b, 2), IA_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]) << i;
  // Without this, two silent renders would pass as equal; a starts at zero, so an output never
  // written fails here too.
  EXPECT_NE(a[0], 0.0f);
}

TEST(RenderElementScene, RefusesChannelCountsThatAreNoAmbisonicOrder) {
  // The accepted counts are 1, 4, 9 and 16. 25 is a square as well, but it would be order 4, for
  // which the table has no decoder.
  for (int channels : {0, 2, 3, 5, 8, 10, 15, 17, 25}) {
    SceneElement e(ia_output_layout_create(SOUND_SYSTEM_B), channels);
    // Room for at least one channel: data() of an empty vector may be null, and the case of 0
    // channels should be refused for its count, not for a null pointer.
    std::vector<float> in(static_cast<size_t>(std::max(channels, 1)) * 4, 1.0f);
    std::vector<float> out(6 * 4, kPrefill);
    EXPECT_EQ(ia_render_element(&e.render, in.data(), out.data(), 4), IA_ERR_INVALID)
        << channels << " channels";
    for (float v : out) ASSERT_EQ(v, kPrefill) << "written with " << channels << " channels";
  }
}

}  // namespace
}  // namespace iamf
