/*
 * iamf_dec — decoder for IAMF (Immersive Audio Model and Formats) streams.
 *
 * Use:
 *   1. ia_decoder_open() a handle; apply settings (every setter has a
 *      default, documented beside it: with none, the output is stereo,
 *      sound system A, 16-bit, 48000 Hz, limiter at -1 dBFS, no loudness
 *      normalisation, the decoder choosing the mix presentation).
 *   2. Feed input to ia_decoder_configure() until it returns IA_OK. It
 *      returns IA_ERR_BUFFER_TOO_SMALL while the descriptors are not all
 *      there: keep the bytes it did not take (size - *consumed), append more
 *      input behind them and call again.
 *   3. Read ia_decoder_max_frame_samples() and ia_decoder_output_channel_count()
 *      and size the PCM buffer from them — again after every successful
 *      configure, since a new stream or setting can raise them.
 *   4. Feed the bytes behind the descriptors to ia_decoder_decode(); each call
 *      that completes a temporal unit delivers its samples. On
 *      IA_ERR_INVALID_STATE (a new stream began), go back to step 2 with the
 *      bytes decode did not take.
 *   5. At the end of input call ia_decoder_decode() once without data to
 *      flush what the pipeline holds; then ia_decoder_close().
 *
 * PCM layout: interleaved (sample i of channel c at i * channels + c), in
 * the channel order of the output layout (ia_decoder_output_channel_labels()),
 * little-endian, signed integers of 16 bits (2 bytes), 24 bits (packed in 3
 * bytes) or 32 bits (4 bytes), or 32-bit IEEE floats (4 bytes) with
 * ia_decoder_set_float_output(). Integer samples are rounded to nearest and
 * clamped to their range.
 *
 * Statuses: every call that returns an int status returns IA_OK or one of
 * the negative IA_ERR_* values; ia_strerror() names them. Calls given a NULL
 * handle return IA_ERR_BAD_ARG (or NULL, or 0, as documented).
 *
 * Ownership: the host owns its input and PCM buffers; the library never
 * keeps a pointer to either past a call. Pointers the library returns point
 * into the handle and stay valid as documented beside each call; what it
 * allocates for the host (metadata copies, the capability text) the host
 * releases with the call named there.
 *
 * Threads: a handle is used by one thread at a time (calls on one handle
 * must not overlap); different handles may be used on different threads at
 * once. Unless ia_decoder_set_threads() asks for more than one thread, no
 * call starts a thread, locks or waits. The library keeps no global state
 * and prints nothing.
 */
#ifndef IAMF_DEC_IAMF_DEC_H
#define IAMF_DEC_IAMF_DEC_H

#include <stddef.h>
#include <stdint.h>

/* Version of this header; ia_version() gives the library's. */
#define IA_VERSION_MAJOR 0
#define IA_VERSION_MINOR 1
#define IA_VERSION_PATCH 0
#define IA_VERSION_NUMBER(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define IA_VERSION IA_VERSION_NUMBER(IA_VERSION_MAJOR, IA_VERSION_MINOR, IA_VERSION_PATCH)

/* Marks the calls the library exports; everything else stays hidden. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(IAMF_DEC_BUILDING_SHARED)
#define IA_API __declspec(dllexport)
#elif defined(IAMF_DEC_SHARED)
#define IA_API __declspec(dllimport)
#else
#define IA_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define IA_API __attribute__((visibility("default")))
#else
#define IA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
typedef enum IaStatus {
  IA_OK = 0,                    /* success */
  IA_ERR_BAD_ARG = -1,          /* missing handle or argument, value out of range, or not allowed in the current state */
  IA_ERR_BUFFER_TOO_SMALL = -2, /* the input does not yet hold what is needed (append more and call again),
                                   or an output array is too small */
  IA_ERR_INVALID = -3,          /* the content or the request cannot be used */
  IA_ERR_INTERNAL = -4,         /* an internal step failed (no mix presentation could be selected) */
  IA_ERR_INVALID_STATE = -5,    /* the stream changed (new sequence header): configure again */
  IA_ERR_UNINITIALIZED = -6,    /* a decoder could not be set up (unsupported or broken codec config) */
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

