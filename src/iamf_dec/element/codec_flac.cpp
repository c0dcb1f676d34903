// FLAC back-end: one libFLAC stream decoder per substream, fed one frame
// per packet through client callbacks.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "element/core_decoder.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

constexpr uint32_t STREAM_MARKER_SIZE = 4;

struct FlacStream {
  FLAC__StreamDecoder* decoder = nullptr;
  // From STREAMINFO.
  uint32_t bits_per_sample = 0;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  bool streaminfo_seen = false;
  // Bytes not yet handed to libFLAC.
  const uint8_t* pending = nullptr;
  size_t pending_size = 0;
  // The frame being decoded.
  uint32_t expected_channels = 0;  // 2 for a coupled substream, 1 for a mono one
  uint32_t max_block = 0;          // samples_per_frame of the call
  uint32_t block_size = 0;         // of the last frame written, 0 until one is
  bool failed = false;
  // Where the frame's channels go: planar float at max_block strides, scaled
  // by inv_scale.
  float* out = nullptr;
  float inv_scale = 1.0f;

  FlacStream() = default;
  FlacStream(const FlacStream&) = delete;
  FlacStream& operator=(const FlacStream&) = delete;
  ~FlacStream() {
    if (decoder != nullptr) {
      FLAC__stream_decoder_finish(decoder);
      FLAC__stream_decoder_delete(decoder);
    }
  }
};

struct FlacMultiDecoder {
  int initialised = 0;
  uint32_t substream_count = 0;
  uint32_t coupled_substream_count = 0;
  std::vector<std::unique_ptr<FlacStream>> streams;  // libFLAC keeps pointers to them
};

struct FlacPrivate final : CodecPrivate {
  std::unique_ptr<FlacMultiDecoder> multi;
  float scale = 1.0f;
};

