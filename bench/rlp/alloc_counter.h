// Heap allocations made so far by this process, counted by a replacement of
// the global operator new (in alloc_counter.cpp, a unit of its own so that the
// replacement is never inlined into callers).
#pragma once

#include <cstdint>

namespace bench {
uint64_t Allocations();
}
