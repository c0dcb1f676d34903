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
  IA_SOUND_SYSTEM_MONO = 12,   /* 0+1+0 */
  IA_SOUND_SYSTEM_EXT_916 = 13 /* 6+9+0: 9.1.6, channels FLc FC FRc FL FR SiL SiR BL BR
                                  TpFL TpFR TpSiL TpSiR TpBL TpBR LFE, the LFE last */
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

/* Output layout: a sound system 0-13 (IA_ERR_BAD_ARG above 13), or binaural. */
int ia_decoder_set_output_sound_system(IaDecoder *dec, int sound_system);
void ia_decoder_set_output_binaural(IaDecoder *dec);

/* How binaural output is rendered, for ia_decoder_set_binaural_renderer(). */
enum {
  IA_BINAURAL_HRTF = 0,  /* through an HRTF set (the default) */
  IA_BINAURAL_STEREO = 1 /* the stereo loudspeaker render (fold-down) of every element */
};

/* Chooses the binaural renderer, applied at the next configure.
 * IA_BINAURAL_HRTF: an element whose headphones rendering mode is 1 is
 * rendered as virtual loudspeakers (a scene-based one decoded to a dense
 * virtual layout) through the HRTF set, its LFE to both ears unfiltered; an
 * element with mode 0 takes the stereo render; a binaural element passes
 * through. The set is normalised so that a diffuse field has the loudness
 * of the stereo render; loudness normalisation and the limiter follow.
 * IA_BINAURAL_STEREO: every element takes the stereo render.
 * IA_ERR_BAD_ARG for a NULL handle or another value. */
int ia_decoder_set_binaural_renderer(IaDecoder *dec, int renderer);

/* The SOFA file of the HRTF set, read (and resampled to the rate of the
 * mix) at the next configure of binaural output; NULL or "" selects the
 * default set. When the file cannot be read, configure returns
 * IA_ERR_INVALID and ia_decoder_error_message() says
 * "cannot read HRTF set FILE: reason". The text is copied.
 * IA_ERR_BAD_ARG for a NULL handle, IA_ERR_ALLOC_FAIL. */
int ia_decoder_set_hrtf_file(IaDecoder *dec, const char *path);

/* The reason the last configure failed, when it gave one; "" otherwise and
 * for a NULL handle. Valid until the next call on the handle. */
const char *ia_decoder_error_message(const IaDecoder *dec);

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

/* Channel count of a sound system 0-13, or -1 outside that range. */
int ia_sound_system_channel_count(int sound_system);

/* A newly allocated text naming the supported codecs, each behind the
 * profile this decoder plays, Base-Enhanced ("iamf.002.002.Opus;...");
 * release it with ia_free_string(). NULL when memory runs out. */
char *ia_codec_capability_string(void);
void ia_free_string(char *text);

/* A short English text for a status code. Never NULL. */
const char *ia_strerror(int status);

/* ------------------------------------------------------------------------
 * Describing the descriptor set
 *
 * Once configure has taken in a complete descriptor set (it returned IA_OK,
 * or a setup error after the set was complete, or the host declared the set
 * complete), these calls describe what the stream holds, in the order the
 * descriptors arrived. Nothing here decodes or changes the handle's settings.
 *
 * The records are owned by the handle. A returned pointer, and every text
 * and array it points to, stays valid until the next configure call that
 * takes data (which may start a new descriptor set), or until the handle is
 * closed; configure without data leaves them valid (it may change which
 * presentation is `selected`). The first call after a new set builds the
 * records, so, like every call, these calls are not made concurrently with
 * another call on the same handle. Records may gain fields at their end in
 * later versions; their existing fields keep their place.
 *
 * Counts return the number of records (0 or more), IA_ERR_BAD_ARG for a
 * NULL handle, IA_ERR_BUFFER_TOO_SMALL while the descriptor set is not
 * complete, or IA_ERR_ALLOC_FAIL when memory runs out. Record calls return
 * NULL for a NULL handle, an index out of range, before the set is
 * complete, or when memory runs out.
 * ------------------------------------------------------------------------ */

/* The sequence header: ia_code as its four bytes read big-endian ('iamf'),
 * and the profiles (0 Simple, 1 Base, 2 Base-Enhanced; a sequence above 2 is
 * not taken). */
