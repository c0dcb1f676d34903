// Ambisonics channel mapping and projection of the decoded substream channels.
#include "element/core_decoder.h"

namespace iamf {

// Reads the mapping or matrix that ambisonics_apply later uses unchecked, so a false result means
// the decoder must not be applied.
bool ambisonics_store(CoreDecoder& dec, const uint8_t* extra, uint32_t extra_size) {
  const uint32_t channels = dec.ctx.channel_count;
  const uint32_t decoded = uint32_t(dec.ctx.substream_count) + dec.ctx.coupled_substream_count;
  if (extra == nullptr) return false;
  if (dec.mode == AMBI_MONO) {
    // One byte per output channel, exactly: ambisonics_apply indexes the mapping by channel.
    if (extra_size != channels) return false;
    dec.mapping.assign(extra, extra + extra_size);
    return true;
  }
  if (dec.mode != AMBI_PROJECTION) return false;
  // The bytes list the matrix column by column, one big-endian Q15 value each.
  const uint64_t values = uint64_t(channels) * decoded;
  if (extra_size < 2 * values) return false;
  dec.matrix.assign(values, 0.0f);
  dec.matrix_rows = uint8_t(channels);
  dec.matrix_cols = decoded;
  for (uint64_t i = 0; i < values; ++i) {
    // Going through uint16_t and int16_t recovers the sign: 0x4000 becomes 0.5 and 0xC000 becomes
    // -0.5.
    const int16_t q15 = int16_t(uint16_t((extra[2 * i] << 8) | extra[2 * i + 1]));
    const uint64_t row = i % channels;
    const uint64_t col = i / channels;
    // Stored row by row for ambisonics_apply. With 4 channels and 2 decoded, value 5 is row 1,
    // column 1 and lands at index 3.
    dec.matrix[row * decoded + col] = float(q15) * (1.0f / 32768.0f);
  }
  return true;
}

// Both buffers are planar with n samples per channel. They must not overlap, since output channels
// are written while later ones still read the input.
void ambisonics_apply(const CoreDecoder& dec, const float* decoded, size_t n, float* out) {
  const uint32_t channels = dec.ctx.channel_count;
  const uint32_t count = uint32_t(dec.ctx.substream_count) + dec.ctx.coupled_substream_count;
  if (dec.mode == AMBI_PROJECTION) {
    for (uint32_t j = 0; j < channels; ++j) {
      float* dst = out + j * n;
      const float* row = dec.matrix.data() + size_t(j) * count;
      for (size_t t = 0; t < n; ++t) dst[t] = 0.0f;
      for (uint32_t k = 0; k < count; ++k) {
        const float g = row[k];
        // Zero gains are common in sparse matrices and add nothing, so the whole channel pass is
        // skipped.
        if (g == 0.0f) continue;
        const float* src = decoded + k * n;
        for (size_t t = 0; t < n; ++t) dst[t] += g * src[t];
      }
    }
    return;
  }
  // Mapping: an entry naming no decoded channel (255 among them) stays silent.
  for (uint32_t j = 0; j < channels; ++j) {
    float* dst = out + j * n;
    const uint32_t src_channel = dec.mapping[j];
    if (src_channel >= count) {
      for (size_t t = 0; t < n; ++t) dst[t] = 0.0f;
      continue;
    }
    const float* src = decoded + src_channel * n;
    for (size_t t = 0; t < n; ++t) dst[t] = src[t];
  }
}

}  // namespace iamf
