#include "limits/counting_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// GCC pairs the inlined replacement delete with its new and reports the
// free() of the underlying malloc block as a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

HeapCounts g_counts;

// Each block carries its size in front, so the live total is exact.
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) return nullptr;
  *static_cast<size_t*>(block) = size;
  g_counts.live += static_cast<int64_t>(size);
  if (g_counts.live > g_counts.peak) g_counts.peak = g_counts.live;
  ++g_counts.allocations;
  g_counts.bytes += size;
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_counts.live -= static_cast<int64_t>(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

HeapCounts& heap_counts() { return g_counts; }

void* operator new(size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
