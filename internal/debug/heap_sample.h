// Heap samples from tcmalloc, the allocator the tool links: the live sampled
// objects with the stacks that allocated them, in the text heap profile
// format that google-pprof reads, behind the "heap" profile (profiles.h).
//
// tcmalloc takes its sampling period from TCMALLOC_SAMPLE_PARAMETER when the
// process starts, and samples nothing without it. A process started without
// it gets it (one sample per kHeapSamplePeriod bytes allocated, which costs
// the replay little) by running its program again, in the same process,
// before anything else happens.
#pragma once

namespace state::internal::debug {

inline constexpr const char* kHeapSampleVariable = "TCMALLOC_SAMPLE_PARAMETER";
inline constexpr long kHeapSamplePeriod = 512 * 1024;

// The first thing a program does (main, or a static initialiser of a
// program with a main of its own). Without the variable it sets it and runs
// /proc/self/exe again with the same arguments (/proc/self/cmdline), so never
// returns; with it, or when that fails, it installs the heap sampler when
// tcmalloc samples (a period above 0) and returns.
void StartHeapSampling();

}  // namespace state::internal::debug
