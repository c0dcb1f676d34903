// AAC-LC back-end: one fdk-aac decoder per substream on raw access units,
// configured from the AudioSpecificConfig behind a DecoderConfigDescriptor.
#include <fdk-aac/aacdecoder_lib.h>

#include <cstring>
#include <span>
#include <vector>

#include "codec_config.h"
#include "element/core_decoder.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

namespace {

// No DecoderConfigDescriptor is shorter than its compact form.
constexpr uint32_t DESCRIPTOR_SIZE = 15;
// Room for a coupled pair at the largest frame; mono substreams get the same size, so one constant
// serves every decode call.
constexpr uint32_t INTERLEAVED_VALUES = 2 * AAC_MAX_FRAME;

// Owns one decoder instance. Copying is forbidden because two owners would close the same handle
// twice.
struct AacHandle {
  HANDLE_AACDECODER handle = nullptr;
  AacHandle() = default;
  AacHandle(const AacHandle&) = delete;
  AacHandle& operator=(const AacHandle&) = delete;
  ~AacHandle() {
    if (handle != nullptr) aacDecoder_Close(handle);
  }
};

// A substream's decode buffer and the result of the frame being decoded.
struct AacSubstream {
  std::vector<INT_PCM> interleaved;  // INTERLEAVED_VALUES
  int status = 0;
  uint32_t count = 0;  // samples per channel
};

struct AacMultiDecoder {
  int initialised = 0;
  uint32_t substream_count = 0;
  uint32_t coupled_substream_count = 0;
  int32_t delay = -1;  // until the first decoded frame reports it
  std::vector<AacHandle> handles;
  std::vector<AacSubstream> substreams;
};

// multi stays null until aac_open succeeds, which is how aac_begin recognises an unopened decoder.
struct AacPrivate final : CodecPrivate {
  std::unique_ptr<AacMultiDecoder> multi;
};

std::unique_ptr<CodecPrivate> aac_make_private() { return std::make_unique<AacPrivate>(); }

// Opens one decoder per substream, the first `coupled` of them stereo and the rest mono. On
// failure the handles opened so far stay in m and are closed when the caller drops it.
int aac_multi_create(AacMultiDecoder& m, const uint8_t* asc, uint32_t asc_size, uint32_t n,
                     uint32_t coupled) {
  if (asc == nullptr || asc_size == 0 || n == 0 || coupled > n) return IA_ERR_BAD_ARG;
  m.substream_count = n;
  m.coupled_substream_count = coupled;
  // fdk-aac takes the config through non-const pointers.
  std::vector<uint8_t> stereo_config(asc, asc + asc_size);
  std::vector<uint8_t> mono_config = stereo_config;
  // The descriptor holds a single config for all substreams, so the uncoupled ones need a copy
  // that announces one channel.
  aac_patch_channel_configuration_mono(mono_config);

  // Built at its final size, because AacHandle can be neither copied nor moved and the vector
  // could not grow.
  m.handles = std::vector<AacHandle>(n);
  for (uint32_t i = 0; i < n; ++i) {
    HANDLE_AACDECODER h = aacDecoder_Open(TT_MP4_RAW, 1);
    if (h == nullptr) return IA_ERR_INVALID_STATE;
    m.handles[i].handle = h;
    UCHAR* conf = i < coupled ? stereo_config.data() : mono_config.data();
    const UINT conf_size = asc_size;
    if (aacDecoder_ConfigRaw(h, &conf, &conf_size) != AAC_DEC_OK) return IA_ERR_INVALID;
    if (aacDecoder_SetParam(h, AAC_CONCEAL_METHOD, 1) != AAC_DEC_OK) return IA_ERR_INVALID;
  }
  m.substreams = std::vector<AacSubstream>(n);
  for (AacSubstream& sub : m.substreams) sub.interleaved.assign(INTERLEAVED_VALUES, 0);
  // Set last, so that aac_begin accepts only a fully built decoder.
  m.initialised = 1;
  return 0;
}

int aac_open(CodecContext& ctx) {
  auto& p = static_cast<AacPrivate&>(*ctx.priv);
  if (ctx.config == nullptr || ctx.config_size < DESCRIPTOR_SIZE) return IA_ERR_BAD_ARG;
  const std::span<const uint8_t> asc = aac_audio_specific_config({ctx.config, ctx.config_size});
  if (asc.empty()) return IA_ERR_BAD_ARG;
  ctx.config = asc.data();
  ctx.config_size = static_cast<uint32_t>(asc.size());

  p.multi = std::make_unique<AacMultiDecoder>();
  if (aac_multi_create(*p.multi, ctx.config_size > 0 ? ctx.config : nullptr, ctx.config_size,
                       ctx.substream_count, ctx.coupled_substream_count) != 0) {
    p.multi.reset();
    return IA_ERR_INVALID_STATE;
  }
  return 0;
}

// Must succeed before aac_decode_substream runs, which uses multi and the packet arrays without
// checking them.
int aac_begin(CodecContext& ctx, const CodecFrame& f) {
  auto& p = static_cast<AacPrivate&>(*ctx.priv);
  if (f.packet_count != ctx.substream_count) return IA_ERR_BAD_ARG;
  if (!p.multi || !p.multi->initialised) return IA_ERR_UNINITIALIZED;
  return 0;
}

// Decodes into the substream's own interleaved buffer, then to float at
// samples_per_frame strides of `out`.
void aac_decode_substream(CodecContext& ctx, const CodecFrame& f, uint32_t i) {
  AacMultiDecoder& m = *static_cast<AacPrivate&>(*ctx.priv).multi;
  // A call writes only to this slot, its own decoder and its own output channels, so substreams do
  // not disturb each other's results.
  AacSubstream& sub = m.substreams[i];
  // Assume failure first: the plain returns below then report IA_ERR_INVALID to aac_finish.
  sub.status = IA_ERR_INVALID;
  sub.count = 0;
  HANDLE_AACDECODER h = m.handles[i].handle;
  UINT flags = 0;
  if (f.packets[i] != nullptr) {
    UCHAR* data = const_cast<UCHAR*>(f.packets[i]);
    const UINT size = f.packet_sizes[i];
    UINT valid = size;
    if (aacDecoder_Fill(h, &data, &size, &valid) != AAC_DEC_OK) {
      sub.status = IA_ERR_INTERNAL;
      return;
    }
  } else {
    // A missing packet feeds no input; the flush makes the decoder put out the audio it still
    // holds back.
    flags = AACDEC_FLUSH;
  }
  INT_PCM* interleaved = sub.interleaved.data();
  // The buffer size is given in PCM values, not in bytes.
  const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(h, interleaved, INT(INTERLEAVED_VALUES), flags);
  if (err == AAC_DEC_NOT_ENOUGH_BITS) {
    sub.status = IA_ERR_BUFFER_TOO_SMALL;
    return;
  }
  if (err != AAC_DEC_OK) return;

  const uint32_t channels = i < m.coupled_substream_count ? 2 : 1;
  const CStreamInfo* info = aacDecoder_GetStreamInfo(h);
  uint32_t count = f.samples_per_frame;
  if (info != nullptr) {
    if (info->frameSize <= 0) return;
    count = uint32_t(info->frameSize) < AAC_MAX_FRAME ? uint32_t(info->frameSize) : AAC_MAX_FRAME;
    // A substream that decodes to other channels than it carries would
    // shift every channel after it.
    if (uint32_t(info->numChannels) != channels) return;
  }
  // More samples than the stride would run into the next channel's part of `out`.
  if (count > f.samples_per_frame || count > AAC_MAX_FRAME || count == 0) return;
  const uint32_t coupled = m.coupled_substream_count;
  // Coupled substreams come first with two channels each. With 3 substreams, 2 of them coupled,
  // the first channels are 0, 2 and 4.
  const size_t first_channel = i < coupled ? 2 * size_t(i) : size_t(coupled) + i;
  for (uint32_t c = 0; c < channels; ++c) {
    float* dst = f.out + (first_channel + c) * size_t(f.samples_per_frame);
    for (uint32_t t = 0; t < count; ++t)
      dst[t] = float(int16_t(interleaved[channels * size_t(t) + c])) * (1.0f / 32768.0f);
  }
  sub.count = count;
  sub.status = 0;
}

// Runs once every substream of the frame is decoded. Returns the common sample count, or the
// status of the first substream that failed.
int aac_finish(CodecContext& ctx, const CodecFrame& f) {
  AacMultiDecoder& m = *static_cast<AacPrivate&>(*ctx.priv).multi;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m.substream_count; ++i) {
    const AacSubstream& sub = m.substreams[i];
    if (sub.status != 0) return sub.status;
    // Only one length is returned for the frame, so all substreams have to agree on it.
    if (i > 0 && sub.count != n) return IA_ERR_INVALID;
    n = sub.count;
  }
  if (m.delay < 0) {
    if (const CStreamInfo* info = aacDecoder_GetStreamInfo(m.handles[m.substream_count - 1].handle))
      m.delay = int32_t(info->outputDelay);
  }
  // Shorter frames than the buffer's: close up the channels to n-sample strides.
  if (n != f.samples_per_frame) {
    // Ascending order matters, as each channel moves down towards the previous one. From 1024 to
    // 960 samples, channel 1 moves from offset 1024 to 960 and channel 2 from 2048 to 1920;
    // memmove is needed because source and target overlap.
    const size_t channels = size_t(ctx.substream_count) + ctx.coupled_substream_count;
    for (size_t c = 1; c < channels; ++c)
      std::memmove(f.out + c * size_t(n), f.out + c * size_t(f.samples_per_frame), sizeof(float) * size_t(n));
  }
  return int(n);
}

