#include "render/render_matrices.h"

#include <vector>

#include "render/layouts.h"

namespace iamf {
namespace {

// Where one input channel goes in one sound system: up to two output
// channels, each with the same gain; no channel at all drops the input.
struct Route {
  int8_t first;
  int8_t second;
  float gain;
};

constexpr float kH = 0.70710677f;  // 1/sqrt(2)
constexpr float kHalf = 0.5f;
constexpr float kQ = 0.35355338f;  // 1/(2 sqrt(2))

constexpr Route to(int channel, float gain = 1.0f) {
  return {static_cast<int8_t>(channel), -1, gain};
}
constexpr Route to(int first, int second, float gain) {
  return {static_cast<int8_t>(first), static_cast<int8_t>(second), gain};
}
constexpr Route kDrop = {-1, -1, 0.0f};

// The one map every matrix follows from. Columns: sound systems A, B, C, D,
// E, F, G, H, I, J, EXT 712, EXT 312, MONO; binaural uses column A.
constexpr Route kRoutes[kChannelLabelSlots][kSoundSystemCount] = {
    /* NONE */ {kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop, kDrop,
                kDrop, kDrop},
    /* L    */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf)},
    /* R    */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf)},
    /* C    */ {to(0, 1, kH), to(2), to(2), to(2), to(2), to(0), to(2), to(2), to(2), to(2), to(2),
                to(2), to(0, kH)},
    /* LFE  */ {kDrop, to(3), to(3), to(3), to(3), to(10), to(3), to(3), to(3), to(3), to(3), to(3),
                kDrop},
    /* LSS  */ {to(0, kH), to(0, 4, kH), to(0, 4, kH), to(0, 4, kH), to(0, 4, kH), to(5), to(4),
                to(10), to(4), to(4), to(4), to(0, kH), to(0, kQ)},
    /* RSS  */ {to(1, kH), to(1, 5, kH), to(1, 5, kH), to(1, 5, kH), to(1, 5, kH), to(6), to(5),
                to(11), to(5), to(5), to(5), to(1, kH), to(0, kQ)},
    /* LRS  */ {to(0, kH), to(4), to(4), to(4), to(4), to(7), to(6), to(4), to(6), to(6), to(6),
                to(0, kH), to(0, kQ)},
    /* RRS  */ {to(1, kH), to(5), to(5), to(5), to(5), to(8), to(7), to(5), to(7), to(7), to(7),
                to(1, kH), to(0, kQ)},
    /* LTF  */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf)},
    /* RTF  */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf)},
    /* LTB  */ {to(0, kH), to(4), to(4), to(8), to(8), to(3, 9, kH), to(10), to(16), to(6), to(10),
                to(8, kH), to(4, kH), to(0, kQ)},
    /* RTB  */ {to(1, kH), to(5), to(5), to(9), to(9), to(4, 9, kH), to(11), to(17), to(7), to(11),
                to(9, kH), to(5, kH), to(0, kQ)},
    /* MONO */ {to(0, 1, kH), to(2), to(2), to(2), to(2), to(0), to(2), to(2), to(2), to(2), to(2),
                to(2), to(0)},
    /* L2   */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf)},
    /* R2   */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf)},
    /* LTF3 */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf)},
    /* RTF3 */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf)},
    /* L3   */ {to(0), to(0), to(0), to(0), to(0), to(1), to(0), to(6), to(0), to(0), to(0), to(0),
                to(0, kHalf)},
    /* R3   */ {to(1), to(1), to(1), to(1), to(1), to(2), to(1), to(7), to(1), to(1), to(1), to(1),
                to(0, kHalf)},
    /* LS5  */ {to(0, kH), to(4), to(4), to(4), to(4), to(7), to(6), to(4), to(6), to(6), to(6),
                to(0, kH), to(0, kQ)},
    /* RS5  */ {to(1, kH), to(5), to(5), to(5), to(5), to(8), to(7), to(5), to(7), to(7), to(7),
                to(1, kH), to(0, kQ)},
    /* LTF2 */ {to(0), to(0), to(6), to(6), to(6), to(3), to(8), to(12), to(0), to(8), to(8), to(4),
                to(0, kHalf)},
    /* RTF2 */ {to(1), to(1), to(7), to(7), to(7), to(4), to(9), to(13), to(1), to(9), to(9), to(5),
                to(0, kHalf)},
};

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
  for (int in = 0; in < kRenderMatrixInputCodes; ++in) {
    for (int out = 0; out < kRenderMatrixOutputCodes; ++out) {
      const int columns = output_columns(out);
      coefficient_count += static_cast<size_t>(loudspeaker_layout_channel_count(in) * columns);
    }
  }
  store.coefficients.assign(coefficient_count, 0.0f);
  store.terms.reserve(coefficient_count);
  store.matrices.reserve(kRenderMatrixCount);

  size_t next = 0;
  for (int in = 0; in < kRenderMatrixInputCodes; ++in) {
    const std::span<const ChannelLabel> rows = layout_render_order(in);
    for (int out = 0; out < kRenderMatrixOutputCodes; ++out) {
      const bool binaural = out == kSoundSystemCount;
      const int column_set = binaural ? SOUND_SYSTEM_A : out;
      const int columns = output_columns(out);
      float* m = store.coefficients.data() + next;
      const size_t first_term = store.terms.size();
      for (size_t j = 0; j < rows.size(); ++j) {
        const Route& route = kRoutes[rows[j]][column_set];
        for (int channel : {route.first, route.second}) {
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
