// The decode cases the throughput and the heap benchmarks share.
#pragma once

#include "host.h"
#include "streams.h"

namespace spheric_bench {

// One benchmark case: a stream paired with the output settings to decode it under. The throughput
// and heap benchmarks both append `name` to their own prefix, so a renamed case changes in both
// reports.
struct DecodeCase {
  const char* name;
  BenchStream stream;
  HostSettings settings;
};

// The initialisers fill HostSettings in order: sound system, bit depth, limiter, sample rate;
// `threads` is left at its default of 1. A rate of 0 keeps 48000, so the 44100 case must deliver
// 44100 samples per channel for each second of stream. Registration captures references to these
// entries, which therefore have to outlive the benchmark run.
inline constexpr DecodeCase kDecodeCases[] = {
    {"lpcm16_stereo/to_A", BenchStream::kLpcmStereo16, {IA_SOUND_SYSTEM_A, 16, true, 0}},
    {"lpcm16_stereo/to_A/no_limiter", BenchStream::kLpcmStereo16, {IA_SOUND_SYSTEM_A, 16, false, 0}},
    {"lpcm16_stereo/to_A/44100", BenchStream::kLpcmStereo16, {IA_SOUND_SYSTEM_A, 16, true, 44100}},
    {"flac_5_1/to_B", BenchStream::kFlac51, {IA_SOUND_SYSTEM_B, 16, true, 0}},
    {"opus_stereo/to_A", BenchStream::kOpusStereo, {IA_SOUND_SYSTEM_A, 16, true, 0}},
    {"aac_stereo/to_A", BenchStream::kAacStereo, {IA_SOUND_SYSTEM_A, 16, true, 0}},
    {"scalable_lpcm24_7_1_4/to_J", BenchStream::kScalable714, {IA_SOUND_SYSTEM_J, 24, true, 0}},
    {"scalable_lpcm24_7_1_4/to_J/no_limiter", BenchStream::kScalable714, {IA_SOUND_SYSTEM_J, 24, false, 0}},
    {"scalable_lpcm24_7_1_4/to_A", BenchStream::kScalable714, {IA_SOUND_SYSTEM_A, 24, true, 0}},
    {"foa_lpcm16/to_B", BenchStream::kFoa, {IA_SOUND_SYSTEM_B, 16, true, 0}},
    {"foa_lpcm16/to_H", BenchStream::kFoa, {IA_SOUND_SYSTEM_H, 16, true, 0}},
    {"foa_lpcm16/to_binaural", BenchStream::kFoa, {-1, 16, true, 0}},
    // HRTF rendering against the stereo render of the same stream.
    {"opus_7_1_4/to_A", BenchStream::kOpus714, {IA_SOUND_SYSTEM_A, 16, true, 0}},
    {"opus_7_1_4/to_binaural", BenchStream::kOpus714, {-1, 16, true, 0}},
};

}  // namespace spheric_bench
