#include "mix_presentation.h"

#include <algorithm>
#include <new>

#include "bitstream.h"

namespace iamf {

std::string_view LabelList::operator[](size_t i) const {
  const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

std::vector<std::string> LabelList::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

void LabelList::reserve(size_t count, size_t chars) {
  ends_.reserve(count);
  text_.reserve(chars);
}

void LabelList::push_back(std::string_view label) {
  text_.append(label);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
}

std::string_view MixPresentation::content_language() const {
  for (const MixPresentationTag& tag : tags) {
    if (tag.tag_name == kContentLanguageTag) return tag.tag_value;
  }
  return {};
}

IaLoudnessInfo loudness_info_public(const LoudnessInfo& info) {
  IaLoudnessInfo out{};
  out.info_type = info.info_type;
  out.integrated_loudness = info.integrated_loudness;
  out.digital_peak = info.digital_peak;
  out.true_peak = info.true_peak;
  out.num_anchored_loudness = info.num_anchored_loudness;
  out.anchors = info.anchors.empty() ? nullptr : info.anchors.data();
  return out;
}

namespace {

uint64_t low32(uint64_t v) { return v & 0xFFFFFFFFu; }

// Reads `count` NUL-terminated labels into `out`, keeping at most
// `max_chars` characters of each. A first pass over a copy of the reader
// finds every terminator and the text size, so nothing is allocated for
// labels the payload does not hold. False when a label has no terminator.
bool read_labels(BitReader& r, uint64_t count, size_t max_chars, LabelList& out) {
  BitReader probe = r;
  size_t chars = 0;
  for (uint64_t i = 0; i < count; ++i) {
    bit_reader_align(probe);
    const uint32_t begin = probe.byte_pos;
    if (!bit_reader_string(probe, nullptr, 0)) return false;
    chars += std::min<size_t>(probe.byte_pos - begin - 1, max_chars);
  }
  out.reserve(static_cast<size_t>(count), chars);
  for (uint64_t i = 0; i < count; ++i) {
    bit_reader_align(r);
    const uint32_t begin = r.byte_pos;
    bit_reader_string(r, nullptr, 0);
    const size_t length = std::min<size_t>(r.byte_pos - begin - 1, max_chars);
    out.push_back(std::string_view(reinterpret_cast<const char*>(r.data) + begin, length));
  }
  return true;
}

bool parse_mix_gain(BitReader& r, MixGainParamDefinition& def) {
  if (param_definition_parse(def, PARAM_MIX_GAIN, r) != IA_OK) return false;
  def.default_mix_gain = bit_reader_s16_be(r);
  return !r.overrun;
}

bool parse_element(BitReader& r, uint64_t count_label, size_t label_chars, MixElement& element) {
  element.audio_element_id = bit_reader_leb128(r);
  if (count_label > bit_reader_remaining(r)) return false;
  if (!read_labels(r, count_label, label_chars, element.element_labels)) return false;
  element.headphones_rendering_mode = static_cast<uint8_t>(bit_reader_read(r, 2));
  bit_reader_read(r, 6);
  element.rendering_config_extension_size = static_cast<uint32_t>(low32(bit_reader_leb128(r)));
  bit_reader_skip(r, element.rendering_config_extension_size);
  if (r.overrun) return false;
  return parse_mix_gain(r, element.element_mix_gain);
}

bool parse_loudness(BitReader& r, LoudnessInfo& info) {
  info.info_type = bit_reader_u8(r);
  info.integrated_loudness = bit_reader_s16_be(r);
  info.digital_peak = bit_reader_s16_be(r);
  if (info.info_type & LOUDNESS_INFO_TRUE_PEAK) info.true_peak = bit_reader_s16_be(r);
  if (info.info_type & LOUDNESS_INFO_ANCHORED) {
    info.num_anchored_loudness = bit_reader_u8(r);
    // Three bytes per anchor.
    if (r.overrun || info.num_anchored_loudness > bit_reader_remaining(r) / 3) return false;
    info.anchors.resize(info.num_anchored_loudness);
    for (auto& anchor : info.anchors) {
      anchor.anchor_element = bit_reader_u8(r);
      anchor.anchored_loudness = bit_reader_s16_be(r);
    }
  }
  if (info.info_type & LOUDNESS_INFO_EXTENSION_MASK) {
    const uint64_t info_type_size = bit_reader_leb128(r);
    bit_reader_skip(r, info_type_size);
  }
  return !r.overrun;
}

bool parse_submix(BitReader& r, uint64_t count_label, size_t element_label_chars, SubMix& submix) {
  submix.num_audio_elements = low32(bit_reader_leb128(r));
  if (submix.num_audio_elements == 0 || submix.num_audio_elements > kMaxSubMixElements) return false;
  submix.elements.resize(submix.num_audio_elements);
  for (auto& element : submix.elements) {
    if (!parse_element(r, count_label, element_label_chars, element)) return false;
  }
  if (!parse_mix_gain(r, submix.output_mix_gain)) return false;

  submix.num_layouts = bit_reader_leb128(r);
  // A layout takes at least five bytes: layout byte, info_type and two
  // loudness values.
  if (submix.num_layouts > bit_reader_remaining(r) / 5) return false;
  submix.layouts.resize(submix.num_layouts);
  submix.loudness.resize(submix.num_layouts);
  for (uint64_t i = 0; i < submix.num_layouts; ++i) {
    const int32_t layout_type = static_cast<int32_t>(bit_reader_read(r, 2));
    if (layout_type == LAYOUT_TYPE_SOUND_SYSTEM) {
      const int32_t sound_system = static_cast<int32_t>(bit_reader_read(r, 4));
      bit_reader_read(r, 2);
      submix.layouts[i] = LoudnessLayout{layout_type, sound_system};
    } else {
      bit_reader_read(r, 6);
      if (layout_type == LAYOUT_TYPE_BINAURAL) submix.layouts[i] = LoudnessLayout{layout_type, 0};
    }
    if (!parse_loudness(r, submix.loudness[i])) return false;
  }
  return true;
}

// Reads num_tags and the name/value pairs; false (tags left empty) when they
// run past the payload.
bool parse_tags(BitReader& r, size_t label_chars, MixPresentation& mp) {
  const uint8_t count = bit_reader_u8(r);
  // Each tag takes two strings of at least their terminator.
  if (r.overrun || count > bit_reader_remaining(r) / 2) return false;
  LabelList strings;
  if (!read_labels(r, 2ull * count, label_chars, strings)) return false;
  mp.tags.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    mp.tags.push_back({std::string(strings[2 * i]), std::string(strings[2 * i + 1])});
  }
  mp.num_tags = count;
  return true;
}

std::unique_ptr<MixPresentation> parse(std::span<const uint8_t> payload) {
  BitReader r;
  bit_reader_init(r, payload);
  const uint32_t L = r.size;
  auto mp = make_record<MixPresentation>();
  if (!mp) return nullptr;
  mp->obu_type = OBU_MIX_PRESENTATION;
  mp->mix_presentation_id = bit_reader_leb128(r);
  mp->count_label = bit_reader_leb128(r);

  // Each language takes two strings here, of at least their terminator.
  if (mp->count_label > bit_reader_remaining(r) / 2) return nullptr;
  // A language or presentation label keeps fewer characters than the smaller
  // of the payload and 128; an element label is always kept whole.
  const size_t label_chars = std::min<size_t>(L, 128) - (L > 0 ? 1 : 0);
  if (!read_labels(r, mp->count_label, label_chars, mp->language_labels)) return nullptr;
  if (!read_labels(r, mp->count_label, label_chars, mp->presentation_labels)) return nullptr;

  mp->num_sub_mixes = bit_reader_leb128(r);
  if (mp->num_sub_mixes != 1) return nullptr;
  mp->submixes.resize(1);
  if (!parse_submix(r, mp->count_label, SIZE_MAX, mp->submixes[0])) return nullptr;
  if (r.overrun) return nullptr;
  // Tags are present exactly when bytes remain; bytes after them are for
  // later versions and ignored.
  bit_reader_align(r);
  if (bit_reader_remaining(r) > 0 && !parse_tags(r, label_chars, *mp)) {
    mp->tags.clear();
    mp->num_tags = 0;
  }
  return mp;
}

}  // namespace

std::unique_ptr<MixPresentation> mix_presentation_create(std::span<const uint8_t> payload) {
  try {
    return parse(payload);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<MixPresentation> mix_presentation_create(const ObuHeader& header) {
  return mix_presentation_create(obu_payload(header));
}

void mix_presentation_free(std::unique_ptr<MixPresentation> presentation) { presentation.reset(); }

}  // namespace iamf
