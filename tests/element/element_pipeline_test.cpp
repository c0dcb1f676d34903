// Element decoding: labels of layers, target-layer choice, layer decoding
// at the frame stride, the one-time delay measurement, buffer sizing and
// pipeline creation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio_element.h"
#include "codec_config.h"
#include "core/presentation.h"
#include "descriptor_db.h"
#include "element/codec_test_util.h"
#include "element/element_pipeline.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/encoders.h"
#include "render/layouts.h"

namespace iamf {
namespace {

using codec_test::config_of;
using writer::Codec;
using writer::EncoderConfig;

// A previous of -1 stands for no lower layer, so the expected labels are then the full layout.
struct LabelCase {
  int previous;
  int layout;
  std::vector<int32_t> expected;
};

// In each case the channel pairs come ahead of the single channels, as coupled substreams come
// ahead of mono ones. Stereo to 5.1 adds 6 - 2 = 4 channels: the pair L and R, then C and LFE.
// Layout 12 is not a known one and yields 0 labels, not an error.
TEST(LayerChannelLabels, AddsTheChannelsOfTheLargerLayout) {
  const LabelCase cases[] = {
      {-1, LL_STEREO, {CH_L2, CH_R2}},
      {-1, LL_5_1, {CH_L, CH_R, CH_LS5, CH_RS5, CH_C, CH_LFE}},
      {LL_MONO, LL_STEREO, {CH_L2}},
      {LL_STEREO, LL_3_1_2, {CH_LTF3, CH_RTF3, CH_C, CH_LFE}},
      {LL_3_1_2, LL_5_1_2, {CH_L, CH_R}},
      {LL_5_1_2, LL_7_1_4, {CH_LSS, CH_RSS, CH_LTF, CH_RTF}},
      {LL_STEREO, LL_5_1, {CH_L, CH_R, CH_C, CH_LFE}},
      {LL_5_1, LL_5_1_4, {CH_LTF, CH_RTF, CH_LTB, CH_RTB}},
      {LL_STEREO, LL_5_1_2, {CH_L, CH_R, CH_LTF2, CH_RTF2, CH_C, CH_LFE}},
      {-1, 12, {}},
  };
  for (const LabelCase& c : cases) {
    int32_t labels[12] = {};
    const int n = layer_channel_labels(c.previous, c.layout, labels, 12);
    // This must be an ASSERT: a negative error code in n would make labels + n an invalid end for
    // the vector built next.
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.previous << " -> " << c.layout;
    EXPECT_EQ(std::vector<int32_t>(labels, labels + n), c.expected) << c.previous << " -> " << c.layout;
  }
}

TEST(LayerChannelLabels, RefusesLabelsBeyondCapacity) {
  int32_t labels[12] = {};
  // 7.1.4 needs 12 labels, so a capacity of 11 is one short. The second call needs 4 for the
  // channels added to 5.1.2 and gets 3.
  EXPECT_EQ(layer_channel_labels(-1, LL_7_1_4, labels, 11), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(labels[0], 0);  // nothing written
  EXPECT_EQ(layer_channel_labels(LL_5_1_2, LL_7_1_4, labels, 3), IA_ERR_BUFFER_TOO_SMALL);
}

// A channel-based AudioElement record with the given layers; substreams are
// numbered 0, 1, ... in order.
AudioElement channel_element(uint64_t id, const std::vector<std::pair<int, std::pair<int, int>>>& layers) {
  AudioElement element;
  // codec_config_id is not set here. Tests that build from the database must set it before adding
  // the element; ElementFixture is handed its codec config directly.
  element.audio_element_id = id;
  element.audio_element_type = AUDIO_ELEMENT_CHANNEL_BASED;
  ScalableChannelLayoutConfig config;
  uint64_t substreams = 0;
  // counts holds the number of substreams first and then how many of those are coupled. A coupled
  // substream carries two channels, so {4, 2} stands for 4 + 2 = 6 channels.
  for (const auto& [layout, counts] : layers) {
    ChannelLayerConfig layer;
    layer.loudspeaker_layout = static_cast<uint8_t>(layout);
    layer.substream_count = static_cast<uint8_t>(counts.first);
    layer.coupled_substream_count = static_cast<uint8_t>(counts.second);
    substreams += layer.substream_count;
    config.layers.push_back(layer);
  }
  config.num_layers = static_cast<uint32_t>(config.layers.size());
  element.num_substreams = substreams;
  for (uint64_t s = 0; s < substreams; ++s) element.audio_substream_ids.push_back(s);
  element.element_config = config;
  return element;
}

TEST(TargetLayer, FollowsTheOutputLayout) {
  // stereo (1 coupled), 5.1.2 (adds L, R, LTF2, RTF2, C, LFE: 2 coupled + 2
  // mono), 7.1.4 (adds LSS, RSS, LTF, RTF: 2 coupled).
  const AudioElement element =
      channel_element(1, {{LL_STEREO, {1, 1}}, {LL_5_1_2, {4, 2}}, {LL_7_1_4, {2, 2}}});
  CodecConfig config;
  config.codec_id = CODEC_ID_LPCM;
  config.num_samples_per_frame = 960;
  struct Case {
    int sound_system;  // -1: binaural
    int target;
  };
  // Stereo and 7.1.4 outputs match a layer exactly. 5.1 and 3.1.2 match none and take 5.1.2, the
  // first layer wide enough for them. Binaural takes the last layer.
  const Case cases[] = {{SOUND_SYSTEM_A, 0}, {SOUND_SYSTEM_B, 1}, {SOUND_SYSTEM_J, 2},
                        {SOUND_SYSTEM_EXT_312, 1}, {-1, 2},
                        // 9.1.6 matches no layer and no layer is wider: the last.
                        {SOUND_SYSTEM_EXT_916, 2}};
  for (const Case& c : cases) {
    OutputLayoutPtr layout(c.sound_system < 0 ? ia_output_layout_create_binaural()
                                              : ia_output_layout_create(c.sound_system));
    auto state = element_state_create(element, config, layout.get());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->scalable->target_layer, c.target) << "sound system " << c.sound_system;
    EXPECT_EQ(state->scalable->target_layout, element.scalable_config()->layers[c.target].loudspeaker_layout);
    // The total covers all three layers whichever one is the target: 7 substreams plus 5 coupled
    // gives 12, even for stereo output.
    EXPECT_EQ(state->total_channels, 12);  // 7 substreams, 5 of them coupled
  }
}


// One element's state and decoder built against an output layout, with
// helpers to fill the substream slots.
struct ElementFixture {
  // The decoder is built on a raw pointer to the state. Members are destroyed in reverse order, so
  // declaring decoder last makes it go before the state.
  OutputLayoutPtr layout;
  std::unique_ptr<CodecConfig> config;
  std::unique_ptr<ElementState> state;
  std::unique_ptr<ElementDecoder> decoder;

