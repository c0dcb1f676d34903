/*
 * iamf_dec — decoder for IAMF (Immersive Audio Model and Formats) streams.
 *
 * A host opens a handle, applies its settings, feeds input bytes to
 * ia_decoder_configure() until it returns IA_OK, then feeds further bytes to
 * ia_decoder_decode(), which delivers one temporal unit of interleaved
 * little-endian integer PCM per successful call. At the end of input the
 * host calls ia_decoder_decode() once without data to flush what the
 * pipeline still holds. A handle is used by one thread at a time; no
 * operation starts a thread, locks or waits. The library prints nothing.
 *
 * Every operation that returns a status returns one of the IaStatus values.
 */
#ifndef IAMF_DEC_IAMF_DEC_H
#define IAMF_DEC_IAMF_DEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
typedef enum IaStatus {
  IA_OK = 0,                    /* success */
  IA_ERR_BAD_ARG = -1,          /* missing handle or argument, value out of range, or not allowed in the current state */
  IA_ERR_BUFFER_TOO_SMALL = -2, /* the input does not yet hold what is needed, or an output array is too small */
  IA_ERR_INVALID = -3,          /* the content or the request cannot be used */
  IA_ERR_INTERNAL = -4,         /* an internal step failed */
  IA_ERR_INVALID_STATE = -5,    /* the stream changed (new sequence header): configure again */
  IA_ERR_UNINITIALIZED = -6,    /* a decoder could not be set up */
  IA_ERR_ALLOC_FAIL = -7        /* a memory allocation failed */
} IaStatus;

/* Handle states, as reported by ia_decoder_get_state(). */
enum {
  IA_STATE_OPENED = 1,        /* no input seen */
  IA_STATE_DESCRIPTORS = 2,   /* taking in descriptors */
  IA_STATE_RECONFIGURE = 3,   /* a new sequence header arrived: configure again */
  IA_STATE_CONFIGURED = 4,    /* ready to decode */
  IA_STATE_UNIT_COMPLETE = 5  /* a temporal unit is gathered (inside decode only) */
};

/* Output sound systems, the index the player's -s option takes. */
enum {
  IA_SOUND_SYSTEM_A = 0,       /* 0+2+0 */
  IA_SOUND_SYSTEM_B = 1,       /* 0+5+0 */
  IA_SOUND_SYSTEM_C = 2,       /* 2+5+0 */
  IA_SOUND_SYSTEM_D = 3,       /* 4+5+0 */
  IA_SOUND_SYSTEM_E = 4,       /* 4+5+1 */
  IA_SOUND_SYSTEM_F = 5,       /* 3+7+0 */
  IA_SOUND_SYSTEM_G = 6,       /* 4+9+0 */
  IA_SOUND_SYSTEM_H = 7,       /* 9+10+3 */
  IA_SOUND_SYSTEM_I = 8,       /* 0+7+0 */
  IA_SOUND_SYSTEM_J = 9,       /* 4+7+0 */
  IA_SOUND_SYSTEM_EXT_712 = 10,/* 2+7+0 */
  IA_SOUND_SYSTEM_EXT_312 = 11,/* 2+3+0 */
  IA_SOUND_SYSTEM_MONO = 12    /* 0+1+0 */
};

typedef struct IaDecoder IaDecoder;

/* Anchored loudness of a loudness record (Q7.8 dB). */
typedef struct IaAnchoredLoudness {
  uint8_t anchor_element;
  int16_t anchored_loudness;
} IaAnchoredLoudness;

/* Loudness information of one layout of the selected mix presentation.
 * Values are signed Q7.8 dB. `anchors` points into the mix presentation
 * descriptor and stays valid until the handle is configured again or closed. */
typedef struct IaLoudnessInfo {
  uint8_t info_type; /* bit 0: true_peak present; bit 1: anchored loudness present */
  int16_t integrated_loudness;
  int16_t digital_peak;
  int16_t true_peak;
  uint8_t num_anchored_loudness;
  const IaAnchoredLoudness *anchors;
} IaLoudnessInfo;

/* One metadata extension item: (8, 1, demixing mode) for a presentation
 * whose element carries a demixing parameter. */
typedef struct IaMetadataExtension {
  uint32_t type;
  uint32_t size;
  uint32_t value;
} IaMetadataExtension;

/* Description of the current output. ia_decoder_get_output_info() hands out
 * copies, which the caller releases with ia_metadata_clear(). */
typedef struct IaOutputMetadata {
  int32_t sound_system;           /* output sound-system index, or -1 when not a sound system */
  uint32_t frame_samples;         /* samples per channel of the delivered frame (copies only) */
  uint32_t bit_depth;
  uint32_t sample_rate;           /* always 48000 */
  int32_t content_kind;           /* 0 mono/stereo, 1 multichannel, 2 binaural, -1 mixed, -2 none */
  int32_t loudness_layout_count;
  uint8_t *loudness_layouts;      /* loudness_layout_count layout bytes */
  IaLoudnessInfo *loudness_info;  /* loudness_layout_count records */
  uint32_t extension_count;       /* 0 or 1 */
  IaMetadataExtension *extensions;
} IaOutputMetadata;

/* Opens a handle with the default settings. Returns NULL when memory runs out. */
IaDecoder *ia_decoder_open(void);

