// The process's memory figures on standard output.
//
// The figures come from the C library's allocator (mallinfo2) and from
// /proc/self/status. There is no collector: the cycle count and the last
// pause are always 0.
#pragma once

#include <cstdint>
#include <string>

namespace state::common::debug {

struct MemStats {
  // Bytes in allocated chunks, mapped ones included.
  uint64_t HeapInuse = 0;
  // Bytes allocated and still in use; the same figure, as nothing is
  // collected later.
  uint64_t Alloc = 0;
  // The allocator keeps no running total of allocated bytes: the peak
  // resident set (VmHWM) stands in as the most memory ever held.
  uint64_t TotalAlloc = 0;
  // Bytes the allocator obtained from the system (its arenas and mappings).
  uint64_t Sys = 0;
  uint32_t NumGC = 0;
  uint64_t PauseNs = 0;
};

MemStats ReadMemStats();

// The line PrintMemStats writes: "HeapInuse: %vMb\n", or with short false
// "HeapInuse: %vMb, Alloc: %vMb, TotalAlloc: %vMb, Sys: %vMb, NumGC: %v,
// PauseNs: %d\n"; byte figures in whole MiB, rounded down.
std::string MemStatsLine(const MemStats& m, bool short_);

void PrintMemStats(bool short_);

}  // namespace state::common::debug
