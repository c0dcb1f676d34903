/*
 * Builds a decoder for one substream group and drives its codec back-end frame by frame through a
 * table of function pointers. Creation checks the counts, stores the ambisonics data and then
 * opens the back-end. Each frame passes through begin, one decode call per substream and finish,
 * and frame_status is the gate between them: only a begin that returned 0 lets the later steps
 * run. Without ambisonics the back-end writes straight into the caller's buffer; otherwise it
 * writes into scratch, and finish maps that to the output channels.
 */
#include "element/core_decoder.h"

#include <new>
#include <stdexcept>

#include "codec_config.h"
#include "iamf_dec/iamf_dec.h"
#include "worker_pool.h"

namespace iamf {

namespace {

// Entry 0 stays empty: no decoder exists for an unknown codec.
constexpr const CodecOps* CODEC_TABLE[CODEC_KIND_COUNT] = {nullptr, &OPUS_OPS, &AAC_OPS, &FLAC_OPS,
                                                           &LPCM_OPS};

}  // namespace

// An unknown id becomes CODEC_NONE, for which codec_ops gives nullptr, so core_decoder_create
// refuses it.
CodecKind codec_kind_from_id(uint32_t codec_id) {
  switch (codec_id) {
    case CODEC_ID_OPUS: return CODEC_OPUS;
    case CODEC_ID_AAC: return CODEC_AAC;
    case CODEC_ID_FLAC: return CODEC_FLAC;
    case CODEC_ID_LPCM: return CODEC_LPCM;
    default: return CODEC_NONE;
  }
}

const CodecOps* codec_ops(CodecKind kind) {
  // The enum is backed by int, so a cast value can be negative or too large; both are stopped
  // before the table is indexed.
  if (kind <= CODEC_NONE || kind >= CODEC_KIND_COUNT) return nullptr;
  return CODEC_TABLE[kind];
}

// ops stays null until creation has stored the ambisonics data, so a decoder dropped before that
// point skips close.
CoreDecoder::~CoreDecoder() {
  if (ops != nullptr && ops->close != nullptr) ops->close(ctx);
}

std::unique_ptr<CoreDecoder> core_decoder_create(const CodecConfig& config, AmbisonicsMode mode,
                                                 int channel_count, int substream_count,
                                                 int coupled_substream_count, const uint8_t* extra,
                                                 uint32_t extra_size) {
  const CodecKind kind = codec_kind_from_id(config.codec_id);
  const CodecOps* ops = codec_ops(kind);
  if (ops == nullptr) return nullptr;
  // The counts are narrowed to uint8_t below, and these limits keep that lossless: 200 substreams
  // with 56 coupled would make 256 channels and are refused.
  if (substream_count <= 0 || coupled_substream_count < 0 ||
      coupled_substream_count > substream_count ||
      substream_count + coupled_substream_count > 255 || channel_count < 0 || channel_count > 255)
    return nullptr;
  if (mode != AMBI_NONE && mode != AMBI_MONO && mode != AMBI_PROJECTION) return nullptr;
  // With no remapping step the decoded channels are the output: 4 substreams with 2 coupled must
  // mean 6 channels.
  if (mode == AMBI_NONE && channel_count != substream_count + coupled_substream_count)
    return nullptr;
  // The sign is tested first, because a negative size cast to size_t would turn into a huge one.
  if (config.decoder_config_size < 0 ||
      size_t(config.decoder_config_size) > config.decoder_config.size())
    return nullptr;

  try {
    auto dec = std::make_unique<CoreDecoder>();
    dec->kind = kind;
    dec->ctx.priv = ops->make_private();
    dec->ctx.config = config.decoder_config.empty() ? nullptr : config.decoder_config.data();
    dec->ctx.config_size = uint32_t(config.decoder_config_size);
    dec->mode = mode;
    dec->ctx.channel_count = uint8_t(channel_count);
    dec->ctx.substream_count = uint8_t(substream_count);
    dec->ctx.coupled_substream_count = uint8_t(coupled_substream_count);
    if (mode != AMBI_NONE && !ambisonics_store(*dec, extra, extra_size)) return nullptr;
    // From here on the destructor closes the back-end, whatever open built.
    dec->ops = ops;
    if (ops->open(dec->ctx) != 0) return nullptr;
    // The bytes belong to a descriptor that a reconfiguration may release
    // while this decoder is carried over; only open reads them.
    dec->ctx.config = nullptr;
    dec->ctx.config_size = 0;
    return dec;
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the decoder here, which also closes a back-end whose open
    // ran out of memory.
    return nullptr;
  }
}

int core_decoder_begin(CoreDecoder* decoder, const uint8_t* const* packets, const uint32_t* packet_sizes,
                       uint32_t packet_count, float* out, uint32_t samples_per_frame) {
  if (decoder == nullptr || decoder->ops == nullptr) return IA_ERR_BAD_ARG;
  CodecContext& ctx = decoder->ctx;
  decoder->frame_status = IA_ERR_INVALID_STATE;
  if (packet_count != ctx.substream_count) return decoder->frame_status = IA_ERR_BUFFER_TOO_SMALL;
  if (packets == nullptr || packet_sizes == nullptr || out == nullptr)
    return decoder->frame_status = IA_ERR_BAD_ARG;
  float* target = out;
  if (decoder->mode != AMBI_NONE) {
    // Scratch is sized by decoded channels, not output channels: 3 substreams with 1 coupled at
    // 960 samples need 4 x 960 = 3840 floats.
    const size_t decoded = size_t(ctx.substream_count) + ctx.coupled_substream_count;
    if (decoder->scratch.empty()) {
      // Once, at the first frame; samples_per_frame is fixed for a stream.
      if (samples_per_frame == 0) return decoder->frame_status = IA_ERR_BAD_ARG;
      try {
        decoder->scratch.assign(samples_per_frame * decoded, 0.0f);
      } catch (const std::bad_alloc&) {
        return decoder->frame_status = IA_ERR_ALLOC_FAIL;
      } catch (const std::length_error&) {
        return decoder->frame_status = IA_ERR_ALLOC_FAIL;
      }
      decoder->scratch_samples = samples_per_frame;
    } else if (samples_per_frame > decoder->scratch_samples) {
      return decoder->frame_status = IA_ERR_BAD_ARG;
    }
    target = decoder->scratch.data();
  }
  decoder->frame = CodecFrame{packets, packet_sizes, packet_count, target, samples_per_frame};
  decoder->frame_out = out;
  // A back-end without a begin step counts as having accepted the frame.
  decoder->frame_status = decoder->ops->begin ? decoder->ops->begin(ctx, decoder->frame) : 0;
  return decoder->frame_status;
}

void core_decoder_decode_substream(CoreDecoder* decoder, uint32_t index) {
  // The status is only read here, so concurrent calls for different indices do not disturb each
  // other; begin and finish, which write it, must not overlap them.
  if (decoder == nullptr || decoder->frame_status != 0 || index >= decoder->frame.packet_count) return;
  decoder->ops->decode_substream(decoder->ctx, decoder->frame, index);
}

int core_decoder_finish(CoreDecoder* decoder) {
  if (decoder == nullptr || decoder->ops == nullptr) return IA_ERR_BAD_ARG;
  // A failed begin's status is returned again here, while a second finish after a successful begin
  // gets IA_ERR_INVALID_STATE.
  if (decoder->frame_status != 0) return decoder->frame_status;
  decoder->frame_status = IA_ERR_INVALID_STATE;  // one finish per begin
  const int r = decoder->ops->finish(decoder->ctx, decoder->frame);
  // The back-end leaves its channels r samples apart, so r is the stride from here on: if 480 of
  // 960 samples were decoded, channel 1 starts at 480. Zero or a negative status leaves nothing to
  // map.
  if (r <= 0 || decoder->mode == AMBI_NONE) return r;
  ambisonics_apply(*decoder, decoder->scratch.data(), size_t(r), decoder->frame_out);
  return r;
}

uint32_t core_decoder_substreams(const CoreDecoder* decoder) {
  return decoder != nullptr ? decoder->ctx.substream_count : 0;
}

int core_decoder_decode(CoreDecoder* decoder, const uint8_t* const* packets,
                        const uint32_t* packet_sizes, uint32_t packet_count, float* out,
                        uint32_t samples_per_frame) {
  const int status = core_decoder_begin(decoder, packets, packet_sizes, packet_count, out, samples_per_frame);
  if (status != 0) return status;
  // The substreams decode on the handle's threads, if it has several.
  run_pieces(current_worker_pool(), packet_count,
             [](void* context, size_t index) {
               core_decoder_decode_substream(static_cast<CoreDecoder*>(context), static_cast<uint32_t>(index));
             },
             decoder);
  return core_decoder_finish(decoder);
}

int32_t core_decoder_delay(CoreDecoder* decoder) {
  if (decoder == nullptr || decoder->ops == nullptr) return 0;
  // The call's own status is dropped; whatever ctx.delay holds afterwards is reported, which stays
  // at its initial 0 for a back-end without this hook.
  if (decoder->ops->query_delay != nullptr) decoder->ops->query_delay(decoder->ctx);
  return decoder->ctx.delay;
}

void core_decoder_destroy(std::unique_ptr<CoreDecoder> decoder) { decoder.reset(); }

}  // namespace iamf
