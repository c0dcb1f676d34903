// Whole-OBU properties of the audio element and mix presentation parsers,
// over tables of descriptor shapes made by the stream writer: what the writer
// writes is read back field for field; every truncation is read within the
// payload; and parsing one OBU allocates at most 16 bytes per payload byte
// plus 64 KiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "audio_element.h"
#include "iamf_writer/obu_writer.h"
#include "mix_presentation.h"
#include "render/layouts.h"

// Counting allocator: this program's one replacement of operator new. The
// test files of this program share it, so counting happens only while a
// test turns it on; otherwise these forward to malloc and free unchanged.
// Other files of the program use it through these two names.
extern "C" {
// Plain globals without locking, so count while a single thread allocates. C linkage gives them
// unmangled names that other files can declare.
bool spheric_test_count_allocations = false;
uint64_t spheric_test_allocated_bytes = 0;
}

// These operators pair malloc with free by design; GCC's check assumes the
// library's own operator new and flags the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Adds the size asked for, and no delete subtracts it again. The total is therefore everything
  // requested while counting was on, which includes temporaries and the old buffers of growing
  // vectors, not the peak or what is still alive.
  if (spheric_test_count_allocations) spheric_test_allocated_bytes += n;
  // operator new must not return null for a size of 0, but malloc(0) may, so at least one byte is
  // requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The array and nothrow forms go through the plain form, so each request is counted once and in
