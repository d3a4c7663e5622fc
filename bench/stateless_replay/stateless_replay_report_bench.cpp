// What a replay's report costs: the stateless replay of generated chains with
// metrics on, its end-of-run summary, replay metrics and phase events
// (report on), against the peer, the same replay without them (report off).
// Each run starts from an empty state file; counters blocks/s and Mgas/s.
#include <benchmark/benchmark.h>

#include "bench/stateless_replay/replay_bench.h"
#include "cmd/state/startup.h"
#include "internal/debug/heap_sample.h"
#include "metrics/enable.h"

namespace {

using namespace state;
using bench::replay::Kind;

// The tool's allocator settings, then its start-up with metrics on, as
// "state --metrics" has them; whether metrics are on.
bool Start() {
  static bool on = [] {
    internal::debug::StartHeapSampling();
    static char arg0[] = "bench";
    static char arg1[] = "--metrics";
    static char* argv[] = {arg0, arg1, nullptr};
    state::cmd::state::Startup(2, argv);
    return metrics::Enabled;
  }();
  return on;
}

// Arguments 1: transfers, contract creations and calls; 2: the sample chain.
void Replay(benchmark::State& st, bool report) {
  if (!Start()) {
    st.SkipWithError("metrics are off");
    return;
  }
  bench::replay::TimeReplays(st, bench::replay::Get(static_cast<Kind>(st.range(0))),
                             [report](bench::replay::StatelessArgs& a) { a.report = report; });
}

void BM_ReplayReport(benchmark::State& st) { Replay(st, true); }
void BM_ReplayReport_peer(benchmark::State& st) { Replay(st, false); }

BENCHMARK(BM_ReplayReport)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayReport_peer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
