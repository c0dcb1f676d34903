// Micro-benchmarks of single stages through their internal headers, one
// frame of 960 samples per iteration: the peak limiter, the render matrix,
// the ambisonic decoder, the downmixer, the demixer, PCM conversion and the
// resampler. samples_per_s counts samples per channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/output_stage.h"
#include "element/demixer.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/downmix.h"
#include "options.h"
#include "render/ambisonic_decoders.h"
#include "render/downmixer.h"
#include "render/layouts.h"
#include "render/render.h"
#include "render/render_matrices.h"
#include "render/resampler.h"
#include "streams.h"

namespace spheric_bench {
namespace {

using namespace iamf;

// At 48 kHz, 960 samples make a frame of 20 ms.
constexpr uint32_t kFrame = 960;

// Call it after the timing loop, when iterations() holds the full count. kIsRate divides the
// product by the measured time, so 50000 iterations of 960 samples in one second report
// 48,000,000. The channel count does not enter: at an equal figure a 12-channel run has handled
// six times the samples of a stereo run.
void set_rate(benchmark::State& state, uint32_t samples_per_iteration) {
  state.counters["samples_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * samples_per_iteration, benchmark::Counter::kIsRate);
}

// Channel c starts n * c samples into the buffer, so with n = 960 channel 2 starts at 1920. The
// pointers refer to the vector's own storage: it must outlive them and must not be resized while
// they are in use.
std::vector<const float*> channel_ptrs(const std::vector<float>& planar, int channels, uint32_t n) {
  std::vector<const float*> out;
  for (int c = 0; c < channels; ++c) out.push_back(planar.data() + size_t{n} * c);
  return out;
}

// Picked when the vector is not const, which gives the writable pointers that output buffers need;
// the const input vectors get the overload above.
std::vector<float*> channel_ptrs(std::vector<float>& planar, int channels, uint32_t n) {
  std::vector<float*> out;
  for (int c = 0; c < channels; ++c) out.push_back(planar.data() + size_t{n} * c);
  return out;
}

// 50 frames of 960 samples are 48000, one second at 48 kHz. The tones of bench_signal have
// whole-numbered frequencies, so they complete full cycles in that time and go on without a phase
// jump when the loops below wrap from the last frame to the first.
constexpr int kLimiterFrames = 50;

// The bench signal as kLimiterFrames planar frames of kFrame samples.
std::vector<float> limiter_frames(int channels, float peak) {
  // Generated in one call because bench_signal starts its tones at phase zero each time; a call
  // per frame would break them at every frame border.
  const std::vector<float> signal = bench_signal(channels, kFrame * kLimiterFrames, peak);
  std::vector<float> frames(signal.size());
  // Turns one long run per channel into consecutive planar frames. For two channels, sample 0 of
  // frame 2 in channel 1 moves from 960 * 50 + 960 * 2 = 49920 to 960 * 2 * 2 + 960 = 4800.
  for (int k = 0; k < kLimiterFrames; ++k)
    for (int c = 0; c < channels; ++c)
      for (uint32_t s = 0; s < kFrame; ++s)
        frames[(size_t{kFrame} * k * channels) + size_t{kFrame} * c + s] =
            signal[size_t{kFrame} * kLimiterFrames * c + size_t{kFrame} * k + s];
  return frames;
}

// args: channels, peak level in percent (90: the limiter triggers now and
// then; 20: it never does).
void BM_Limiter(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::vector<float> frames = limiter_frames(channels, static_cast<float>(state.range(1)) / 100.0f);
  auto limiter = std::make_unique<PeakLimiter>();
  // Set up once, ahead of the timing loop, so only processing is measured and the limiter carries
  // its state from frame to frame as it would in a running stream.
  peak_limiter_init(limiter.get(), -1.0f, channels, kLimiterAttackTime, kLimiterReleaseTime);
  std::vector<float> out(size_t{kFrame} * channels);
  int k = 0;
  for (auto _ : state) {
    // A frame spans kFrame * channels floats: with 12 channels, frame 3 starts at 34560.
    const float* in = frames.data() + size_t{kFrame} * channels * k;
    benchmark::DoNotOptimize(peak_limiter_process(limiter.get(), in, out.data(), kFrame));
    // Makes the compiler assume that memory is read here, so the samples written to out count as
    // used and the work cannot be dropped.
    benchmark::ClobberMemory();
    k = (k + 1) % kLimiterFrames;
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_Limiter)->ArgNames({"channels", "peak_pct"})->Args({2, 20})->Args({2, 90})->Args({12, 90})->Args({24, 90})->Apply(bench_defaults);

// The limiter writing integer PCM itself (the decoder's path for integer
// output); compare with BM_Limiter plus BM_PcmFromFloat. args: channels,
// bit depth; peaks at 90 %.
void BM_LimiterToPcm(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const std::vector<float> frames = limiter_frames(channels, 0.9f);
  auto limiter = std::make_unique<PeakLimiter>();
  peak_limiter_init(limiter.get(), -1.0f, channels, kLimiterAttackTime, kLimiterReleaseTime);
  // Four bytes per sample are enough for each registered depth, however 24-bit samples are packed.
  std::vector<uint8_t> out(size_t{kFrame} * channels * 4);
  int k = 0;
  for (auto _ : state) {
    const float* in = frames.data() + size_t{kFrame} * channels * k;
    benchmark::DoNotOptimize(peak_limiter_process_to_pcm(limiter.get(), in, out.data(), kFrame, bits));
    benchmark::ClobberMemory();
    k = (k + 1) % kLimiterFrames;
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_LimiterToPcm)->ArgNames({"channels", "bits"})->Args({2, 16})->Args({12, 16})->Args({12, 24})->Apply(bench_defaults);

// args: input loudspeaker layout, output sound system.
void BM_RenderMatrix(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const int system = static_cast<int>(state.range(1));
  // The matrix is found by speaker codes, not by the argument numbers. Both arguments must name
  // existing entries, since the two info pointers are dereferenced at once; only a pair without a
  // matrix is reported as null.
  const RenderMatrix* m =
      render_matrix_find(loudspeaker_layout_info(layout)->speaker_code, sound_system_info(system)->speaker_code);
  // Returning before the timing loop makes the run show up as an error instead of a time.
  if (!m) {
    state.SkipWithError("no render matrix");
    return;
  }
  // Buffer sizes come from the matrix itself, so they match what the renderer reads and writes for
  // whichever pair was found.
  const std::vector<float> in = bench_signal(m->input_channels, kFrame, 0.5f);
  std::vector<float> out(size_t{kFrame} * m->output_channels);
  const auto ins = channel_ptrs(in, m->input_channels, kFrame);
  const auto outs = channel_ptrs(out, m->output_channels, kFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ia_render_matrix(*m, ins, outs, kFrame));
    benchmark::ClobberMemory();
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_RenderMatrix)
    ->ArgNames({"layout", "system"})
    ->Args({LL_5_1, SOUND_SYSTEM_A})
    ->Args({LL_7_1_4, SOUND_SYSTEM_A})
    ->Args({LL_7_1_4, SOUND_SYSTEM_J})
    ->Args({LL_7_1_4, SOUND_SYSTEM_H})
    ->Apply(bench_defaults);

// args: ambisonic order, output sound system (13: binaural).
void BM_AmbisonicDecoder(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int system = static_cast<int>(state.range(1));
  // kSoundSystemCount is not a sound system but the mark for binaural output, so it must not reach
  // sound_system_info. The output count below needs the same distinction.
  const uint32_t code = system == kSoundSystemCount ? kBinauralSpeakerCode : sound_system_info(system)->speaker_code;
  const AmbisonicDecoder* d = ambisonic_decoder_find(order, code);
  if (!d) {
    state.SkipWithError("no ambisonic decoder");
    return;
  }
  const int outputs = system == kSoundSystemCount ? 2 : ia_sound_system_channel_count(system);
  const std::vector<float> in = bench_signal(d->input_channels, kFrame, 0.5f);
  std::vector<float> out(size_t{kFrame} * outputs);
  const auto ins = channel_ptrs(in, d->input_channels, kFrame);
  const auto outs = channel_ptrs(out, outputs, kFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ia_render_ambisonics(*d, ins, outs, kFrame));
    benchmark::ClobberMemory();
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_AmbisonicDecoder)
    ->ArgNames({"order", "system"})
    ->Args({1, SOUND_SYSTEM_B})
    ->Args({1, SOUND_SYSTEM_H})
    ->Args({1, kSoundSystemCount})
    ->Args({3, SOUND_SYSTEM_H})
    ->Apply(bench_defaults);

// args: input loudspeaker layout, target loudspeaker layout.
void BM_Downmixer(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0));
  const int to = static_cast<int>(state.range(1));
  std::unique_ptr<Downmixer> dmx = ia_downmixer_create(from, to);
  // The null test comes first so that the mode is set only on an existing downmixer; a nonzero
  // result means the mode was refused.
  if (!dmx || ia_downmixer_set_mode(dmx.get(), 1, 0) != 0) {
    state.SkipWithError("no downmixer");
    return;
  }
  const std::vector<float> in = bench_signal(dmx->in_count, kFrame, 0.5f);
  std::vector<float> out(size_t{kFrame} * dmx->out_count);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ia_downmixer_render(dmx.get(), in.data(), out.data(), 0, kFrame, kFrame));
    benchmark::ClobberMemory();
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_Downmixer)
    ->ArgNames({"from", "to"})
    ->Args({LL_5_1, LL_STEREO})
    ->Args({LL_7_1, LL_STEREO})
    ->Args({LL_7_1_4, LL_5_1_2})
    ->Apply(bench_defaults);

// Stereo -> 5.1.2 -> 7.1.4: the twelve decoded channels rebuilt to 7.1.4,
// recon gains set every frame as the decode path does.
void BM_Demixer(benchmark::State& state) {
  const int layouts[] = {LL_STEREO, LL_5_1_2, LL_7_1_4};
  std::vector<int32_t> labels;
  // -1 stands for no layer below, so the first pass yields all the stereo channels.
  int previous = -1;
  // Each pass adds only the channels that the layer below lacks: 2 for stereo, 6 more for 5.1.2
  // and 4 more for 7.1.4. The order of labels is the order of the channels in the decoded buffer.
  for (int layout : layouts) {
    for (ChannelLabel l : writer::layer_added_labels(previous, layout)) labels.push_back(l);
    previous = layout;
  }
  DemixerPtr demixer = demixer_create(static_cast<int32_t>(kFrame));
  DemixerConfig config;
  config.target_layout = LL_7_1_4;
  config.base_layout = LL_STEREO;
  // Index of 7.1.4 among the three layers, counted from zero.
  config.target_layer = 2;
  config.decoded_labels = labels;
  config.default_mode = 0;
  config.default_w = 0;
  // The checks run left to right and stop at the first failure, so a null demixer is never
  // dereferenced and the delay is set only after a successful configuration.
  if (!demixer || demixer_configure(*demixer, config) != IA_OK || demixer_set_delay(*demixer, 0) != IA_OK) {
    state.SkipWithError("demixer setup failed");
    return;
  }
  const uint32_t flags = writer::recon_gain_flags_for(LL_STEREO, LL_7_1_4);
  std::vector<int32_t> recon_labels;
  std::vector<float> recon_gains;
  // One bit per channel of 7.1.4. The two lists grow together, so entry i of both describes the
  // same channel, and a channel whose bit is clear gets no entry: flags of 0x5 would give two
  // entries, for bits 0 and 2.
  for (int b = 0; b < 12; ++b) {
    if (!(flags & (1u << b))) continue;
    recon_labels.push_back(recon_gain_label(LL_7_1_4, b));
    recon_gains.push_back(0.9f);
  }
  const int channels = static_cast<int>(labels.size());
  const std::vector<float> source = bench_signal(channels, kFrame, 0.2f);
  std::vector<float> decoded = source;
  std::vector<float> out(source.size());
  uint32_t mask = flags;
  for (auto _ : state) {
    // Recon gains are applied in place; every frame starts from the source.
    std::copy(source.begin(), source.end(), decoded.begin());
    demixer_set_recon_gains(*demixer, static_cast<int>(recon_labels.size()), recon_labels, recon_gains, mask);
    // Bit 15 lies above the twelve bits read when the lists were built, so it stands for no entry
    // in them. XOR sets it on one frame and clears it on the next.
    mask ^= 0x8000u;  // a different mask each frame makes the gains count as new
    demixer_advance_mode(*demixer, 0);
    const int r = demixer_process(*demixer, out, decoded, static_cast<int32_t>(kFrame));
    if (r != IA_OK) {
      state.SkipWithError("demixer_process failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    benchmark::ClobberMemory();
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_Demixer)->Apply(bench_defaults);

// args: bit depth; 12 channels.
void BM_PcmFromFloat(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  constexpr int kChannels = 12;
  // bench_signal stays within 0.98 of the peak it is given, here 0.882, so no sample reaches full
  // scale.
  const std::vector<float> in = bench_signal(kChannels, kFrame, 0.9f);
  std::vector<uint8_t> out(size_t{kFrame} * kChannels * 4);
  for (auto _ : state) {
    ia_pcm_from_float(out.data(), in.data(), kFrame, kChannels, bits);
    benchmark::ClobberMemory();
  }
  set_rate(state, kFrame);
}
BENCHMARK(BM_PcmFromFloat)->ArgName("bits")->Arg(16)->Arg(24)->Arg(32)->Apply(bench_defaults);

// args: channels, output rate; 48 kHz in.
void BM_Resampler(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const auto rate = static_cast<uint32_t>(state.range(1));
  std::unique_ptr<ResampleStage> stage = ia_resample_stage_create(channels, 48000, rate, kFrame);
  if (!stage) {
    state.SkipWithError("no resampler");
    return;
  }
  const size_t capacity = size_t{ia_resample_buffer_samples(48000, rate, kFrame)} * channels;
  const std::vector<float> source = bench_signal(channels, kFrame, 0.5f);
  // Has to hold the input frame and also the full capacity the stage may use as scratch, whichever
  // is larger; the two differ with the rate ratio.
  std::vector<float> mix(std::max(capacity, source.size()));
  std::vector<float> out(capacity);
  for (auto _ : state) {
    // The mix buffer doubles as scratch; every frame starts from the source.
    std::copy(source.begin(), source.end(), mix.begin());
    const int r = ia_resample_stage_process(stage.get(), mix, out, static_cast<int>(kFrame));
    // Only negative values are errors; otherwise the result is the number of samples per channel
    // delivered, which may differ from call to call.
    if (r < 0) {
      state.SkipWithError("resampling failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  // Counts input samples, so runs with different output rates can be compared directly.
  set_rate(state, kFrame);
  // release() gives up ownership first, so the stage is destroyed once, here, and not again by the
  // unique_ptr.
  ia_resample_stage_destroy(stage.release());
}
BENCHMARK(BM_Resampler)->ArgNames({"channels", "rate"})->Args({2, 44100})->Args({12, 44100})->Args({2, 16000})->Apply(bench_defaults);

}  // namespace
}  // namespace spheric_bench