// one place.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // The plain form reports failure by throwing, which must not leave a noexcept function, so it
  // becomes a null result here.
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
// Memory from the forms above comes from malloc, so each delete form has to end in free. Leaving
// one to the library would pair malloc with whatever that delete does.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace iamf {
namespace {

namespace w = iamf::writer;
using Bytes = std::vector<uint8_t>;

// Counts allocations while it is in scope. The total is shared, so a second counter inside the
// first would reset it and then switch counting off for both.
class AllocationCounter {
 public:
  AllocationCounter() {
    // The total is cleared before counting starts, so nothing from an earlier scope is carried
    // over.
    spheric_test_allocated_bytes = 0;
    spheric_test_count_allocations = true;
  }
  ~AllocationCounter() { spheric_test_count_allocations = false; }
  size_t bytes() const { return spheric_test_allocated_bytes; }
};

// For a payload of 1000 bytes this gives 16000 + 65536 = 81536. The fixed part covers small
// payloads, whose records are large compared with their bytes.
uint64_t allocation_bound(size_t payload_size) { return 16 * uint64_t{payload_size} + 64 * 1024; }

// ---------------------------------------------------------------------------
// Shapes.

w::ChannelLayerConfig layer(uint8_t layout, uint8_t substreams, uint8_t coupled, bool recon = false,
                            std::optional<w::OutputGainInfo> gain = {}) {
  w::ChannelLayerConfig l;
  l.loudspeaker_layout = layout;
  l.substream_count = substreams;
  l.coupled_substream_count = coupled;
  l.recon_gain_is_present_flag = recon;
  l.output_gain = gain;
  return l;
}

// Sets the constant to 0, which selects the explicit list, and the duration to the sum of the
// list, so {300, 660} gives 960.
w::ParamDefinition mode0_list(uint64_t id, uint64_t rate, std::vector<w::Leb128> durations) {
  w::ParamDefinition def = w::param_definition_mode0(id, rate, 0);
  def.constant_subblock_duration = 0;
  uint64_t total = 0;
  // The sum has to be taken before the list is moved into the definition below.
  for (const auto& d : durations) total += d.value;
  def.duration = total;
  def.subblock_durations = std::move(durations);
  return def;
}

// Leaves out the list: the parser works out the subblock count from the two durations.
w::ParamDefinition mode0_constant(uint64_t id, uint64_t rate, uint64_t duration, uint64_t constant) {
  w::ParamDefinition def = w::param_definition_mode0(id, rate, duration);
  def.constant_subblock_duration = constant;
  return def;
}

// A definition of a type without a record of its own. The parser steps over its bytes and leaves a
// null entry in its place.
w::OpaqueParamDefinition opaque(uint64_t type, Bytes bytes) {
  w::OpaqueParamDefinition d;
  d.param_definition_type = type;
  d.bytes = std::move(bytes);
  return d;
}

struct ElementShape {
  const char* name;
  w::AudioElementObu obu;
};

std::vector<ElementShape> element_shapes() {
  std::vector<ElementShape> shapes;
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 1;
    obu.codec_config_id = 2;
    obu.audio_substream_ids = {0};
    obu.scalable.layers = {layer(LL_STEREO, 1, 1)};
    shapes.push_back({"stereo, no parameters", obu});
  }
  {
    w::AudioElementObu obu;
    // An id above 16383 needs three leb128 bytes. The ten substream ids match the layers below: 1
    // + 4 + 5.
    obu.audio_element_id = 70000;
    obu.codec_config_id = 12;
    obu.audio_substream_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    obu.param_definitions = {
        w::DemixingParamDefinition{mode0_constant(500, 48000, 960, 960), 6, 10},
        w::ReconGainParamDefinition{mode0_list(501, 48000, {300, 660})},
        opaque(7, {1, 2, 3}),
    };
    obu.scalable.layers = {
        layer(LL_STEREO, 1, 1, false, w::OutputGainInfo{0x3F, -1536}),
        layer(LL_5_1_2, 4, 2, true),
        layer(LL_7_1_4, 5, 3, true, w::OutputGainInfo{0x01, 256}),
    };
    shapes.push_back({"three layers, output gains, recon gain, every definition kind", obu});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 3;
    obu.audio_substream_ids = {3, 4};
    obu.param_definitions = {
        w::DemixingParamDefinition{w::param_definition_mode1(20, 48000), 3, 0},
        w::ReconGainParamDefinition{mode0_constant(21, 48000, 1000, 480)},
    };
    obu.scalable.layers = {layer(LL_MONO, 1, 0), layer(LL_STEREO, 1, 0, true)};
    shapes.push_back({"mode-1 demixing, mode-0 recon gain 1000/480", obu});
  }
  {
    w::AudioElementObu obu;
    // The second number of a Leb128 is the width in bytes. The overrides repeat the true counts
    // and just widen them, so the parsed values must be the same as with minimal encoding. The id
    // 1 << 55 really needs its eight bytes, which carry 56 bits.
    obu.audio_element_id = w::Leb128{5, 8};
    obu.codec_config_id = w::Leb128{6, 4};
    obu.audio_substream_ids = {w::Leb128{17, 3}, w::Leb128{uint64_t{1} << 55, 8}};
    obu.num_substreams_override = w::Leb128{2, 5};
    w::ParamDefinition def = mode0_list(w::Leb128{30, 8}, w::Leb128{48000, 6}, {w::Leb128{960, 4}});
    def.num_subblocks_override = w::Leb128{1, 3};
    obu.param_definitions = {w::ReconGainParamDefinition{def}};
    obu.num_parameters_override = w::Leb128{1, 2};
    obu.scalable.layers = {layer(LL_3_1_2, 2, 2, true)};
    shapes.push_back({"non-minimal leb128 everywhere", obu});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 8;
    obu.audio_substream_ids = {};
    shapes.push_back({"no layers", obu});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 9;
    obu.audio_element_type = 1;
    obu.audio_substream_ids = {0, 1, 2, 3};
    obu.ambisonics = w::ambisonics_mono(4);
    // A mapping that is neither in order nor free of 255: the parser has to copy these bytes as
    // they stand.
    obu.ambisonics.channel_mapping = {0, 2, 1, 255};
    shapes.push_back({"first-order ambisonics, mono mode", obu});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 10;
    obu.audio_element_type = 1;
    for (uint64_t i = 0; i < 12; ++i) obu.audio_substream_ids.push_back(i);
    obu.ambisonics.ambisonics_mode = 1;
    obu.ambisonics.output_channel_count = 16;
    obu.ambisonics.substream_count = 8;
    obu.ambisonics.coupled_substream_count = 4;
    // The matrix has 8 + 4 = 12 columns for 16 channels, so 192 entries. Their values run from
    // -9000 to 9527, which tests both signs and both bytes of each entry.
    for (int i = 0; i < 12 * 16; ++i) obu.ambisonics.demixing_matrix.push_back(static_cast<int16_t>(i * 97 - 9000));
    shapes.push_back({"third-order ambisonics, projection mode", obu});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_id = 11;
    // The element type has no configuration, but the parameter definitions in front of it are
    // still read.
    obu.audio_element_type = 4;
    obu.audio_substream_ids = {1};
    obu.param_definitions = {opaque(0, {}), w::ReconGainParamDefinition{w::param_definition_mode1(40, 16000)}};
    shapes.push_back({"reserved element type", obu});
  }
  return shapes;
}

struct PresentationShape {
  const char* name;
  w::MixPresentationObu obu;
};

w::MixGainParamDefinition mix_gain(w::ParamDefinition def, int16_t default_mix_gain) {
  return {std::move(def), default_mix_gain};
}

w::MixElement mix_element(uint64_t id, std::vector<std::string> labels, w::MixGainParamDefinition gain) {
  w::MixElement e;
  e.audio_element_id = id;
  e.element_labels = std::move(labels);
  e.element_mix_gain = std::move(gain);
  return e;
}

w::MixLayout mix_layout(uint8_t type, uint8_t sound_system, w::LoudnessInfo loudness) {
  w::MixLayout l;
  l.layout_type = type;
  l.sound_system = sound_system;
  l.loudness = std::move(loudness);
  return l;
}

