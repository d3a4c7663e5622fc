// Database identifiers: a process-wide counter, zero at start-up, that every
// database constructed takes the next value of, so the first database of a
// run has ID 1 and no two share one. Thread-safe (an atomic add).
#pragma once

#include <cstdint>

namespace state::ethdb {

uint64_t NextID();

}  // namespace state::ethdb
