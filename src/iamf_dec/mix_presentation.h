// The mix presentation OBU: labels, the one sub-mix with its elements (up to
// 28), their mix gains and rendering settings, the output mix gain, the
// loudness information per playback layout, and the optional tags.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "obu.h"
#include "parameter.h"
#include "render/layouts.h"  // LAYOUT_TYPE_*

namespace iamf {

// Labels of one kind, one per annotation language, each kept at its real
// length. They share one text buffer, so a presentation of many short
// labels costs a few bytes per label rather than a string object each.
class LabelList {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const;
  std::vector<std::string> to_vector() const;

  // Makes room for `count` labels of `chars` characters in all.
  void reserve(size_t count, size_t chars);
  void push_back(std::string_view label);

 private:
  std::string text_;            // the labels one after another, no separators
  std::vector<uint32_t> ends_;  // end offset of label i in text_
};


struct LoudnessLayout {
  int32_t layout_type = 0;   // LAYOUT_TYPE_SOUND_SYSTEM or LAYOUT_TYPE_BINAURAL
  int32_t sound_system = 0;  // 4 bits, type 2 only
};

// The same record the output metadata hands out, so that metadata can refer
// to a presentation's anchors without copying them.
using AnchoredLoudness = IaAnchoredLoudness;

inline constexpr uint8_t LOUDNESS_INFO_TRUE_PEAK = 1u << 0;
inline constexpr uint8_t LOUDNESS_INFO_ANCHORED = 1u << 1;
inline constexpr uint8_t LOUDNESS_INFO_EXTENSION_MASK = 0xFC;

struct LoudnessInfo {
  uint8_t info_type = 0;  // LOUDNESS_INFO_* bits
  int16_t integrated_loudness = 0;  // LKFS in Q7.8
  int16_t digital_peak = 0;         // dBFS in Q7.8
  int16_t true_peak = 0;            // dBTP in Q7.8; 0 when absent
  uint8_t num_anchored_loudness = 0;
  std::vector<AnchoredLoudness> anchors;  // num_anchored_loudness entries
};

// The public loudness record of `info`; its anchors point into `info`.
IaLoudnessInfo loudness_info_public(const LoudnessInfo& info);

struct MixElement {
  uint64_t audio_element_id = 0;
  LabelList element_labels;  // count_label labels, kept whole
  uint8_t headphones_rendering_mode = 0;  // 2 bits
  uint32_t rendering_config_extension_size = 0;  // low 32 bits; the bytes are skipped
  MixGainParamDefinition element_mix_gain;
};

// Elements a sub-mix may hold; presentations with more are dropped.
inline constexpr uint64_t kMaxSubMixElements = 28;

struct SubMix {
  uint64_t num_audio_elements = 0;  // 1 to kMaxSubMixElements
  std::vector<MixElement> elements;
  MixGainParamDefinition output_mix_gain;
  uint64_t num_layouts = 0;
  // Entry i belongs to loudness entry i; none for layout types 0 and 1.
  std::vector<std::optional<LoudnessLayout>> layouts;
  std::vector<LoudnessInfo> loudness;
};

// Labels of more characters are cut to this many (element labels excepted).
inline constexpr size_t kMaxPresentationLabelChars = 127;

// The one tag name with a meaning: the ISO 639-2 language of the audio.
inline constexpr std::string_view kContentLanguageTag = "content_language";

struct MixPresentationTag {
  std::string tag_name;   // at most 127 characters
  std::string tag_value;  // at most 127 characters
};

struct MixPresentation {
  uint32_t obu_type = OBU_MIX_PRESENTATION;
  uint32_t flags = 0;  // OBU_FLAG_REDUNDANT
  uint64_t mix_presentation_id = 0;
  uint64_t count_label = 0;
  LabelList language_labels;      // annotations_language; at most 127 characters each
  LabelList presentation_labels;  // localized_presentation_annotations, same language order
  uint64_t num_sub_mixes = 0;     // always 1
  std::vector<SubMix> submixes;
  // The tags that follow the sub-mix loop when the payload goes on; none
  // when it ends there, or when the tags run past its end.
  uint8_t num_tags = 0;
  std::vector<MixPresentationTag> tags;  // num_tags entries, in coded order

  // The value of the first "content_language" tag; empty without one.
  std::string_view content_language() const;
};

// Parses a mix presentation payload. Nothing when a fixed-width field or a
// string of the labels or sub-mix runs past the payload, a count claims more
// entries than the remaining bytes can carry, num_sub_mixes is not 1,
// num_audio_elements is 0 or above kMaxSubMixElements, or memory runs out.
// Tags that run past the payload are dropped (they never change rendering)
// and the presentation is kept. `flags` is left for the caller.
std::unique_ptr<MixPresentation> mix_presentation_create(const ObuHeader& header);
std::unique_ptr<MixPresentation> mix_presentation_create(std::span<const uint8_t> payload);
void mix_presentation_free(std::unique_ptr<MixPresentation> presentation);

}  // namespace iamf