// All values are stored, but info_type decides what is read back: bit 0 stands for the true peak,
// bit 1 for the anchors, and 0x0C goes with extension bytes. A value passed without its bit is
// expected to come back as 0.
w::LoudnessInfo loudness(uint8_t info_type, int16_t integrated, int16_t digital_peak, int16_t true_peak = 0,
                         std::vector<w::AnchoredLoudness> anchors = {}, Bytes extension = {}) {
  w::LoudnessInfo l;
  l.info_type = info_type;
  l.integrated_loudness = integrated;
  l.digital_peak = digital_peak;
  l.true_peak = true_peak;
  l.anchors = std::move(anchors);
  l.extension_bytes = std::move(extension);
  return l;
}

// Every optional field, two languages and two elements; the last layout ends
// in fixed-width fields (anchors).
w::MixPresentationObu full_presentation() {
  w::MixPresentationObu obu;
  obu.mix_presentation_id = 42;
  // Two languages mean two entries in each label list, those of the elements included, because the
  // bitstream has a single label count.
  obu.language_labels = {"en-US", "fr"};
  obu.presentation_labels = {"Stadium", "Stade"};
  w::SubMix sub;
  w::MixElement e1 = mix_element(1, {"Commentary", "Commentaire"},
                                 mix_gain(mode0_list(60, 48000, {480, 480, 40}), -1536));
  e1.headphones_rendering_mode = 1;
  e1.rendering_config_extension = {0xAB, 0xCD};
  w::MixElement e2 = mix_element(2, {"", "Foule"}, mix_gain(w::param_definition_mode1(61, 44100), 127));
  e2.headphones_rendering_mode = 2;
  sub.elements = {e1, e2};
  // The lowest 16-bit value shows up any mistake in sign handling. The truncation test looks for
  // it again.
  sub.output_mix_gain = mix_gain(mode0_constant(62, 48000, 1000, 480), -32768);
  // The fourth layout has type 1, for which the parser keeps no layout record, though its loudness
  // still has to be read to reach the fifth.
  sub.layouts = {
      mix_layout(2, 0, loudness(0, -6144, -256)),
      mix_layout(2, 2, loudness(1, -5000, -100, -90)),
      mix_layout(3, 0, loudness(0x0C, -4000, 0, 0, {}, {1, 2, 3})),
      mix_layout(1, 0, loudness(0, -3000, -1)),
      mix_layout(2, 12, loudness(3, -2000, -2, -3, {{0, -7000}, {1, 32767}, {255, -32768}})),
  };
  obu.sub_mixes = {sub};
  return obu;
}

std::vector<PresentationShape> presentation_shapes() {
  std::vector<PresentationShape> shapes;
  {
    w::MixPresentationObu obu;
    obu.mix_presentation_id = 1;
    w::SubMix sub;
    sub.elements = {mix_element(5, {}, mix_gain(w::param_definition_mode1(9, 48000), 0))};
    sub.output_mix_gain = mix_gain(w::param_definition_mode1(10, 48000), 0);
    obu.sub_mixes = {sub};
    shapes.push_back({"no labels, one element, no layouts", obu});
  }
  shapes.push_back({"every optional field", full_presentation()});
  {
    w::MixPresentationObu obu = full_presentation();
    // Presentation-level labels are cut to 127 characters, so 200 and 128 both shrink to 127 while
    // 127 stays whole. The 300 characters of the element label are kept in full.
    obu.language_labels = {std::string(200, 'l'), ""};
    obu.presentation_labels = {std::string(128, 'p'), std::string(127, 'q')};
    obu.sub_mixes[0].elements[0].element_labels = {std::string(300, 'e'), std::string(1, 'f')};
    shapes.push_back({"labels around the 127-character limit", obu});
  }
  {
    w::MixPresentationObu obu = full_presentation();
    obu.mix_presentation_id = w::Leb128{42, 8};
    // As with the elements, the overrides repeat the real counts and sizes in more bytes than
    // needed.
    obu.count_label_override = w::Leb128{2, 4};
    obu.num_sub_mixes_override = w::Leb128{1, 3};
    auto& sub = obu.sub_mixes[0];
    sub.num_audio_elements_override = w::Leb128{2, 2};
    sub.elements[0].audio_element_id = w::Leb128{1, 8};
    sub.elements[0].rendering_config_extension_size_override = w::Leb128{2, 5};
    sub.num_layouts_override = w::Leb128{5, 7};
    sub.layouts[2].loudness.info_type_size_override = w::Leb128{3, 2};
    shapes.push_back({"non-minimal leb128 everywhere", obu});
  }
  return shapes;
}

// ---------------------------------------------------------------------------
// Field-for-field comparison.