/* Output sound systems (ITU-R BS.2051 names; upper+middle+bottom speakers).
 * Their channel orders are listed by ia_sound_system_channel_labels(). */
enum {
  IA_SOUND_SYSTEM_A = 0,       /* 0+2+0, stereo */
  IA_SOUND_SYSTEM_B = 1,       /* 0+5+0, 5.1 */
  IA_SOUND_SYSTEM_C = 2,       /* 2+5+0, 5.1.2 */
  IA_SOUND_SYSTEM_D = 3,       /* 4+5+0, 5.1.4 */
  IA_SOUND_SYSTEM_E = 4,       /* 4+5+1 */
  IA_SOUND_SYSTEM_F = 5,       /* 3+7+0 */
  IA_SOUND_SYSTEM_G = 6,       /* 4+9+0 */
  IA_SOUND_SYSTEM_H = 7,       /* 9+10+3, 22.2 */
  IA_SOUND_SYSTEM_I = 8,       /* 0+7+0, 7.1 */
  IA_SOUND_SYSTEM_J = 9,       /* 4+7+0, 7.1.4 */
  IA_SOUND_SYSTEM_EXT_712 = 10,/* 2+7+0, 7.1.2 */
  IA_SOUND_SYSTEM_EXT_312 = 11,/* 2+3+0, 3.1.2 */
  IA_SOUND_SYSTEM_MONO = 12,   /* 0+1+0 */
  IA_SOUND_SYSTEM_EXT_916 = 13 /* 6+9+0: 9.1.6, channels FLc FC FRc FL FR SiL SiR BL BR
                                  TpFL TpFR TpSiL TpSiR TpBL TpBR LFE, the LFE last */
};

/* Output channel labels: the loudspeaker position of each output channel,
 * azimuths in degrees (positive to the left) in the middle (M), upper (U),
 * top (T) and bottom (B) layers. */
enum {
  IA_CHANNEL_FL = 1,          /* front left, M+030 */
  IA_CHANNEL_FR = 2,          /* front right, M-030 */
  IA_CHANNEL_FC = 3,          /* front centre, M+000 (also the mono channel) */
  IA_CHANNEL_LFE1 = 4,        /* low-frequency effects (the first, or only, one) */
  IA_CHANNEL_LS = 5,          /* left surround of 5.x, M+110 */
  IA_CHANNEL_RS = 6,          /* right surround of 5.x, M-110 */
  IA_CHANNEL_SL = 7,          /* side left, M+090 */
  IA_CHANNEL_SR = 8,          /* side right, M-090 */
  IA_CHANNEL_BL = 9,          /* back left, M+135 */
  IA_CHANNEL_BR = 10,         /* back right, M-135 */
  IA_CHANNEL_BC = 11,         /* back centre, M+180 */
  IA_CHANNEL_FLW = 12,        /* front left wide, M+060 */
  IA_CHANNEL_FRW = 13,        /* front right wide, M-060 */
  IA_CHANNEL_FLSC = 14,       /* front left of screen */
  IA_CHANNEL_FRSC = 15,       /* front right of screen */
  IA_CHANNEL_TFL = 16,        /* top front left: U+030 (C, D, E), U+045 (the others) */
  IA_CHANNEL_TFR = 17,        /* top front right: U-030 (C, D, E), U-045 (the others) */
  IA_CHANNEL_TFC = 18,        /* top front centre, U+000 */
  IA_CHANNEL_TC = 19,         /* top centre, T+000 */
  IA_CHANNEL_TSL = 20,        /* top side left, U+090 */
  IA_CHANNEL_TSR = 21,        /* top side right, U-090 */
  IA_CHANNEL_TBL = 22,        /* top back left: U+110 (D, E), U+135 (the others) */
  IA_CHANNEL_TBR = 23,        /* top back right: U-110 (D, E), U-135 (the others) */
  IA_CHANNEL_TBC = 24,        /* top back centre, U+180 */
  IA_CHANNEL_BFC = 25,        /* bottom front centre, B+000 */
  IA_CHANNEL_BFL = 26,        /* bottom front left, B+045 */
  IA_CHANNEL_BFR = 27,        /* bottom front right, B-045 */
  IA_CHANNEL_LFE2 = 28,       /* the second low-frequency effects channel */
  IA_CHANNEL_BINAURAL_L = 29, /* left ear of binaural output */
  IA_CHANNEL_BINAURAL_R = 30  /* right ear of binaural output */
};

