// A counting replacement of the global operator new, for tests and
// benchmarks that check how much a piece of code allocates. Linking the
// `testutil_alloc` target into a binary installs it for the whole process;
// it lives in a unit of its own so the replacement is never inlined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace state::testutil {

// Calls of the global operator new since the process began (atomic read).
uint64_t Allocations();

struct AllocStats {
  size_t allocs;   // calls of operator new
  size_t bytes;    // bytes asked for in all
  size_t largest;  // the largest single request
};

// Starts and stops a counting window. Bytes and the largest request are only
// tracked inside a window, so code timed outside one pays a single atomic add
// per allocation. Windows do not nest.
void BeginAllocWindow();
AllocStats EndAllocWindow();

// What f allocates.
template <class F>
AllocStats CountAllocations(F&& f) {
  BeginAllocWindow();
  f();
  return EndAllocWindow();
}

}  // namespace state::testutil
