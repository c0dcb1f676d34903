// Writes a short demo stream: one 5.1 element coded with FLAC, channel k a
// 220·(k+1) Hz tone, so a player's output can be checked by ear or by eye.
//   spheric_make_demo OUT.iamf [seconds]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "iamf_writer/encoders.h"
#include "iamf_writer/stream_builder.h"
#include "render/layouts.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: spheric_make_demo OUT.iamf [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  if (!(seconds > 0.0 && seconds <= 600.0)) {
    std::fprintf(stderr, "seconds must be in (0, 600]\n");
    return 2;
  }
  namespace w = iamf::writer;
  w::EncoderConfig config;
  config.codec = w::Codec::kFlac;
  config.sample_rate = 48000;
  config.samples_per_frame = 960;
  config.substream_count = 4;  // L/R, Ls/Rs coupled; C, LFE mono
  config.coupled_substream_count = 2;
  config.bits_per_sample = 16;
  const int channels = 6;
  const auto total = static_cast<uint32_t>(seconds * config.sample_rate);

  // Input in coded order: L, R, Ls, Rs, C, LFE.
  std::vector<int32_t> pcm(static_cast<size_t>(channels) * total);
  for (int c = 0; c < channels; ++c) {
    for (uint32_t t = 0; t < total; ++t) {
      const double x = std::sin(2.0 * std::numbers::pi * 220.0 * (c + 1) * t / config.sample_rate);
      pcm[static_cast<size_t>(c) * total + t] = static_cast<int32_t>(std::lround(0.2 * 32767.0 * x));
    }
  }
  try {
    auto encoder = w::make_encoder(config);
    const auto frames = w::encode_all(*encoder, pcm, total);
    const w::Bytes stream =
        w::build_simple_stream(w::codec_config_obu(*encoder), {iamf::LL_5_1}, w::frame_packets(frames));
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size()) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      if (out) std::fclose(out);
      return 1;
    }
    std::fclose(out);
    std::printf("wrote %s: 5.1 FLAC, %u samples per channel, %zu bytes\n", argv[1], total, stream.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot encode: %s\n", e.what());
    return 1;
  }
  return 0;
}
