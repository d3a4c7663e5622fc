// The platform's profiling facilities, as this process has them.
//
// C++ has no runtime that keeps these, so each is built here from what the
// platform offers:
//   - CPU profile: the gperftools sampling profiler (one per process).
//   - Heap profile: the live sampled objects of the allocator, when the
//     program installs a sampler (the tool links tcmalloc, heap_sample.h);
//     without one (sanitizer builds, whose runtimes replace malloc
//     themselves) there is no heap profile. The memory-profiling rate is
//     recorded only: the sampler's period is fixed when the process starts.
//     No allocator keeps every past allocation, so there is no "allocs".
//   - Block and mutex profiles: the rates are recorded; the profiles hold no
//     records.
//   - Garbage-collector figures: there is no collector; the figures are zero.
//   - Task stacks: the calling thread's stack and the list of threads.
// Profiles are written in the compressed profile format (gzip of the
// profile message); one without records is the empty message.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"

namespace state::internal::debug {

// Bytes allocated per memory-profile sample; 512 KiB at start.
int64_t MemProfileRate();
void SetMemProfileRate(int64_t rate);
int64_t BlockProfileRate();
void SetBlockProfileRate(int64_t rate);
// Sets the mutex-profiling fraction and returns the previous one; a
// negative rate only reads it.
int64_t SetMutexProfileFraction(int64_t rate);

// The live heap sample in the allocator's text profile format (which
// google-pprof reads), or empty when it has none.
using HeapSampler = std::string (*)();
// Installs the sampler behind the "heap" profile (null: none); part of the
// program's start-up.
void SetHeapSampler(HeapSampler sampler);

// The named profiles: "block", "goroutine", "heap" (with a heap sampler),
// "mutex", "threadcreate", in this order.
const std::vector<std::string_view>& ProfileNames();
bool IsProfile(std::string_view name);
// The number of records in a named profile (0 for an unknown name).
int64_t ProfileCount(std::string_view name);
// The profile: the heap sample as its sampler gives it, the others in the
// compressed profile format (a name that is no profile gives the empty one).
std::string ProfileBytes(std::string_view name);
// A readable text form (the stacks for "goroutine", the record counts of the
// others) for the index pages.
std::string ProfileText(std::string_view name);

// Starts the process's CPU profiler writing into the open file descriptor fd
// (the descriptor stays the caller's). Errors: a profile already runs, or the
// profiler refuses to start.
common::errors::Error StartCPUProfiler(int fd);
// Stops the CPU profiler and completes its file; nothing when none runs.
void StopCPUProfiler();

// The calling thread's stack, then one line per thread of the process.
std::string Stacks();

struct GCStats {
  int64_t NumGC = 0;
  std::chrono::nanoseconds PauseTotal{0};
  std::vector<std::chrono::nanoseconds> Pause;
};
GCStats ReadGCStats();
// There is no collector to tune: always returns 100 and changes nothing.
int SetGCPercent(int percent);
// Hands free heap memory back to the operating system (malloc_trim).
void FreeOSMemory();

// The compressed form of a profile without records.
std::string EmptyProfile();

}  // namespace state::internal::debug