  ElementFixture(const AudioElement& element, std::unique_ptr<CodecConfig> codec, int sound_system)
      : layout(ia_output_layout_create(sound_system)), config(std::move(codec)) {
    // If the state cannot be created, decoder stays null as well, so a test needs to check just
    // the decoder before using the fixture.
    state = element_state_create(element, *config, layout.get());
    if (state) decoder = element_decoder_create(state.get(), *config);
  }
  void fill(uint32_t slot, const std::vector<uint8_t>& bytes) {
    decoder->packets[slot] = bytes;
    decoder->packet_sizes[slot] = static_cast<uint32_t>(bytes.size());
    // filled counts slots, not calls: filling a slot again replaces its bytes without raising the
    // count.
    if (!decoder->packet_present[slot]) ++decoder->filled;
    decoder->packet_present[slot] = 1;
  }
  int decode() {
    const int r = element_decode_frame(*decoder, decoder->output_buffer.data());
    // The slots are cleared after failed frames too, so the next fill starts from an empty set.
    // Decoded samples stay in the decoder's buffers for the test to read.
    element_decoder_clear_slots(*decoder);
    return r;
  }
};

// 16-bit LPCM packets of a substream group whose sample values are
// `base` + 100 * channel + t, so every channel is recognisable.
std::vector<writer::EncodedFrame> lpcm_frames(int substreams, int coupled, uint32_t frame, int base,
                                              std::unique_ptr<writer::SubstreamEncoder>* keep = nullptr) {
  EncoderConfig cfg;
  cfg.codec = Codec::kLpcm;
  cfg.samples_per_frame = frame;
  cfg.substream_count = substreams;
  cfg.coupled_substream_count = coupled;
  auto encoder = writer::make_encoder(cfg);
  // Each coupled substream adds a second channel: 3 substreams with 1 coupled give 4 channels.
  const int channels = substreams + coupled;
  // Samples are planar, with channel c starting at c * frame. With base 1000, channel 1 at t = 3
  // holds 1103. Values stay unique across channels only while frame is at most 100.
  std::vector<int32_t> planar(static_cast<size_t>(channels) * frame);
  for (int c = 0; c < channels; ++c)
    for (uint32_t t = 0; t < frame; ++t) planar[c * frame + t] = base + 100 * c + static_cast<int>(t);
  auto frames = writer::encode_all(*encoder, planar, frame);
  // Callers that need the codec config pass keep, since the encoder would otherwise be destroyed
  // on return. It is moved only after encoding is finished.
  if (keep) *keep = std::move(encoder);
  return frames;
}

// Scales a 16-bit sample to the decoder's float range, so 1000 becomes about 0.0305.
float pcm16(int value) { return static_cast<float>(value) / 32768.0f; }

class ScalableStereoOver51 : public ::testing::Test {
 protected:
  static constexpr uint32_t kFrame = 8;
  // stereo (1 coupled substream), then 5.1 adding L/R (coupled), C, LFE.
  AudioElement element = channel_element(7, {{LL_STEREO, {1, 1}}, {LL_5_1, {3, 1}}});
  std::unique_ptr<writer::SubstreamEncoder> encoder;
  // This initialiser also fills encoder, which therefore has to be declared above it. The bases
  // 1000 and 5000 keep the samples of the two layers apart.
  std::vector<writer::EncodedFrame> stereo = lpcm_frames(1, 1, kFrame, 1000, &encoder);
  std::vector<writer::EncodedFrame> surround = lpcm_frames(3, 1, kFrame, 5000);
};

TEST_F(ScalableStereoOver51, StereoOutputDecodesOnlyTheFirstLayer) {
  ElementFixture f(element, config_of(*encoder), SOUND_SYSTEM_A);
  ASSERT_TRUE(f.decoder);
  ASSERT_TRUE(f.decoder->layer_decoders);
  EXPECT_EQ(f.decoder->layer_decoders->count, 1);
  EXPECT_EQ(f.decoder->layer_decoders->decoders.size(), 1u);
  f.fill(0, stereo[0].packets[0]);
  // The 5.1 slots hold bytes no LPCM decoder would accept: reading them
  // would fail the frame.
  for (uint32_t s = 1; s < 4; ++s) f.fill(s, {1, 2, 3});
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  const float* out = f.decoder->output_buffer.data();
  for (uint32_t t = 0; t < kFrame; ++t) {
    EXPECT_FLOAT_EQ(out[t], pcm16(1000 + static_cast<int>(t)));
    // The output is planar with a stride of kFrame, so the right channel starts at index 8 with
    // 1100.
    EXPECT_FLOAT_EQ(out[kFrame + t], pcm16(1100 + static_cast<int>(t)));
  }
}

TEST_F(ScalableStereoOver51, SurroundOutputDecodesBothLayersInLabelOrder) {
  ElementFixture f(element, config_of(*encoder), SOUND_SYSTEM_B);
  ASSERT_TRUE(f.decoder);
  EXPECT_EQ(f.decoder->layer_decoders->count, 2);
  const std::vector<int32_t> labels(f.state->scalable->labels, f.state->scalable->labels + 6);
  EXPECT_EQ(labels, (std::vector<int32_t>{CH_L2, CH_R2, CH_L, CH_R, CH_C, CH_LFE}));
  f.fill(0, stereo[0].packets[0]);
  // Slots run on across layers: slot 0 is the stereo substream, and slots 1 to 3 are the L/R pair,
  // C and LFE.
  for (uint32_t s = 0; s < 3; ++s) f.fill(1 + s, surround[0].packets[s]);
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  // The second layer's pair gives 5000 and 5100, and its mono substreams 5200 and 5300. The decode
  // buffer is checked because it holds the channels in label order.
  const int bases[6] = {1000, 1100, 5000, 5100, 5200, 5300};
  const float* decoded = f.decoder->decode_buffer.data();
  for (int c = 0; c < 6; ++c)
    for (uint32_t t = 0; t < kFrame; ++t)
      EXPECT_FLOAT_EQ(decoded[c * kFrame + t], pcm16(bases[c] + static_cast<int>(t))) << "channel " << c;
  EXPECT_EQ(f.decoder->frame.channels, 6);
}

TEST(ElementDecodeFrame, ShortLastFlacFrameIsPaddedAndCountedMissing) {
  constexpr uint32_t kFrame = 1024;
  EncoderConfig cfg;
  cfg.codec = Codec::kFlac;
  cfg.samples_per_frame = kFrame;
  cfg.substream_count = 1;
  auto encoder = writer::make_encoder(cfg);
  // 1624 samples make one full frame of 1024 and a last one of 600.
  const std::vector<int32_t> pcm = codec_test::random_pcm(kFrame + 600, 16, 5);
  const auto frames = writer::encode_all(*encoder, pcm, kFrame + 600);
  ASSERT_EQ(frames.size(), 2u);

  ElementFixture f(channel_element(3, {{LL_MONO, {1, 0}}}), config_of(*encoder), SOUND_SYSTEM_MONO);
  ASSERT_TRUE(f.decoder);
  f.fill(0, frames[0].packets[0]);
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  EXPECT_EQ(f.decoder->missing, 0);
  f.fill(0, frames[1].packets[0]);
  // The short frame still reports the full frame length. The shortfall appears only in missing, as
  // 1024 - 600 = 424, and as zeros at the end of the output.
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  EXPECT_EQ(f.decoder->missing, 424);
  const float* out = f.decoder->output_buffer.data();
  for (uint32_t t = 0; t < 600; ++t) ASSERT_FLOAT_EQ(out[t], pcm16(pcm[kFrame + t])) << t;
  for (uint32_t t = 600; t < kFrame; ++t) ASSERT_EQ(out[t], 0.0f) << t;
}

TEST(ElementDecodeFrame, DamagedFrameFailsAndTheNextOneDecodes) {
  constexpr uint32_t kFrame = 256;
  EncoderConfig cfg;
  cfg.codec = Codec::kFlac;
  cfg.samples_per_frame = kFrame;
  cfg.substream_count = 1;
  cfg.coupled_substream_count = 1;
  auto encoder = writer::make_encoder(cfg);
  // Two channels of two 256-sample frames make 1024 values, stored one channel after the other.
  const std::vector<int32_t> pcm = codec_test::random_pcm(2 * kFrame * 2, 16, 9);
  const auto frames = writer::encode_all(*encoder, pcm, 2 * kFrame);
  ASSERT_EQ(frames.size(), 2u);

  ElementFixture f(channel_element(4, {{LL_STEREO, {1, 1}}}), config_of(*encoder), SOUND_SYSTEM_A);
  ASSERT_TRUE(f.decoder);
  std::vector<uint8_t> damaged = frames[0].packets[0];
  // Starting at index 2 leaves the first two bytes of the packet as they were; after that every
  // third byte is altered.
  for (size_t i = 2; i < damaged.size(); i += 3) damaged[i] ^= 0x5A;
  f.fill(0, damaged);
  EXPECT_LT(f.decode(), 0);
  f.fill(0, frames[1].packets[0]);
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  const float* out = f.decoder->output_buffer.data();
  // The source stride is two frames per channel, and the second frame begins kFrame into it. For
  // channel 1 at t = 0 the index is 512 + 256 = 768.
  for (int c = 0; c < 2; ++c)
    for (uint32_t t = 0; t < kFrame; ++t)
      ASSERT_FLOAT_EQ(out[c * kFrame + t], pcm16(pcm[c * 2 * kFrame + kFrame + t])) << c << ":" << t;
}

TEST(ElementDelay, FullyTrimmedFirstFramePostponesTheMeasurement) {
  constexpr uint32_t kFrame = 8;
  std::unique_ptr<writer::SubstreamEncoder> encoder;
  const auto frames = lpcm_frames(1, 1, kFrame, 0, &encoder);
  ElementFixture f(channel_element(5, {{LL_STEREO, {1, 1}}}), config_of(*encoder), SOUND_SYSTEM_A);
  ASSERT_TRUE(f.decoder);
  // The trim covers the whole frame. The delay then stays at -1, meaning not measured yet, and the
  // trim itself is left unchanged.
  f.decoder->trim.start = kFrame;
  f.fill(0, frames[0].packets[0]);
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  EXPECT_EQ(f.decoder->trim.delay, -1);
  EXPECT_EQ(f.decoder->trim.start, kFrame);
  f.decoder->trim.start = 0;
  f.fill(0, frames[0].packets[0]);
  ASSERT_EQ(f.decode(), static_cast<int>(kFrame));
  // The first frame that is not fully trimmed settles the delay. LPCM has none, so it becomes 0
  // and adds nothing to the trim.
  EXPECT_EQ(f.decoder->trim.delay, 0);
  EXPECT_EQ(f.decoder->trim.start, 0u);
}

TEST(ElementDelay, AacDelayIsAddedToTheStartTrimOnce) {
  EncoderConfig cfg;
  cfg.codec = Codec::kAac;
  cfg.samples_per_frame = 1024;
  cfg.substream_count = 1;
  cfg.coupled_substream_count = 1;
  auto encoder = writer::make_encoder(cfg);
  const std::vector<float> tone = codec_test::multitone(2, 4096, 48000);
  const auto frames = writer::encode_all(*encoder, writer::quantize(tone, 16), 4096);
  ASSERT_GE(frames.size(), 2u);
  ElementFixture f(channel_element(6, {{LL_STEREO, {1, 1}}}), config_of(*encoder), SOUND_SYSTEM_A);
  ASSERT_TRUE(f.decoder);
  f.fill(0, frames[0].packets[0]);
  ASSERT_GT(f.decode(), 0);
  const int32_t delay = core_decoder_delay(f.decoder->layer_decoders->decoders[0].get());
  // A delay above zero is needed for the test to mean anything: with 0, adding it once, twice or
  // not at all would look the same.
  EXPECT_GT(delay, 0);
  EXPECT_EQ(f.decoder->trim.delay, delay);
  EXPECT_EQ(f.decoder->trim.start, static_cast<uint64_t>(delay));
  f.decoder->trim.start = 0;  // the next frame's own trim
  f.fill(0, frames[1].packets[0]);
  ASSERT_GT(f.decode(), 0);
  // The delay is already known by the second frame, so that frame's trim of 0 is not raised again.
  EXPECT_EQ(f.decoder->trim.start, 0u);
}

// A database to put descriptors into, an output layout, and the pipelines
// built so far.
class PipelineFixture : public ::testing::Test {
 protected:
  // The output is 5.1, so the pipelines render to 6 channels.
  void SetUp() override { layout_.reset(ia_output_layout_create(SOUND_SYSTEM_B)); }

