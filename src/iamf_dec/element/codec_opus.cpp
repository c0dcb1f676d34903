// Opus back-end: one libopus decoder state per substream, all in one block,
// the two-channel states first.
#include <opus/opus.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "element/core_decoder.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

constexpr size_t STATE_ALIGN = alignof(std::max_align_t);

size_t align_state(size_t size) { return (size + STATE_ALIGN - 1) / STATE_ALIGN * STATE_ALIGN; }

struct OpusMultiDecoder {
  int initialised = 0;
  uint32_t substream_count = 0;
  uint32_t coupled_substream_count = 0;
  std::vector<float> scratch;            // interleaved, 5760 stereo pairs per coupled substream
  std::vector<std::max_align_t> states;  // the decoder states, end to end
  std::vector<size_t> offsets;           // byte offset of each state in `states`
  std::vector<int> results;              // per substream, of the frame being decoded

  OpusDecoder* state(uint32_t i) {
    return reinterpret_cast<OpusDecoder*>(reinterpret_cast<unsigned char*>(states.data()) +
                                          offsets[i]);
  }
};

struct OpusPrivate final : CodecPrivate {
  std::unique_ptr<OpusMultiDecoder> multi;
};

std::unique_ptr<CodecPrivate> opus_make_private() { return std::make_unique<OpusPrivate>(); }

int opus_multi_create(OpusMultiDecoder& m, uint32_t rate, uint32_t n, uint32_t coupled) {
  if (n == 0 || coupled > n || n + coupled > 255) return IA_ERR_BAD_ARG;
  const size_t stereo_size = align_state(size_t(opus_decoder_get_size(2)));
  const size_t mono_size = align_state(size_t(opus_decoder_get_size(1)));
  const size_t total = coupled * stereo_size + (n - coupled) * mono_size;
  m.substream_count = n;
  m.coupled_substream_count = coupled;
  m.states.assign((total + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t),
                  std::max_align_t{});
  m.offsets.resize(n);
  size_t offset = 0;
  for (uint32_t i = 0; i < n; ++i) {
    m.offsets[i] = offset;
    const int channels = i < coupled ? 2 : 1;
    const int err = opus_decoder_init(m.state(i), opus_int32(rate), channels);
    if (err != OPUS_OK) return err;
    offset += i < coupled ? stereo_size : mono_size;
  }
  m.scratch.assign(size_t(OPUS_MAX_FRAME) * 2 * coupled, 0.0f);
  m.results.assign(n, 0);
  m.initialised = 1;
  return 0;
}

int opus_open(CodecContext& ctx) {
  auto& p = static_cast<OpusPrivate&>(*ctx.priv);
  if (ctx.config == nullptr || ctx.config_size < 8) return IA_ERR_BAD_ARG;
  const uint8_t* c = ctx.config;
  // Pre-skip and output gain are not applied here: the stream's trims and
  // the element's gains cover them.
  ctx.codec_sample_rate =
      (uint32_t(c[4]) << 24) | (uint32_t(c[5]) << 16) | (uint32_t(c[6]) << 8) | c[7];
  p.multi = std::make_unique<OpusMultiDecoder>();
  if (opus_multi_create(*p.multi, ctx.codec_sample_rate, ctx.substream_count,
                        ctx.coupled_substream_count) != 0) {
    p.multi.reset();
    return IA_ERR_INVALID_STATE;
  }
  return 0;
}

// No Opus packet decodes to more than 120 ms, which is what the buffers hold.
int opus_frame_samples(const CodecFrame& f) {
  return int(f.samples_per_frame < OPUS_MAX_FRAME ? f.samples_per_frame : OPUS_MAX_FRAME);
}

int opus_begin(CodecContext& ctx, const CodecFrame& f) {
  auto& p = static_cast<OpusPrivate&>(*ctx.priv);
  if (f.packet_count != ctx.substream_count) return IA_ERR_BAD_ARG;
  if (!p.multi || !p.multi->initialised) return IA_ERR_UNINITIALIZED;
  if (f.samples_per_frame == 0) return IA_ERR_BAD_ARG;
  for (uint32_t i = 0; i < p.multi->substream_count; ++i)
    if (f.packet_sizes[i] > 0x7FFFFFFFu) return IA_ERR_INVALID;
  return 0;
}

// Decoded in float: the decoder's own precision reaches the render and the
// output, whatever its bit depth. Each substream's channels go at fs-sample
// strides of `out`: mono ones in place, coupled ones through their own
// interleaved scratch.
void opus_decode_substream(CodecContext& ctx, const CodecFrame& f, uint32_t i) {
  OpusMultiDecoder& m = *static_cast<OpusPrivate&>(*ctx.priv).multi;
  const int fs = opus_frame_samples(f);
  // A missing packet is concealed.
  const uint8_t* data = f.packets[i];
  const opus_int32 len = data != nullptr ? opus_int32(f.packet_sizes[i]) : 0;
  const uint32_t coupled = m.coupled_substream_count;
  const bool pair = i < coupled;
  const size_t first_channel = pair ? 2 * size_t(i) : size_t(coupled) + i;
  float* target = pair ? m.scratch.data() + size_t(i) * OPUS_MAX_FRAME * 2 : f.out + first_channel * size_t(fs);
  const int r = opus_decode_float(m.state(i), data, len, target, fs, 0);
  m.results[i] = r;
  if (pair && r > 0) {
    float* left = f.out + first_channel * size_t(fs);
    float* right = left + fs;
    for (int t = 0; t < r; ++t) {
      left[t] = target[2 * size_t(t)];
      right[t] = target[2 * size_t(t) + 1];
    }
  }
}

int opus_finish(CodecContext& ctx, const CodecFrame& f) {
  OpusMultiDecoder& m = *static_cast<OpusPrivate&>(*ctx.priv).multi;
  const int fs = opus_frame_samples(f);
  const int n = m.results[0];
  for (uint32_t i = 0; i < m.substream_count; ++i) {
    if (m.results[i] <= 0) return m.results[i];
    // Every substream must cover the same span of time.
    if (m.results[i] != n) return IA_ERR_INVALID;
  }
  // Shorter packets than the frame: close up the channels to n-sample strides.
  if (n != fs) {
    const size_t channels = size_t(m.substream_count) + m.coupled_substream_count;
    for (size_t c = 1; c < channels; ++c)
      std::memmove(f.out + c * size_t(n), f.out + c * size_t(fs), sizeof(float) * size_t(n));
  }
  return n;
}

int opus_close(CodecContext& ctx) {
  if (ctx.priv) {
    auto& p = static_cast<OpusPrivate&>(*ctx.priv);
    p.multi.reset();
  }
  return 0;
}

}  // namespace

const CodecOps OPUS_OPS = {
    .kind = CODEC_OPUS,
    .private_size = sizeof(OpusPrivate),
    .make_private = opus_make_private,
    .open = opus_open,
    .begin = opus_begin,
    .decode_substream = opus_decode_substream,
    .finish = opus_finish,
    .query_delay = nullptr,
    .close = opus_close,
};

}  // namespace iamf
