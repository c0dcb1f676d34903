// The handle's lifetime, its setters and the small queries of the public API.
#include "core/decoder.h"

#include "core/presentation.h"
#include "element/codec_versions.h"
#include "render/hrtf_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

// Creates and destroys the decoder handle and backs the C calls that configure and query it. The
// setters check their argument and store it in the handle; a new output layout or mix choice also
// raises a bit in change_flags, and nothing here clears those bits, while the limiter and the
// worker pool change at once. Queries read the same handle and tolerate a null one. Output
// metadata owns raw arrays, so it goes through a copy and clear pair, and a content_kind of -2
// marks the empty state that both this constructor and the clear call establish.
IaDecoder::IaDecoder() { metadata.content_kind = -2; }

// Out of line because decoder.h only forward-declares HrtfSet, and deleting an incomplete type
// would skip its destructor.
void iamf::HrtfSetDeleter::operator()(HrtfSet* set) const { delete set; }

// Pipelines borrow from the descriptors and the output layout: release them
// first.
IaDecoder::~IaDecoder() {
  presentation.reset();
  iamf::descriptor_db_clear(descriptors);
  // The metadata arrays are raw pointers, so no member destructor would free them.
  ia_metadata_clear(&metadata);
  output_layout_desc.reset();
}

namespace {

// The second level makes the preprocessor expand the argument first; with one level the text would
// read IA_VERSION_MAJOR instead of its number.
#define IA_STRINGIFY_(x) #x
#define IA_STRINGIFY(x) IA_STRINGIFY_(x)
constexpr const char* kVersionText =
    IA_STRINGIFY(IA_VERSION_MAJOR) "." IA_STRINGIFY(IA_VERSION_MINOR) "." IA_STRINGIFY(IA_VERSION_PATCH);

}  // namespace

namespace iamf {

void PresentationStateDeleter::operator()(PresentationState* presentation) const { delete presentation; }

namespace {

constexpr uint32_t kAcceptedRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};

// Indexed by bit position in kSupportedCodecs (bit 0 Opus, 1 AAC-LC, 2 LPCM, 3 FLAC), so the order
// must follow the kCodec flags.
constexpr std::string_view kCodecIds[] = {"Opus", "mp4a.40.2", "ipcm", "fLaC"};
// The profile this decoder plays (Base-Enhanced, 002) in both positions.
constexpr std::string_view kCapabilityPrefix = "iamf.002.002.";
// Four entries need 4 x 13 bytes of prefix, 21 of ids and 3 separators, 76 in all. Appending is
// unchecked, so recount when adding codecs.
constexpr size_t kCapabilityBytes = 1024;

// Returns null instead of throwing when memory runs out; the caller owns the result and frees it
// with delete[].
template <typename T>
T* copy_array(const T* src, size_t count) {
  T* dst = new (std::nothrow) T[count];
  if (dst) std::copy(src, src + count, dst);
  return dst;
}

}  // namespace
}  // namespace iamf

