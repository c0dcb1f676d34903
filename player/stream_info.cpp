/*
 * Describes a stream without decoding audio: the decoder library parses the descriptors, a
 * separate pass measures the length, and the result is printed as text or as one JSON object.
 * print_stream_info sets the output layout first, then configures the handle from either MP4
 * samples or raw chunks, and only then asks the describe calls for content. For raw input, the
 * same bytes also go through ObuCounter, which keeps its state between chunks and supplies the
 * unit and trim counts behind the duration. Both formatters walk the same configured handle in the
 * same order, so a field added to one usually belongs in the other. Messages about failures go to
 * the error side of the console, keeping the standard output parseable.
 */
#include "stream_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "file_ptr.h"
#include "mp4/mp4_demuxer.h"
#include "run_options.h"
#include "run_setup.h"

namespace iamf {
namespace {

// OBU types 5 to 23 are audio frames. Type 5 carries its substream id in the payload; types 6 to
// 23 imply ids 0 to 17 and carry none.
constexpr uint8_t kObuAudioFrame = 5;
constexpr uint8_t kObuAudioFrameId17 = 23;
// Four leb128 fields of at most 8 bytes take 32 bytes, which leaves 16 for extension bytes lying
// before the id.
constexpr size_t kPrefixBytes = 48;  // enough for trims, an extension size and an id

// A leb128 value at `at` within [at, end); false when it does not end there.
bool read_leb128(const uint8_t* data, size_t end, size_t& at, uint64_t& value) {
  // Low-order groups come first: AC 02 gives 0x2C + (2 << 7) = 300. On failure both `at` and
  // `value` may already have changed, so callers must not use them.
  value = 0;
  // Eight groups of 7 bits give at most 56 bits, so a value also fits a signed 64-bit integer
  // without turning negative. ObuCounter relies on this when it stores ids beside its -1 marker.
  for (int i = 0; i < 8; ++i) {
    if (at >= end) return false;
    const uint8_t b = data[at++];
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  // Reached when the eighth byte still has its continuation bit set.
  return false;
}

const char* profile_name(uint32_t profile) {
  switch (profile) {
    case 0:
      return "simple";
    case 1:
      return "base";
    case 2:
      return "base-enhanced";
    default:
      return "unknown";
  }
}

// The table is indexed by the layout number itself, so its order is fixed. The range check covers
// negative numbers as well as those past the end.
const char* loudspeaker_layout_name(int32_t layout) {
  static constexpr const char* kNames[] = {"mono", "stereo", "5.1", "5.1.2", "5.1.4",
                                           "7.1",  "7.1.2",  "7.1.4", "3.1.2", "binaural"};
  return layout >= 0 && layout < static_cast<int32_t>(std::size(kNames)) ? kNames[layout] : "reserved";
}

// A layer's layout, with an expanded layout by its own name.
const char* layer_layout_name(const IaChannelLayerInfo& layer) {
  static constexpr const char* kExpanded[] = {"LFE",       "Stereo-S",  "Stereo-SS", "Stereo-RS",   "Stereo-TF",
                                              "Stereo-TB", "Top-4ch",   "3.0ch",     "9.1.6ch",     "Stereo-F",
                                              "Stereo-Si", "Stereo-TpSi", "Top-6ch"};
  // An expanded layer has its real layout in a second field with its own numbering, hence the
  // separate table.
  if (layer.loudspeaker_layout == IA_LOUDSPEAKER_EXPANDED) {
    const int32_t e = layer.expanded_layout;
    return e >= 0 && e < static_cast<int32_t>(std::size(kExpanded)) ? kExpanded[e] : "reserved";
  }
  return loudspeaker_layout_name(layer.loudspeaker_layout);
}

const char* parameter_type_name(int32_t type) {
  switch (type) {
    case IA_PARAMETER_MIX_GAIN:
      return "mix-gain";
    case IA_PARAMETER_DEMIXING:
      return "demixing";
    case IA_PARAMETER_RECON_GAIN:
      return "recon-gain";
    default:
      return "unknown";
  }
}

const char* headphones_mode_name(int32_t mode) {
  switch (mode) {
    case IA_HEADPHONES_STEREO:
      return "stereo";
    case IA_HEADPHONES_BINAURAL:
      return "binaural";
    default:
      return "reserved";
  }
}

// Gives the player's own name for a sound system when its name table has one, so the output
// matches the names used elsewhere; otherwise falls back to the number, such as "sound system 20".
std::string mix_layout_name(const IaMixLayoutInfo& layout) {
  if (layout.layout_type == IA_LAYOUT_TYPE_BINAURAL) return "binaural";
  if (layout.layout_type != IA_LAYOUT_TYPE_SOUND_SYSTEM) return "reserved";
  const OutputLayoutSetting setting{LAYOUT_TYPE_SOUND_SYSTEM, static_cast<uint32_t>(layout.sound_system)};
  std::string name;
  for (const LayoutName& n : layout_names())
    if (n.layout == setting) return n.name;
  return format_text("sound system %d", layout.sound_system);
}

// Loudness values are signed fixed point with 8 fraction bits: -6144 becomes -24.0, and one step
// is 1/256 dB.
double q78(int16_t value) { return value / 256.0; }

// Six significant digits, not six decimals: -23.99609375 prints as -23.9961 and a duration of
// 3723.4567 as 3723.46.
std::string json_number(double value) { return format_text("%.6g", value); }

// The presentation the handle set up, or nullptr.
const IaMixPresentationInfo* selected_presentation(IaDecoder* decoder, uint32_t* index) {
  // A count of zero or less leaves the loop unentered and gives nullptr. `index` may be null, and
  // it is written only when a presentation is found.
  const int count = ia_decoder_mix_presentation_count(decoder);
  for (int i = 0; i < count; ++i) {
    const IaMixPresentationInfo* p = ia_decoder_mix_presentation_info(decoder, static_cast<uint32_t>(i));
    if (p && p->selected) {
      if (index) *index = static_cast<uint32_t>(i);
      return p;
    }
  }
  return nullptr;
}

}  // namespace

// A small state machine: it either skips payload or collects the start of an OBU byte by byte in
// `pending_`. Chunks may be cut anywhere, but they must arrive in stream order without gaps, and
// the first must begin at an OBU boundary. A size of zero does nothing.
void ObuCounter::feed(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (skip_ > 0) {
      // The minimum is taken in 64 bits before narrowing, so a payload longer than the chunk is
      // skipped in part and the rest stays in `skip_` for the next call.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, size));
      skip_ -= n;
      data += n;
      size -= n;
      continue;
    }
    // The size field is parsed again after each added byte. That stays cheap because `pending_`
    // holds at most 1 header byte, 8 size bytes and 48 payload bytes.
    pending_.push_back(*data++);
    --size;
    size_t at = 1;
    uint64_t obu_size = 0;
    if (!read_leb128(pending_.data(), pending_.size(), at, obu_size)) {
      // One header byte and eight size bytes make 9, so a tenth byte without a finished size means
      // the field is too long. The collected bytes are dropped and the next byte is taken as a new
      // OBU header.
      if (pending_.size() > 9) pending_.clear();  // no valid size field: resynchronise
      continue;
    }
    const size_t header = at;
    // Waits for the whole payload or its first 48 bytes, whichever is shorter. With a size of 300,
    // coded in two bytes, the header is 3 bytes and `want` is 51.
    const size_t want = header + static_cast<size_t>(std::min<uint64_t>(obu_size, kPrefixBytes));
    if (pending_.size() < want) continue;

    const uint8_t first = pending_[0];
    // The type is the top five bits: 0x32 is type 6 with the trimming flag (0x02) set and the
    // extension flag (0x01) clear.
    const uint8_t type = first >> 3;
    if (type >= kObuAudioFrame && type <= kObuAudioFrameId17) {
      const uint8_t* p = pending_.data();
      size_t pos = header;
      uint64_t trim_end = 0, trim_start = 0, ext = 0, id = 0;
      bool ok = true;
      // The stream stores the end trim before the start trim, and both precede the extension.
      // Every read stops at `want`, so a malformed field cannot run into bytes that were not
      // collected.
      if (first & 0x02) ok = read_leb128(p, want, pos, trim_end) && read_leb128(p, want, pos, trim_start);
      if (ok && (first & 0x01)) {
        ok = read_leb128(p, want, pos, ext);
        // Steps over the extension bytes. Clamping to `want` keeps the addition from wrapping; a
        // position at or beyond `want` makes a following id read fail.
        pos += static_cast<size_t>(std::min<uint64_t>(ext, want));
      }
      if (ok && type == kObuAudioFrame) ok = read_leb128(p, want, pos, id);
      else
        id = type - 6u;
      if (ok) {
        // The first audio frame whose fields parse picks the substream to count. Each substream
        // has its own frame in a temporal unit, so counting them all would give 1000 instead of
        // 500 for a stream of 500 units with two substreams.
        if (first_substream_ < 0) first_substream_ = static_cast<int64_t>(id);
        if (static_cast<int64_t>(id) == first_substream_) {
          ++frames_;
          trimmed_ += trim_end + trim_start;
        }
      }
    }
    // Here `pending_` holds exactly `want` bytes, so the difference is the payload not yet seen:
    // 300 - 48 = 252 for the example above, and 0 for an OBU of 48 bytes or fewer.
    skip_ = obu_size - (pending_.size() - header);
    pending_.clear();
  }
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the control
    // character test below. The unsigned copy lets such bytes through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += format_text("\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each section asks the handle for a count and then for the entries by index; an entry the library
// does not return is left out. Optional facts are omitted here, where the JSON form writes null or
// zero.
std::string stream_info_text(IaDecoder* d, const std::string& input, const char* container,
                             const StreamLength& length, const OutputLayoutSetting& layout) {
  std::string t = format_text("Input: %s (%s)\n", input.c_str(),
                              std::strcmp(container, "mp4") == 0 ? "MP4 file" : "raw IAMF stream");
  if (const IaSequenceInfo* s = ia_decoder_sequence_info(d))
    t += format_text("Profile: primary %s (%u), additional %s (%u)\n", profile_name(s->primary_profile),
                     s->primary_profile, profile_name(s->additional_profile), s->additional_profile);
  t += "Codec configs:\n";
  for (int i = 0, n = ia_decoder_codec_config_count(d); i < n; ++i) {
    const IaCodecConfigInfo* c = ia_decoder_codec_config_info(d, static_cast<uint32_t>(i));
    if (!c) continue;
    t += format_text("  id %llu: %s, %d Hz, %u samples per frame, delay %d", static_cast<unsigned long long>(c->codec_config_id),
                     c->codec_name, c->sample_rate, c->frame_samples, c->codec_delay);
    // A bit depth of zero is treated as not given.
    if (c->bit_depth) t += format_text(", %u-bit", c->bit_depth);
    t += "\n";
  }
  t += "Audio elements:\n";
  for (int i = 0, n = ia_decoder_audio_element_count(d); i < n; ++i) {
    const IaAudioElementInfo* e = ia_decoder_audio_element_info(d, static_cast<uint32_t>(i));
    if (!e) continue;
    t += format_text("  id %llu: ", static_cast<unsigned long long>(e->audio_element_id));
    // Scene-based elements are described by ambisonics order and mode, the others by their
    // loudspeaker layout. The codec config and substream counts after this apply to both.
    if (e->element_type == IA_ELEMENT_SCENE_BASED)
      t += format_text("scene-based, ambisonics order %d (%s mode, %d channels)", e->ambisonics_order,
                       e->ambisonics_mode == 1 ? "projection" : "mono", e->ambisonics_channels);
    else
      t += format_text("channel-based, %s", loudspeaker_layout_name(e->loudspeaker_layout));
    t += format_text(", codec config %llu, %u substream%s\n", static_cast<unsigned long long>(e->codec_config_id),
                     e->substream_count, e->substream_count == 1 ? "" : "s");
    for (uint32_t l = 0; l < e->layer_count; ++l)
      if (const IaChannelLayerInfo* layer = ia_decoder_audio_element_layer(d, static_cast<uint32_t>(i), l))
        t += format_text("    layer %u: %s, %u channels (%u substreams, %u coupled)\n", l,
                         layer_layout_name(*layer), layer->channel_count,
                         layer->substream_count, layer->coupled_substream_count);
    for (uint32_t k = 0; k < e->parameter_count; ++k)
      if (const IaParameterInfo* p = ia_decoder_audio_element_parameter(d, static_cast<uint32_t>(i), k))
        t += format_text("    parameter: %s, id %llu, rate %llu\n", parameter_type_name(p->type),
                         static_cast<unsigned long long>(p->parameter_id),
                         static_cast<unsigned long long>(p->parameter_rate));
  }
  t += "Mix presentations:\n";
  for (int i = 0, n = ia_decoder_mix_presentation_count(d); i < n; ++i) {
    const IaMixPresentationInfo* m = ia_decoder_mix_presentation_info(d, static_cast<uint32_t>(i));
    if (!m) continue;
    t += format_text("  id %llu%s\n", static_cast<unsigned long long>(m->mix_presentation_id),
                     m->selected ? " (selected)" : "");
    for (uint32_t l = 0; l < m->label_count; ++l)
      t += format_text("    label [%s]: %s\n", m->languages[l], m->labels[l]);
    // Both a null pointer and an empty text count as no language.
    if (m->content_language && *m->content_language)
      t += format_text("    content language: %s\n", m->content_language);
    for (uint32_t k = 0; k < m->tag_count; ++k)
      t += format_text("    tag %s: %s\n", m->tag_names[k], m->tag_values[k]);
    for (uint32_t k = 0; k < m->element_count; ++k)
      if (const IaMixElementInfo* e = ia_decoder_mix_presentation_element(d, static_cast<uint32_t>(i), k))
        t += format_text("    element %llu: headphones %s\n", static_cast<unsigned long long>(e->audio_element_id),
                         headphones_mode_name(e->headphones_rendering_mode));
    for (uint32_t k = 0; k < m->layout_count; ++k)
      if (const IaMixLayoutInfo* l = ia_decoder_mix_presentation_layout(d, static_cast<uint32_t>(i), k)) {
        t += format_text("    layout %s: integrated %.2f LKFS, digital peak %.2f dB", mix_layout_name(*l).c_str(),
                         q78(l->loudness.integrated_loudness), q78(l->loudness.digital_peak));
        // Bit 0 of `info_type` says whether a true peak was stored; without it the field carries
        // no measurement and is not printed.
        if (l->loudness.info_type & 1) t += format_text(", true peak %.2f dB", q78(l->loudness.true_peak));
        t += "\n";
      }
  }
  // A negative duration means unknown, so zero is still printed as a real length.
  if (length.duration_s >= 0)
    t += format_text("Duration: %.3f s, %llu temporal units\n", length.duration_s,
                     static_cast<unsigned long long>(length.temporal_units));
  else
    t += format_text("Temporal units: %llu\n", static_cast<unsigned long long>(length.temporal_units));
  // Without a selected presentation nothing would play, and the line is left out.
  if (const IaMixPresentationInfo* m = selected_presentation(d, nullptr))
    t += format_text("Plays: mix presentation %llu, layout %s\n", static_cast<unsigned long long>(m->mix_presentation_id),
                     layout_display_name(layout).c_str());
  return t;
}

// Follows the same order as the text form. Free text from the stream, such as codec names, labels
// and tags, goes through json_string; names from the fixed tables above contain nothing that needs
// escaping and are inserted as they are.
std::string stream_info_json(IaDecoder* d, const std::string& input, const char* container,
                             const StreamLength& length, const OutputLayoutSetting& layout) {
  std::string j = "{\"input\":" + json_string(input) + ",\"container\":" + json_string(container);
  if (const IaSequenceInfo* s = ia_decoder_sequence_info(d))
    j += format_text(",\"profile\":{\"primary\":%u,\"primary_name\":\"%s\",\"additional\":%u,\"additional_name\":\"%s\"}",
                     s->primary_profile, profile_name(s->primary_profile), s->additional_profile,
                     profile_name(s->additional_profile));
  j += ",\"codec_configs\":[";
  for (int i = 0, n = ia_decoder_codec_config_count(d); i < n; ++i) {
    const IaCodecConfigInfo* c = ia_decoder_codec_config_info(d, static_cast<uint32_t>(i));
    if (!c) continue;
    if (i) j += ",";
    // The bit depth is written even when it is zero, so the key is present in each codec config
    // object.
    j += format_text("{\"id\":%llu,\"codec\":%s,\"sample_rate\":%d,\"frame_samples\":%u,\"delay\":%d,\"bit_depth\":%u}",
                     static_cast<unsigned long long>(c->codec_config_id), json_string(c->codec_name).c_str(),
                     c->sample_rate, c->frame_samples, c->codec_delay, c->bit_depth);
  }
  j += "],\"audio_elements\":[";
  for (int i = 0, n = ia_decoder_audio_element_count(d); i < n; ++i) {
    const IaAudioElementInfo* e = ia_decoder_audio_element_info(d, static_cast<uint32_t>(i));
    if (!e) continue;
    if (i) j += ",";
    const bool scene = e->element_type == IA_ELEMENT_SCENE_BASED;
    j += format_text("{\"id\":%llu,\"type\":\"%s\",\"codec_config_id\":%llu,\"substreams\":%u",
                     static_cast<unsigned long long>(e->audio_element_id), scene ? "scene-based" : "channel-based",
                     static_cast<unsigned long long>(e->codec_config_id), e->substream_count);
    // The ambisonics keys appear for scene-based elements only, while `layers` and `parameters`
    // are written for both kinds, empty if there is nothing to list. A reader should test `type`
    // before using the ambisonics keys.
    if (scene)
      j += format_text(",\"ambisonics_order\":%d,\"ambisonics_mode\":\"%s\",\"ambisonics_channels\":%d",
                       e->ambisonics_order, e->ambisonics_mode == 1 ? "projection" : "mono", e->ambisonics_channels);
    j += ",\"layers\":[";
    for (uint32_t l = 0; l < e->layer_count; ++l) {
      const IaChannelLayerInfo* layer = ia_decoder_audio_element_layer(d, static_cast<uint32_t>(i), l);
      if (!layer) continue;
      if (l) j += ",";
      j += format_text("{\"layout\":\"%s\",\"channels\":%u,\"substreams\":%u,\"coupled_substreams\":%u}",
                       layer_layout_name(*layer), layer->channel_count,
                       layer->substream_count, layer->coupled_substream_count);
    }
    j += "],\"parameters\":[";
    for (uint32_t k = 0; k < e->parameter_count; ++k) {
      const IaParameterInfo* p = ia_decoder_audio_element_parameter(d, static_cast<uint32_t>(i), k);
      if (!p) continue;
      if (k) j += ",";
      j += format_text("{\"type\":\"%s\",\"id\":%llu,\"rate\":%llu}", parameter_type_name(p->type),
                       static_cast<unsigned long long>(p->parameter_id),
                       static_cast<unsigned long long>(p->parameter_rate));
    }
    j += "]}";
  }
  j += "],\"mix_presentations\":[";
  for (int i = 0, n = ia_decoder_mix_presentation_count(d); i < n; ++i) {
    const IaMixPresentationInfo* m = ia_decoder_mix_presentation_info(d, static_cast<uint32_t>(i));
    if (!m) continue;
    if (i) j += ",";
    j += format_text("{\"id\":%llu,\"selected\":%s,\"labels\":[", static_cast<unsigned long long>(m->mix_presentation_id),
                     m->selected ? "true" : "false");
    for (uint32_t l = 0; l < m->label_count; ++l)
      j += std::string(l ? "," : "") + "{\"language\":" + json_string(m->languages[l]) +
           ",\"label\":" + json_string(m->labels[l]) + "}";
    j += "],\"content_language\":";
    // Missing and empty languages both become null, so a reader has one case to handle.
    j += m->content_language && *m->content_language ? json_string(m->content_language) : std::string("null");
    j += ",\"tags\":[";
    for (uint32_t k = 0; k < m->tag_count; ++k)
      j += std::string(k ? "," : "") + "{\"name\":" + json_string(m->tag_names[k]) +
           ",\"value\":" + json_string(m->tag_values[k]) + "}";
    j += "],\"elements\":[";
    for (uint32_t k = 0; k < m->element_count; ++k) {
      const IaMixElementInfo* e = ia_decoder_mix_presentation_element(d, static_cast<uint32_t>(i), k);
      if (!e) continue;
      if (k) j += ",";
      j += format_text("{\"id\":%llu,\"headphones_rendering_mode\":\"%s\",\"labels\":[",
                       static_cast<unsigned long long>(e->audio_element_id),
                       headphones_mode_name(e->headphones_rendering_mode));
      // Element labels appear in the JSON form only; the text form shows just the headphones mode.
      for (uint32_t l = 0; l < e->label_count; ++l) j += std::string(l ? "," : "") + json_string(e->labels[l]);
      j += "]}";
    }
    j += "],\"layouts\":[";
    for (uint32_t k = 0; k < m->layout_count; ++k) {
      const IaMixLayoutInfo* l = ia_decoder_mix_presentation_layout(d, static_cast<uint32_t>(i), k);
      if (!l) continue;
      if (k) j += ",";
      // The sound system number accompanies the name, so a layout outside the name table can still
      // be identified.
      j += "{\"layout\":" + json_string(mix_layout_name(*l)) + format_text(",\"sound_system\":%d", l->sound_system) +
           ",\"integrated_loudness\":" + json_number(q78(l->loudness.integrated_loudness)) +
           ",\"digital_peak\":" + json_number(q78(l->loudness.digital_peak)) + ",\"true_peak\":" +
           ((l->loudness.info_type & 1) ? json_number(q78(l->loudness.true_peak)) : std::string("null")) + "}";
    }
    j += "]}";
  }
  j += format_text("],\"temporal_units\":%llu,\"duration\":", static_cast<unsigned long long>(length.temporal_units));
  // Unknown is null here, never -1.
  j += length.duration_s >= 0 ? json_number(length.duration_s) : std::string("null");
  j += ",\"plays\":";
  if (const IaMixPresentationInfo* m = selected_presentation(d, nullptr)) {
    // Binaural is named directly. For a sound system the first match in the table wins, since the
    // loop stops assigning once `name` is filled.
    std::string name = layout.layout_type == LAYOUT_TYPE_BINAURAL ? "binaural" : "";
    for (const LayoutName& n : layout_names())
      if (name.empty() && n.layout == layout) name = n.name;
    j += format_text("{\"mix_presentation_id\":%llu,\"layout\":%s}", static_cast<unsigned long long>(m->mix_presentation_id),
                     json_string(name).c_str());
  } else {
    j += "null";
  }
  return j + "}\n";
}

// Order matters: the layout and presentation choice go to the decoder before the first configure,
// the input is then read to its end for the length, and the printing comes last. An automatic
// layout needs a second configure, because the stream's own layouts are known only after the
// first.
int print_stream_info(const PlayOptions& o, const std::string& program, std::FILE* input,
                      const std::vector<uint8_t>& head, bool is_mp4, const std::string& path, Console& console) {
  const std::string prefix = program + ": ";
  LibraryDecoder decoder;
  if (!decoder.open()) {
    console.err(prefix + "cannot create a decoder: out of memory\n");
    return kExitFailure;
  }
  const OutputLayoutSetting stereo{LAYOUT_TYPE_SOUND_SYSTEM, IA_SOUND_SYSTEM_A};
  // Stereo stands in for an automatic layout until the presentation can be inspected, and it
  // remains the choice when no usable sound system is listed.
  OutputLayoutSetting layout = o.auto_layout ? stereo : o.layout;
  if (layout.layout_type == LAYOUT_TYPE_BINAURAL)
    decoder.set_output_binaural();
  else
    decoder.set_output_sound_system(static_cast<int>(layout.sound_system));
  // A negative id means that no presentation was requested, and the choice is left to the decoder.
  if (o.mix_presentation_id >= 0) decoder.set_mix_presentation_id(static_cast<uint64_t>(o.mix_presentation_id));

  StreamLength length;
  int status = IA_ERR_BUFFER_TOO_SMALL;
  uint64_t read_total = head.size();
  if (is_mp4) {
    // The demuxer's own messages are dropped, leaving the single error line below as the only
    // output on failure.
    NullConsole quiet;
    std::unique_ptr<Mp4Demuxer> demuxer;
    const SampleDescription* description = nullptr;
    if (mp4_open_iamf(demuxer, path.c_str(), &description, quiet) < 0) {
      console.err(prefix + path + " holds no IAMF track\n");
      mp4_demuxer_close(std::move(demuxer));
      return kExitFailure;
    }
    // The configure input is the descriptors from the sample description followed by the first
    // sample, which lets the parser see where the descriptors end. The bytes are copied because
    // the sample is appended to them.
    std::vector<uint8_t> bytes = description->bytes;
    std::vector<uint8_t> sample;
    int64_t ticks = 0;
    int64_t duration = mp4_read_frame(*demuxer, sample);
    // A negative duration means that no sample was read. A track without samples is still
    // configured from its descriptors alone, with zero units.
    if (duration >= 0) {
      bytes.insert(bytes.end(), sample.begin(), sample.end());
      ++length.temporal_units;
      ticks += duration;
    }
    uint32_t consumed = 0;
    status = decoder.configure(bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed);
    // If the decoder still waits for more, it is told that the descriptors are complete and
    // configured again without new bytes.
    if (status == IA_ERR_BUFFER_TOO_SMALL && decoder.declare_descriptors_complete() == IA_OK)
      status = decoder.configure(nullptr, 0, &consumed);
    // The remaining samples are read only to count them and add up their durations; none reaches
    // the decoder.
    while ((duration = mp4_read_frame(*demuxer, sample)) >= 0) {
      ++length.temporal_units;
      ticks += duration;
    }
    // The edit's start offset is media that is not presented. With 480000 ticks, an offset of 312
    // and a timescale of 48000, the result is 479688 / 48000 = 9.9935 s. An offset beyond the
    // total gives 0, and a zero timescale leaves the duration unknown.
    if (description->timescale)
      length.duration_s =
          std::max(0.0, static_cast<double>(ticks - description->edit_media_time) / description->timescale);
    mp4_demuxer_close(std::move(demuxer));
  } else {
    ObuCounter counter;
    // `head` was already taken from the input, so both the counter and the configure buffer must
    // start with it; otherwise the counter would begin in the middle of an OBU.
    counter.feed(head.data(), head.size());
    std::vector<uint8_t> buffer(head);
    std::vector<uint8_t> chunk(1 << 16);
    bool configured = false;
    for (;;) {
      const size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
      // Bytes that arrived before an error are still used; the error is reported on a pass that
      // yields none. A pass with no bytes and no error is the end of input.
      if (got == 0 && std::ferror(input)) {
        console.err(prefix + "cannot read " + path + ": " + std::strerror(errno) + "\n");
        return kExitFailure;
      }
      read_total += got;
      counter.feed(chunk.data(), got);
      if (!configured) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
        uint32_t consumed = 0;
        status = decoder.configure(buffer.data(), static_cast<uint32_t>(buffer.size()), &consumed);
        // Keeps the bytes the decoder has not taken, so the next attempt continues from them. The
        // clamp keeps the erase inside the buffer.
        buffer.erase(buffer.begin(), buffer.begin() + std::min<size_t>(consumed, buffer.size()));
        // Only the end of input justifies declaring the descriptors complete: before that, the
        // next chunk may still bring more of them.
        if (status == IA_ERR_BUFFER_TOO_SMALL && got == 0 && decoder.declare_descriptors_complete() == IA_OK)
          status = decoder.configure(nullptr, 0, &consumed);
        // Any answer other than "need more data" ends the configure attempts, including an error.
        // Reading goes on regardless, so the length covers the whole stream even if it cannot be
        // played.
        configured = status != IA_ERR_BUFFER_TOO_SMALL;
        // Bounds memory for input that never yields a configuration. Reading stops here, and
        // `status` still says that more data is needed.
        if (!configured && buffer.size() > kMaxInputBufferSize) break;
        if (configured) buffer = {};
      }
      // Tested at the end of the pass so that the empty last read still gets its final configure
      // attempt above.
      if (got == 0) break;
    }
    length.temporal_units = counter.frames();
    const IaCodecConfigInfo* codec = ia_decoder_codec_config_info(decoder.handle(), 0);
    // The duration uses the first codec config's frame size and rate, and stays unknown if either
    // is not positive. For 500 frames of 960 samples with 312 trimmed at 48000 Hz it is (480000 -
    // 312) / 48000 = 9.9935 s.
    if (codec && codec->sample_rate > 0 && codec->frame_samples > 0) {
      const double samples = static_cast<double>(counter.frames()) * codec->frame_samples;
      length.duration_s = std::max(0.0, samples - static_cast<double>(counter.trimmed())) / codec->sample_rate;
    }
  }
  // This tests for parsed presentations rather than `status`, so a stream that was understood but
  // cannot be played is still described.
  if (ia_decoder_mix_presentation_count(decoder.handle()) <= 0) {
    console.err(prefix + format_text("no IAMF stream found in the input (%llu bytes read)\n",
                                     static_cast<unsigned long long>(read_total)));
    return kExitFailure;
  }
  // The automatic layout is the selected presentation's first sound system.
  if (status == IA_OK && o.auto_layout) {
    uint32_t index = 0;
    if (const IaMixPresentationInfo* m = selected_presentation(decoder.handle(), &index)) {
      for (uint32_t k = 0; k < m->layout_count; ++k) {
        const IaMixLayoutInfo* l = ia_decoder_mix_presentation_layout(decoder.handle(), index, k);
        // The range check comes before the cast to unsigned, which would turn a negative number
        // into a huge one. Layouts of other types are passed over.
        if (l && l->layout_type == IA_LAYOUT_TYPE_SOUND_SYSTEM && l->sound_system >= 0 &&
            l->sound_system <= IA_SOUND_SYSTEM_MONO) {
          layout = {LAYOUT_TYPE_SOUND_SYSTEM, static_cast<uint32_t>(l->sound_system)};
          break;
        }
      }
    }
    // Stereo is what the handle was first configured for, so only a different layout needs another
    // configure. It takes no new bytes, since the descriptors have already been parsed.
    if (layout != stereo) {
      decoder.set_output_sound_system(static_cast<int>(layout.sound_system));
      uint32_t consumed = 0;
      decoder.configure(nullptr, 0, &consumed);
    }
  }
  const std::string name = path == "-" ? "standard input" : path;
  const char* container = is_mp4 ? "mp4" : "iamf";
  console.out(o.json ? stream_info_json(decoder.handle(), name, container, length, layout)
                     : stream_info_text(decoder.handle(), name, container, length, layout));
  // The description has been printed by now; the reason follows on standard error, and the exit
  // status reports failure even though there was output.
  if (status != IA_OK)
    console.err(prefix + "the stream's presentations cannot be played: " + ia_strerror(status) + "\n");
  return status == IA_OK ? kExitOk : kExitFailure;
}

}  // namespace iamf
