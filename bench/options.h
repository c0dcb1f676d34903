// Settings shared by every benchmark of the program.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace spheric_bench {

// SPHERIC_BENCH_ITERATIONS=N fixes the iteration count of every benchmark,
// so that a run under callgrind counts the same work each time.
inline void bench_defaults(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond);
  if (const char* n = std::getenv("SPHERIC_BENCH_ITERATIONS")) {
    const long iterations = std::strtol(n, nullptr, 10);
    if (iterations > 0) b->Iterations(iterations);
  }
}

}  // namespace spheric_bench
