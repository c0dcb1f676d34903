// Writer-made streams the benchmarks decode, built once per program run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace spheric_bench {

enum class BenchStream {
  kLpcmStereo16,   // 16-bit LPCM stereo
  kFlac51,         // FLAC 5.1, 16 bits
  kOpusStereo,     // Opus stereo, 128 kbit/s
  kAacStereo,      // AAC-LC stereo, 128 kbit/s, 1024-sample frames
  kScalable714,    // 24-bit LPCM, layers stereo -> 5.1.2 -> 7.1.4, demixing and recon gain
  kFoa,            // first-order ambisonics, 4 mono 16-bit LPCM substreams
  kOpus714,        // Opus 7.1.4, one layer, rendered through HRTFs on headphones (rendering mode 1)
};

inline constexpr uint32_t kBenchSeconds = 2;  // length of every stream at 48 kHz

// The whole stream, descriptors first. Throws when the writer fails.
std::span<const uint8_t> bench_stream(BenchStream which);

// Channel count of the stream's content (before rendering).
int bench_stream_channels(BenchStream which);

// Deterministic test signal: `channels` planar channels of `samples` floats
// each, tones that differ per channel plus a little noise, peaking near
// `peak` (for the limiter to have work at 0.9).
std::vector<float> bench_signal(int channels, uint32_t samples, float peak);

// Stereo -> 5.1.2 -> 7.1.4 from the down-mix of a 7.1.4 bench_signal of
// `samples` per channel peaking near `peak`, each layer coded on its own in
// 24-bit LPCM (or FLAC), with a demixing block and recon gains per frame.
std::vector<uint8_t> bench_scalable_stream(bool lpcm, uint32_t samples, float peak);

}  // namespace spheric_bench