/* Releases the handle and everything it owns. NULL is ignored. */
void ia_decoder_close(IaDecoder *dec);

/* Takes descriptor OBUs from `data` and, once the descriptor set is complete,
 * selects and sets up a mix presentation. `*consumed` receives the bytes taken.
 * Without data (NULL or size 0) applies pending setting changes to a
 * configured handle.
 * Returns IA_OK when ready to decode; IA_ERR_BUFFER_TOO_SMALL while the
 * descriptors are incomplete (keep the untaken bytes, append more, call
 * again); IA_ERR_BAD_ARG without data when nothing is pending or the handle
 * was never configured; other codes when setup fails. */
int ia_decoder_configure(IaDecoder *dec, const uint8_t *data, uint32_t size, uint32_t *consumed);

/* Decodes one temporal unit from `data`; `*consumed` receives the bytes taken
 * and `pcm` the interleaved samples of `bit_depth` bits for the output
 * layout's channels. `pcm` must hold ia_decoder_max_frame_samples() samples
 * per channel. Without data (NULL or size 0) flushes the pipeline.
 * Returns the samples per channel written (> 0), 0 when no temporal unit is
 * complete yet (or nothing is left to flush), IA_ERR_INVALID_STATE when a new
 * sequence header arrived (configure again with the remaining bytes),
 * IA_ERR_BAD_ARG when the handle is not configured, or another status. */
int ia_decoder_decode(IaDecoder *dec, const uint8_t *data, uint32_t size, uint32_t *consumed, void *pcm);

/* Output layout: a sound system 0-12 (IA_ERR_BAD_ARG above 12), or binaural. */
int ia_decoder_set_output_sound_system(IaDecoder *dec, int sound_system);
void ia_decoder_set_output_binaural(IaDecoder *dec);

/* Requests the mix presentation with this id (-1: let the decoder choose). */
void ia_decoder_set_mix_presentation_id(IaDecoder *dec, uint64_t id);

/* Loudness normalisation target in LKFS; 0 turns normalisation off. */
void ia_decoder_set_normalization_loudness(IaDecoder *dec, float lkfs);

/* Bits per output sample: 16, 24 or 32. */
void ia_decoder_set_bit_depth(IaDecoder *dec, uint32_t bits);

/* Peak limiter threshold in dBFS, applied at the next configure. */
void ia_decoder_set_peak_threshold(IaDecoder *dec, float db);

/* Turns the peak limiter off for good on this handle. */
int ia_decoder_disable_limiter(IaDecoder *dec);

/* Output rate: 8000, 12000, 16000, 24000, 32000, 44100 or 48000 Hz;
 * any other rate gives IA_ERR_BAD_ARG and changes nothing. */
int ia_decoder_set_sample_rate(IaDecoder *dec, uint32_t rate);

/* Timestamp of the next delivered sample, in `timescale` ticks per second;
 * resets the delivered-sample count. */
void ia_decoder_set_pts(IaDecoder *dec, int64_t pts, int32_t timescale);

/* Timestamp of the first sample of the most recently delivered frame, and a
 * copy of the output metadata (release it with ia_metadata_clear()). */
int ia_decoder_get_output_info(IaDecoder *dec, int64_t *pts, IaOutputMetadata *metadata);

/* Current state (IA_STATE_*), or IA_ERR_BAD_ARG for a NULL handle. */
int ia_decoder_get_state(const IaDecoder *dec);

/* Largest delivery in samples per channel; size the PCM buffer from it.
 * Valid after configure returned IA_OK. 0 for a NULL handle. */
uint32_t ia_decoder_max_frame_samples(const IaDecoder *dec);

/* Channel count of the configured output layout, 0 for a NULL handle. */
int ia_decoder_output_channel_count(const IaDecoder *dec);

/* For containers that carry the descriptors apart from the samples: declares
 * the descriptor set complete. Only when the intake has seen a sequence
 * header, a codec config, an audio element and a mix presentation: then marks
 * the set complete, moves to IA_STATE_CONFIGURED and returns IA_OK, and the
 * next configure call without data sets up the presentation. Otherwise
 * returns IA_ERR_BUFFER_TOO_SMALL and changes nothing. */
int ia_decoder_declare_descriptors_complete(IaDecoder *dec);

/* Copies `src` into `dst`, allocating new arrays. IA_ERR_BAD_ARG for a NULL
 * source, IA_ERR_INVALID for a NULL destination, IA_ERR_ALLOC_FAIL. */
int ia_metadata_copy(IaOutputMetadata *dst, const IaOutputMetadata *src);

/* Releases the arrays of a metadata copy and clears it. NULL is ignored. */
void ia_metadata_clear(IaOutputMetadata *metadata);

/* Channel count of a sound system 0-12, or -1 outside that range. */
int ia_sound_system_channel_count(int sound_system);

/* A newly allocated text naming the supported codecs ("iamf....Opus;...");
 * release it with ia_free_string(). NULL when memory runs out. */
char *ia_codec_capability_string(void);
void ia_free_string(char *text);

/* A short English text for a status code. Never NULL. */
const char *ia_strerror(int status);

#ifdef __cplusplus
}
#endif

#endif /* IAMF_DEC_IAMF_DEC_H */
