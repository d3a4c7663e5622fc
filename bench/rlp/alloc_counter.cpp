// The counting replacement of the global operator new.
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// One process-wide count of requests made through both forms of operator new; nothing is
// subtracted on delete, so a caller measures a stretch of code by the difference of two
// Allocations() readings.
std::atomic<uint64_t> g_allocs{0};

void* Allocate(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be thrown here as bad_alloc.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace bench {
uint64_t Allocations() { return g_allocs.load(std::memory_order_relaxed); }
}  // namespace bench

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