void expect_definition(const w::ParamDefinition& in, int64_t type, const ParamDefinition& out) {
  EXPECT_EQ(out.param_definition_type, type);
  EXPECT_EQ(out.parameter_id, in.parameter_id.value);
  EXPECT_EQ(out.parameter_rate, in.parameter_rate.value);
  EXPECT_EQ(out.param_definition_mode, in.param_definition_mode);
  // A mode 1 definition has no timing, and the fields must be 0 rather than left unset.
  if (in.param_definition_mode == 1) {
    EXPECT_EQ(out.duration, 0u);
    EXPECT_EQ(out.num_subblocks, 0u);
    EXPECT_EQ(out.constant_subblock_duration, 0u);
    EXPECT_TRUE(out.subblock_durations.empty());
    return;
  }
  EXPECT_EQ(out.duration, in.duration.value);
  EXPECT_EQ(out.constant_subblock_duration, in.constant_subblock_duration.value);
  if (in.constant_subblock_duration.value != 0) {
    const uint64_t c = in.constant_subblock_duration.value;
    // Rounds up, so that a shorter last subblock is counted: (1000 + 479) / 480 = 3.
    EXPECT_EQ(out.num_subblocks, (in.duration.value + c - 1) / c);
    EXPECT_TRUE(out.subblock_durations.empty());
  } else {
    // A fatal check, because the loop below indexes both lists.
    ASSERT_EQ(out.subblock_durations.size(), in.subblock_durations.size());
    EXPECT_EQ(out.num_subblocks, in.subblock_durations.size());
    for (size_t i = 0; i < in.subblock_durations.size(); ++i) {
      EXPECT_EQ(out.subblock_durations[i], in.subblock_durations[i].value) << i;
    }
  }
}

void expect_element(const w::AudioElementObu& in, const AudioElement& out) {
  EXPECT_EQ(out.obu_type, uint32_t{OBU_AUDIO_ELEMENT});
  EXPECT_EQ(out.audio_element_id, in.audio_element_id.value);
  EXPECT_EQ(out.audio_element_type, in.audio_element_type);
  EXPECT_EQ(out.codec_config_id, in.codec_config_id.value);
  EXPECT_EQ(out.num_substreams, in.audio_substream_ids.size());
  ASSERT_EQ(out.audio_substream_ids.size(), in.audio_substream_ids.size());
  for (size_t i = 0; i < in.audio_substream_ids.size(); ++i) {
    EXPECT_EQ(out.audio_substream_ids[i], in.audio_substream_ids[i].value) << i;
  }
  EXPECT_EQ(out.num_parameters, in.param_definitions.size());
  ASSERT_EQ(out.param_definitions.size(), in.param_definitions.size());
  for (size_t i = 0; i < in.param_definitions.size(); ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const ParamDefinition* def = out.param_definitions[i].get();
    if (const auto* d = std::get_if<w::DemixingParamDefinition>(&in.param_definitions[i])) {
      ASSERT_NE(def, nullptr);
      expect_definition(d->base, PARAM_DEMIXING, *def);
      // The cast checks that the record really is the demixing type with its two extra fields, not
      // just a base record labelled as demixing.
      const auto* demixing = dynamic_cast<const DemixingParamDefinition*>(def);
      ASSERT_NE(demixing, nullptr);
      EXPECT_EQ(demixing->dmixp_mode, d->dmixp_mode);
      EXPECT_EQ(demixing->default_w, d->default_w);
    } else if (const auto* r = std::get_if<w::ReconGainParamDefinition>(&in.param_definitions[i])) {
      ASSERT_NE(def, nullptr);
      expect_definition(r->base, PARAM_RECON_GAIN, *def);
    } else {
      // Skipped definitions keep their place as null entries, so the indexes match the order in
      // the bitstream. Users of the list have to check for null.
      EXPECT_EQ(def, nullptr);
    }
  }
  if (in.audio_element_type == 0) {
    const auto* config = out.scalable_config();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->num_layers, in.scalable.layers.size());
    ASSERT_EQ(config->layers.size(), in.scalable.layers.size());
    for (size_t i = 0; i < in.scalable.layers.size(); ++i) {
      SCOPED_TRACE("layer " + std::to_string(i));
      const auto& a = in.scalable.layers[i];
      const auto& b = config->layers[i];
      EXPECT_EQ(b.loudspeaker_layout, a.loudspeaker_layout);
      EXPECT_EQ(b.output_gain_is_present_flag, a.output_gain.has_value());
      EXPECT_EQ(b.recon_gain_is_present_flag, a.recon_gain_is_present_flag);
      EXPECT_EQ(b.substream_count, a.substream_count);
      EXPECT_EQ(b.coupled_substream_count, a.coupled_substream_count);
      // Fatal, because the gain is dereferenced next. The presence flag and the optional must
      // agree.
      ASSERT_EQ(b.output_gain_info.has_value(), a.output_gain.has_value());
      if (a.output_gain) {
        EXPECT_EQ(b.output_gain_info->output_gain_flags, a.output_gain->output_gain_flags);
        EXPECT_EQ(b.output_gain_info->output_gain, a.output_gain->output_gain);
      }
    }
  } else if (in.audio_element_type == 1) {
    const auto* config = out.ambisonics_config();
    ASSERT_NE(config, nullptr);
    const auto& a = in.ambisonics;
    EXPECT_EQ(config->ambisonics_mode, a.ambisonics_mode.value);
    EXPECT_EQ(config->output_channel_count, a.output_channel_count);
    EXPECT_EQ(config->substream_count, a.substream_count);
    Bytes mapping = a.channel_mapping;
    if (a.ambisonics_mode.value == 1) {
      EXPECT_EQ(config->coupled_substream_count, a.coupled_substream_count);
      mapping.clear();
      // In projection mode the record keeps the matrix as raw bytes, high byte first: -9000 is
      // 0xDCD8 and becomes 0xDC, 0xD8. The expected bytes are built the same way, so 192 entries
      // make a mapping of 384 bytes.
      for (int16_t v : a.demixing_matrix) {
        mapping.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        mapping.push_back(static_cast<uint8_t>(v & 0xFF));
      }
    } else {
      EXPECT_EQ(config->coupled_substream_count, 0u);
    }
    EXPECT_EQ(config->mapping, mapping);
    EXPECT_EQ(config->mapping_size, static_cast<int32_t>(mapping.size()));
  } else {
    // Other element types must leave the configuration unset.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(out.element_config));
  }
}