typedef struct IaSequenceInfo {
  uint32_t ia_code;
  uint32_t primary_profile;
  uint32_t additional_profile;
} IaSequenceInfo;

const IaSequenceInfo *ia_decoder_sequence_info(IaDecoder *dec);

/* Codec ids as four-character codes read big-endian. */
#define IA_CODEC_ID_OPUS 0x4F707573u /* "Opus" */
#define IA_CODEC_ID_AAC 0x6D703461u  /* "mp4a" (AAC-LC) */
#define IA_CODEC_ID_FLAC 0x664C6143u /* "fLaC" */
#define IA_CODEC_ID_LPCM 0x6970636Du /* "ipcm" */

typedef struct IaCodecConfigInfo {
  uint64_t codec_config_id;
  uint32_t codec_id;            /* IA_CODEC_ID_* */
  const char *codec_name;       /* "Opus", "AAC-LC", "FLAC" or "LPCM" */
  int32_t sample_rate;          /* Hz, from the decoder configuration; -1 when it does not tell */
  uint32_t frame_samples;       /* samples per channel of a frame; 0 when neither the config
                                   nor the first temporal unit told */
  int32_t audio_roll_distance;
  /* Samples the codec delivers before the first sample of the content:
   * the Opus pre-skip; 0 for FLAC and LPCM; for AAC-LC the delay the AAC
   * decoder reported once an element of this config decoded a frame, -1
   * before that. Streams signal this delay as start trims, which the
   * decoder applies: a host does not remove it again. */
  int32_t codec_delay;
  uint32_t bit_depth;           /* LPCM sample size in bits; 0 for the other codecs */
} IaCodecConfigInfo;

int ia_decoder_codec_config_count(IaDecoder *dec);
const IaCodecConfigInfo *ia_decoder_codec_config_info(IaDecoder *dec, uint32_t index);

/* Audio element types. */
enum {
  IA_ELEMENT_CHANNEL_BASED = 0,
  IA_ELEMENT_SCENE_BASED = 1
};

/* Loudspeaker layouts of channel-based layers (values 10-15 are reserved
 * and reported as coded). */
enum {
  IA_LOUDSPEAKER_MONO = 0,
  IA_LOUDSPEAKER_STEREO = 1,
  IA_LOUDSPEAKER_5_1 = 2,
  IA_LOUDSPEAKER_5_1_2 = 3,
  IA_LOUDSPEAKER_5_1_4 = 4,
  IA_LOUDSPEAKER_7_1 = 5,
  IA_LOUDSPEAKER_7_1_2 = 6,
  IA_LOUDSPEAKER_7_1_4 = 7,
  IA_LOUDSPEAKER_3_1_2 = 8,
  IA_LOUDSPEAKER_BINAURAL = 9
};

typedef struct IaAudioElementInfo {
  uint64_t audio_element_id;
  int32_t element_type;         /* IA_ELEMENT_*; reserved types 2-7 as coded */
  uint64_t codec_config_id;
  int32_t codec_config_index;   /* for ia_decoder_codec_config_info(); -1 when the set has no such config */
  uint32_t substream_count;     /* substreams the element is coded in */
  uint32_t parameter_count;     /* parameter definitions listed by ia_decoder_audio_element_parameter() */
  uint32_t layer_count;         /* channel-based: layers listed by ia_decoder_audio_element_layer(); else 0 */
  /* Channel-based: the loudspeaker layout of the highest layer; else -1. */
  int32_t loudspeaker_layout;
  /* Scene-based only (else -1): 0 mono, 1 projection; the ambisonic channel
   * count; the ambisonic order, the largest N with (N+1)^2 channels or
   * fewer. */
  int32_t ambisonics_mode;
  int32_t ambisonics_channels;
  int32_t ambisonics_order;
} IaAudioElementInfo;

int ia_decoder_audio_element_count(IaDecoder *dec);
const IaAudioElementInfo *ia_decoder_audio_element_info(IaDecoder *dec, uint32_t index);

/* One layer of a channel-based element, lowest first. */
typedef struct IaChannelLayerInfo {
  int32_t loudspeaker_layout;   /* IA_LOUDSPEAKER_*, or a reserved value as coded */
  uint32_t channel_count;       /* substream_count + coupled_substream_count */
  uint32_t substream_count;
  uint32_t coupled_substream_count;
  int32_t output_gain_present;  /* 1 when the layer carries an output gain */
  uint32_t output_gain_flags;   /* the 6 flag bits; 0 without an output gain */
  int16_t output_gain;          /* Q7.8 dB; 0 without an output gain */
  int32_t recon_gain_present;   /* 1 when the layer's recon gains are sent */
} IaChannelLayerInfo;

