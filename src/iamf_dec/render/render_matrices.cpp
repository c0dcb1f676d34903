#include "render/render_matrices.h"

#include <vector>

#include "render/layouts.h"

namespace iamf {
namespace {

// Where one input channel goes in one sound system: up to four output
// channels, each with the same gain; no channel at all drops the input.
struct Route {
  int8_t channels[4];
  float gain;
};

constexpr float kH = 0.70710677f;  // 1/sqrt(2)
constexpr float kHalf = 0.5f;
constexpr float kQ = 0.35355338f;  // 1/(2 sqrt(2))
constexpr float kThird = 0.57735026f;  // 1/sqrt(3)

constexpr Route to(int channel, float gain = 1.0f) {
  return {{static_cast<int8_t>(channel), -1, -1, -1}, gain};
}
constexpr Route to(int first, int second, float gain) {
  return {{static_cast<int8_t>(first), static_cast<int8_t>(second), -1, -1}, gain};
}
constexpr Route to(int a, int b, int c, float gain) {
  return {{static_cast<int8_t>(a), static_cast<int8_t>(b), static_cast<int8_t>(c), -1}, gain};
}
constexpr Route to(int a, int b, int c, int d, float gain) {
  return {{static_cast<int8_t>(a), static_cast<int8_t>(b), static_cast<int8_t>(c), static_cast<int8_t>(d)},
          gain};
}
constexpr Route kDrop = {{-1, -1, -1, -1}, 0.0f};

// The one map every matrix follows from. Columns: sound systems A, B, C, D,
// E, F, G, H, I, J, EXT 712, EXT 312, MONO, EXT 916; binaural uses column A.
//
// EXT 916 (FLc FC FRc FL FR SiL SiR BL BR TpFL TpFR TpSiL TpSiR TpBL TpBR
// LFE): every position it shares with 22.2 is routed straight, so a 7.1.4
// element maps channel for channel and a 22.2-placed element passes the
// fixed 22.2 -> 9.1.6 fold-down (BC 0.707 to BL/BR, TpFC 0.707 to FLc/FRc,
// TpC 0.5 to the four top corners, TpBC 0.707 to TpBL/TpBR, the bottom layer
// to the front row). The LFE keeps unit gain from every input: LFE2 is a copy
// of LFE1 in every placed element, so it is dropped rather than summed.
// The 5.1 surrounds (M+-110) go to BL/BR, as 22.2 holds them.
//
// The rows from FL on are the 22.2 positions; in the columns where a
// position is missing it is panned to its neighbours.
constexpr Route kRoutes[kChannelLabelSlots][kSoundSystemCount] = {
    /* NONE */ {kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop,
                kDrop, kDrop, kDrop},
    /* L    */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf), to(0)},
    /* R    */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf), to(2)},
    /* C    */ {to(0, 1, kH), to(2), to(2), to(2), to(2), to(0), to(2), to(2), to(2), to(2), to(2),
                to(2), to(0, kH), to(1)},
    /* LFE  */ {kDrop, to(3), to(3), to(3), to(3), to(10), to(3), to(3), to(3), to(3), to(3), to(3),
                kDrop, to(15)},
    /* LSS  */ {to(0, kH), to(0, 4, kH), to(0, 4, kH), to(0, 4, kH), to(0, 4, kH), to(5), to(4),
                to(10), to(4), to(4), to(4), to(0, kH), to(0, kQ), to(5)},
    /* RSS  */ {to(1, kH), to(1, 5, kH), to(1, 5, kH), to(1, 5, kH), to(1, 5, kH), to(6), to(5),
                to(11), to(5), to(5), to(5), to(1, kH), to(0, kQ), to(6)},
    /* LRS  */ {to(0, kH), to(4), to(4), to(4), to(4), to(7), to(6), to(4), to(6), to(6), to(6),
                to(0, kH), to(0, kQ), to(7)},
    /* RRS  */ {to(1, kH), to(5), to(5), to(5), to(5), to(8), to(7), to(5), to(7), to(7), to(7),
                to(1, kH), to(0, kQ), to(8)},
    /* LTF  */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf), to(9)},
    /* RTF  */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf), to(10)},
    /* LTB  */ {to(0, kH), to(4), to(4), to(8), to(8), to(3, 9, kH), to(10), to(16), to(6), to(10),
                to(8, kH), to(4, kH), to(0, kQ), to(13)},
    /* RTB  */ {to(1, kH), to(5), to(5), to(9), to(9), to(4, 9, kH), to(11), to(17), to(7), to(11),
                to(9, kH), to(5, kH), to(0, kQ), to(14)},
    /* MONO */ {to(0, 1, kH), to(2), to(2), to(2), to(2), to(0), to(2), to(2), to(2), to(2), to(2),
                to(2), to(0), to(1)},
    /* L2   */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf), to(0)},
    /* R2   */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf), to(2)},
    /* LTF3 */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf), to(9)},
    /* RTF3 */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf), to(10)},
    /* L3   */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf), to(0)},
    /* R3   */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf), to(2)},
    /* LS5  */ {to(0, kH), to(4), to(4), to(4), to(4), to(7), to(6), to(4), to(6), to(6), to(6),
                to(0, kH), to(0, kQ), to(7)},
    /* RS5  */ {to(1, kH), to(5), to(5), to(5), to(5), to(8), to(7), to(5), to(7), to(7), to(7),
                to(1, kH), to(0, kQ), to(8)},
    /* LTF2 */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf), to(9)},
    /* RTF2 */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf), to(10)},
    // M+060: between the front (M+030) and the side (M+090) where a side exists.
    /* FL   */ {to(0), to(0), to(0), to(0), to(0), to(1, 5, kH), to(0, 4, kH), to(0), to(0, 4, kH),
                to(0, 4, kH), to(0, 4, kH), to(0), to(0, kHalf), to(3)},
    /* FR   */ {to(1), to(1), to(1), to(1), to(1), to(2, 6, kH), to(1, 5, kH), to(1), to(1, 5, kH),
                to(1, 5, kH), to(1, 5, kH), to(1), to(0, kHalf), to(4)},
    // M+180: both back channels.
    /* BC   */ {to(0, 1, kHalf), to(4, 5, kH), to(4, 5, kH), to(4, 5, kH), to(4, 5, kH), to(7, 8, kH),
                to(6, 7, kH), to(8), to(6, 7, kH), to(6, 7, kH), to(6, 7, kH), to(0, 1, kHalf), to(0, kQ),
                to(7, 8, kH)},
    // A copy of LFE1 wherever it occurs: only a second LFE loudspeaker takes it.
    /* LFE2 */ {kDrop, kDrop, kDrop, kDrop, kDrop, to(11), kDrop, to(9), kDrop, kDrop, kDrop, kDrop,
                kDrop, kDrop},
    // U+000: both front heights, or the centre without heights.
    /* TPFC */ {to(0, 1, kH), to(2), to(6, 7, kH), to(6, 7, kH), to(6, 7, kH), to(3, 4, kH),
                to(8, 9, kH), to(14), to(2), to(8, 9, kH), to(8, 9, kH), to(4, 5, kH), to(0, kH),
                to(0, 2, kH)},
    // T+000: every top loudspeaker, or the middle ring without heights.
    /* TPC  */ {to(0, 1, kH), to(0, 1, 4, 5, kHalf), to(6, 7, kH), to(6, 7, 8, 9, kHalf),
                to(6, 7, 8, 9, kHalf), to(3, 4, 9, kThird), to(8, 9, 10, 11, kHalf), to(15),
                to(0, 1, 6, 7, kHalf), to(8, 9, 10, 11, kHalf), to(8, 9, kH), to(4, 5, kH), to(0, kHalf),
                to(9, 10, 13, 14, kHalf)},
    // U+090: between the front and back heights, or the side.
    /* TPSIL */ {to(0, kH), to(0, 4, kH), to(6, 4, kH), to(6, 8, kH), to(6, 8, kH), to(3, 5, kH),
                 to(8, 10, kH), to(18), to(4), to(8, 10, kH), to(8, 4, kH), to(0, 4, kH), to(0, kQ),
                 to(11)},
    /* TPSIR */ {to(1, kH), to(1, 5, kH), to(7, 5, kH), to(7, 9, kH), to(7, 9, kH), to(4, 6, kH),
                 to(9, 11, kH), to(19), to(5), to(9, 11, kH), to(9, 5, kH), to(1, 5, kH), to(0, kQ),
                 to(12)},
    // U+180: both back heights, or both back channels.
    /* TPBC */ {to(0, 1, kHalf), to(4, 5, kH), to(4, 5, kH), to(8, 9, kH), to(8, 9, kH), to(9),
                to(10, 11, kH), to(20), to(6, 7, kH), to(10, 11, kH), to(8, 9, kHalf), to(4, 5, kHalf),
                to(0, kQ), to(13, 14, kH)},
    // The bottom layer plays from the middle layer (E has B+000).
    /* BTFC */ {to(0, 1, kH), to(2), to(2), to(2), to(10), to(0), to(2), to(21), to(2), to(2), to(2),
                to(2), to(0, kH), to(1)},
    /* BTFL */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(22), to(0), to(0), to(0), to(0),
                to(0, kHalf), to(0)},
    /* BTFR */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(23), to(1), to(1), to(1), to(1),
                to(0, kHalf), to(2)},
};