// Reports 0 until aac_finish has completed a frame, so a value queried earlier has to be queried
// again.
int aac_query_delay(CodecContext& ctx) {
  const auto& p = static_cast<const AacPrivate&>(*ctx.priv);
  ctx.delay = (p.multi && p.multi->delay >= 0) ? p.multi->delay : 0;
  return 0;
}

int aac_close(CodecContext& ctx) {
  if (ctx.priv) {
    auto& p = static_cast<AacPrivate&>(*ctx.priv);
    // Destroying the handles closes every decoder; a repeated close finds nothing left to release.
    p.multi.reset();
  }
  return 0;
}

}  // namespace

void aac_patch_channel_configuration_mono(std::span<uint8_t> asc) {
  // channelConfiguration follows the 5-bit object type and the 4-bit
  // sampling-frequency index, or the 24-bit explicit rate of index 15.
  const bool explicit_rate = asc.size() >= 2 && (asc[0] & 0x07) == 0x07 && (asc[1] & 0x80) != 0;
  // Either way 9 bits come first, and an explicit rate adds exactly 3 bytes, so the field sits at
  // the same bits of byte 1 or byte 4.
  const size_t pos = explicit_rate ? 4 : 1;
  // The field occupies bits 6 to 3: the mask clears the upper three and the OR sets the lowest,
  // giving 1. For 0x11 0x90 (stereo) the second byte becomes 0x88, with the last bit of the
  // frequency index kept.
  if (pos < asc.size()) asc[pos] = uint8_t((asc[pos] & 0x8F) | 0x08);
}

const CodecOps AAC_OPS = {
    .kind = CODEC_AAC,
    .private_size = sizeof(AacPrivate),
    .make_private = aac_make_private,
    .open = aac_open,
    .begin = aac_begin,
    .decode_substream = aac_decode_substream,
    .finish = aac_finish,
    .query_delay = aac_query_delay,
    .close = aac_close,
};

}  // namespace iamf
