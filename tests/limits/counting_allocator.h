// Heap accounting of the limits test program: operator new and delete are
// replaced for the whole program and count what is asked of them.
#pragma once

#include <cstdint>

struct HeapCounts {
  int64_t live = 0;          // bytes held now
  int64_t peak = 0;          // high-water mark of `live`
  uint64_t allocations = 0;  // operator new calls
  uint64_t bytes = 0;        // all bytes ever asked for
};

// The counters; a test may reset `peak` to `live` before a measurement.
HeapCounts& heap_counts();
