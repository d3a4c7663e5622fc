// The check that the alt_bn128 benchmarks make before they time anything:
// the operation must not allocate, and in the instrumented build
// (-DSTATE_BN256_COUNT_MULS=ON) it must make exactly the number of field
// multiplications its bound loop is sized by.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "crypto/bn256/gfp.h"
#include "testutil/alloc_counter.h"

namespace state::crypto::bn256 {

// Fails the benchmark when run allocated (unless mayAllocate); in the
// instrumented build, also when run did not make `muls` field
// multiplications, whose count it then shows.
template <class F>
bool Precheck(benchmark::State& st, int muls, F&& run, bool mayAllocate = false) {
#ifdef STATE_BN256_COUNT_MULS
  uint64_t before = gfpMulCalls;
  run();
  uint64_t made = gfpMulCalls - before;
  st.counters["gfpMul"] = static_cast<double>(made);
  if (made != static_cast<uint64_t>(muls)) {
    st.SkipWithError(("made " + std::to_string(made) + " field multiplications").c_str());
    return false;
  }
#else
  (void)muls;
#endif
  auto stats = testutil::CountAllocations(run);
  if (!mayAllocate && stats.allocs != 0) {
    st.SkipWithError("allocates");
    return false;
  }
  return true;
}

}  // namespace state::crypto::bn256
