// The substream-group decoder: one codec back-end decodes N substreams (the
// first M coupled, the rest mono) of one frame into planar float, and for
// ambisonics the decoded channels are remapped or projected to the output
// channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "element/element_state.h"
#include "iamf_dec/iamf_dec.h"

namespace iamf {

struct CodecConfig;

// Back-end index; arrays are indexed by it.
enum CodecKind : int {
  CODEC_NONE = 0,
  CODEC_OPUS = 1,
  CODEC_AAC = 2,
  CODEC_FLAC = 3,
  CODEC_LPCM = 4,
};
inline constexpr int CODEC_KIND_COUNT = 5;

// The back-end for a codec_id read big-endian from its four bytes
// (CODEC_ID_* of codec_config.h); CODEC_NONE for any other value.
CodecKind codec_kind_from_id(uint32_t codec_id);

// Largest frame, in samples per channel, each back-end's buffers hold.
inline constexpr uint32_t OPUS_MAX_FRAME = 5760;
inline constexpr uint32_t AAC_MAX_FRAME = 2048;

// Base of every back-end's private state, so the context owns it whatever
// its type.
struct CodecPrivate {
  virtual ~CodecPrivate() = default;
};

struct CodecContext {
  std::unique_ptr<CodecPrivate> priv;
  const uint8_t* config = nullptr;  // decoder_config, borrowed from the CodecConfig
  uint32_t config_size = 0;
  int32_t delay = 0;  // samples; set by query_delay
  uint8_t lpcm_little_endian = 0;
  uint32_t codec_sample_rate = 0;
  uint32_t sample_size = 0;             // LPCM bits per sample
  uint8_t substream_count = 0;          // N
  uint8_t coupled_substream_count = 0;  // M; N + M channels are decoded
  uint8_t channel_count = 0;            // output channels after ambisonics processing
};

// One frame for a back-end: `packets[i]` and `packet_sizes[i]` are
// substream i's coded frame, `out` holds samples_per_frame x (N + M) floats.
struct CodecFrame {
  const uint8_t* const* packets = nullptr;
  const uint32_t* packet_sizes = nullptr;
  uint32_t packet_count = 0;
  float* out = nullptr;
  uint32_t samples_per_frame = 0;
};

// A frame is decoded in three steps, so that its substreams (and those of
// other decoders) can decode on several threads at once: `begin` checks the
// frame as a whole (0 or a negative status); `decode_substream` decodes
// substream i into its channels' part of `out` and keeps its result, where
// calls for different i may run concurrently and in any order; `finish`
// checks the results in substream order and returns n, which never exceeds
// samples_per_frame, or the first failing substream's status, and leaves
// `out` planar: n samples of decoded channel 0, then of channel 1, ...
// (coupled substreams give two channels each, in substream order).
using CodecBeginFn = int (*)(CodecContext& ctx, const CodecFrame& frame);
using CodecSubstreamFn = void (*)(CodecContext& ctx, const CodecFrame& frame, uint32_t index);
using CodecFinishFn = int (*)(CodecContext& ctx, const CodecFrame& frame);

// One constant record per back-end.
struct CodecOps {
  CodecKind kind = CODEC_NONE;
  size_t private_size = 0;  // size of the back-end's private state
  std::unique_ptr<CodecPrivate> (*make_private)() = nullptr;
  int (*open)(CodecContext& ctx) = nullptr;  // 0 or a negative status
  CodecBeginFn begin = nullptr;
  CodecSubstreamFn decode_substream = nullptr;
  CodecFinishFn finish = nullptr;
  int (*query_delay)(CodecContext& ctx) = nullptr;  // refreshes ctx.delay; AAC only
  int (*close)(CodecContext& ctx) = nullptr;        // releases what open built; repeatable
};

extern const CodecOps OPUS_OPS;
extern const CodecOps AAC_OPS;
extern const CodecOps FLAC_OPS;
extern const CodecOps LPCM_OPS;

// The back-end of a kind; nullptr for CODEC_NONE and values out of range.
const CodecOps* codec_ops(CodecKind kind);

struct CoreDecoder {
  CodecKind kind = CODEC_NONE;
  const CodecOps* ops = nullptr;
  CodecContext ctx;
  AmbisonicsMode mode = AMBI_NONE;
  std::vector<uint8_t> mapping;  // AMBI_MONO: decoded channel per output channel
  std::vector<float> matrix;     // AMBI_PROJECTION: row j, column k at j * matrix_cols + k
  uint8_t matrix_rows = 0;
  uint32_t matrix_cols = 0;
  std::vector<float> scratch;  // AMBI_MONO and AMBI_PROJECTION, sized at the first decode
  uint32_t scratch_samples = 0;
  // The frame between core_decoder_begin and core_decoder_finish.
  CodecFrame frame;
  float* frame_out = nullptr;  // the caller's buffer (frame.out is scratch in the ambisonics modes)
  int frame_status = IA_ERR_INVALID_STATE;  // of begin; nothing decodes unless 0

