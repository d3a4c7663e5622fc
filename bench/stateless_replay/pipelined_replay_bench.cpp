// The stateless replay of a chain of full blocks (90 transactions each:
// transfers and calls that write two storage slots) with threads, against
// the peer, the same replay in one thread (--threads 0). Counters: blocks/s,
// Mgas/s, Keccak-f permutations per block and the transactions whose sender
// execution had to recover itself (sender-cache misses, per run).
#include <benchmark/benchmark.h>

#include "bench/stateless_replay/replay_bench.h"
#include "core/tx_cacher.h"
#include "crypto/keccak/keccak.h"

namespace {

using namespace state;
using bench::replay::Kind;


void Replay(benchmark::State& st, uint32_t threads) {
  bench::replay::Start();
  const bench::replay::Workload& w = bench::replay::Get(Kind::kFullBlocks);
  const uint64_t misses = core::SenderCacheMisses();
  const uint64_t perms = crypto::keccak::Permutations();
  bench::replay::TimeReplays(st, w,
                             [threads](bench::replay::StatelessArgs& a) { a.threads = threads; });
  const double runs = static_cast<double>(st.iterations());
  const double blocks = runs * static_cast<double>(w.chain->blocks.size());
  st.counters["keccak/block"] =
      static_cast<double>(crypto::keccak::Permutations() - perms) / blocks;
  st.counters["misses/run"] = static_cast<double>(core::SenderCacheMisses() - misses) / runs;
}

void BM_PipelinedReplay(benchmark::State& st) { Replay(st, static_cast<uint32_t>(st.range(0))); }
void BM_PipelinedReplay_peer(benchmark::State& st) { Replay(st, 0); }

BENCHMARK(BM_PipelinedReplay)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelinedReplay_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