typedef struct IaDecoder IaDecoder;

/* Anchored loudness of a loudness record (Q7.8 dB). */
typedef struct IaAnchoredLoudness {
  uint8_t anchor_element;
  int16_t anchored_loudness;
} IaAnchoredLoudness;

/* Loudness information of one layout of a mix presentation. Values are
 * signed Q7.8 (value / 256): integrated loudness in LKFS, peaks in dBFS and
 * dBTP. `anchors` points into the handle's descriptor records and stays
 * valid until the next configure call that takes data, or close. */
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

/* Description of the current output, as ia_decoder_get_output_info() copies
 * it out. The copy owns its three arrays (release them with
 * ia_metadata_clear()); its loudness records' `anchors` belong to the handle. */
typedef struct IaOutputMetadata {
  int32_t sound_system;           /* output sound-system index, or -1 when not a sound system */
  uint32_t frame_samples;         /* samples per channel of the delivered frame */
  uint32_t bit_depth;             /* 16, 24 or 32 (32 also for float output) */
  uint32_t sample_rate;           /* always 48000, whatever the output rate */
  int32_t content_kind;           /* 0 mono/stereo, 1 multichannel, 2 binaural, -1 mixed, -2 none */
  int32_t loudness_layout_count;
  uint8_t *loudness_layouts;      /* loudness_layout_count layout bytes (bits 7-6 type, 5-2 sound system) */
  IaLoudnessInfo *loudness_info;  /* loudness_layout_count records */
  uint32_t extension_count;       /* 0 or 1 */
  IaMetadataExtension *extensions;
} IaOutputMetadata;

/* ------------------------------------------------------------------------
 * Version
 * ------------------------------------------------------------------------ */

/* The library's version as "MAJOR.MINOR.PATCH"; a static text, never NULL. */
IA_API const char *ia_version_string(void);

/* The library's version as IA_VERSION_NUMBER(major, minor, patch); compare
 * it with IA_VERSION to tell the library a host runs with from the header
 * it was built with. */
IA_API uint32_t ia_version(void);

/* ------------------------------------------------------------------------
 * Handle
 * ------------------------------------------------------------------------ */

/* Opens a handle with the default settings (state IA_STATE_OPENED).
 * Returns NULL when memory runs out. */
IA_API IaDecoder *ia_decoder_open(void);

/* Releases the handle and everything it owns; every pointer it handed out
 * (describe records, channel names excepted) becomes invalid. NULL is
 * ignored. */
IA_API void ia_decoder_close(IaDecoder *dec);

/* Takes descriptor OBUs from `data` (`size` bytes) and, once the descriptor
 * set is complete, selects a mix presentation and sets it up for decoding.
 * `*consumed` (may be NULL) receives the bytes taken; the library keeps no
 * pointer to `data`. Data that precedes the first sequence header is
 * skipped. The set is complete when the first OBU after the descriptors (of
 * the first temporal unit) is in `data`; that OBU is not taken.
 *
 * Called without data (NULL or size 0) on a configured handle, applies the
 * settings changed since (output layout, mix presentation id) without
 * restarting the stream.
 *
 * On a configured handle, a call with data starts a new descriptor set: the
 * old descriptors and the records of the describe calls are released.
 *
 * Returns:
 *   IA_OK                    ready to decode (IA_STATE_CONFIGURED). Read
 *                            ia_decoder_max_frame_samples() and
 *                            ia_decoder_output_channel_count() again.
 *   IA_ERR_BUFFER_TOO_SMALL  the descriptor set is not complete yet: keep the
 *                            untaken bytes (size - *consumed), append more
 *                            input behind them and call again. Not a failure.
 *   IA_ERR_BAD_ARG           NULL handle; without data: nothing is pending,
 *                            or the handle was never configured.
 *   IA_ERR_INVALID           without data: the requested mix presentation id
 *                            is not in the stream; an element breaks the
 *                            limits of the stream's profile; the output rate
 *                            conversion cannot be set up.
 *   IA_ERR_INTERNAL          no mix presentation could be selected.
 *   IA_ERR_UNINITIALIZED     an element decoder could not be set up (codec
 *                            config missing, unsupported or broken).
 *   IA_ERR_ALLOC_FAIL        memory ran out.
 * After a failure other than IA_ERR_BUFFER_TOO_SMALL the handle cannot
 * decode until a configure succeeds. */
