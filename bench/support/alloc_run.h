// Running a benchmark body once before timing (to warm pools) and reporting
// its heap allocations per iteration as the counter "allocs/op". Needs the
// testutil_alloc target linked into the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "testutil/alloc_counter.h"

namespace state::bench {

template <class Op>
void RunCountingAllocations(benchmark::State& st, Op&& op) {
  op();
  uint64_t before = testutil::Allocations();
  for (auto _ : st) op();
  st.counters["allocs/op"] = benchmark::Counter(
      static_cast<double>(testutil::Allocations() - before), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

}  // namespace state::bench
