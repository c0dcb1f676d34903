// Fixed channel render matrices: one per (input loudspeaker layout code,
// output layout code), 11 x 15 = 165 in all (the coded layouts 0-9 and the
// 22.2 reference layout; 14 sound systems and binaural), expanded once from
// a single map of channel label -> output channels per sound system.
#pragma once

#include <cstdint>
#include <span>

namespace iamf {

// One non-zero coefficient: input row `input` feeds output column `output`.
struct MatrixTerm {
  uint8_t input;
  uint8_t output;
  float gain;
};

struct RenderMatrix {
  uint32_t input_code;         // speaker code of the input loudspeaker layout
  uint32_t output_code;        // speaker code of the output layout
  const float* coefficients;   // input_channels x output_channels, row by row
  int32_t input_channels;      // rows: input layout's render order
  int32_t output_channels;     // columns: output order, LFE channels included
  const MatrixTerm* terms;     // the non-zero coefficients, row by row
  int32_t term_count;
};

inline constexpr int kRenderMatrixInputCodes = 11;   // loudspeaker layouts 0-9, 22.2
inline constexpr int kRenderMatrixOutputCodes = 15;  // 14 sound systems + binaural
inline constexpr int kRenderMatrixCount = kRenderMatrixInputCodes * kRenderMatrixOutputCodes;

// All matrices, input-layout-major (layout 0 first, 22.2 last), within a
// layout the 14 sound systems in index order followed by binaural. Built on
// first use.
std::span<const RenderMatrix> render_matrices();

// The matrix of (input code, output code), nullptr when there is none.
const RenderMatrix* render_matrix_find(uint32_t input_code, uint32_t output_code);

}  // namespace iamf