void expect_mix_gain(const w::MixGainParamDefinition& in, const MixGainParamDefinition& out) {
  expect_definition(in.base, PARAM_MIX_GAIN, out);
  EXPECT_EQ(out.default_mix_gain, in.default_mix_gain);
}

void expect_labels(const std::vector<std::string>& in, size_t max_chars, const LabelList& out) {
  ASSERT_EQ(out.size(), in.size());
  // substr stops at the end of the string, so shorter labels are compared whole, and SIZE_MAX
  // means no limit.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i].substr(0, max_chars)) << i;
}

void expect_presentation(const w::MixPresentationObu& in, size_t payload_size, const MixPresentation& out) {
  EXPECT_EQ(out.obu_type, uint32_t{OBU_MIX_PRESENTATION});
  EXPECT_EQ(out.mix_presentation_id, in.mix_presentation_id.value);
  EXPECT_EQ(out.count_label, in.language_labels.size());
  // The label limit depends on the payload: one less than its size or than 128, whichever is
  // smaller. A payload of 50 bytes would give 49 and any of 128 bytes or more gives 127. This is
  // why the caller passes the payload size.
  const size_t label_chars = std::min<size_t>(payload_size, 128) - 1;
  expect_labels(in.language_labels, label_chars, out.language_labels);
  expect_labels(in.presentation_labels, label_chars, out.presentation_labels);
  EXPECT_EQ(out.num_sub_mixes, 1u);
  ASSERT_EQ(out.submixes.size(), 1u);
  const w::SubMix& a = in.sub_mixes[0];
  const SubMix& b = out.submixes[0];
  EXPECT_EQ(b.num_audio_elements, a.elements.size());
  ASSERT_EQ(b.elements.size(), a.elements.size());
  for (size_t i = 0; i < a.elements.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    EXPECT_EQ(b.elements[i].audio_element_id, a.elements[i].audio_element_id.value);
    expect_labels(a.elements[i].element_labels, SIZE_MAX, b.elements[i].element_labels);
    EXPECT_EQ(b.elements[i].headphones_rendering_mode, a.elements[i].headphones_rendering_mode);
    // The extension bytes are skipped, and just their size can be compared.
    EXPECT_EQ(b.elements[i].rendering_config_extension_size, a.elements[i].rendering_config_extension.size());
    expect_mix_gain(a.elements[i].element_mix_gain, b.elements[i].element_mix_gain);
  }
  expect_mix_gain(a.output_mix_gain, b.output_mix_gain);
  EXPECT_EQ(b.num_layouts, a.layouts.size());
  ASSERT_EQ(b.layouts.size(), a.layouts.size());
  // Loudness runs parallel to the layouts by index, even where a layout has no record.
  ASSERT_EQ(b.loudness.size(), a.layouts.size());
  for (size_t i = 0; i < a.layouts.size(); ++i) {
    SCOPED_TRACE("layout " + std::to_string(i));
    const w::MixLayout& la = a.layouts[i];
    if (la.layout_type == 2 || la.layout_type == 3) {
      ASSERT_TRUE(b.layouts[i]);
      EXPECT_EQ(b.layouts[i]->layout_type, la.layout_type);
      // Type 3 carries no sound system, so 0 is expected whatever the writer was given.
      EXPECT_EQ(b.layouts[i]->sound_system, la.layout_type == 2 ? la.sound_system : 0);
    } else {
      EXPECT_FALSE(b.layouts[i]);
    }
    const w::LoudnessInfo& ia = la.loudness;
    const LoudnessInfo& ib = b.loudness[i];
    EXPECT_EQ(ib.info_type, ia.info_type);
    EXPECT_EQ(ib.integrated_loudness, ia.integrated_loudness);
    EXPECT_EQ(ib.digital_peak, ia.digital_peak);
    EXPECT_EQ(ib.true_peak, (ia.info_type & 1) ? ia.true_peak : 0);
    // Without bit 1 no anchors are written, so none are expected even if the input lists some.
    const size_t anchors = (ia.info_type & 2) ? ia.anchors.size() : 0;
    EXPECT_EQ(ib.num_anchored_loudness, anchors);
    ASSERT_EQ(ib.anchors.size(), anchors);
    for (size_t k = 0; k < anchors; ++k) {
      EXPECT_EQ(ib.anchors[k].anchor_element, ia.anchors[k].anchor_element);
      EXPECT_EQ(ib.anchors[k].anchored_loudness, ia.anchors[k].anchored_loudness);
    }
  }
}

