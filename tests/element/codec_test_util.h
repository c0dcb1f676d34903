// Shared fixtures of the codec back-end tests: codec config records, test
// signals, frame-by-frame decoding and signal-to-noise measurement.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "codec_config.h"
#include "element/core_decoder.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/encoders.h"

namespace iamf::codec_test {

inline std::unique_ptr<CodecConfig> make_codec_config(uint32_t codec_id, uint64_t samples_per_frame,
                                                      std::vector<uint8_t> decoder_config) {
  auto c = std::make_unique<CodecConfig>();
  c->codec_id = codec_id;
  c->num_samples_per_frame = samples_per_frame;
  c->decoder_config = std::move(decoder_config);
  c->decoder_config_size = int32_t(c->decoder_config.size());
  return c;
}

inline uint32_t codec_id_of(const writer::FourCC& id) {
  return fourcc(char(id[0]), char(id[1]), char(id[2]), char(id[3]));
}

inline std::unique_ptr<CodecConfig> config_of(const writer::SubstreamEncoder& enc) {
  return make_codec_config(codec_id_of(enc.codec_id()), enc.config().samples_per_frame,
                           enc.decoder_config());
}

// Planar multi-tone test signal: channel c is the sum of three tones of its
// own, so a swapped or shifted channel does not match.
inline std::vector<float> multitone(int channels, uint32_t samples, uint32_t rate,
                                    float amplitude = 0.2f) {
  std::vector<float> out(size_t(channels) * samples);
  for (int c = 0; c < channels; ++c) {
    const double f[3] = {220.0 * (c + 1), 1375.0 + 310.0 * c, 4100.0 + 530.0 * c};
    for (uint32_t t = 0; t < samples; ++t) {
      const double x = double(t) / rate;
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += std::sin(2.0 * std::numbers::pi * f[k] * x + 0.7 * k);
      out[size_t(c) * samples + t] = float(amplitude * v / 3.0 * 2.0);
    }
  }
  return out;
}

// Random integers of `bits` bits over their whole range.
inline std::vector<int32_t> random_pcm(size_t count, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t lo = -(int64_t(1) << (bits - 1));
  const int64_t hi = (int64_t(1) << (bits - 1)) - 1;
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  std::vector<int32_t> out(count);
  for (auto& v : out) v = int32_t(dist(rng));
  // The extremes, where sign extension and scaling go wrong first.
  if (count >= 2) {
    out[0] = int32_t(lo);
    out[1] = int32_t(hi);
  }
  return out;
}

// Decodes every frame and concatenates the output: channel c of the result
// at c * total, total = sum of the frame counts. Fails the test on a
// negative status.
struct Decoded {
  std::vector<float> planar;
  uint32_t total = 0;
  int channels = 0;
  float at(int c, uint32_t t) const { return planar[size_t(c) * total + t]; }
};

inline Decoded decode_frames(CoreDecoder* dec, const std::vector<writer::EncodedFrame>& frames,
                             uint32_t samples_per_frame, int channels) {
  std::vector<std::vector<float>> per_channel(static_cast<size_t>(channels));
  std::vector<float> out(size_t(samples_per_frame) * channels);
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto& f = frames[k];
    std::vector<const uint8_t*> packets;
    std::vector<uint32_t> sizes;
    for (const auto& p : f.packets) {
      packets.push_back(p.data());
      sizes.push_back(uint32_t(p.size()));
    }
    const int n = core_decoder_decode(dec, packets.data(), sizes.data(), uint32_t(packets.size()),
                                      out.data(), samples_per_frame);
    EXPECT_GT(n, 0) << "frame " << k;
    if (n <= 0) break;
    EXPECT_EQ(uint32_t(n), f.samples) << "frame " << k;
    for (int c = 0; c < channels; ++c)
      per_channel[size_t(c)].insert(per_channel[size_t(c)].end(), out.begin() + ptrdiff_t(c) * n,
                                    out.begin() + ptrdiff_t(c + 1) * n);
  }
  Decoded d;
  d.channels = channels;
  d.total = uint32_t(per_channel[0].size());
  for (const auto& ch : per_channel) d.planar.insert(d.planar.end(), ch.begin(), ch.end());
  return d;
}