  void add_codec_config(uint64_t id, uint32_t frame, uint32_t rate = 48000) {
    EncoderConfig cfg;
    cfg.codec = Codec::kLpcm;
    cfg.samples_per_frame = frame;
    cfg.sample_rate = rate;
    auto encoder = writer::make_encoder(cfg);
    ObuRecord record;
    record.obu_type = OBU_CODEC_CONFIG;
    record.codec_config = config_of(*encoder);
    // The caller's id replaces the one from config_of, so that elements can refer to this config
    // through codec_config_id.
    record.codec_config->codec_config_id = id;
    // A failed ASSERT in a helper returns from the helper only; the test itself carries on.
    ASSERT_EQ(descriptor_db_insert(db_, std::move(record)), 0);
  }
  void add_element(AudioElement element) {
    ObuRecord record;
    record.obu_type = OBU_AUDIO_ELEMENT;
    record.audio_element = AudioElementPtr(new AudioElement(std::move(element)));
    ASSERT_EQ(descriptor_db_insert(db_, std::move(record)), 0);
  }
  // Builds the pipeline of element `id`, keeping it when it was built.
  int build(uint64_t id) {
    // The entry is dereferenced without a check, so the element must have been added first. Its
    // codec config may be absent, which then shows up in the status.
    ElementPipeline pipeline =
        element_pipeline_create(db_, *descriptor_db_find_element_entry(db_, id)->element, layout_.get());
    // State and decoder come as a pair: both are set when the status is IA_OK and both are null
    // otherwise.
    EXPECT_EQ(pipeline.state != nullptr, pipeline.status == IA_OK);
    EXPECT_EQ(pipeline.decoder != nullptr, pipeline.status == IA_OK);
    if (pipeline.status == IA_OK) {
      // Both vectors grow together, so the same index gives an element's state and its decoder.
      states_.push_back(std::move(pipeline.state));
      decoders_.push_back(std::move(pipeline.decoder));
    }
    return pipeline.status;
  }

