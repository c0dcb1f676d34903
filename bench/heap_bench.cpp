// Heap use of decoding through the public API, counted by the replaced
// allocation functions of heap_counter.cpp:
//   peak_heap_bytes        high-water mark above the level before open,
//                          from open to close;
//   held_after_configure   bytes the configured handle holds;
//   decode_growth_bytes    how far decoding (units and flush) rises above
//                          the configured level;
//   allocs_per_unit        allocations per temporal unit in the steady state
//                          (every unit after the first few, flush excluded),
//   alloc_bytes_per_unit   and their bytes; largest_unit_alloc is the
//                          largest single one.
// With SPHERIC_ALLOC_TRACE set, each allocation of one steady-state unit
// prints its backtrace to standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "cases.h"
#include "heap_counter.h"
#include "options.h"

namespace spheric_bench {
namespace {

// Units decoded before the steady state is taken to begin (codec start-up,
// the limiter's start-up skip, the first parameter blocks).
constexpr uint64_t kWarmUpUnits = 4;

uint64_t allocations(const HeapCounters& h) { return h.cxx_allocations + h.c_allocations; }
uint64_t allocated_bytes(const HeapCounters& h) { return h.cxx_bytes + h.c_bytes; }

void BM_Heap(benchmark::State& state, const DecodeCase& c) {
  std::span<const uint8_t> stream;
  try {
    stream = bench_stream(c.stream);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const bool trace = std::getenv("SPHERIC_ALLOC_TRACE") != nullptr;
  for (auto _ : state) {
    heap_reset_peak();
    const HeapCounters before_open = heap_counters();
    int64_t held_after_configure = 0;
    int64_t decode_peak = 0;
    uint64_t steady_units = 0;
    uint64_t steady_allocs = 0;
    uint64_t steady_bytes = 0;
    size_t largest = 0;
    {
      BenchHost host(c.settings);
      const int status = host.configure(stream);
      if (status != IA_OK) {
        state.SkipWithError(("configure failed: " + std::string(ia_strerror(status))).c_str());
        break;
      }
      const HeapCounters configured = heap_counters();
      held_after_configure = configured.live - before_open.live;
      const int64_t open_peak = configured.peak;
      heap_reset_peak();
      bool traced = false;
      while (!host.at_end()) {
        const bool steady = host.units() >= kWarmUpUnits;
        const bool tracing = trace && steady && !traced;
        heap_reset_peak();
        const HeapCounters b = heap_counters();
        if (tracing) heap_trace(true);
        const int r = host.decode_next();
        if (tracing) heap_trace(false);
        const HeapCounters a = heap_counters();
        decode_peak = std::max(decode_peak, a.peak - configured.live);
        if (steady && r > 0) {
          traced = traced || tracing;
          ++steady_units;
          steady_allocs += allocations(a) - allocations(b);
          steady_bytes += allocated_bytes(a) - allocated_bytes(b);
          largest = std::max(largest, a.largest);
        }
      }
      heap_reset_peak();
      host.flush();
      decode_peak = std::max(decode_peak, heap_counters().peak - configured.live);
      if (host.delivered() == 0) {
        state.SkipWithError("nothing decoded");
        break;
      }
      state.counters["peak_heap_bytes"] =
          static_cast<double>(std::max(open_peak - before_open.live, held_after_configure + decode_peak));
    }
    state.counters["held_after_configure"] = static_cast<double>(held_after_configure);
    state.counters["decode_growth_bytes"] = static_cast<double>(decode_peak);
    state.counters["allocs_per_unit"] = steady_units ? static_cast<double>(steady_allocs) / steady_units : 0.0;
    state.counters["alloc_bytes_per_unit"] = steady_units ? static_cast<double>(steady_bytes) / steady_units : 0.0;
    state.counters["largest_unit_alloc"] = static_cast<double>(largest);
    state.counters["steady_units"] = static_cast<double>(steady_units);
    state.counters["counts_c_heap"] = heap_counts_c_allocations() ? 1 : 0;
  }
}

[[maybe_unused]] const bool registered = [] {
  for (const DecodeCase& c : kDecodeCases) {
    benchmark::RegisterBenchmark(("BM_Heap/" + std::string(c.name)).c_str(),
                                 [&c](benchmark::State& s) { BM_Heap(s, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace spheric_bench
