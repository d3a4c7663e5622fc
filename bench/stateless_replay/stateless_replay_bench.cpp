// The stateless replay of generated chains from an export file: every block
// executed, resolved, its witness extracted, re-executed statelessly and
// committed, against the peer, the same replay with the witness work left
// out (witnessInterval beyond the chain: execution, roots, commit). Each
// run starts from an empty state file; counters blocks/s and Mgas/s.
#include <benchmark/benchmark.h>

#include "bench/stateless_replay/replay_bench.h"

namespace {

using namespace state;
using bench::replay::Kind;


// Arguments 0: transfers only; 1: transfers, contract creations and calls;
// 2: the sample chain beside the tool; 3: full blocks of transfers and
// storage-writing calls.
void Replay(benchmark::State& st, bool witnesses) {
  bench::replay::Start();
  bench::replay::TimeReplays(st, bench::replay::Get(static_cast<Kind>(st.range(0))),
                             [witnesses](bench::replay::StatelessArgs& a) {
                               if (!witnesses) a.witnessThreshold = 1u << 30;
                             });
}

void BM_StatelessReplay(benchmark::State& st) { Replay(st, true); }
void BM_StatelessReplay_peer(benchmark::State& st) { Replay(st, false); }

BENCHMARK(BM_StatelessReplay)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatelessReplay_peer)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