  DescriptorDatabase db_;
  OutputLayoutPtr layout_;
  std::vector<std::unique_ptr<ElementState>> states_;
  std::vector<std::unique_ptr<ElementDecoder>> decoders_;
};

AudioElement foa_element(uint64_t id, uint64_t codec_config_id, std::vector<uint8_t> mapping) {
  AudioElement element;
  element.audio_element_id = id;
  element.codec_config_id = codec_config_id;
  element.audio_element_type = AUDIO_ELEMENT_SCENE_BASED;
  element.num_substreams = 4;
  element.audio_substream_ids = {10, 11, 12, 13};
  AmbisonicsConfig ambi;
  ambi.ambisonics_mode = AMBISONICS_MODE_MONO;
  ambi.output_channel_count = 4;
  ambi.substream_count = 4;
  ambi.mapping = std::move(mapping);
  // The size is taken from the moved-to vector, as the parameter is no longer usable. It follows
  // the real length, so a short mapping is also declared as short.
  ambi.mapping_size = static_cast<int32_t>(ambi.mapping.size());
  element.element_config = ambi;
  return element;
}

TEST_F(PipelineFixture, SceneBasedElementWithShortMappingIsNotSetUp) {
  add_codec_config(1, 960);
  // Three mapping entries cannot cover four output channels. The database accepts the element all
  // the same, and the refusal comes when the pipeline is built. Element 21 differs only in its
  // full mapping.
  add_element(foa_element(20, 1, {0, 1, 2}));
  add_element(foa_element(21, 1, {0, 1, 2, 3}));
  EXPECT_EQ(build(20), IA_ERR_UNINITIALIZED);
  EXPECT_EQ(build(21), IA_OK);
}

TEST_F(PipelineFixture, ElementWithoutCodecConfigIsNotSetUp) {
  // No codec config 9 is ever added. Inserting the element still succeeds, so the missing config
  // is noticed only by the build.
  add_element(foa_element(22, 9, {0, 1, 2, 3}));
  EXPECT_EQ(build(22), IA_ERR_UNINITIALIZED);
}

TEST_F(PipelineFixture, ElementRatesOutsideTheBufferedRangeAreRefused) {
  const struct {
    uint32_t rate;
    // Both limits are inclusive: 8000 and 192000 build, and one step outside either is refused.
    int status;
  } cases[] = {{7999, IA_ERR_UNINITIALIZED}, {8000, IA_OK}, {192000, IA_OK}, {192001, IA_ERR_UNINITIALIZED}};
  // One id serves as both codec config and element id, and it rises with each case so that no case
  // meets a descriptor from an earlier one.
  uint64_t id = 40;
  for (const auto& c : cases) {
    add_codec_config(id, 960, c.rate);
    AudioElement e = channel_element(id, {{LL_STEREO, {1, 1}}});
    e.codec_config_id = id;
    add_element(std::move(e));
    EXPECT_EQ(build(id), c.status) << c.rate;
    ++id;
  }
  // Only the two accepted rates left a pipeline behind.
  EXPECT_EQ(states_.size(), 2u);
}

TEST_F(PipelineFixture, ElementBuffersFollowTheirFrameAndDecodedChannelsAndTheMixTheLongestFrame) {
  add_codec_config(1, 960);
  add_codec_config(2, 2048);
  AudioElement a = channel_element(30, {{LL_STEREO, {1, 1}}});
  a.codec_config_id = 1;
  // Layers stereo and 5.1: with output B both are decoded (2 + 4 channels).
  AudioElement b = channel_element(31, {{LL_STEREO, {1, 1}}, {LL_5_1, {3, 1}}});
  b.codec_config_id = 2;
  add_element(std::move(a));
  add_element(std::move(b));
  ASSERT_EQ(build(30), IA_OK);
  ASSERT_EQ(build(31), IA_OK);
  PresentationState presentation;
  // The presentation takes over the built pipelines in build order, so index 0 is element 30 and
  // index 1 is element 31.
  presentation.element_states = std::move(states_);
  presentation.element_decoders = std::move(decoders_);
  uint32_t max_frame_samples = 0;
  ASSERT_EQ(presentation_buffers_resize(presentation, layout_->channel_count, max_frame_samples), IA_OK);
  EXPECT_EQ(max_frame_samples, 2048u);
  const struct {
    size_t output, render, decode;
  } expected[] = {{6u * 960u, 6u * 960u, 2u * 960u}, {6u * 2048u, 6u * 2048u, 6u * 2048u}};
  for (size_t i = 0; i < 2; ++i) {
    const ElementDecoder& decoder = *presentation.element_decoders[i];
    EXPECT_EQ(decoder.output_buffer.size(), expected[i].output) << i;
    EXPECT_EQ(decoder.render_buffer.size(), expected[i].render) << i;
    EXPECT_EQ(decoder.decode_buffer.size(), expected[i].decode) << i;
  }
  // The mix buffers are shared by elements of different frame lengths, so they are sized for the
  // longest, 2048 samples.
  EXPECT_EQ(presentation.mix_buffer.size(), 6u * 2048u);
  EXPECT_EQ(presentation.mix_spare.size(), 6u * 2048u);
}

}  // namespace
}  // namespace iamf