IA_API int ia_decoder_configure(IaDecoder *dec, const uint8_t *data, uint32_t size, uint32_t *consumed);

/* Takes OBUs from `data` until one temporal unit is complete, decodes it and
 * writes its samples to `pcm` in the PCM layout above. `*consumed` (may be
 * NULL) receives the bytes taken; an incomplete OBU at the end is left (keep
 * it and append more input). A unit split over several calls is gathered:
 * the call that completes it delivers it.
 *
 * `pcm` must hold ia_decoder_max_frame_samples() samples per channel of
 * ia_decoder_output_channel_count() channels, at the sample size of the
 * settings (bit depth / 8 bytes, or 4 for float output).
 *
 * Called without data (NULL or size 0) at the end of the input, flushes the
 * samples the codecs, the resampler and the limiter still hold.
 *
 * Returns:
 *   > 0                      samples per channel written to `pcm`.
 *   0                        no temporal unit is complete yet (all of `data`
 *                            was taken or is an incomplete OBU), a unit
 *                            whose samples are all trimmed away, or nothing
 *                            left to flush.
 *   IA_ERR_INVALID_STATE     a new sequence header arrived (not taken):
 *                            configure again with the bytes from *consumed on.
 *   IA_ERR_BAD_ARG           NULL handle or `pcm`, or the handle is not
 *                            configured (IA_STATE_CONFIGURED).
 *   IA_ERR_INVALID           the presentation has nothing to decode, or a
 *                            codec rejected a frame (the unit is dropped and
 *                            decoding can go on with the next one).
 *   IA_ERR_BUFFER_TOO_SMALL, IA_ERR_INTERNAL, IA_ERR_UNINITIALIZED
 *                            a codec could not decode the unit (dropped, as
 *                            above).
 *   IA_ERR_ALLOC_FAIL        memory ran out. */
IA_API int ia_decoder_decode(IaDecoder *dec, const uint8_t *data, uint32_t size, uint32_t *consumed, void *pcm);

/* Drops everything queued and every decoder state (codecs, demixing,
 * parameter timelines, resampler, limiter, gathered frames) while keeping
 * the descriptors, the selected presentation and the settings: the next
 * temporal unit fed decodes as if the stream had started there. For
 * seeking: reset, then feed input from the first byte of a temporal unit
 * (ia_decoder_set_pts() gives the new timestamp). The delivered-sample
 * count starts again at 0. Lossy codecs start cold, as at the start of a
 * stream: their first frames after a reset are the codec's warm-up.
 * Returns IA_OK; IA_ERR_BAD_ARG for a NULL handle or a handle that is not
 * configured; a configure status when the decoders cannot be set up again
 * (the handle must then be configured anew). */
IA_API int ia_decoder_reset(IaDecoder *dec);

/* ------------------------------------------------------------------------
 * Settings. Each returns IA_OK, or IA_ERR_BAD_ARG for a NULL handle or a
 * value it cannot use, which leaves the previous value in place.
 * ------------------------------------------------------------------------ */

