/*
 * Replaces global operator new and delete to count allocations. The new forms here go through
 * Allocate, which raises a running total and, while a window is open, that window's count, bytes
 * and largest size. The counters belong to the whole process, so a window also counts what other
 * threads allocate.
 */
#include "testutil/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_total{0};
std::atomic<bool> g_window{false};
std::atomic<size_t> g_allocs{0};
std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t n) {
  g_total.fetch_add(1, std::memory_order_relaxed);
  if (g_window.load(std::memory_order_relaxed)) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(n, std::memory_order_relaxed);
    size_t cur = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends once n is stored or another thread has
    // stored a size at least as large.
    while (n > cur && !g_largest.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would look like failure, so one byte is requested; the
  // counters still record 0.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace state::testutil {

uint64_t Allocations() { return g_total.load(std::memory_order_relaxed); }

void BeginAllocWindow() {
  g_allocs = 0;
  g_bytes = 0;
  g_largest = 0;
  // Opened last, after the counters are reset.
  g_window = true;
}

AllocStats EndAllocWindow() {
  g_window = false;
  return AllocStats{g_allocs.load(), g_bytes.load(), g_largest.load()};
}

}  // namespace state::testutil

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// The non-throwing forms too (the standard library's temporary buffers use
// them): left to the runtime, they would hand out memory that the replaced
// delete frees with free().
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  // The function is noexcept, so an escaping bad_alloc would end the program.
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