// SNR in dB of channel c of `decoded`, read `lag` samples late, against
// `length` samples of channel c of the planar reference (stride
// ref_stride); fewer when the decoded signal ends earlier.
inline double snr_db(const std::vector<float>& ref, uint32_t ref_stride, const Decoded& decoded,
                     int c, uint32_t lag, uint32_t length) {
  if (lag >= decoded.total) return -1000.0;
  length = std::min({length, decoded.total - lag, ref_stride});
  double signal = 0.0;
  double noise = 0.0;
  for (uint32_t t = 0; t < length; ++t) {
    const double r = ref[size_t(c) * ref_stride + t];
    const double e = r - decoded.at(c, t + lag);
    signal += r * r;
    noise += e * e;
  }
  if (noise == 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

// The lag in [lo, hi] with the best SNR on channel c.
inline uint32_t best_lag(const std::vector<float>& ref, uint32_t ref_stride, const Decoded& decoded,
                         int c, uint32_t lo, uint32_t hi, uint32_t length) {
  uint32_t best = lo;
  double best_snr = -1e9;
  for (uint32_t lag = lo; lag <= hi; ++lag) {
    const double s = snr_db(ref, ref_stride, decoded, c, lag, length);
    if (s > best_snr) {
      best_snr = s;
      best = lag;
    }
  }
  return best;
}

// One frame through core_decoder_decode from byte vectors.
inline int decode_one(CoreDecoder* dec, const std::vector<std::vector<uint8_t>>& packets,
                      std::vector<float>& out, uint32_t samples_per_frame) {
  std::vector<const uint8_t*> ptrs;
  std::vector<uint32_t> sizes;
  for (const auto& p : packets) {
    ptrs.push_back(p.data());
    sizes.push_back(uint32_t(p.size()));
  }
  return core_decoder_decode(dec, ptrs.data(), sizes.data(), uint32_t(ptrs.size()), out.data(),
                             samples_per_frame);
}

// A multi-tone signal coded by a lossy encoder at 128 kb/s per coupled and
// 64 kb/s per mono substream, with what a decoder test needs of it.
struct LossyStream {
  LossyStream(writer::Codec codec, int substreams, int coupled, uint32_t total, uint32_t frame)
      : total(total) {
    writer::EncoderConfig ec;
    ec.codec = codec;
    ec.samples_per_frame = frame;
    ec.substream_count = substreams;
    ec.coupled_substream_count = coupled;
    ec.coupled_bitrate = 128000;
    ec.mono_bitrate = 64000;
    auto enc = writer::make_encoder(ec);
    channels = substreams + coupled;
    reference = multitone(channels, total, 48000);
    const auto pcm = writer::quantize(reference, 16);
    encoded = writer::encode_all(*enc, pcm, total);
    config = config_of(*enc);
    delay = enc->delay();
    roll = enc->audio_roll_distance();
  }
  uint32_t total;
  int channels = 0;
  std::vector<float> reference;
  std::vector<writer::EncodedFrame> encoded;
  std::unique_ptr<CodecConfig> config;
  uint32_t delay = 0;
  int16_t roll = 0;
};

using Packets = std::vector<std::vector<uint8_t>>;

// `packets` with every byte replaced by one from `rng`.
inline Packets randomized(Packets packets, std::mt19937& rng) {
  for (auto& p : packets)
    for (auto& b : p) b = uint8_t(rng());
  return packets;
}

// Packets of random bytes of the given sizes.
inline Packets random_packets(std::initializer_list<size_t> sizes, std::mt19937& rng) {
  Packets packets;
  for (size_t n : sizes) packets.emplace_back(n);
  return randomized(std::move(packets), rng);
}

// The set-up of every back-end's damaged-packet tests: a stream of one
// coupled and one mono substream (three channels) built from `args`, its
// decoder, and room for one frame of `frame` samples.
template <class Stream>
class DamageFixture : public ::testing::Test {
 protected:
  template <class... Args>
  explicit DamageFixture(uint32_t frame, Args&&... args) : s_(std::forward<Args>(args)...), frame_(frame) {}
  void SetUp() override {
    dec_ = core_decoder_create(*s_.config, AMBI_NONE, 3, 2, 1, nullptr, 0);
    ASSERT_NE(dec_, nullptr);
    out_.assign(size_t(frame_) * 3, 0.0f);
  }
  Stream s_;
  uint32_t frame_;
  std::unique_ptr<CoreDecoder> dec_;
  std::vector<float> out_;
};

}  // namespace iamf::codec_test