TEST(DescriptorRoundTrip, AudioElements) {
  for (const ElementShape& shape : element_shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes payload = w::write_payload(shape.obu);
    // The parser gets the bare payload without an OBU header. It lives until the end of the
    // iteration, past the comparison.
    auto element = audio_element_create(std::span<const uint8_t>(payload));
    ASSERT_TRUE(element);
    expect_element(shape.obu, *element);
  }
}

TEST(DescriptorRoundTrip, MixPresentations) {
  for (const PresentationShape& shape : presentation_shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes payload = w::write_payload(shape.obu);
    auto mp = mix_presentation_create(std::span<const uint8_t>(payload));
    ASSERT_TRUE(mp);
    expect_presentation(shape.obu, payload.size(), *mp);
  }
}

// ---------------------------------------------------------------------------
// Truncation: each prefix sits in a buffer of exactly its size, so a read
// past it is caught by the address sanitizer.

TEST(DescriptorTruncation, EveryCutOfAnElementWithConfigGivesNoRecord) {
  // The layer or ambisonics configuration ends these payloads in fixed-width
  // fields, so every cut leaves one of them unread.
  const auto shapes = element_shapes();
  for (const ElementShape& shape : shapes) {
    // Types above 1 end without a configuration, so a cut near their end need not lose a
    // fixed-width field.
    if (shape.obu.audio_element_type > 1) continue;
    SCOPED_TRACE(shape.name);
    const Bytes payload = w::write_payload(shape.obu);
    // Stops one short of the full length, which the round trip test covers.
    for (size_t n = 0; n < payload.size(); ++n) {
      const Bytes cut(payload.begin(), payload.begin() + n);
      EXPECT_EQ(audio_element_create(std::span<const uint8_t>(cut)), nullptr) << "cut at " << n;
    }
  }
}