/* Output layout: a sound system IA_SOUND_SYSTEM_* (0-13), or binaural.
 * Default: IA_SOUND_SYSTEM_A (stereo). A change on a configured handle takes
 * effect with the next configure call (with or without data); read the
 * channel count and ia_decoder_max_frame_samples() again after it. */
IA_API int ia_decoder_set_output_sound_system(IaDecoder *dec, int sound_system);
IA_API int ia_decoder_set_output_binaural(IaDecoder *dec);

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
IA_API int ia_decoder_set_binaural_renderer(IaDecoder *dec, int renderer);

/* The SOFA file of the HRTF set, read (and resampled to the rate of the
 * mix) at the next configure of binaural output; NULL or "" selects the
 * default set. When the file cannot be read, configure returns
 * IA_ERR_INVALID and ia_decoder_error_message() says
 * "cannot read HRTF set FILE: reason". The text is copied.
 * IA_ERR_BAD_ARG for a NULL handle, IA_ERR_ALLOC_FAIL. */
IA_API int ia_decoder_set_hrtf_file(IaDecoder *dec, const char *path);

/* Requests the mix presentation with this id; UINT64_MAX (the default)
 * lets the decoder choose the one that best fits the output layout. An id
 * the stream does not hold: the decoder chooses too when configuring with
 * data; configure without data then returns IA_ERR_INVALID. */
IA_API int ia_decoder_set_mix_presentation_id(IaDecoder *dec, uint64_t id);

/* Loudness normalisation target in LKFS, applied from the next decode;
 * 0 (the default) turns normalisation off. Refuses NaN and infinities. */
IA_API int ia_decoder_set_normalization_loudness(IaDecoder *dec, float lkfs);

/* Bits per integer output sample: 16 (the default), 24 or 32; refuses any
 * other value. Applies from the next decode call. */
IA_API int ia_decoder_set_bit_depth(IaDecoder *dec, uint32_t bits);

/* 1: deliver 32-bit IEEE float samples (nominal full scale +-1.0, not
 * clamped) instead of integers, taken before any integer conversion; the
 * limiter still applies unless disabled. 0 (the default): integers of the
 * set bit depth. Refuses other values. Applies from the next decode call. */
IA_API int ia_decoder_set_float_output(IaDecoder *dec, int enable);

/* Peak limiter threshold in dBFS (default -1.0), applied at the next
 * configure. Refuses NaN and infinities. */
IA_API int ia_decoder_set_peak_threshold(IaDecoder *dec, float db);

/* Turns the peak limiter off for good on this handle (it is on by default).
 * Returns IA_OK, or IA_ERR_BAD_ARG for a NULL handle. */
IA_API int ia_decoder_disable_limiter(IaDecoder *dec);

/* Threads the handle decodes with, 1 to 64; the default is 1. With more
 * than one, the handle keeps threads - 1 worker threads (started by this
 * call, stopped by the next one or by ia_decoder_close()) that decode the
 * substreams of a temporal unit in parallel with the calling thread, which
 * still returns only with the whole unit: the output is the same as with
 * one thread. Any other count gives IA_ERR_BAD_ARG, a thread that cannot be
 * started IA_ERR_ALLOC_FAIL; either leaves the handle on one thread.
 * IA_ERR_BAD_ARG for a NULL handle. */
IA_API int ia_decoder_set_threads(IaDecoder *dec, uint32_t threads);

/* Output rate: 8000, 12000, 16000, 24000, 32000, 44100 or 48000 Hz (the
 * default), set before the first configure. */
IA_API int ia_decoder_set_sample_rate(IaDecoder *dec, uint32_t rate);

/* Timestamp of the next delivered sample, in `timescale` ticks per second
 * (default 0 and 0); resets the delivered-sample count. Refuses a negative
 * timescale. */
IA_API int ia_decoder_set_pts(IaDecoder *dec, int64_t pts, int32_t timescale);

/* ------------------------------------------------------------------------
 * Queries
 * ------------------------------------------------------------------------ */