  CoreDecoder() = default;
  CoreDecoder(const CoreDecoder&) = delete;
  CoreDecoder& operator=(const CoreDecoder&) = delete;
  ~CoreDecoder();  // closes the back-end
};

// Builds the decoder of one substream group. `extra` is the element's
// channel_mapping (AMBI_MONO, exactly channel_count bytes) or
// demixing_matrix (AMBI_PROJECTION, at least 2 x channel_count x (N + M)
// bytes: big-endian Q15, column after column); it is ignored for AMBI_NONE,
// where channel_count must be N + M. Needs N > 0, M <= N, N + M <= 255 and
// channel_count <= 255. `config` must outlive the decoder (its
// decoder_config bytes are borrowed). Nothing on failure.
std::unique_ptr<CoreDecoder> core_decoder_create(const CodecConfig& config, AmbisonicsMode mode,
                                                 int channel_count, int substream_count,
                                                 int coupled_substream_count, const uint8_t* extra,
                                                 uint32_t extra_size);

// Decodes one frame: `packets[i]` and `packet_sizes[i]` are substream i's
// coded frame (a null packet is a missing one). `out` receives
// channel_count channels, planar with stride n, and must hold
// samples_per_frame x channel_count floats. Returns n
// (1 ... samples_per_frame), 0 for empty LPCM packets, or a negative status:
// IA_ERR_BUFFER_TOO_SMALL when packet_count differs from N, IA_ERR_BAD_ARG
// for missing arrays or a samples_per_frame larger than the first call's
// in the ambisonics modes, otherwise the back-end's status. A failed frame
// leaves the decoder ready for the next one.
int core_decoder_decode(CoreDecoder* decoder, const uint8_t* const* packets,
                        const uint32_t* packet_sizes, uint32_t packet_count, float* out,
                        uint32_t samples_per_frame);

// core_decoder_decode in steps, for a caller that decodes the substreams of
// several decoders together: begin takes the frame's arguments (the arrays
// and `out` must stay valid until finish) and returns 0 or the status
// core_decoder_decode would return; then decode_substream for every
// substream index below core_decoder_substreams(), concurrently for
// different indices, does nothing after a failed begin; finish returns
// what core_decoder_decode would.
int core_decoder_begin(CoreDecoder* decoder, const uint8_t* const* packets, const uint32_t* packet_sizes,
                       uint32_t packet_count, float* out, uint32_t samples_per_frame);
void core_decoder_decode_substream(CoreDecoder* decoder, uint32_t index);
int core_decoder_finish(CoreDecoder* decoder);
uint32_t core_decoder_substreams(const CoreDecoder* decoder);

// The decoder delay in samples: AAC's output delay once a frame has been
// decoded, 0 before and for the other codecs.
int32_t core_decoder_delay(CoreDecoder* decoder);

// Closes the back-end and releases everything; accepts nullptr. Dropping the
// pointer does the same.
void core_decoder_destroy(std::unique_ptr<CoreDecoder> decoder);

// Ambisonics post-processing (ambisonics.cpp).
// Stores the mapping (AMBI_MONO) or the matrix (AMBI_PROJECTION) of `dec`
// from the element's bytes; false when they do not fit the channel counts.
bool ambisonics_store(CoreDecoder& dec, const uint8_t* extra, uint32_t extra_size);
// Writes dec.ctx.channel_count output channels of n samples from the N + M
// decoded channels, both planar with stride n.
void ambisonics_apply(const CoreDecoder& dec, const float* decoded, size_t n, float* out);

// Back-end details exposed for their tests.

// Forces the 3-bit channel count of every STREAMINFO block to one channel;
// `header` starts with the four-byte stream marker, blocks follow.
void flac_patch_streaminfo_mono(std::span<uint8_t> header);

// Forces channelConfiguration of an AudioSpecificConfig to 1 (mono).
void aac_patch_channel_configuration_mono(std::span<uint8_t> asc);

}  // namespace iamf
