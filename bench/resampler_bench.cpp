// Resamplers side by side: speexdsp at quality 4 (what the decoder used
// before), libsoxr at several qualities and DFT block sizes, and the
// decoder's own stage (libsoxr at its 16-bit quality with 2^11-sample DFT
// blocks, delivering a fixed lag behind the input), each fed planar
// 960-sample frames and drained at the end as the decoder does.
// BM_ResamplerSpeed reports the time per output sample of 12 channels;
// BM_ResamplerQuality reports, untimed, the passband deviation (worst gain
// error of tones up to 90 % of the lower Nyquist frequency), the stopband
// rejection (worst level of what comes out of a full-scale tone that the
// output cannot carry: aliases when reducing the rate, the image when
// raising it), the most output held back at any time (latency) and the
// length error after the drain.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "options.h"
#include "render/resampler.h"

namespace spheric_bench {
namespace {

constexpr size_t kFrame = 960;

class Resampler {
 public:
  virtual ~Resampler() = default;
  // Planar in (n per channel) and out (room for cap per channel); returns
  // the samples per channel written.
  virtual size_t process(const std::vector<const float*>& in, size_t n, const std::vector<float*>& out,
                         size_t cap) = 0;
  virtual size_t drain(const std::vector<float*>& out, size_t cap) = 0;
};

class Speex final : public Resampler {
 public:
  Speex(int channels, uint32_t in, uint32_t out) : channels_(channels) {
    int err = 0;
    st_ = speex_resampler_init(static_cast<spx_uint32_t>(channels), in, out, 4, &err);
    speex_resampler_skip_zeros(st_);
  }
  ~Speex() override { speex_resampler_destroy(st_); }
  size_t process(const std::vector<const float*>& in, size_t n, const std::vector<float*>& out,
                 size_t cap) override {
    spx_uint32_t produced = 0;
    for (int c = 0; c < channels_; ++c) {
      spx_uint32_t in_len = static_cast<spx_uint32_t>(n), out_len = static_cast<spx_uint32_t>(cap);
      speex_resampler_process_float(st_, static_cast<spx_uint32_t>(c), in[static_cast<size_t>(c)], &in_len,
                                    out[static_cast<size_t>(c)], &out_len);
      produced = out_len;
    }
    return produced;
  }
  size_t drain(const std::vector<float*>& out, size_t cap) override {
    const size_t zeros = static_cast<size_t>(speex_resampler_get_input_latency(st_));
    std::vector<float> z(zeros, 0.0f);
    std::vector<const float*> in(static_cast<size_t>(channels_), z.data());
    const size_t want = std::min(cap, static_cast<size_t>(speex_resampler_get_output_latency(st_)));
    return process(in, zeros, out, want);
  }

 private:
  SpeexResamplerState* st_ = nullptr;
  int channels_;
};

// log2_dft 0 keeps libsoxr's default block sizes.
class Soxr final : public Resampler {
 public:
  Soxr(int channels, uint32_t in, uint32_t out, unsigned long recipe, unsigned log2_dft) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (log2_dft > 0) {
      runtime.log2_min_dft_size = log2_dft;
      runtime.log2_large_dft_size = log2_dft;
    }
    soxr_error_t err = nullptr;
    st_ = soxr_create(in, out, static_cast<unsigned>(channels), &err, &io, &q, &runtime);
  }
  ~Soxr() override { soxr_delete(st_); }
  size_t process(const std::vector<const float*>& in, size_t n, const std::vector<float*>& out,
                 size_t cap) override {
    size_t used = 0, produced = 0;
    soxr_process(st_, in.data(), n, &used, const_cast<float**>(out.data()), cap, &produced);
    return produced;
  }
  size_t drain(const std::vector<float*>& out, size_t cap) override {
    size_t produced = 0;
    soxr_process(st_, nullptr, 0, nullptr, const_cast<float**>(out.data()), cap, &produced);
    return produced;
  }

