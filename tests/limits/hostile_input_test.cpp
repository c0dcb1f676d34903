// Hostile raw streams through the public API, as a host plays them: claimed
// counts far above the bytes, inconsistent layer counts, huge frame lengths,
// channel sums beyond the profile and repeated descriptors. Each must end
// with a clear status, within a memory bound (measured by the counting
// allocator of this program) and at a cost per input byte that does not grow
// with the input (counted allocations, not time).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/obu_writer.h"

#include "limits/counting_allocator.h"

namespace iamf {
namespace {

namespace w = writer;
using w::Bytes;

constexpr int64_t kMemoryBound = 64ll << 20;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes sequence_header(uint8_t profile = 1) {
  w::SequenceHeaderObu obu;
  obu.primary_profile = profile;
  obu.additional_profile = profile;
  return w::write_obu(obu);
}

Bytes lpcm_config(uint64_t id, uint64_t samples_per_frame, uint32_t rate = 48000) {
  w::CodecConfigObu obu;
  obu.codec_config_id = id;
  obu.codec_id = w::kCodecLpcm;
  obu.num_samples_per_frame = samples_per_frame;
  // Little-endian 16-bit samples at `rate`.
  obu.decoder_config = {1, 16, static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                        static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
  return w::write_obu(obu);
}

struct Layer {
  uint8_t layout;
  uint8_t substreams;
  uint8_t coupled;
};

// A channel-based element with `substreams` substream ids (0, 1, ...) and
// the layers as given, whatever they claim.
Bytes channel_element(uint64_t id, uint64_t substreams, const std::vector<Layer>& layers, uint64_t first_id = 0) {
  w::AudioElementObu obu;
  obu.audio_element_id = id;
  obu.audio_element_type = 0;
  obu.codec_config_id = 1;
  for (uint64_t s = 0; s < substreams; ++s) obu.audio_substream_ids.push_back(first_id + s);
  for (const Layer& l : layers) {
    w::ChannelLayerConfig layer;
    layer.loudspeaker_layout = l.layout;
    layer.substream_count = l.substreams;
    layer.coupled_substream_count = l.coupled;
    obu.scalable.layers.push_back(layer);
  }
  return w::write_obu(obu);
}

Bytes scene_element(uint64_t id, uint8_t output_channels, uint8_t substreams) {
  w::AudioElementObu obu;
  obu.audio_element_id = id;
  obu.audio_element_type = 1;
  obu.codec_config_id = 1;
  for (uint64_t s = 0; s < substreams; ++s) obu.audio_substream_ids.push_back(s);
  obu.ambisonics.output_channel_count = output_channels;
  obu.ambisonics.substream_count = substreams;
  for (int c = 0; c < output_channels; ++c) obu.ambisonics.channel_mapping.push_back(static_cast<uint8_t>(c % substreams));
  return w::write_obu(obu);
}

Bytes mix_presentation(const std::vector<uint64_t>& elements) {
  w::MixPresentationObu obu;
  obu.mix_presentation_id = 7;
  w::SubMix submix;
  for (uint64_t id : elements) {
    w::MixElement element;
    element.audio_element_id = id;
    element.element_mix_gain.base = w::param_definition_mode1(100 + id, 48000);
    submix.elements.push_back(element);
  }
  submix.output_mix_gain.base = w::param_definition_mode1(99, 48000);
  submix.layouts.push_back(w::MixLayout{});
  obu.sub_mixes.push_back(submix);
  return w::write_obu(obu);
}

Bytes frame(uint64_t substream, size_t bytes) { return w::write_obu(w::audio_frame(substream, Bytes(bytes, 0x11))); }

struct Outcome {
  int configure = IA_OK;  // the last configure result
  int decoded_units = 0;
  int64_t peak = 0;       // peak bytes held by the decoder's allocations
  uint64_t allocations = 0;
  uint64_t bytes = 0;
};

// Plays `stream` as the player does: configure with all bytes until ready or
// refused, then decode unit by unit, then flush; by default output 5.1.4 (sound system
// D, 10 channels) at 48 kHz.
Outcome play(const Bytes& stream, int sound_system = 3) {
  const HeapCounts before = heap_counts();
  heap_counts().peak = heap_counts().live;
  Outcome outcome;
  IaDecoder* dec = ia_decoder_open();
  EXPECT_NE(dec, nullptr);
  if (!dec) return outcome;
  ia_decoder_set_output_sound_system(dec, sound_system);
  ia_decoder_set_bit_depth(dec, 16);
  uint32_t consumed = 0;
  outcome.configure = ia_decoder_configure(dec, stream.data(), static_cast<uint32_t>(stream.size()), &consumed);
  if (outcome.configure == IA_OK) {
    // The host's buffer is not the decoder's: taken from malloc, uncounted.
    const size_t pcm_bytes =
        size_t{ia_decoder_max_frame_samples(dec)} * static_cast<size_t>(ia_decoder_output_channel_count(dec)) * 2;
    std::unique_ptr<uint8_t, decltype(&std::free)> pcm(static_cast<uint8_t*>(std::malloc(pcm_bytes)), &std::free);
    EXPECT_NE(pcm.get(), nullptr);
    size_t offset = consumed;
    while (pcm && offset < stream.size()) {
      uint32_t taken = 0;
      const int r = ia_decoder_decode(dec, stream.data() + offset, static_cast<uint32_t>(stream.size() - offset), &taken,
                                      pcm.get());
      offset += taken;
      if (r > 0) ++outcome.decoded_units;
      if (taken == 0) break;
    }
    uint32_t taken = 0;
    if (pcm) ia_decoder_decode(dec, nullptr, 0, &taken, pcm.get());
  }
  ia_decoder_close(dec);
  outcome.peak = heap_counts().peak - before.live;
  outcome.allocations = heap_counts().allocations - before.allocations;
  outcome.bytes = heap_counts().bytes - before.bytes;
  return outcome;
}

Bytes descriptors(const std::vector<Bytes>& parts) {
  Bytes out = sequence_header();
  for (const Bytes& p : parts) append(out, p);
  return out;
}

struct HostileCase {
  std::string name;
  Bytes stream;
  int configure;         // expected configure result
  int sound_system = 3;  // output layout
};

// Presentations whose elements contradict their counts or exceed the
// profile are passed over by selection: nothing is left to select.
constexpr int kNothingSelectable = IA_ERR_INTERNAL;

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  // One substream, then seven layers claiming 255 substreams each, 255 of
  // them coupled, with the longest LPCM frame.
  std::vector<Layer> claimed(7, Layer{2, 255, 255});
  claimed.front() = Layer{1, 1, 1};
  cases.push_back({"layers_claim_more_substreams_than_the_element",
                   descriptors({lpcm_config(1, 65536), channel_element(1, 1, claimed), mix_presentation({1}), frame(0, 8)}),
                   kNothingSelectable});
  cases.push_back({"more_coupled_than_substreams_in_a_layer",
                   descriptors({lpcm_config(1, 960), channel_element(1, 2, {{1, 2, 3}}), mix_presentation({1}), frame(0, 8)}),
                   kNothingSelectable});
  // 255 substreams, all in one layer and coupled: 510 channels.
  cases.push_back({"an_element_beyond_the_profile_channels",
                   descriptors({lpcm_config(1, 65536), channel_element(1, 255, {{7, 255, 255}}), mix_presentation({1}),
                                frame(0, 8)}),
                   kNothingSelectable});
  cases.push_back({"ambisonics_claiming_255_channels",
                   descriptors({lpcm_config(1, 65536), scene_element(1, 255, 255), mix_presentation({1}), frame(0, 8)}),
                   kNothingSelectable});
  // 7.1.4, 7.1.4 and 5.1: 30 channels in one presentation, above
  // Base-Enhanced's 28.
  cases.push_back({"a_presentation_beyond_the_profile_channels",
                   descriptors({lpcm_config(1, 960), channel_element(1, 7, {{7, 7, 5}}),
                                channel_element(2, 7, {{7, 7, 5}}, 7), channel_element(3, 4, {{2, 4, 2}}, 14),
                                mix_presentation({1, 2, 3}), frame(0, 8)}),
                   kNothingSelectable});
  // Frames of 65536 samples at 8 kHz, resampled to 48 kHz for 24 output
  // channels: the work buffers would pass their budget.
  cases.push_back({"the_longest_frames_at_8_kHz_to_22.2",
                   descriptors({lpcm_config(1, 65536, 8000), channel_element(1, 7, {{7, 7, 5}}),
                                channel_element(2, 4, {{2, 4, 2}}, 7), mix_presentation({1, 2}), frame(0, 64)}),
                   IA_ERR_INVALID, 7});
  cases.push_back({"the_longest_frames_at_8_kHz_to_5.1.4",
                   descriptors({lpcm_config(1, 65536, 8000), channel_element(1, 7, {{7, 7, 5}}),
                                channel_element(2, 4, {{2, 4, 2}}, 7), mix_presentation({1, 2}), frame(0, 64)}),
                   IA_ERR_INVALID});
  cases.push_back({"a_frame_longer_than_lpcm_codes",
                   descriptors({lpcm_config(1, 65537), channel_element(1, 1, {{1, 1, 1}}), mix_presentation({1}),
                                frame(0, 8)}),
                   IA_ERR_UNINITIALIZED});
  cases.push_back({"a_frame_length_of_2_to_the_32",
                   descriptors({lpcm_config(1, 1ull << 32), channel_element(1, 1, {{1, 1, 1}}), mix_presentation({1}),
                                frame(0, 8)}),
                   IA_ERR_UNINITIALIZED});
  return cases;
}

TEST(HostileInput, InconsistentOrOversizedElementsAreRefusedWithinTheMemoryBound) {
  for (const HostileCase& c : hostile_cases()) {
    const Outcome outcome = play(c.stream, c.sound_system);
    EXPECT_EQ(outcome.configure, c.configure) << c.name;
    EXPECT_LE(outcome.peak, kMemoryBound) << c.name;
  }
}

// The largest streams the limits let through: the longest LPCM frames with
// a rate conversion, the most channels of a presentation, the widest output
// layout. They configure, decode and stay within the bound.
TEST(HostileInput, TheLargestAllowedElementsStayWithinTheMemoryBound) {
  const struct {
    const char* name;
    Bytes stream;
    int sound_system;
  } cases[] = {
      {"7.1.4_and_5.1_at_16_kHz_to_5.1.4",
       descriptors({lpcm_config(1, 65536, 16000), channel_element(1, 7, {{7, 7, 5}}),
                    channel_element(2, 4, {{2, 4, 2}}, 7), mix_presentation({1, 2}), frame(0, 64)}),
       3},
      {"scalable_stereo_to_7.1.4_at_16_kHz_to_5.1.4",
       descriptors({lpcm_config(1, 65536, 16000), channel_element(1, 7, {{1, 1, 1}, {2, 3, 1}, {7, 3, 3}}),
                    mix_presentation({1}), frame(0, 64)}),
       3},
      {"third_order_ambisonics_at_16_kHz_to_5.1.4",
       descriptors({lpcm_config(1, 65536, 16000), scene_element(1, 16, 16), mix_presentation({1}), frame(0, 64)}),
       3},
      {"28_channels_in_four_elements_to_22.2",
       descriptors({lpcm_config(1, 32768, 48000), channel_element(1, 7, {{7, 7, 5}}),
                    channel_element(2, 7, {{7, 7, 5}}, 7), channel_element(3, 1, {{1, 1, 1}}, 14),
                    channel_element(4, 1, {{1, 1, 1}}, 15), mix_presentation({1, 2, 3, 4}), frame(0, 64)}),
       7},
      {"7.1.4_at_8_kHz_to_stereo",
       descriptors({lpcm_config(1, 65536, 8000), channel_element(1, 7, {{7, 7, 5}}), mix_presentation({1}),
                    frame(0, 64)}),
       0},
  };
  for (const auto& c : cases) {
    const Outcome outcome = play(c.stream, c.sound_system);
    EXPECT_EQ(outcome.configure, IA_OK) << c.name;
    EXPECT_LE(outcome.peak, kMemoryBound) << c.name;
    RecordProperty(c.name, std::to_string(outcome.peak));
  }
}

// Descriptors repeated n times after a valid set, then one frame: the cost
// of each repeat (allocations and bytes allocated) must not grow with n.
TEST(HostileInput, RepeatedDescriptorsCostTheSameEachHoweverMany) {
  const struct {
    const char* name;
    bool repeats_a_stored_one;  // recognised without parsing: nothing allocated
    Bytes (*repeat)(size_t i);
  } cases[] = {
      {"equal_codec_config", true, [](size_t) { return lpcm_config(1, 960); }},
      {"equal_mix_presentation", true, [](size_t) { return mix_presentation({1}); }},
      {"element_with_a_stored_id", true, [](size_t) { return channel_element(1, 1, {{1, 1, 1}}); }},
      {"codec_configs_with_new_ids", false, [](size_t i) { return lpcm_config(2 + i, 960); }},
      {"elements_with_new_ids", false, [](size_t i) { return channel_element(2 + i, 1, {{1, 1, 1}}, 100); }},
      {"mix_presentations_with_new_ids", false,
       [](size_t i) {
         Bytes obu = mix_presentation({1});
         // The id is the first payload byte after the header and size.
         obu[2] = static_cast<uint8_t>(8 + i % 100);
         return obu;
       }},
  };
  for (const auto& c : cases) {
    const size_t counts[2] = {1000, 8000};
    Outcome outcomes[2];
    size_t sizes[2];
    for (int k = 0; k < 2; ++k) {
      Bytes stream = descriptors({lpcm_config(1, 960), channel_element(1, 1, {{1, 1, 1}}), mix_presentation({1})});
      for (size_t i = 0; i < counts[k]; ++i) append(stream, c.repeat(i));
      append(stream, frame(0, 3840));
      sizes[k] = stream.size();
      outcomes[k] = play(stream);
      EXPECT_EQ(outcomes[k].configure, IA_OK) << c.name << " x" << counts[k];
      EXPECT_EQ(outcomes[k].decoded_units, 1) << c.name << " x" << counts[k];
    }
    // Eight times the repeats may cost eight times as much, not more: per
    // extra repeat at most a few allocations, and the bytes allocated per
    // extra input byte stay small (a quadratic intake copies its lists).
    const double extra_repeats = static_cast<double>(counts[1] - counts[0]);
    const double extra_bytes = static_cast<double>(sizes[1] - sizes[0]);
    const double allocations =
        static_cast<double>(outcomes[1].allocations) - static_cast<double>(outcomes[0].allocations);
    const double allocated = static_cast<double>(outcomes[1].bytes) - static_cast<double>(outcomes[0].bytes);
    EXPECT_LE(allocations / extra_repeats, c.repeats_a_stored_one ? 0.01 : 8.0) << c.name;
    EXPECT_LE(allocated / extra_bytes, 64.0) << c.name;
    RecordProperty(std::string(c.name) + "_allocations_per_repeat", std::to_string(allocations / extra_repeats));
    RecordProperty(std::string(c.name) + "_bytes_per_input_byte", std::to_string(allocated / extra_bytes));
  }
}

}  // namespace
}  // namespace iamf
