// LPCM back-end: interleaved integer samples, 16, 24 or 32 bits, either
// byte order.
#include <span>

#include "bitstream.h"
#include "element/core_decoder.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

using SampleReader = int32_t (*)(std::span<const uint8_t>, size_t);

struct LpcmPrivate final : CodecPrivate {
  float scale = 32768.0f;
  SampleReader read = ia_read_s16_le;
  uint32_t bytes_per_sample = 2;
  uint32_t frame_samples = 0;  // n of the frame being decoded, set by begin
};

std::unique_ptr<CodecPrivate> lpcm_make_private() { return std::make_unique<LpcmPrivate>(); }

int lpcm_open(CodecContext& ctx) {
  auto& p = static_cast<LpcmPrivate&>(*ctx.priv);
  if (ctx.config == nullptr || ctx.config_size < 6) return IA_ERR_BAD_ARG;
  const uint8_t* c = ctx.config;
  ctx.lpcm_little_endian = c[0];
  ctx.sample_size = c[1];
  ctx.codec_sample_rate =
      (uint32_t(c[2]) << 24) | (uint32_t(c[3]) << 16) | (uint32_t(c[4]) << 8) | c[5];
  const bool le = ctx.lpcm_little_endian != 0;
  switch (ctx.sample_size) {
    case 16:
      p.read = le ? ia_read_s16_le : ia_read_s16_be;
      p.scale = 32768.0f;
      break;
    case 24:
      p.read = le ? ia_read_s24_le : ia_read_s24_be;
      p.scale = 8388608.0f;
      break;
    case 32:
      p.read = le ? ia_read_s32_le : ia_read_s32_be;
      p.scale = 2147483648.0f;
      break;
    default:
      // Any other width would be read with the wrong stride: refuse it.
      return IA_ERR_BAD_ARG;
  }
  p.bytes_per_sample = ctx.sample_size / 8;
  return 0;
}

// The checks are cheap, so the whole frame is checked here and the
// substreams write straight at the frame's n-sample strides.
int lpcm_begin(CodecContext& ctx, const CodecFrame& f) {
  auto& p = static_cast<LpcmPrivate&>(*ctx.priv);
  const uint32_t n_streams = ctx.substream_count;
  const uint32_t coupled = ctx.coupled_substream_count;
  if (f.packet_count == 0 || f.packet_count != n_streams) return IA_ERR_BAD_ARG;
  const uint32_t b = p.bytes_per_sample;

  const uint32_t first_channels = coupled > 0 ? 2 : 1;
  const uint64_t n = f.packet_sizes[0] / first_channels / b;
  // Every packet holds exactly n samples per channel: a partial sample or a
  // length that disagrees means a damaged frame.
  for (uint32_t i = 0; i < n_streams; ++i) {
    const uint32_t channels = i < coupled ? 2 : 1;
    if (f.packet_sizes[i] != n * channels * b) return IA_ERR_INVALID;
    if (f.packet_sizes[i] > 0 && f.packets[i] == nullptr) return IA_ERR_BAD_ARG;
  }
  if (n > f.samples_per_frame) return IA_ERR_INVALID;
  p.frame_samples = uint32_t(n);
  return 0;
}

void lpcm_decode_substream(CodecContext& ctx, const CodecFrame& f, uint32_t i) {
  const auto& p = static_cast<const LpcmPrivate&>(*ctx.priv);
  const uint32_t coupled = ctx.coupled_substream_count;
  const uint32_t b = p.bytes_per_sample;
  const uint64_t n = p.frame_samples;
  const float inv_scale = 1.0f / p.scale;
  const std::span<const uint8_t> bytes(f.packets[i], f.packet_sizes[i]);
  if (i < coupled) {
    float* first = f.out + size_t(2 * i) * n;
    float* second = first + n;
    for (uint64_t t = 0; t < n; ++t) {
      first[t] = float(p.read(bytes, 2 * b * t)) * inv_scale;
      second[t] = float(p.read(bytes, 2 * b * t + b)) * inv_scale;
    }
  } else {
    float* dst = f.out + size_t(coupled + i) * n;
    for (uint64_t t = 0; t < n; ++t) dst[t] = float(p.read(bytes, b * t)) * inv_scale;
  }
}

int lpcm_finish(CodecContext& ctx, const CodecFrame&) {
  return int(static_cast<const LpcmPrivate&>(*ctx.priv).frame_samples);
}

int lpcm_close(CodecContext&) { return 0; }

}  // namespace

const CodecOps LPCM_OPS = {
    .kind = CODEC_LPCM,
    .private_size = sizeof(LpcmPrivate),
    .make_private = lpcm_make_private,
    .open = lpcm_open,
    .begin = lpcm_begin,
    .decode_substream = lpcm_decode_substream,
    .finish = lpcm_finish,
    .query_delay = nullptr,
    .close = lpcm_close,
};

}  // namespace iamf
