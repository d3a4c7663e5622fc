// A counting global allocator for the logging benchmarks.
#pragma once

#include <cstdint>

// Number of calls of the global operator new so far in this process.
uint64_t AllocationCount();
