// Heap accounting for the benchmark program: operator new and delete are
// replaced for the whole program, and (outside sanitizer builds) so are
// malloc and friends, so that the codec libraries' own C allocations count
// too. Everything is single-threaded, as the decoder is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spheric_bench {

struct HeapCounters {
  uint64_t cxx_allocations = 0;  // operator new calls
  uint64_t cxx_bytes = 0;        // bytes asked of operator new
  uint64_t c_allocations = 0;    // malloc, calloc, realloc, aligned allocations
  uint64_t c_bytes = 0;
  size_t largest = 0;            // largest single request of either kind
  int64_t live = 0;              // bytes held now (usable sizes), both kinds
  int64_t peak = 0;              // high-water mark of `live` since the last reset_peak
};

// A snapshot of the counters.
HeapCounters heap_counters();

// Starts a new high-water mark at the current live size and clears `largest`.
void heap_reset_peak();

// True when malloc and friends are counted (not in sanitizer builds, where
// the sanitizer owns them; then only operator new counts).
bool heap_counts_c_allocations();

// While on, every allocation prints a backtrace to standard error (for
// finding where the steady-state decode path allocates). Turned on by the
// allocation benchmark when SPHERIC_ALLOC_TRACE is set in the environment.
void heap_trace(bool on);

}  // namespace spheric_bench