/* `*pts` (may be NULL) := timestamp of the first sample of the most recently
 * delivered frame, in the ticks of ia_decoder_set_pts(). `*metadata` (may be
 * NULL) := a copy of the output metadata with frame_samples of that frame;
 * release it with ia_metadata_clear(). Returns IA_OK, IA_ERR_BAD_ARG for a
 * NULL handle, IA_ERR_ALLOC_FAIL when the copy cannot be made. */
IA_API int ia_decoder_get_output_info(IaDecoder *dec, int64_t *pts, IaOutputMetadata *metadata);

/* The reason the last configure failed, when it gave one; "" otherwise and
 * for a NULL handle. Valid until the next call on the handle. */
IA_API const char *ia_decoder_error_message(const IaDecoder *dec);

/* Current state (IA_STATE_*), or IA_ERR_BAD_ARG for a NULL handle. */
IA_API int ia_decoder_get_state(const IaDecoder *dec);

/* Largest delivery of one decode call in samples per channel (flush
 * included); size the PCM buffer from it. Valid after configure returned
 * IA_OK, and to be read again after every configure that returns IA_OK.
 * 0 before the first configuration and for a NULL handle. */
IA_API uint32_t ia_decoder_max_frame_samples(const IaDecoder *dec);

/* Channel count of the output layout (the one set, before configure; the
 * configured one after), 0 for a NULL handle. */
IA_API int ia_decoder_output_channel_count(const IaDecoder *dec);

/* Writes the IA_CHANNEL_* label of every output channel, in output order,
 * to `labels` (room for `capacity` entries) so a host can find the LFE or
 * map channels to its own speaker names. Describes the layout set (before
 * configure) or configured (after). Returns the channel count;
 * IA_ERR_BAD_ARG for a NULL handle; IA_ERR_BUFFER_TOO_SMALL when `labels`
 * is NULL or `capacity` is below the channel count (nothing written);
 * IA_ERR_INVALID for a layout without channels. */
IA_API int ia_decoder_output_channel_labels(const IaDecoder *dec, int32_t *labels, uint32_t capacity);

/* The same for a sound system IA_SOUND_SYSTEM_*, without a handle.
 * IA_ERR_BAD_ARG for an index that is not a sound system. */
IA_API int ia_sound_system_channel_labels(int sound_system, int32_t *labels, uint32_t capacity);

/* Short name of an IA_CHANNEL_* label ("FL", "LFE1", "TBR", ...); a static
 * text, "" for a value that is no label. */
IA_API const char *ia_channel_label_name(int label);

/* For containers that carry the descriptors apart from the samples (MP4):
 * declares the descriptor set complete after configure took them (and
 * returned IA_ERR_BUFFER_TOO_SMALL, since no temporal unit followed). Only
 * when a sequence header, a codec config, an audio element and a mix
 * presentation were taken: then marks the set complete, moves to
 * IA_STATE_CONFIGURED and returns IA_OK, and the next configure call
 * without data sets up the presentation. Otherwise returns
 * IA_ERR_BUFFER_TOO_SMALL and changes nothing; IA_ERR_BAD_ARG for a NULL
 * handle. */
IA_API int ia_decoder_declare_descriptors_complete(IaDecoder *dec);

/* Copies `src` into `dst`, allocating new arrays (release them with
 * ia_metadata_clear()). IA_ERR_BAD_ARG for a NULL source or counts without
 * arrays, IA_ERR_INVALID for a NULL destination, IA_ERR_ALLOC_FAIL. */
IA_API int ia_metadata_copy(IaOutputMetadata *dst, const IaOutputMetadata *src);

/* Releases the arrays of a metadata copy and clears it. NULL is ignored. */
IA_API void ia_metadata_clear(IaOutputMetadata *metadata);

/* Channel count of a sound system 0-13, or -1 outside that range. */
IA_API int ia_sound_system_channel_count(int sound_system);

/* A newly allocated text naming the supported codecs, each behind the
 * profile this decoder plays, Base-Enhanced ("iamf.002.002.Opus;...");
 * release it with ia_free_string(). NULL when memory runs out. */
IA_API char *ia_codec_capability_string(void);
IA_API void ia_free_string(char *text);

