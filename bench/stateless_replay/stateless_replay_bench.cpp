// The stateless replay of generated chains from an export file: every block
// executed, resolved, its witness extracted, re-executed statelessly and
// committed, against the peer, the same replay with the witness work left
// out (witnessInterval beyond the chain: execution, roots, commit). Each
// run starts from an empty state file; counters blocks/s and Mgas/s.
#include <benchmark/benchmark.h>

#include <sstream>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "internal/debug/heap_sample.h"

namespace {

using namespace state;
using namespace state::cmd::state::stateless;

struct Workload {
  std::unique_ptr<testing::Chain> chain;
  std::string dir;
  std::string uri;
  uint64_t gas = 0;
};

void Start() {
  static bool done = [] {
    // The tool's allocator settings.
    internal::debug::StartHeapSampling();
    static char arg0[] = "bench";
    static char* argv[] = {arg0, nullptr};
    state::cmd::state::Startup(1, argv);
    return true;
  }();
  (void)done;
}

// 0: transfers only; 1: transfers, contract creations and calls; 2: the
// sample chain beside the tool.
const Workload& Get(int kind) {
  static Workload* w[3] = {};
  if (!w[kind]) {
    Start();
    auto* x = new Workload();
    if (kind == 2) {
      cmd::state::sample::Sample s = cmd::state::sample::MakeSample();
      x->chain = std::make_unique<testing::Chain>(std::move(s.maker), std::move(s.blocks));
    } else {
      x->chain = std::make_unique<testing::Chain>(
          200, kind == 0 ? testing::Transfers(11) : core::testing::RandomWorkload(11, true));
    }
    static cmd::state::testing::TempDir tmp;
    x->dir = tmp.File(fmt::format("w{}", kind));
    std::filesystem::create_directories(x->dir);
    x->uri = "exportfile://" + x->chain->Export(x->dir + "/chain.rlp");
    for (const auto& b : x->chain->blocks) x->gas += b->GasUsed();
    w[kind] = x;
  }
  return *w[kind];
}

void Replay(benchmark::State& st, bool witnesses) {
  const Workload& w = Get(static_cast<int>(st.range(0)));
  uint64_t blocks = 0;
  for (auto _ : st) {
    st.PauseTiming();
    cmd::state::testing::TempDir run;
    StatelessArgs a = w.chain->Args(w.uri, run.path().string());
    if (!witnesses) a.witnessThreshold = 1u << 30;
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
  st.counters["Mgas/s"] = benchmark::Counter(
      static_cast<double>(w.gas) * static_cast<double>(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_StatelessReplay(benchmark::State& st) { Replay(st, true); }
void BM_StatelessReplay_peer(benchmark::State& st) { Replay(st, false); }

BENCHMARK(BM_StatelessReplay)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatelessReplay_peer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
