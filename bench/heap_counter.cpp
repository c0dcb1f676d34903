// Replaced allocation functions that count what the benchmarks allocate.
#include "heap_counter.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the glibc forwards and the C replacements below are compiled out,
// which leaves operator new and delete as the counted entry points.
#define SPHERIC_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPHERIC_BENCH_SANITIZED 1
#endif
#endif

#ifndef SPHERIC_BENCH_SANITIZED
// glibc's own allocator under its internal names; the replacements below
// forward to it.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
#endif

namespace spheric_bench {
namespace {

// Constant initialisation matters here: allocations made before main already update these
// counters. Updates are plain, unlocked arithmetic, so counts hold only for single-threaded use.
HeapCounters g_counters;
bool g_trace = false;
// Set while a backtrace is being taken, so that an allocation made by the unwinder does not start
// another trace and recurse.
bool g_in_trace = false;

enum class Kind { kCxx, kC };

void note_trace() {
  if (!g_trace || g_in_trace) return;
  g_in_trace = true;
  void* frames[24];
  const int n = backtrace(frames, 24);
  static const char kHeader[] = "--- allocation\n";
  (void)!write(2, kHeader, sizeof kHeader - 1);
  // Writes straight to the descriptor; backtrace_symbols would allocate its result with malloc.
  backtrace_symbols_fd(frames, n, 2);
  g_in_trace = false;
}

// The byte totals add the requested size, while `live` adds the usable size, which may be larger.
// Only the usable size can be read back from a bare pointer at free time, so using it on both
// sides keeps `live` balanced. A failed allocation leaves the counters untouched.
void note_alloc(void* ptr, size_t requested, Kind kind) {
  if (!ptr) return;
  if (kind == Kind::kCxx) {
    ++g_counters.cxx_allocations;
    g_counters.cxx_bytes += requested;
  } else {
    ++g_counters.c_allocations;
    g_counters.c_bytes += requested;
  }
  if (requested > g_counters.largest) g_counters.largest = requested;
  g_counters.live += static_cast<int64_t>(malloc_usable_size(ptr));
  if (g_counters.live > g_counters.peak) g_counters.peak = g_counters.live;
  note_trace();
}

// Must run before the block is released, because malloc_usable_size needs a pointer that is still
// allocated.
void note_free(void* ptr) {
  if (ptr) g_counters.live -= static_cast<int64_t>(malloc_usable_size(ptr));
}

#ifdef SPHERIC_BENCH_SANITIZED
void* raw_malloc(size_t size) { return std::malloc(size); }
void raw_free(void* ptr) { std::free(ptr); }
void* raw_memalign(size_t alignment, size_t size) {
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
#else
// Going to glibc's internal names bypasses the replaced malloc below; otherwise each operator new
// would be counted a second time as a C allocation.
void* raw_malloc(size_t size) { return __libc_malloc(size); }
void raw_free(void* ptr) { __libc_free(ptr); }
void* raw_memalign(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
#endif

void* cxx_alloc(size_t size, size_t alignment) {
  // operator new must return a distinct non-null pointer even for zero bytes, so such a request is
  // made, and counted, as one byte.
  if (size == 0) size = 1;
  // Plain operator new passes alignment 0 and takes the malloc path. Where max_align_t is
  // 16-aligned, an alignment of 32 goes to raw_memalign and 16 does not.
  void* p = alignment > alignof(std::max_align_t) ? raw_memalign(alignment, size) : raw_malloc(size);
  note_alloc(p, size, Kind::kCxx);
  return p;
}

void cxx_free(void* ptr) {
  note_free(ptr);
  raw_free(ptr);
}

}  // namespace

HeapCounters heap_counters() { return g_counters; }

// With `live` at 1000 and `peak` at 5000, `peak` drops to 1000. The allocation and byte totals
// keep running, so callers subtract two snapshots to measure a span.
void heap_reset_peak() {
  g_counters.peak = g_counters.live;
  g_counters.largest = 0;
}

bool heap_counts_c_allocations() {
#ifdef SPHERIC_BENCH_SANITIZED
  return false;
#else
  return true;
#endif
}

void heap_trace(bool on) {
  if (on) {
    // The first backtrace loads the unwinder, which allocates.
    void* frames[2];
    // Mutes printing during the warm-up call, even if tracing was already on; the counters still
    // see its allocations.
    g_in_trace = true;
    backtrace(frames, 2);
    g_in_trace = false;
  }
  g_trace = on;
}

}  // namespace spheric_bench

using spheric_bench::cxx_alloc;
using spheric_bench::cxx_free;

void* operator new(std::size_t size) {
  void* p = cxx_alloc(size, 0);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = cxx_alloc(size, 0);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return cxx_alloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return cxx_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
  void* p = cxx_alloc(size, static_cast<size_t>(al));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t al) {
  void* p = cxx_alloc(size, static_cast<size_t>(al));
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return cxx_alloc(size, static_cast<size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return cxx_alloc(size, static_cast<size_t>(al));
}

// The size and alignment arguments of the delete forms can be ignored: blocks from both raw_malloc
// and raw_memalign are released by the same free.
void operator delete(void* p) noexcept { cxx_free(p); }
void operator delete[](void* p) noexcept { cxx_free(p); }
void operator delete(void* p, std::size_t) noexcept { cxx_free(p); }
void operator delete[](void* p, std::size_t) noexcept { cxx_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { cxx_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { cxx_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { cxx_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { cxx_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { cxx_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { cxx_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { cxx_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { cxx_free(p); }

#ifndef SPHERIC_BENCH_SANITIZED
// The C allocator, replaced program-wide (glibc supports this), so that
// libFLAC, fdk-aac, libopus and libsoxr allocations are counted as well.
namespace {
using spheric_bench::Kind;
using spheric_bench::note_alloc;
using spheric_bench::note_free;
}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  note_alloc(p, size, Kind::kC);
  return p;
}

void free(void* ptr) noexcept {
  note_free(ptr);
  __libc_free(ptr);
}

void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  // The product cannot mislead the totals when it overflows: calloc then returns null and
  // note_alloc ignores the call.
  note_alloc(p, count * size, Kind::kC);
  return p;
}

void* realloc(void* ptr, size_t size) noexcept {
  // Read up front, since the old block may be gone once realloc returns.
  const int64_t old_size = ptr ? static_cast<int64_t>(malloc_usable_size(ptr)) : 0;
  void* p = __libc_realloc(ptr, size);
  // A null result for a nonzero size means failure with the old block still held, so `live` must
  // stay. Size 0 with a null result means the block was freed. On success the old size leaves
  // before note_alloc adds the new one: 24 usable bytes growing to 104 raise `live` by 80, and
  // count as one more allocation of the full requested size.
  if (p || size == 0) spheric_bench::g_counters.live -= old_size;
  if (p) {
    note_alloc(p, size, Kind::kC);
  }
  return p;
}

void* memalign(size_t alignment, size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  note_alloc(p, size, Kind::kC);
  return p;
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // A power of two shares no bits with its predecessor: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused. Errors are returned as the result, and `*out` is written only on success.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  note_alloc(p, size, Kind::kC);
  *out = p;
  return 0;
}

// This and the two functions below go through the replaced memalign, which does the counting, so
// they must not call note_alloc themselves.
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

void* valloc(size_t size) noexcept { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) noexcept {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192
  // bytes, and that rounded size is what gets counted.
  return memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"
#endif
