// The change-set check of a chain database written by block insertion, from
// block 1 to its end: every block re-executed over the history, its change
// sets encoded and compared with the stored ones. The peer is the same run
// with nocheck (execution only), so the ratio is what producing, encoding
// and comparing the change sets costs. Counters blocks/s and Mgas/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>

#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "cmd/state/verify/check_change_sets.h"
#include "core/testing/chain_maker.h"
#include "params/networks.h"

namespace {

using namespace state;

struct Workload {
  std::unique_ptr<core::testing::ChainMaker> maker;
  core::types::Blocks blocks;
  std::string chaindata;
  uint64_t gas = 0;
};

// 0: transfers only; 1: transfers, contract creations and calls that set
// and clear slots.
const Workload& Get(int kind) {
  static Workload* w[2] = {};
  if (!w[kind]) {
    cmd::state::verify::testing::StartTool();
    static cmd::state::testing::TempDir tmp;
    auto* x = new Workload();
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    x->maker = std::make_unique<core::testing::ChainMaker>(core::testing::FundedGenesis(config));
    auto [blocks, err] =
        x->maker->Generate(*x->maker->Genesis(), 200,
                           kind == 0 ? cmd::state::stateless::testing::Transfers(11)
                                     : core::testing::RandomWorkload(11));
    if (err) common::errors::Fatalf("generate: {}", err);
    x->blocks = std::move(blocks);
    x->chaindata = tmp.File(fmt::format("chaindata{}", kind));
    if (auto ierr = cmd::state::verify::testing::WriteInsertedChain(
            x->chaindata, x->maker->GenesisSpec(), x->blocks)) {
      common::errors::Fatalf("insert: {}", ierr);
    }
    for (const auto& b : x->blocks) x->gas += b->GasUsed();
    w[kind] = x;
  }
  return *w[kind];
}

// Output nobody reads.
class Discard final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void Check(benchmark::State& st, bool nocheck) {
  const Workload& w = Get(static_cast<int>(st.range(0)));
  Discard sink;
  std::ostream out(&sink);
  auto queue = std::make_shared<internal::debug::SignalQueue>();
  for (auto _ : st) {
    common::errors::Error err =
        cmd::state::verify::CheckChangeSets(w.maker->Config(), 1, w.chaindata, "", nocheck,
                                            cmd::state::stateless::BirchOpener(), out, queue);
    if (err) {
      st.SkipWithError(err.Message().c_str());
      break;
    }
  }
  const double runs = static_cast<double>(st.iterations());
  st.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(w.blocks.size()) * runs, benchmark::Counter::kIsRate);
  st.counters["Mgas/s"] =
      benchmark::Counter(static_cast<double>(w.gas) * runs / 1e6, benchmark::Counter::kIsRate);
}

void BM_CheckChangeSets(benchmark::State& st) { Check(st, false); }
void BM_CheckChangeSets_peer(benchmark::State& st) { Check(st, true); }

BENCHMARK(BM_CheckChangeSets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckChangeSets_peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