// Input layouts with matrices: the coded loudspeaker layouts 0-9, then the
// 22.2 reference layout of expanded elements.
constexpr int kInputLayouts[kRenderMatrixInputCodes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, LL_22_2};

int output_columns(int out) {
  if (out == kSoundSystemCount) return 2;  // binaural
  const SoundSystemInfo* info = sound_system_info(out);
  return info->non_lfe_channels + info->lfe_channels;
}

struct MatrixStore {
  std::vector<float> coefficients;
  std::vector<MatrixTerm> terms;
  std::vector<RenderMatrix> matrices;
};

// Expands the map into every (input layout, output layout) pair. The
// vectors are sized before the matrices take pointers into them.
MatrixStore build_matrices() {
  MatrixStore store;
  size_t coefficient_count = 0;
  for (int in : kInputLayouts) {
    for (int out = 0; out < kRenderMatrixOutputCodes; ++out) {
      const int columns = output_columns(out);
      coefficient_count += static_cast<size_t>(loudspeaker_layout_channel_count(in) * columns);
    }
  }
  store.coefficients.assign(coefficient_count, 0.0f);
  store.terms.reserve(coefficient_count);
  store.matrices.reserve(kRenderMatrixCount);

  size_t next = 0;
  for (int in : kInputLayouts) {
    const std::span<const ChannelLabel> rows = layout_render_order(in);
    for (int out = 0; out < kRenderMatrixOutputCodes; ++out) {
      const bool binaural = out == kSoundSystemCount;
      const int column_set = binaural ? SOUND_SYSTEM_A : out;
      const int columns = output_columns(out);
      float* m = store.coefficients.data() + next;
      const size_t first_term = store.terms.size();
      for (size_t j = 0; j < rows.size(); ++j) {
        const Route& route = kRoutes[rows[j]][column_set];
        for (int channel : route.channels) {
          if (channel < 0 || channel >= columns) continue;
          m[j * columns + channel] = route.gain;
          store.terms.push_back({static_cast<uint8_t>(j), static_cast<uint8_t>(channel), route.gain});
        }
      }
      RenderMatrix entry;
      entry.input_code = loudspeaker_layout_info(in)->speaker_code;
      entry.output_code = binaural ? kBinauralSpeakerCode : sound_system_info(out)->speaker_code;
      entry.coefficients = m;
      entry.input_channels = static_cast<int32_t>(rows.size());
      entry.output_channels = columns;
      entry.terms = store.terms.data() + first_term;
      entry.term_count = static_cast<int32_t>(store.terms.size() - first_term);
      store.matrices.push_back(entry);
      next += rows.size() * static_cast<size_t>(columns);
    }
  }
  return store;
}

const MatrixStore& matrix_store() {
  static const MatrixStore store = build_matrices();
  return store;
}

}  // namespace

std::span<const RenderMatrix> render_matrices() { return matrix_store().matrices; }

const RenderMatrix* render_matrix_find(uint32_t input_code, uint32_t output_code) {
  for (const RenderMatrix& m : render_matrices()) {
    if (m.input_code == input_code && m.output_code == output_code) return &m;
  }
  return nullptr;
}

}  // namespace iamf