 private:
  soxr_t st_ = nullptr;
};

// The decoder's stage, fed through copies into and out of its contiguous
// planar buffers.
class Stage final : public Resampler {
 public:
  Stage(int channels, uint32_t in, uint32_t out)
      : stage_(iamf::ia_resample_stage_create(channels, in, out, kFrame)),
        channels_(static_cast<size_t>(channels)),
        size_(channels_ * std::max<size_t>(iamf::ia_resample_buffer_samples(in, out, kFrame), kFrame)),
        mix_(size_),
        result_(size_) {}
  size_t process(const std::vector<const float*>& in, size_t n, const std::vector<float*>& out,
                 size_t cap) override {
    for (size_t c = 0; c < channels_; ++c) std::copy_n(in[c], n, mix_.data() + c * n);
    return take(iamf::ia_resample_stage_process(stage_.get(), mix_, result_, static_cast<int>(n)), out, cap);
  }
  size_t drain(const std::vector<float*>& out, size_t cap) override {
    iamf::ia_resample_stage_start_drain(stage_.get());
    return take(iamf::ia_resample_stage_process(stage_.get(), mix_, result_, 0), out, cap);
  }

 private:
  size_t take(int got, const std::vector<float*>& out, size_t cap) {
    const size_t k = got > 0 ? std::min(static_cast<size_t>(got), cap) : 0;
    for (size_t c = 0; c < channels_; ++c) std::copy_n(result_.data() + c * k, k, out[c]);
    return k;
  }
  std::unique_ptr<iamf::ResampleStage> stage_;
  size_t channels_, size_;
  std::vector<float> mix_, result_;
};

enum class Kind { kSpeexQ4, kSoxrHq, kSoxrHqDft11, kSoxr16Bit, kSoxrMq, kStage };

struct Variant {
  Kind kind;
  const char* name;
};
constexpr Variant kVariants[] = {
    {Kind::kSpeexQ4, "speexdsp_q4"},   {Kind::kSoxrHq, "soxr_hq"},  {Kind::kSoxrHqDft11, "soxr_hq_dft11"},
    {Kind::kSoxr16Bit, "soxr_16bit"},  {Kind::kSoxrMq, "soxr_mq"}, {Kind::kStage, "decoder_stage"},
};

std::unique_ptr<Resampler> make(Kind kind, int channels, uint32_t in, uint32_t out) {
  switch (kind) {
    case Kind::kSpeexQ4: return std::make_unique<Speex>(channels, in, out);
    case Kind::kSoxrHq: return std::make_unique<Soxr>(channels, in, out, SOXR_HQ, 0);
    case Kind::kSoxrHqDft11: return std::make_unique<Soxr>(channels, in, out, SOXR_HQ, 11);
    case Kind::kSoxr16Bit: return std::make_unique<Soxr>(channels, in, out, SOXR_16_BITQ, 0);
    case Kind::kSoxrMq: return std::make_unique<Soxr>(channels, in, out, SOXR_MQ, 0);
    case Kind::kStage: return std::make_unique<Stage>(channels, in, out);
  }
  return nullptr;
}

struct Run {
  std::vector<std::vector<float>> out;  // per channel
  double held_max = 0.0;                // output samples held back at worst
};

// The whole signal (planar, `samples` per channel) frame by frame, then the
// drain.
Run resample(Resampler& r, const std::vector<std::vector<float>>& in, uint32_t in_rate, uint32_t out_rate) {
  const size_t channels = in.size(), samples = in[0].size();
  const size_t cap = kFrame * (out_rate / in_rate + 2) + 4096;
  std::vector<std::vector<float>> buf(channels, std::vector<float>(cap));
  std::vector<float*> out(channels);
  for (size_t c = 0; c < channels; ++c) out[c] = buf[c].data();
  Run run;
  run.out.resize(channels);
  size_t fed = 0;
  auto keep = [&](size_t got) {
    for (size_t c = 0; c < channels; ++c) run.out[c].insert(run.out[c].end(), buf[c].begin(), buf[c].begin() + static_cast<long>(got));
  };
  for (size_t at = 0; at < samples; at += kFrame) {
    const size_t n = std::min(kFrame, samples - at);
    std::vector<const float*> src(channels);
    for (size_t c = 0; c < channels; ++c) src[c] = in[c].data() + at;
    keep(r.process(src, n, out, cap));
    fed += n;
    const double due = static_cast<double>(fed) * out_rate / in_rate;
    run.held_max = std::max(run.held_max, due - static_cast<double>(run.out[0].size()));
  }
  keep(r.drain(out, cap));
  return run;
}

std::vector<std::vector<float>> tone(double freq, uint32_t rate, size_t samples, double amplitude) {
  std::vector<std::vector<float>> s(1, std::vector<float>(samples));
  for (size_t i = 0; i < samples; ++i)
    s[0][i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return s;
}

// Amplitude of `freq` in the middle half of x (Goertzel over a Hann window).
double level_at(const std::vector<float>& x, double freq, uint32_t rate) {
  const size_t from = x.size() / 4, n = x.size() / 2;
  const double w = 2 * std::numbers::pi * freq / rate;
  double re = 0, im = 0, wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    re += h * x[from + i] * std::cos(w * static_cast<double>(i));
    im += h * x[from + i] * std::sin(w * static_cast<double>(i));
    wsum += h;
  }
  return 2 * std::sqrt(re * re + im * im) / wsum;
}

// Peak-equivalent level of everything in the middle half of x.
double rms_level(const std::vector<float>& x) {
  const size_t from = x.size() / 4, n = x.size() / 2;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[from + i]) * x[from + i];
  return std::sqrt(2 * sum / static_cast<double>(n));
}