TEST(DescriptorTruncation, EveryCutOfAPresentation) {
  const w::MixPresentationObu obu = full_presentation();
  const Bytes payload = w::write_payload(obu);
  // The one cut that keeps a record ends the payload right before
  // num_layouts, which then reads as zero: a leb128 cut, not a fixed field.
  w::MixPresentationObu no_layouts = obu;
  // Without layouts the payload ends in the num_layouts byte, which is then 0. Its size less one
  // is the offset just in front of that field, and the full payload is the same up to there.
  no_layouts.sub_mixes[0].layouts.clear();
  const size_t layouts_at = w::write_payload(no_layouts).size() - 1;
  for (size_t n = 0; n < payload.size(); ++n) {
    const Bytes cut(payload.begin(), payload.begin() + n);
    auto mp = mix_presentation_create(std::span<const uint8_t>(cut));
    if (n == layouts_at) {
      ASSERT_TRUE(mp) << "cut at " << n;
      EXPECT_EQ(mp->submixes[0].num_layouts, 0u);
      // The output gain is the last field before the cut, so finding its value shows that the
      // record was read right up to it.
      EXPECT_EQ(mp->submixes[0].output_mix_gain.default_mix_gain, -32768);
    } else {
      EXPECT_EQ(mp, nullptr) << "cut at " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Allocation bound.

struct Payload {
  std::string name;
  Bytes bytes;
  // Whether the parser has to return a record. The allocation bound holds either way, so a refusal
  // must also come before too much is allocated.
  bool accepted;
};

std::vector<Payload> hostile_element_payloads() {
  std::vector<Payload> out;
  {
    w::AudioElementObu obu;
    // Ids below 128 take one byte each and eight in the record, about half of the 16 allowed per
    // byte.
    for (uint64_t i = 0; i < 20000; ++i) obu.audio_substream_ids.push_back(i % 100);
    obu.scalable.layers = {layer(LL_STEREO, 1, 1)};
    out.push_back({"20000 substream ids", w::write_payload(obu), true});
  }
  {
    w::AudioElementObu obu;
    // Type 2 has no configuration, so the definitions alone make up the bulk of the payload.
    obu.audio_element_type = 2;
    for (uint64_t i = 0; i < 200; ++i) {
      obu.param_definitions.push_back(w::ReconGainParamDefinition{w::param_definition_mode1(i, 1)});
    }
    out.push_back({"200 short recon gain definitions", w::write_payload(obu), true});
  }
  {
    // Each definition takes four bytes but a record far larger: the element
    // is refused before its records outgrow the bound.
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    for (uint64_t i = 0; i < 30000; ++i) {
      obu.param_definitions.push_back(w::ReconGainParamDefinition{w::param_definition_mode1(i % 100, 1)});
    }
    out.push_back({"30000 short recon gain definitions", w::write_payload(obu), false});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    // Well within the bound on their own, these definitions leave too
    // little of it for the duration list that follows.
    for (uint64_t i = 0; i < 12000; ++i) {
      obu.param_definitions.push_back(w::ReconGainParamDefinition{w::param_definition_mode1(i % 100, 1)});
    }
    // The list alone would fit: 30000 entries of eight bytes are 240000, while the payload of
    // roughly 78000 bytes allows about 1.3 million. It is refused because of what the 12000
    // records already used, so the parser has to keep one running budget for the whole element.
    std::vector<w::Leb128> durations(30000, w::Leb128{1});
    obu.param_definitions.push_back(w::ReconGainParamDefinition{mode0_list(1, 1, durations)});
    out.push_back({"definitions, then a long duration list", w::write_payload(obu), false});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    // One byte per duration grows to eight in the record, 400000 in total against a bound above
    // 800000.
    std::vector<w::Leb128> durations(50000, w::Leb128{1});
    obu.param_definitions.push_back(w::ReconGainParamDefinition{mode0_list(1, 1, durations)});
    out.push_back({"one definition with 50000 durations", w::write_payload(obu), true});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    // A skipped definition costs no more than its null entry, so this many can be accepted, unlike
    // the 30000 recon gain definitions above.
    for (int i = 0; i < 30000; ++i) obu.param_definitions.push_back(opaque(9, {}));
    out.push_back({"30000 skipped definitions", w::write_payload(obu), true});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    // The count is written but no ids follow. Reserving eight bytes for each claimed id would ask
    // for 32 GiB, so the count has to be checked against the bytes left.
    obu.num_substreams_override = w::Leb128{0xFFFFFFFFu};
    out.push_back({"2^32 - 1 substreams in a few bytes", w::write_payload(obu), false});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 2;
    obu.num_parameters_override = w::Leb128{0xFFFFFFFFu};
    out.push_back({"2^32 - 1 parameters in a few bytes", w::write_payload(obu), false});
  }
  {
    w::AudioElementObu obu;
    obu.audio_element_type = 1;
    obu.ambisonics.ambisonics_mode = 1;
    // The counts ask for (255 + 255) * 255 entries of two bytes, 260100 in total, and no matrix is
    // written. The bound for so small a payload is little more than 64 KiB.
    obu.ambisonics.output_channel_count = 255;
    obu.ambisonics.substream_count = 255;
    obu.ambisonics.coupled_substream_count = 255;
    out.push_back({"projection matrix of 255 channels claimed", w::write_payload(obu), false});
  }
  return out;
}

std::vector<Payload> hostile_presentation_payloads() {
  std::vector<Payload> out;
  // Makes a new valid presentation for each case, so that just the part set afterwards is unusual.
  auto base = [] {
    w::MixPresentationObu obu;
    w::SubMix sub;
    sub.elements = {mix_element(1, {}, mix_gain(w::param_definition_mode1(1, 1), 0)),
                    mix_element(2, {}, mix_gain(w::param_definition_mode1(2, 1), 0))};
    sub.output_mix_gain = mix_gain(w::param_definition_mode1(3, 1), 0);
    obu.sub_mixes = {sub};
    return obu;
  };
  {
    auto obu = base();
    // 40000 empty labels take one byte each, so the bound leaves about 17 bytes per label. A
    // std::string of 32 bytes for each would exceed it, so labels have to be stored more
    // compactly.
    obu.language_labels.assign(10000, "");
    obu.presentation_labels.assign(10000, "");
    for (auto& e : obu.sub_mixes[0].elements) e.element_labels.assign(10000, "");
    out.push_back({"10000 empty labels of each kind", w::write_payload(obu), true});
  }
  {
    auto obu = base();
    obu.language_labels.assign(3000, std::string(20, 'a'));
    obu.presentation_labels.assign(3000, std::string(300, 'b'));
    for (auto& e : obu.sub_mixes[0].elements) e.element_labels.assign(3000, std::string(16, 'c'));
    out.push_back({"3000 labels of each kind", w::write_payload(obu), true});
  }
  {
    auto obu = base();
    obu.sub_mixes[0].layouts.assign(20000, mix_layout(2, 1, loudness(0, 0, 0)));
    out.push_back({"20000 layouts", w::write_payload(obu), true});
  }
  {
    auto obu = base();
    // 500 layouts with 255 anchors make 127500 anchors, spread over many small lists instead of
    // one large one.
    std::vector<w::AnchoredLoudness> anchors(255);
    obu.sub_mixes[0].layouts.assign(500, mix_layout(3, 0, loudness(2, 0, 0, 0, anchors)));
    out.push_back({"500 layouts of 255 anchors", w::write_payload(obu), true});
  }
  {
    auto obu = base();
    // Two definitions with long lists share the bound of one payload, one in an element and one in
    // the output gain.
    std::vector<w::Leb128> durations(30000, w::Leb128{1});
    obu.sub_mixes[0].output_mix_gain = mix_gain(mode0_list(3, 1, durations), 0);
    obu.sub_mixes[0].elements[0].element_mix_gain = mix_gain(mode0_list(4, 1, durations), 0);
    out.push_back({"mix gains with long duration lists", w::write_payload(obu), true});
  }
  {
    auto obu = base();
    obu.sub_mixes[0].num_layouts_override = w::Leb128{uint64_t{1} << 50};
    out.push_back({"2^50 layouts in a few bytes", w::write_payload(obu), false});
  }
  return out;
}

TEST(DescriptorAllocation, AudioElementsStayWithinTheBound) {
  std::vector<Payload> payloads = hostile_element_payloads();
  // The ordinary shapes join in, so the bound cannot be met by refusing valid descriptors.
  for (const ElementShape& shape : element_shapes()) payloads.push_back({shape.name, w::write_payload(shape.obu), true});
  for (const Payload& p : payloads) {
    SCOPED_TRACE(p.name);
    std::unique_ptr<AudioElement> element;
    size_t allocated = 0;
    {
      // The scope holds nothing but the parse. The total is copied out before the checks, since
      // googletest allocates for its messages. The record is declared outside and outlives the
      // scope.
      AllocationCounter counter;
      element = audio_element_create(std::span<const uint8_t>(p.bytes));
      allocated = counter.bytes();
    }
    EXPECT_EQ(element != nullptr, p.accepted);
    EXPECT_LE(allocated, allocation_bound(p.bytes.size())) << "payload of " << p.bytes.size() << " bytes";
  }
}

TEST(DescriptorAllocation, MixPresentationsStayWithinTheBound) {
  std::vector<Payload> payloads = hostile_presentation_payloads();
  for (const PresentationShape& shape : presentation_shapes()) {
    payloads.push_back({shape.name, w::write_payload(shape.obu), true});
  }
  for (const Payload& p : payloads) {
    SCOPED_TRACE(p.name);
    std::unique_ptr<MixPresentation> mp;
    size_t allocated = 0;
    {
      // Same arrangement as for the elements: count the parse alone and take the total before any
      // check runs.
      AllocationCounter counter;
      mp = mix_presentation_create(std::span<const uint8_t>(p.bytes));
      allocated = counter.bytes();
    }
    EXPECT_EQ(mp != nullptr, p.accepted);
    EXPECT_LE(allocated, allocation_bound(p.bytes.size())) << "payload of " << p.bytes.size() << " bytes";
  }
}

TEST(DescriptorAllocation, TwoToThe32LabelsInTwentyBytes) {
  // id 1, count_label 2^32, then fourteen bytes of short labels.
  Bytes payload = {0x01, 0x80, 0x80, 0x80, 0x80, 0x10};
  while (payload.size() < 20) payload.push_back(payload.size() % 2 ? 'a' : 0);
  // The fourteen bytes hold an empty label, six times an "a" with its terminator and one "a"
  // without, far from the 2^32 labels claimed.
  ASSERT_EQ(payload.size(), 20u);
  std::unique_ptr<MixPresentation> mp;
  size_t allocated = 0;
  {
    AllocationCounter counter;
    mp = mix_presentation_create(std::span<const uint8_t>(payload));
    allocated = counter.bytes();
  }
  EXPECT_EQ(mp, nullptr);
  // Much tighter than the usual bound, whose 64 KiB would hide a list sized from the claimed count
  // before it was checked.
  EXPECT_LT(allocated, 1024u) << "only the record itself may have been allocated";
}

TEST(DescriptorAllocation, CounterSeesParserAllocations) {
  // Guards the measurement itself: a parse that must allocate is counted.
  w::AudioElementObu obu;
  // The ids are kept as 64-bit values, so 1000 of them must add at least 8000 bytes to the total.
  for (uint64_t i = 0; i < 1000; ++i) obu.audio_substream_ids.push_back(i % 100);
  const Bytes payload = w::write_payload(obu);
  size_t allocated = 0;
  {
    AllocationCounter counter;
    auto element = audio_element_create(std::span<const uint8_t>(payload));
    allocated = counter.bytes();
    ASSERT_TRUE(element);
  }
  EXPECT_GE(allocated, 1000 * sizeof(uint64_t));
}

}  // namespace
}  // namespace iamf
