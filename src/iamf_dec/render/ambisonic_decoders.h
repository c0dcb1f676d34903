// Fixed ambisonic decoders: one matrix per (ambisonic order 0-3, output
// layout) for the 14 sound systems and binaural, 60 in all.
//
// The coefficients live as pure data in ambisonic_decoder_table.cpp, in this
// format (a generator may rewrite that file, and must keep it):
//   - one `constexpr float` array per decoder, named kOrder<N>_<SYSTEM> with
//     <SYSTEM> one of A B C D E F G H I J EXT712 EXT312 MONO EXT916, holding
//     output_rows x input_channels values stored row by row;
//   - row r is the r-th non-LFE channel of the output order (LFE channels
//     skipped), column k the weight of input channel k in ACN order, so
//     y_r = sum_k C[r][k] * in_k;
//   - binaural has no array of its own: its entries reuse the A arrays;
//   - the array kAmbisonicDecoders lists the 60 entries order-major (order 0
//     first), and within an order the 14 sound systems in index order
//     followed by binaural, each entry as
//     {order, output_code, lfe1, lfe2, coefficients, input_channels, output_rows}.
// The first comment of the table file says where its coefficients come from.
#pragma once

#include <cstdint>
#include <span>

namespace iamf {

struct AmbisonicDecoder {
  int32_t order;                // 0-3
  uint32_t output_code;         // speaker code of the output layout
  int32_t lfe1;                 // first LFE position in the output order, -1 for none
  int32_t lfe2;                 // second LFE position, -1 for none
  const float* coefficients;    // output_rows x input_channels, row by row
  int32_t input_channels;       // (order + 1)^2
  int32_t output_rows;          // non-LFE output channels
};

inline constexpr int kAmbisonicOrders = 4;
inline constexpr int kAmbisonicOutputCodes = 15;  // 14 sound systems + binaural
inline constexpr int kAmbisonicDecoderCount = kAmbisonicOrders * kAmbisonicOutputCodes;

extern const AmbisonicDecoder kAmbisonicDecoders[kAmbisonicDecoderCount];

inline std::span<const AmbisonicDecoder> ambisonic_decoders() { return kAmbisonicDecoders; }

// The decoder of (order, output speaker code), nullptr when there is none.
inline const AmbisonicDecoder* ambisonic_decoder_find(int order, uint32_t output_code) {
  for (const AmbisonicDecoder& d : kAmbisonicDecoders) {
    if (d.order == order && d.output_code == output_code) return &d;
  }
  return nullptr;
}

// The dense virtual loudspeaker layout binaural output decodes scene-based
// elements to (ambisonic_virtual_table.cpp, from the same generator), and
// its decoders: order N's has one row per virtual loudspeaker, in the order
// of virtual_loudspeakers(), and no LFE.
struct VirtualLoudspeaker {
  float azimuth;    // degrees, positive to the left
  float elevation;  // degrees, positive up
};

std::span<const VirtualLoudspeaker> virtual_loudspeakers();

// The decoder of `order` (0-3) to the virtual layout, nullptr outside.
const AmbisonicDecoder* virtual_decoder(int order);

}  // namespace iamf
