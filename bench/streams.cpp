/*
 * Synthesises test signals and encodes them in memory into the IAMF streams the benchmarks decode.
 * Each stream takes the same path: bench_signal makes planar floats, they are quantized to
 * integers, an encoder turns them into frames, and the frames go with a codec configuration and an
 * element description into the stream writer. bench_stream builds a stream on first request and
 * keeps it in a static map for the rest of the run. The signal is the same on every run, so
 * results can be compared. bench_stream_channels is a separate table that has to be kept in step
 * with make_stream.
 */
#include "streams.h"

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include "iamf_writer/downmix.h"
#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"
#include "render/layouts.h"

namespace spheric_bench {
namespace {

namespace w = iamf::writer;

constexpr uint32_t kRate = 48000;
// Samples per channel, not in total.
constexpr uint32_t kTotal = kBenchSeconds * kRate;

std::vector<int32_t> pcm_for(int channels, int bits, float peak) {
  return w::quantize(bench_signal(channels, kTotal, peak), bits);
}

// A one-layer element of `layout`, its substreams coded by `codec`.
w::Bytes simple_stream(w::Codec codec, int layout, int bits) {
  const std::vector<w::ChannelLayerConfig> layers = w::channel_layer_configs(std::vector<int>{layout});
  w::EncoderConfig config;
  config.codec = codec;
  config.sample_rate = kRate;
  // AAC codes 1024 samples per frame; the other codecs here are given 960.
  config.samples_per_frame = codec == w::Codec::kAac ? 1024 : 960;
  config.substream_count = layers[0].substream_count;
  config.coupled_substream_count = layers[0].coupled_substream_count;
  config.bits_per_sample = bits;
  // A coupled substream carries two channels and is already counted once in substream_count, so
  // adding the coupled count gives the channels: 5.1 has 4 substreams, 2 of them coupled, which
  // makes 6.
  const int channels = config.substream_count + config.coupled_substream_count;
  auto encoder = w::make_encoder(config);
  const auto frames = w::encode_all(*encoder, pcm_for(channels, bits, 0.9f), kTotal);
  // Lossy codecs lag by their delay; the trims cut it and the padding.
  const uint64_t coded = uint64_t{config.samples_per_frame} * frames.size();
  const uint64_t trim_start = encoder->delay();
  // What remains after the delay and the signal is padding of the last frame. With 48000 samples
  // and a delay of 312, 51 frames of 960 code 48960 samples and 648 are cut at the end. The
  // comparison keeps the unsigned subtraction from wrapping when nothing is left over.
  const uint64_t trim_end = coded > trim_start + kTotal ? coded - trim_start - kTotal : 0;
  return w::build_simple_stream(w::codec_config_obu(*encoder), {layout}, w::frame_packets(frames), trim_start,
                                trim_end);
}

// The lower layers are sums of several source channels, so the low peak leaves them headroom.
w::Bytes scalable_stream() { return bench_scalable_stream(true, kTotal, 0.15f); }

// 7.1.4 in Opus, one layer, whose mix presentation asks headphones for the
// HRTF render.
w::Bytes opus_714_stream() {
  const int layout = iamf::LL_7_1_4;
  const std::vector<w::ChannelLayerConfig> layers = w::channel_layer_configs(std::vector<int>{layout});
  w::EncoderConfig config;
  config.codec = w::Codec::kOpus;
  config.sample_rate = kRate;
  config.samples_per_frame = 960;
  config.substream_count = layers[0].substream_count;
  config.coupled_substream_count = layers[0].coupled_substream_count;
  const int channels = config.substream_count + config.coupled_substream_count;
  auto encoder = w::make_encoder(config);
  const auto frames = w::encode_all(*encoder, pcm_for(channels, 16, 0.3f), kTotal);
  const uint64_t coded = uint64_t{config.samples_per_frame} * frames.size();
  w::StreamSetup setup;
  setup.codec_config = w::codec_config_obu(*encoder);
  setup.trim_at_start = encoder->delay();
  setup.trim_at_end = coded > setup.trim_at_start + kTotal ? coded - setup.trim_at_start - kTotal : 0;
  w::ElementSetup element;
  element.layer_layouts = {layout};
  element.frames = w::frame_packets(frames);
  setup.elements.push_back(std::move(element));
  w::StreamObus obus = w::stream_obus(setup);
  // The mode is set on the assembled OBUs, which is why this function calls stream_obus and
  // write_stream separately instead of build_stream. It has to happen before write_stream turns
  // them into bytes.
  for (auto& submix : obus.mix_presentation.sub_mixes)
    for (auto& mixed : submix.elements) mixed.headphones_rendering_mode = 1;
  return w::write_stream(obus);
}

w::Bytes foa_stream() {
  w::EncoderConfig config;
  config.codec = w::Codec::kLpcm;
  config.sample_rate = kRate;
  config.samples_per_frame = 960;
  // Four uncoupled substreams, one per first-order channel; this must agree with
  // ambisonics_mono(4) below.
  config.substream_count = 4;
  config.coupled_substream_count = 0;
  config.bits_per_sample = 16;
  auto encoder = w::make_encoder(config);
  // Lower level in the directional channels, as a real sound field has.
  const auto frames = w::encode_all(*encoder, pcm_for(4, 16, 0.5f), kTotal);
  // No trims are set: LPCM has no codec delay, and each second of 48000 samples fills exactly 50
  // frames.
  w::StreamSetup setup;
  setup.codec_config = w::codec_config_obu(*encoder);
  w::ElementSetup element;
  element.ambisonics = w::ambisonics_mono(4);
  element.frames = w::frame_packets(frames);
  setup.elements.push_back(std::move(element));
  return w::build_stream(setup);
}

w::Bytes make_stream(BenchStream which) {
  switch (which) {
    case BenchStream::kLpcmStereo16:
      return simple_stream(w::Codec::kLpcm, iamf::LL_STEREO, 16);
    case BenchStream::kFlac51:
      return simple_stream(w::Codec::kFlac, iamf::LL_5_1, 16);
    case BenchStream::kOpusStereo:
      return simple_stream(w::Codec::kOpus, iamf::LL_STEREO, 16);
    case BenchStream::kAacStereo:
      return simple_stream(w::Codec::kAac, iamf::LL_STEREO, 16);
    case BenchStream::kScalable714:
      return scalable_stream();
    case BenchStream::kFoa:
      return foa_stream();
    case BenchStream::kOpus714:
      return opus_714_stream();
  }
  // Reached only by a value outside the cases above, so an enumerator added without a case fails
  // loudly here.
  throw std::invalid_argument("unknown bench stream");
}

}  // namespace

w::Bytes bench_scalable_stream(bool lpcm, uint32_t samples, float peak) {
  const std::vector<int> layouts = {iamf::LL_STEREO, iamf::LL_5_1_2, iamf::LL_7_1_4};
  constexpr int kFrame = 960;
  const int source_channels = iamf::loudspeaker_layout_channel_count(iamf::LL_7_1_4);
  const std::vector<float> source = bench_signal(source_channels, samples, peak);
  // The same modes go into the downmix and into the demixing setup below. They must stay equal, or
  // the decoder would undo a different downmix from the one applied.
  const std::vector<int> modes = {0};
  const std::vector<w::LayerPcm> layers = w::downmix_layers(layouts, source, samples, kFrame, 0, 0, modes);
  const std::vector<w::ChannelLayerConfig> configs = w::channel_layer_configs(layouts, true);

  std::vector<std::vector<std::vector<w::Bytes>>> per_layer;
  w::CodecConfigObu codec_config;
  // Every layer gets its own encoder because the substream counts differ from layer to layer.
  for (size_t l = 0; l < layers.size(); ++l) {
    w::EncoderConfig config;
    config.codec = lpcm ? w::Codec::kLpcm : w::Codec::kFlac;
    config.sample_rate = kRate;
    config.samples_per_frame = kFrame;
    config.substream_count = configs[l].substream_count;
    config.coupled_substream_count = configs[l].coupled_substream_count;
    config.bits_per_sample = 24;
    auto encoder = w::make_encoder(config);
    const auto frames = w::encode_all(*encoder, w::quantize(layers[l].samples, 24), samples);
    per_layer.push_back(w::frame_packets(frames));
    // One configuration serves the whole stream, since the layers share codec, rate, frame size
    // and bit depth.
    if (l == 0) codec_config = w::codec_config_obu(*encoder);
  }

  w::StreamSetup setup;
  setup.codec_config = codec_config;
  w::ElementSetup element;
  element.layer_layouts = layouts;
  element.demixing = w::DemixingSetup{};
  element.demixing->frame_modes = modes;
  element.recon_gain = w::ReconGainSetup{};
  // per_layer is indexed by layer first; joining brings the packets of all layers together frame
  // by frame.
  element.frames = w::join_layer_frames(per_layer);
  setup.elements.push_back(std::move(element));
  return w::build_stream(setup);
}

// Planar output, two tones plus a little noise per channel. The parts add up to at most 0.48 +
// 0.48 + 0.02 = 0.98, so samples stay just below peak. Channel 0 has tones at 110 and 1000 Hz,
// channel 11 at 1320 and 5070 Hz.
std::vector<float> bench_signal(int channels, uint32_t samples, float peak) {
  std::vector<float> out(static_cast<size_t>(channels) * samples);
  // The fixed seed makes the noise repeatable. The state runs on from one channel to the next, so
  // channels do not share the same noise.
  uint32_t noise = 0x1234567u;
  for (int c = 0; c < channels; ++c) {
    const double f1 = 110.0 * (c + 1);
    const double f2 = 1000.0 + 370.0 * c;
    for (uint32_t t = 0; t < samples; ++t) {
      noise = noise * 1664525u + 1013904223u;
      // The upper 24 bits divided by 2^24 give a value from 0 to just below 1; shifted and scaled,
      // the noise lies between -0.02 and 0.02.
      const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.04;
      const double x = 0.48 * std::sin(2.0 * std::numbers::pi * f1 * t / kRate) +
                       0.48 * std::sin(2.0 * std::numbers::pi * f2 * t / kRate) + n;
      out[static_cast<size_t>(c) * samples + t] = static_cast<float>(peak * x);
    }
  }
  return out;
}

// The first call for a stream does all the encoding, so make it outside timed code. The span stays
// valid afterwards, because a map does not move its entries when others are added and none is
// erased.
std::span<const uint8_t> bench_stream(BenchStream which) {
  static std::map<BenchStream, w::Bytes> cache;
  auto it = cache.find(which);
  if (it == cache.end()) it = cache.emplace(which, make_stream(which)).first;
  return it->second;
}

int bench_stream_channels(BenchStream which) {
  switch (which) {
    case BenchStream::kLpcmStereo16:
    case BenchStream::kOpusStereo:
    case BenchStream::kAacStereo:
      return 2;
    case BenchStream::kFlac51:
      return 6;
    case BenchStream::kScalable714:
    case BenchStream::kOpus714:
      return 12;
    case BenchStream::kFoa:
      return 4;
  }
  return 0;
}

}  // namespace spheric_bench