std::unique_ptr<CodecPrivate> flac_make_private() { return std::make_unique<FlacPrivate>(); }

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* bytes, void* client) {
  auto& s = *static_cast<FlacStream*>(client);
  if (s.pending == nullptr || s.pending_size == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  const size_t n = std::min(*bytes, s.pending_size);
  std::memcpy(buffer, s.pending, n);
  s.pending += n;
  s.pending_size -= n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* client) {
  auto& s = *static_cast<FlacStream*>(client);
  const uint32_t block = frame->header.blocksize;
  const uint32_t channels = frame->header.channels;
  // A frame that does not match its substream, or would not fit, is refused
  // rather than written past the frame.
  if (channels != s.expected_channels || block == 0 || block > s.max_block || s.out == nullptr ||
      frame->header.bits_per_sample != s.bits_per_sample) {
    s.failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  for (uint32_t c = 0; c < channels; ++c) {
    const FLAC__int32* src = buffer[c];
    float* dst = s.out + size_t(c) * s.max_block;
    for (uint32_t t = 0; t < block; ++t) dst[t] = float(src[t]) * s.inv_scale;
  }
  s.block_size = block;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto& s = *static_cast<FlacStream*>(client);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  s.bits_per_sample = metadata->data.stream_info.bits_per_sample;
  s.channels = metadata->data.stream_info.channels;
  s.sample_rate = metadata->data.stream_info.sample_rate;
  s.streaminfo_seen = true;
}

// libFLAC reports damaged frames here and would go on with silence; the
// frame is failed instead.
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<FlacStream*>(client)->failed = true;
}

int flac_multi_create(FlacMultiDecoder& m, const uint8_t* config, uint32_t config_size, uint32_t n,
                      uint32_t coupled) {
  if (n == 0 || coupled > n || n + coupled > 255) return IA_ERR_BAD_ARG;
  m.substream_count = n;
  m.coupled_substream_count = coupled;

  std::vector<uint8_t> header(STREAM_MARKER_SIZE + size_t(config_size));
  std::memcpy(header.data(), "fLaC", STREAM_MARKER_SIZE);
  std::memcpy(header.data() + STREAM_MARKER_SIZE, config, config_size);
  std::vector<uint8_t> mono_header = header;
  flac_patch_streaminfo_mono(mono_header);

  m.streams.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    auto s = std::make_unique<FlacStream>();
    s->expected_channels = i < coupled ? 2 : 1;
    s->decoder = FLAC__stream_decoder_new();
    FlacStream& rec = *s;
    m.streams.push_back(std::move(s));
    if (rec.decoder == nullptr) return IA_ERR_INVALID_STATE;
    FLAC__stream_decoder_set_md5_checking(rec.decoder, false);
    const std::vector<uint8_t>& h = i < coupled ? header : mono_header;
    rec.pending = h.data();
    rec.pending_size = h.size();
    if (FLAC__stream_decoder_init_stream(rec.decoder, read_cb, nullptr, nullptr, nullptr, nullptr,
                                         write_cb, metadata_cb, error_cb,
                                         &rec) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return IA_ERR_INVALID;
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(rec.decoder);
    // The header copies go away with this function; anything libFLAC read
    // past the last metadata block must not reach the first frame.
    rec.pending = nullptr;
    rec.pending_size = 0;
    if (!ok || rec.failed) return IA_ERR_INVALID;
    if (!FLAC__stream_decoder_flush(rec.decoder)) return IA_ERR_INVALID;
  }
  m.initialised = 1;
  return 0;
}

int flac_open(CodecContext& ctx) {
  auto& p = static_cast<FlacPrivate&>(*ctx.priv);
  if (ctx.config == nullptr || ctx.config_size == 0) return IA_ERR_BAD_ARG;
  p.multi = std::make_unique<FlacMultiDecoder>();
  const int status = flac_multi_create(*p.multi, ctx.config, ctx.config_size, ctx.substream_count,
                                       ctx.coupled_substream_count);
  if (status != 0) {
    p.multi.reset();
    return status;
  }
  const FlacStream& first = *p.multi->streams[0];
  if (!first.streaminfo_seen || first.bits_per_sample < 1) {
    p.multi.reset();
    return IA_ERR_INVALID;
  }
  p.scale = float(uint64_t(1) << (first.bits_per_sample - 1));
  ctx.codec_sample_rate = first.sample_rate;
  return 0;
}

int flac_begin(CodecContext& ctx, const CodecFrame& f) {
  auto& p = static_cast<FlacPrivate&>(*ctx.priv);
  if (f.packet_count != ctx.substream_count) return IA_ERR_BAD_ARG;
  if (!p.multi || !p.multi->initialised) return IA_ERR_UNINITIALIZED;
  if (p.multi->substream_count == 0) return IA_ERR_BAD_ARG;
  return 0;
}

// Straight into `out`: libFLAC's frame is converted there as it is
// written, the substream's channels at samples_per_frame strides.
void flac_decode_substream(CodecContext& ctx, const CodecFrame& f, uint32_t i) {
  auto& p = static_cast<FlacPrivate&>(*ctx.priv);
  FlacMultiDecoder& m = *p.multi;
  FlacStream& s = *m.streams[i];
  s.pending = f.packets[i];
  s.pending_size = f.packets[i] != nullptr ? f.packet_sizes[i] : 0;
  const uint32_t coupled = m.coupled_substream_count;
  const size_t first_channel = i < coupled ? 2 * size_t(i) : size_t(coupled) + i;
  s.max_block = f.samples_per_frame;
  s.out = f.out + first_channel * size_t(f.samples_per_frame);
  s.inv_scale = 1.0f / p.scale;
  s.block_size = 0;
  s.failed = false;
  const bool ok = FLAC__stream_decoder_process_single(s.decoder);
  s.pending = nullptr;
  s.pending_size = 0;
  // One packet is one frame, decoded on its own: nothing libFLAC still
  // buffers may leak into the next packet, after an abort the decoder must
  // take input again, and libFLAC must not fill a gap in the frame numbers
  // (after a failed or missing frame) with silence.
  FLAC__stream_decoder_flush(s.decoder);
  s.out = nullptr;
  if (!ok) s.failed = true;
}

int flac_finish(CodecContext& ctx, const CodecFrame& f) {
  const FlacMultiDecoder& m = *static_cast<FlacPrivate&>(*ctx.priv).multi;
  const uint32_t n = m.streams[0]->block_size;
  for (uint32_t i = 0; i < m.substream_count; ++i) {
    const FlacStream& s = *m.streams[i];
    if (s.failed || s.block_size == 0 || s.block_size != n) return IA_ERR_INVALID;
  }
  // Shorter blocks than the frame: close up the channels to n-sample strides.
  if (n != f.samples_per_frame) {
    const size_t channels = size_t(ctx.substream_count) + ctx.coupled_substream_count;
    for (size_t c = 1; c < channels; ++c)
      std::memmove(f.out + c * size_t(n), f.out + c * size_t(f.samples_per_frame), sizeof(float) * size_t(n));
  }
  return int(n);
}

int flac_close(CodecContext& ctx) {
  if (ctx.priv) {
    auto& p = static_cast<FlacPrivate&>(*ctx.priv);
    p.multi.reset();
  }
  return 0;
}

}  // namespace

void flac_patch_streaminfo_mono(std::span<uint8_t> header) {
  size_t pos = STREAM_MARKER_SIZE;
  while (pos + 4 <= header.size()) {
    const uint8_t flags = header[pos];
    const size_t length =
        (size_t(header[pos + 1]) << 16) | (size_t(header[pos + 2]) << 8) | header[pos + 3];
    // The channel count (minus one) sits in bits 3-1 of the byte 16 bytes in.
    if ((flags & 0x7F) == FLAC__METADATA_TYPE_STREAMINFO && pos + 16 < header.size())
      header[pos + 16] &= 0xF1;
    if (flags & 0x80) break;
    pos += 4 + length;
  }
}

const CodecOps FLAC_OPS = {
    .kind = CODEC_FLAC,
    .private_size = sizeof(FlacPrivate),
    .make_private = flac_make_private,
    .open = flac_open,
    .begin = flac_begin,
    .decode_substream = flac_decode_substream,
    .finish = flac_finish,
    .query_delay = nullptr,
    .close = flac_close,
};

}  // namespace iamf
