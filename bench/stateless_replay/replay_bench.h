// What the replay benchmarks share: generated chains written as export
// files, and the timed loop of whole replays, each from an empty state file.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/state/sample/sample.h"
#include "cmd/state/stateless/replay_testing.h"

namespace state::bench::replay {

using cmd::state::stateless::StatelessArgs;

struct Workload {
  std::unique_ptr<cmd::state::stateless::testing::Chain> chain;
  std::string dir;
  std::string uri;
  uint64_t gas = 0;
};

enum class Kind { kTransfers, kContracts, kSample };

// Made once per kind. REQUIRES: the tool's start-up has run.
inline const Workload& Get(Kind kind) {
  static Workload* w[3] = {};
  const int k = static_cast<int>(kind);
  if (!w[k]) {
    auto* x = new Workload();
    if (kind == Kind::kSample) {
      cmd::state::sample::Sample s = cmd::state::sample::MakeSample();
      x->chain = std::make_unique<cmd::state::stateless::testing::Chain>(std::move(s.maker),
                                                                         std::move(s.blocks));
    } else {
      x->chain = std::make_unique<cmd::state::stateless::testing::Chain>(
          200, kind == Kind::kTransfers ? cmd::state::stateless::testing::Transfers(11)
                                        : core::testing::RandomWorkload(11, true));
    }
    static cmd::state::testing::TempDir tmp;
    x->dir = tmp.File(fmt::format("w{}", k));
    std::filesystem::create_directories(x->dir);
    x->uri = "exportfile://" + x->chain->Export(x->dir + "/chain.rlp");
    for (const auto& b : x->chain->blocks) x->gas += b->GasUsed();
    w[k] = x;
  }
  return *w[k];
}

// Replays w whole once per iteration, timing the replay alone; adjust sets
// the arguments. Counters blocks/s and Mgas/s.
inline void TimeReplays(benchmark::State& st, const Workload& w,
                        const std::function<void(StatelessArgs&)>& adjust) {
  uint64_t blocks = 0;
  for (auto _ : st) {
    st.PauseTiming();
    cmd::state::testing::TempDir run;
    StatelessArgs a = w.chain->Args(w.uri, run.path().string());
    adjust(a);
    std::filesystem::current_path(run.path());
    std::ostringstream out;
    st.ResumeTiming();
    cmd::state::stateless::StatelessResult r =
        cmd::state::stateless::Stateless(common::Background(), a, out);
    st.PauseTiming();
    std::filesystem::current_path(w.dir);
    if (r.status != 0) {
      st.SkipWithError(out.str().substr(0, 300).c_str());
      break;
    }
    blocks += w.chain->blocks.size();
    st.ResumeTiming();
  }
  st.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  st.counters["Mgas/s"] =
      benchmark::Counter(static_cast<double>(w.gas) * static_cast<double>(st.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

}  // namespace state::bench::replay
