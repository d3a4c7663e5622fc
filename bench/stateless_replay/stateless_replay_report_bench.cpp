// What a replay's report costs: the stateless replay of generated chains with
// metrics on, its end-of-run summary, replay metrics and phase events
// (report on), against the peer, the same replay without them (report off).
// Each run starts from an empty state file; counter blocks/s.
#include <benchmark/benchmark.h>

#include <sstream>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "internal/debug/heap_sample.h"
#include "metrics/enable.h"

namespace {

using namespace state;
using namespace state::cmd::state::stateless;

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

struct Workload {
  std::unique_ptr<testing::Chain> chain;
  std::string dir;
  std::string uri;
};

// 0: transfers, contract creations and calls; 1: the sample chain.
const Workload& Get(int kind) {
  static Workload* w[2] = {};
  if (!w[kind]) {
    auto* x = new Workload();
    if (kind == 1) {
      cmd::state::sample::Sample s = cmd::state::sample::MakeSample();
      x->chain = std::make_unique<testing::Chain>(std::move(s.maker), std::move(s.blocks));
    } else {
      x->chain = std::make_unique<testing::Chain>(200, core::testing::RandomWorkload(11, true));
    }
    static cmd::state::testing::TempDir tmp;
    x->dir = tmp.File(fmt::format("w{}", kind));
    std::filesystem::create_directories(x->dir);
    x->uri = "exportfile://" + x->chain->Export(x->dir + "/chain.rlp");
    w[kind] = x;
  }
  return *w[kind];
}

void Replay(benchmark::State& st, bool report) {
  if (!Start()) {
    st.SkipWithError("metrics are off");
    return;
  }
  const Workload& w = Get(static_cast<int>(st.range(0)));
  uint64_t blocks = 0;
  for (auto _ : st) {
    st.PauseTiming();
    cmd::state::testing::TempDir run;
    StatelessArgs a = w.chain->Args(w.uri, run.path().string());
    a.report = report;
    std::filesystem::current_path(run.path());
    std::ostringstream out;
    st.ResumeTiming();
    StatelessResult r = Stateless(common::Background(), a, out);
    st.PauseTiming();
    std::filesystem::current_path(w.dir);
    if (r.status != 0) {
      st.SkipWithError(out.str().substr(0, 300).c_str());
      break;
    }
    blocks += w.chain->blocks.size();
    st.ResumeTiming();
  }
  st.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
}

void BM_ReplayReport(benchmark::State& st) { Replay(st, true); }
void BM_ReplayReport_peer(benchmark::State& st) { Replay(st, false); }

BENCHMARK(BM_ReplayReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayReport_peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