const IaChannelLayerInfo *ia_decoder_audio_element_layer(IaDecoder *dec, uint32_t element_index,
                                                         uint32_t layer_index);

/* Parameter definition types. */
enum {
  IA_PARAMETER_MIX_GAIN = 0,
  IA_PARAMETER_DEMIXING = 1,
  IA_PARAMETER_RECON_GAIN = 2
};

/* A parameter definition. Durations count ticks of parameter_rate. */
typedef struct IaParameterInfo {
  int32_t type;                 /* IA_PARAMETER_* */
  uint64_t parameter_id;
  uint64_t parameter_rate;
  /* 0: the timing below holds for every block; 1: each block carries its own. */
  uint32_t param_definition_mode;
  uint64_t duration;
  uint64_t constant_subblock_duration;
  uint64_t num_subblocks;
  int32_t dmixp_mode;           /* demixing: the default mode 0-7; else -1 */
  int32_t default_w;            /* demixing: the default w index 0-15; else -1 */
  int16_t default_mix_gain;     /* mix gain: Q7.8 dB; else 0 */
} IaParameterInfo;

/* The element's demixing and recon gain definitions, in coded order
 * (definitions of other types are not read, and not listed). */
const IaParameterInfo *ia_decoder_audio_element_parameter(IaDecoder *dec, uint32_t element_index,
                                                          uint32_t parameter_index);

typedef struct IaMixPresentationInfo {
  uint64_t mix_presentation_id;
  /* label_count annotation languages (such as "en-us") and, in the same
   * order, the presentation's label in each; NUL-terminated UTF-8. */
  uint32_t label_count;
  const char *const *languages;
  const char *const *labels;
  uint32_t element_count;       /* listed by ia_decoder_mix_presentation_element() */
  uint32_t layout_count;        /* listed by ia_decoder_mix_presentation_layout() */
  const IaParameterInfo *output_mix_gain;
  /* 1 for the presentation the most recent successful configure set up. */
  int32_t selected;
} IaMixPresentationInfo;

int ia_decoder_mix_presentation_count(IaDecoder *dec);
const IaMixPresentationInfo *ia_decoder_mix_presentation_info(IaDecoder *dec, uint32_t index);

/* Headphones rendering modes of a presentation element. */
enum {
  IA_HEADPHONES_STEREO = 0,  /* rendered to stereo, then played as is */
  IA_HEADPHONES_BINAURAL = 1 /* rendered binaurally */
};

typedef struct IaMixElementInfo {
  uint64_t audio_element_id;
  int32_t audio_element_index;  /* for ia_decoder_audio_element_info(); -1 when the set has no such element */
  uint32_t label_count;         /* labels in the presentation's language order */
  const char *const *labels;
  int32_t headphones_rendering_mode; /* IA_HEADPHONES_*; 2-3 reserved, as coded */
  const IaParameterInfo *element_mix_gain;
} IaMixElementInfo;

const IaMixElementInfo *ia_decoder_mix_presentation_element(IaDecoder *dec, uint32_t presentation_index,
                                                            uint32_t element_index);

/* Layout types of loudness layouts. */
enum {
  IA_LAYOUT_TYPE_SOUND_SYSTEM = 2,
  IA_LAYOUT_TYPE_BINAURAL = 3
};

/* A layout the presentation was measured for, with its loudness. */
typedef struct IaMixLayoutInfo {
  int32_t layout_type;          /* IA_LAYOUT_TYPE_*; reserved types 0-1 as coded */
  int32_t sound_system;         /* sound-system layouts: the IA_SOUND_SYSTEM_* index as coded (0-15); else -1 */
  IaLoudnessInfo loudness;      /* its anchors point into the handle's records */
} IaMixLayoutInfo;

const IaMixLayoutInfo *ia_decoder_mix_presentation_layout(IaDecoder *dec, uint32_t presentation_index,
                                                          uint32_t layout_index);

#ifdef __cplusplus
}
#endif

#endif /* IAMF_DEC_IAMF_DEC_H */