double db(double x) { return 20 * std::log10(std::max(x, 1e-12)); }

struct Pair {
  uint32_t in, out;
};
constexpr Pair kPairs[] = {{48000, 44100}, {48000, 32000}, {48000, 16000}, {48000, 8000}, {44100, 48000}};

void BM_ResamplerQuality(benchmark::State& state, Kind kind, Pair p) {
  const double nyquist = std::min(p.in, p.out) / 2.0;
  double ripple = 0, stopband = -1e9, held = 0, length_error = 0;
  for (auto _ : state) {
    ripple = 0;
    stopband = -1e9;
    for (double f = 100; f <= 0.9 * nyquist; f += 0.9 * nyquist / 24) {
      auto r = make(kind, 1, p.in, p.out);
      const Run run = resample(*r, tone(f, p.in, p.in / 2, 0.5), p.in, p.out);
      ripple = std::max(ripple, std::fabs(db(level_at(run.out[0], f, p.out) / 0.5)));
      held = std::max(held, run.held_max);
      length_error = static_cast<double>(run.out[0].size()) - static_cast<double>(p.in / 2) * p.out / p.in;
    }
    // Tones the output cannot carry: above its Nyquist frequency when the
    // rate goes down, their images above the input's when it goes up.
    const bool down = p.out < p.in;
    const double lo = down ? 1.1 * p.out / 2.0 : 0.93 * p.in / 2.0;
    const double hi = 0.98 * p.in / 2.0;
    for (int k = 0; k <= 8; ++k) {
      const double f = lo + (hi - lo) * k / 8;
      auto r = make(kind, 1, p.in, p.out);
      const Run run = resample(*r, tone(f, p.in, p.in / 2, 1.0), p.in, p.out);
      const double level = down ? rms_level(run.out[0]) : level_at(run.out[0], p.in - f, p.out);
      stopband = std::max(stopband, db(level));
    }
  }
  state.counters["passband_dev_db"] = ripple;
  state.counters["stopband_rej_db"] = -stopband;
  state.counters["held_ms"] = held * 1000.0 / p.out;
  state.counters["length_error"] = length_error;
}

void BM_ResamplerSpeed(benchmark::State& state, Kind kind, Pair p) {
  constexpr int kChannels = 12;
  std::vector<std::vector<float>> in(kChannels);
  for (int c = 0; c < kChannels; ++c) in[static_cast<size_t>(c)] = tone(440.0 * (c + 1), p.in, p.in, 0.5)[0];
  size_t produced = 0;
  for (auto _ : state) {
    auto r = make(kind, kChannels, p.in, p.out);
    const Run run = resample(*r, in, p.in, p.out);
    produced += run.out[0].size() * kChannels;
    benchmark::DoNotOptimize(run.out[0].data());
  }
  state.counters["ns_per_output_sample"] =
      benchmark::Counter(static_cast<double>(produced), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

[[maybe_unused]] const bool registered = [] {
  for (const Variant& v : kVariants) {
    for (const Pair& p : kPairs) {
      const std::string name = std::string(v.name) + "/" + std::to_string(p.in) + "_to_" + std::to_string(p.out);
      const Kind kind = v.kind;
      benchmark::RegisterBenchmark(("BM_ResamplerQuality/" + name).c_str(),
                                   [kind, p](benchmark::State& s) { BM_ResamplerQuality(s, kind, p); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_ResamplerSpeed/" + name).c_str(),
                                   [kind, p](benchmark::State& s) { BM_ResamplerSpeed(s, kind, p); })
          ->Apply(bench_defaults);
    }
  }
  return true;
}();

}  // namespace
}  // namespace spheric_bench
