// Decode throughput through the public API: every temporal unit of a
// writer-made stream of 2 s, plus the final flush, per iteration; the run
// fails unless exactly the stream's samples come out. Opening and
// configuring the handle is outside the timing.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>

#include "cases.h"
#include "options.h"

namespace spheric_bench {
namespace {

void BM_Decode(benchmark::State& state, const DecodeCase& c) {
  std::span<const uint8_t> stream;
  try {
    stream = bench_stream(c.stream);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const uint32_t rate = c.settings.sample_rate ? c.settings.sample_rate : 48000;
  // Every stream holds kBenchSeconds of audio; a decode that delivers another
  // count is wrong and its timing meaningless.
  const uint64_t expected = uint64_t{kBenchSeconds} * rate;
  uint64_t samples = 0;
  int channels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      BenchHost host(c.settings);
      const int status = host.configure(stream);
      if (status != IA_OK) {
        state.ResumeTiming();
        state.SkipWithError(("configure failed: " + std::string(ia_strerror(status))).c_str());
        break;
      }
      state.ResumeTiming();
      const bool ok = host.decode_all();
      state.PauseTiming();
      if (!ok || host.delivered() == 0) {
        state.ResumeTiming();
        state.SkipWithError(("decode failed after " + std::to_string(host.first_error_unit()) +
                             " units: " + std::string(ia_strerror(host.first_error())))
                                .c_str());
        break;
      }
      if (host.delivered() != expected) {
        state.ResumeTiming();
        state.SkipWithError(("delivered " + std::to_string(host.delivered()) + " samples per channel, not " +
                             std::to_string(expected))
                                .c_str());
        break;
      }
      samples += host.delivered();
      channels = host.channels();
      // The handle closes here, outside the timing.
    }
    state.ResumeTiming();
  }
  state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["channel_samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples) * channels, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples) / rate, benchmark::Counter::kIsRate);
  state.counters["out_channels"] = channels;
}

[[maybe_unused]] const bool registered = [] {
  for (const DecodeCase& c : kDecodeCases) {
    benchmark::RegisterBenchmark(("BM_Decode/" + std::string(c.name)).c_str(),
                                 [&c](benchmark::State& s) { BM_Decode(s, c); })
        ->Apply(bench_defaults);
  }
  return true;
}();

}  // namespace
}  // namespace spheric_bench