extern "C" {

IaDecoder* ia_decoder_open(void) {
  auto* dec = new (std::nothrow) IaDecoder;
  if (!dec) return nullptr;
  dec->limiter.reset(new (std::nothrow) iamf::PeakLimiter);
  // A missing limiter skips the database init, yet the delete below still runs
  // descriptor_db_clear, which must therefore accept a database that was never initialised.
  if (!dec->limiter || iamf::descriptor_db_init(dec->descriptors) != IA_OK) {
    delete dec;
    return nullptr;
  }
  return dec;
}

void ia_decoder_close(IaDecoder* dec) { delete dec; }

int ia_decoder_set_output_sound_system(IaDecoder* dec, int sound_system) {
  if (!dec || sound_system < 0 || sound_system > IA_SOUND_SYSTEM_EXT_916) return IA_ERR_BAD_ARG;
  // Packs layout type 2 into bits 7-6 and the sound system into bits 5-2: system 1 gives 0x80 |
  // 0x04 = 0x84. The comparison masks out the two low bits, so asking for the current system again
  // raises no change.
  const uint8_t wanted = static_cast<uint8_t>(0x80 | (sound_system << 2));
  if ((dec->output_layout & 0xFC) != wanted) {
    dec->output_layout = static_cast<uint8_t>(wanted | (dec->output_layout & 0x03));
    dec->change_flags |= iamf::kChangeOutputLayout;
  }
  return IA_OK;
}

int ia_decoder_set_output_binaural(IaDecoder* dec) {
  if (!dec) return IA_ERR_BAD_ARG;
  if ((dec->output_layout >> 6) != iamf::LAYOUT_TYPE_BINAURAL) {
    // Sets both type bits and leaves the rest alone: 0x84 becomes 0xC4.
    dec->output_layout |= 0xC0;
    dec->change_flags |= iamf::kChangeOutputLayout;
  }
  return IA_OK;
}

int ia_decoder_set_binaural_renderer(IaDecoder* dec, int renderer) {
  if (!dec || (renderer != IA_BINAURAL_HRTF && renderer != IA_BINAURAL_STEREO)) return IA_ERR_BAD_ARG;
  if (dec->binaural_renderer != renderer) {
    dec->binaural_renderer = renderer;
    // The renderer matters only for binaural output. Otherwise the value is just stored, and
    // switching to binaural later raises the same flag, so the two setters work in either order.
    if ((dec->output_layout >> 6) == iamf::LAYOUT_TYPE_BINAURAL) dec->change_flags |= iamf::kChangeOutputLayout;
  }
  return IA_OK;
}

int ia_decoder_set_hrtf_file(IaDecoder* dec, const char* path) {
  if (!dec) return IA_ERR_BAD_ARG;
  try {
    // A null path and an empty one mean the same. Building the string can throw, and the catch
    // keeps that exception from crossing the C boundary.
    const std::string wanted = path ? path : "";
    if (wanted == dec->hrtf_path) return IA_OK;
    dec->hrtf_path = wanted;
  } catch (const std::bad_alloc&) {
    return IA_ERR_ALLOC_FAIL;
  }
  // The path is stored without opening the file, so success here says nothing about whether it can
  // be read.
  if ((dec->output_layout >> 6) == iamf::LAYOUT_TYPE_BINAURAL) dec->change_flags |= iamf::kChangeOutputLayout;
  return IA_OK;
}

// The text belongs to the handle: the pointer lasts until the message changes or the handle is
// closed.
const char* ia_decoder_error_message(const IaDecoder* dec) { return dec ? dec->error_message.c_str() : ""; }

int ia_decoder_set_mix_presentation_id(IaDecoder* dec, uint64_t id) {
  if (!dec) return IA_ERR_BAD_ARG;
  // The id is not looked up in the descriptors here, so an unknown one is accepted too; repeating
  // the current id raises no change.
  if (dec->mix_presentation_id == id) return IA_OK;
  dec->mix_presentation_id = id;
  dec->change_flags |= iamf::kChangeMixPresentation;
  return IA_OK;
}

int ia_decoder_set_normalization_loudness(IaDecoder* dec, float lkfs) {
  if (!dec || !std::isfinite(lkfs)) return IA_ERR_BAD_ARG;
  dec->loudness_target_lkfs = lkfs;
  return IA_OK;
}

int ia_decoder_set_bit_depth(IaDecoder* dec, uint32_t bits) {
  if (!dec || (bits != 16 && bits != 24 && bits != 32)) return IA_ERR_BAD_ARG;
  dec->bit_depth = bits;
  return IA_OK;
}

int ia_decoder_set_float_output(IaDecoder* dec, int enable) {
  if (!dec || (enable != 0 && enable != 1)) return IA_ERR_BAD_ARG;
  dec->float_output = enable == 1;
  return IA_OK;
}

int ia_decoder_set_peak_threshold(IaDecoder* dec, float db) {
  if (!dec || !std::isfinite(db)) return IA_ERR_BAD_ARG;
  dec->peak_threshold_db = db;
  return IA_OK;
}

int ia_decoder_disable_limiter(IaDecoder* dec) {
  if (!dec) return IA_ERR_BAD_ARG;
  // No setter here creates a limiter again, so a handle that needs one back has to be reopened.
  dec->limiter.reset();
  return IA_OK;
}

int ia_decoder_set_threads(IaDecoder* dec, uint32_t threads) {
  if (!dec) return IA_ERR_BAD_ARG;
  dec->workers.reset();
  if (threads < 1 || threads > static_cast<uint32_t>(iamf::kMaxThreads)) return IA_ERR_BAD_ARG;
  if (threads == 1) return IA_OK;
  dec->workers = iamf::WorkerPool::create(static_cast<int>(threads));
  // When creation fails, workers stays null, the same state as running with one thread.
  return dec->workers ? IA_OK : IA_ERR_ALLOC_FAIL;
}

int ia_decoder_set_sample_rate(IaDecoder* dec, uint32_t rate) {
  if (!dec) return IA_ERR_BAD_ARG;
  for (uint32_t accepted : iamf::kAcceptedRates) {
    if (rate == accepted) {
      dec->output_sample_rate = static_cast<int32_t>(rate);
      return IA_OK;
    }
  }
  return IA_ERR_BAD_ARG;
}

int ia_decoder_set_pts(IaDecoder* dec, int64_t pts, int32_t timescale) {
  if (!dec || timescale < 0) return IA_ERR_BAD_ARG;
  dec->pts_base = pts;
  dec->pts_timescale = timescale;
  // Restarting the count makes later timestamps run from the new base.
  dec->output_sample_count = 0;
  return IA_OK;
}

int ia_decoder_get_output_info(IaDecoder* dec, int64_t* pts, IaOutputMetadata* metadata) {
  if (!dec) return IA_ERR_BAD_ARG;
  if (pts) {
    // The count already includes the last output, so subtracting it gives that output's first
    // sample. With 2048 samples counted, 1024 of them in the last output, a rate of 48000 and a
    // timescale of 90000, d is 1024 and t is 1920. A timescale of 0 gives t = 0, leaving just the
    // base.
    const int64_t d = dec->output_sample_count - static_cast<int64_t>(dec->last_output_samples);
    int64_t t = d;
    if (dec->pts_timescale != dec->output_sample_rate) {
      t = static_cast<int64_t>(static_cast<double>(d) * dec->pts_timescale / dec->output_sample_rate + 0.5);
    }
    *pts = dec->pts_base + t;
  }
  if (metadata) {
    // The copy overwrites the caller's struct without freeing what it held, so a reused struct
    // needs ia_metadata_clear first. The new arrays belong to the caller.
    const int status = ia_metadata_copy(metadata, &dec->metadata);
    if (status != IA_OK) return status;
    metadata->frame_samples = dec->last_output_samples;
  }
  return IA_OK;
}

int ia_decoder_get_state(const IaDecoder* dec) { return dec ? dec->state : IA_ERR_BAD_ARG; }

uint32_t ia_decoder_max_frame_samples(const IaDecoder* dec) { return dec ? dec->max_frame_samples : 0; }

int ia_decoder_output_channel_count(const IaDecoder* dec) {
  if (!dec) return 0;
  // The built layout wins over the requested byte, so after a layout setter the old count is
  // reported until the layout is rebuilt.
  if (dec->output_layout_desc) return dec->output_layout_desc->channel_count;
  return iamf::ia_layout_byte_channel_count(dec->output_layout);
}

int ia_decoder_output_channel_labels(const IaDecoder* dec, int32_t* labels, uint32_t capacity) {
  if (!dec) return IA_ERR_BAD_ARG;
  const uint8_t layout = dec->output_layout_desc ? dec->output_layout_desc->layout_byte : dec->output_layout;
  const std::span<const uint8_t> channels = iamf::layout_byte_output_channels(layout);
  if (channels.empty()) return IA_ERR_INVALID;
  // Nothing is written unless all labels fit; on success the return value is the number written.
  if (!labels || capacity < channels.size()) return IA_ERR_BUFFER_TOO_SMALL;
  std::copy(channels.begin(), channels.end(), labels);
  return static_cast<int>(channels.size());
}

int ia_sound_system_channel_labels(int sound_system, int32_t* labels, uint32_t capacity) {
  // The limit is what the four sound system bits can hold; values in range that have no channels
  // are turned away by the empty check below.
  if (sound_system < 0 || sound_system > 15) return IA_ERR_BAD_ARG;
  const std::span<const uint8_t> channels =
      iamf::layout_byte_output_channels(static_cast<uint8_t>(0x80 | (sound_system << 2)));
  if (channels.empty()) return IA_ERR_BAD_ARG;
  if (!labels || capacity < channels.size()) return IA_ERR_BUFFER_TOO_SMALL;
  std::copy(channels.begin(), channels.end(), labels);
  return static_cast<int>(channels.size());
}

const char* ia_channel_label_name(int label) {
  static constexpr const char* kNames[] = {
      "",    "FL",  "FR",  "FC",  "LFE1", "LS",  "RS",  "SL",   "SR",   "BL",   "BR",
      "BC",  "FLW", "FRW", "FLSC", "FRSC", "TFL", "TFR", "TFC", "TC",   "TSL",  "TSR",
      "TBL", "TBR", "TBC", "BFC", "BFL",  "BFR", "LFE2", "BINAURAL_L", "BINAURAL_R"};
  // Guards the number of names, not their order: each name must sit at the index of its label
  // value.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == IA_CHANNEL_BINAURAL_R + 1);
  if (label <= 0 || label > IA_CHANNEL_BINAURAL_R) return "";
  return kNames[label];
}

const char* ia_version_string(void) { return kVersionText; }

uint32_t ia_version(void) { return IA_VERSION; }

int ia_decoder_declare_descriptors_complete(IaDecoder* dec) {
  if (!dec) return IA_ERR_BAD_ARG;
  uint32_t& intake = dec->descriptors.intake_flags;
  // At least one descriptor kind is still absent, so the caller must feed more data before
  // declaring the set complete.
  if ((intake & iamf::INTAKE_ALL_KINDS) != iamf::INTAKE_ALL_KINDS) return IA_ERR_BUFFER_TOO_SMALL;
  intake |= iamf::INTAKE_COMPLETE;
  dec->change_flags |= iamf::kChangeDescriptorsDeclared;
  dec->state = IA_STATE_CONFIGURED;
  return IA_OK;
}

int ia_metadata_copy(IaOutputMetadata* dst, const IaOutputMetadata* src) {
  if (!src) return IA_ERR_BAD_ARG;
  if (!dst) return IA_ERR_INVALID;
  // A negative layout count is treated as zero and is stored that way in the copy.
  const size_t layouts = src->loudness_layout_count > 0 ? static_cast<size_t>(src->loudness_layout_count) : 0;
  const size_t extensions = src->extension_count;
  if ((layouts > 0 && (!src->loudness_layouts || !src->loudness_info)) ||
      (extensions > 0 && !src->extensions)) {
    return IA_ERR_BAD_ARG;  // counts without arrays: nothing sound to copy
  }
  // The copy is assembled in a local whose array pointers are nulled before allocation. If one
  // allocation fails, clearing it frees just the new arrays, not those of src, and dst stays
  // untouched.
  IaOutputMetadata out = *src;
  out.loudness_layout_count = static_cast<int32_t>(layouts);
  out.loudness_layouts = nullptr;
  out.loudness_info = nullptr;
  out.extensions = nullptr;
  bool ok = true;
  if (layouts > 0) {
    out.loudness_layouts = iamf::copy_array(src->loudness_layouts, layouts);
    out.loudness_info = iamf::copy_array(src->loudness_info, layouts);
    ok = out.loudness_layouts && out.loudness_info;
  }
  if (ok && extensions > 0) {
    out.extensions = iamf::copy_array(src->extensions, extensions);
    ok = out.extensions != nullptr;
  }
  if (!ok) {
    ia_metadata_clear(&out);
    return IA_ERR_ALLOC_FAIL;
  }
  *dst = out;
  return IA_OK;
}

// The struct must be initialised, its pointers null or allocated with new[]. Resetting them makes
// a second call harmless.
void ia_metadata_clear(IaOutputMetadata* metadata) {
  if (!metadata) return;
  delete[] metadata->loudness_layouts;
  delete[] metadata->loudness_info;
  delete[] metadata->extensions;
  *metadata = IaOutputMetadata{};
  metadata->content_kind = -2;
}

const char* ia_codec_library_versions(void) { return iamf::codec_library_versions(); }

char* ia_codec_capability_string(void) {
  // The parentheses zero the buffer, which supplies the terminator after the last memcpy.
  char* text = new (std::nothrow) char[iamf::kCapabilityBytes]();
  if (!text) return nullptr;
  size_t at = 0;
  for (uint32_t bit = 0; bit < 4; ++bit) {
    if (!(iamf::kSupportedCodecs & (1u << bit))) continue;
    // Testing the position rather than the bit avoids a leading separator when the first codecs
    // are not supported. The text starts "iamf.002.002.Opus;iamf.002.002.mp4a.40.2".
    if (at > 0) text[at++] = ';';
    std::memcpy(text + at, iamf::kCapabilityPrefix.data(), iamf::kCapabilityPrefix.size());
    at += iamf::kCapabilityPrefix.size();
    std::memcpy(text + at, iamf::kCodecIds[bit].data(), iamf::kCodecIds[bit].size());
    at += iamf::kCodecIds[bit].size();
  }
  return text;
}

// Meant for the string from ia_codec_capability_string; the version strings are not heap memory of
// the caller and must not be passed here.
void ia_free_string(char* text) { delete[] text; }

}  // extern "C"