/* Names and versions of the codec libraries linked in, for a program's
 * version text ("libopus 1.3.1; FDK AAC 2.0.2; FLAC 1.4.2"); a static
 * text, never NULL. */
IA_API const char *ia_codec_library_versions(void);

/* A short English text for a status code; a static text, never NULL. */
IA_API const char *ia_strerror(int status);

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

IA_API const IaSequenceInfo *ia_decoder_sequence_info(IaDecoder *dec);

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

IA_API int ia_decoder_codec_config_count(IaDecoder *dec);
IA_API const IaCodecConfigInfo *ia_decoder_codec_config_info(IaDecoder *dec, uint32_t index);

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
  IA_LOUDSPEAKER_BINAURAL = 9,
  IA_LOUDSPEAKER_EXPANDED = 15  /* the layout is given by the expanded layout */
};

/* Expanded layouts: a subset of 7.1.4 (5.1.4 for Stereo-S) or of 9.1.6,
 * coded in one layer. */
enum {
  IA_EXPANDED_LFE = 0,
  IA_EXPANDED_STEREO_S = 1,    /* Ls Rs (5.1 surrounds) */
  IA_EXPANDED_STEREO_SS = 2,   /* Lss Rss */
  IA_EXPANDED_STEREO_RS = 3,   /* Lrs Rrs */
  IA_EXPANDED_STEREO_TF = 4,   /* Ltf Rtf */
  IA_EXPANDED_STEREO_TB = 5,   /* Ltb Rtb */
  IA_EXPANDED_TOP_4CH = 6,     /* Ltf Rtf Ltb Rtb */
  IA_EXPANDED_3_0CH = 7,       /* L C R */
  IA_EXPANDED_9_1_6CH = 8,
  IA_EXPANDED_STEREO_F = 9,    /* FL FR (M+-060) */
  IA_EXPANDED_STEREO_SI = 10,  /* SiL SiR */
  IA_EXPANDED_STEREO_TPSI = 11,/* TpSiL TpSiR */
  IA_EXPANDED_TOP_6CH = 12     /* TpFL TpFR TpSiL TpSiR TpBL TpBR */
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
  /* Channel-based elements in one expanded layout (loudspeaker_layout
   * IA_LOUDSPEAKER_EXPANDED): its IA_EXPANDED_* value 0-12; else -1. */
  int32_t expanded_layout;
} IaAudioElementInfo;

IA_API int ia_decoder_audio_element_count(IaDecoder *dec);
IA_API const IaAudioElementInfo *ia_decoder_audio_element_info(IaDecoder *dec, uint32_t index);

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
  int32_t expanded_layout;      /* IA_EXPANDED_* for IA_LOUDSPEAKER_EXPANDED; else -1 */
} IaChannelLayerInfo;

IA_API const IaChannelLayerInfo *ia_decoder_audio_element_layer(IaDecoder *dec, uint32_t element_index,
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
IA_API const IaParameterInfo *ia_decoder_audio_element_parameter(IaDecoder *dec, uint32_t element_index,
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
  /* The tags after the sub-mix (tag_count name/value pairs in coded order,
   * NUL-terminated UTF-8), and the value of the first "content_language"
   * tag, the ISO 639-2 language of the audio ("" without one). */
  uint32_t tag_count;
  const char *const *tag_names;
  const char *const *tag_values;
  const char *content_language;
} IaMixPresentationInfo;

IA_API int ia_decoder_mix_presentation_count(IaDecoder *dec);
IA_API const IaMixPresentationInfo *ia_decoder_mix_presentation_info(IaDecoder *dec, uint32_t index);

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

IA_API const IaMixElementInfo *ia_decoder_mix_presentation_element(IaDecoder *dec, uint32_t presentation_index,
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

IA_API const IaMixLayoutInfo *ia_decoder_mix_presentation_layout(IaDecoder *dec, uint32_t presentation_index,
                                                          uint32_t layout_index);

#ifdef __cplusplus
}
#endif

#endif /* IAMF_DEC_IAMF_DEC_H */
