// The stateless replay over big states, from an export file as the tool
// runs it with its default flags: a generated genesis of N funded accounts
// and a contract of N/5 slots, then 50 blocks of about 90 transactions that
// send to random existing accounts or rewrite random existing slots. The
// peer is the same workload over 10^3 accounts, a state the trie holds
// whole, so the ratio is what the size costs.
//
// Counters: blocks/s; the share of the replay's time in each phase (from
// its timings file; "other" is the rest: the genesis set-up, commits,
// witness and statistics writes); the cached resolver's cursor moves,
// entries and bytes read per block, and the cache entries that stood for
// a sub-trie; the phases' time per block and the resolution's part of it
// (ms, the set-up left out), also over the second half of the blocks alone
// ("late_": the first blocks load the trie's top); Keccak permutations per
// block on the replaying thread; the resident memory before the replay and
// its peak during it (MB).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/stateless_replay/big_state_chain.h"
#include "bench/stateless_replay/replay_bench.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "common/errors/panic.h"
#include "core/testing/big_state.h"
#include "crypto/keccak/keccak.h"
#include "internal/debug/heap_sample.h"
#include "trie/resolver_stateful_cached.h"

namespace {

using namespace state;
using cmd::state::stateless::StatelessArgs;

constexpr size_t kBlocks = bench::replay::kBigStateBlocks;
constexpr size_t kPeerAccounts = 1000;

using bench::replay::Start;

// A chain over a big state, exported; the chain maker (which holds the
// whole state in memory) is gone once the file is written.
struct Workload {
  core::Genesis genesis;
  std::unique_ptr<cmd::state::testing::TempDir> dir;
  std::string uri;
};

const Workload& Get(size_t accounts) {
  static std::map<size_t, std::unique_ptr<Workload>> made;
  auto& w = made[accounts];
  if (!w) {
    w = std::make_unique<Workload>();
    w->dir = std::make_unique<cmd::state::testing::TempDir>();
    const std::string path = w->dir->File("chain.rlp");
    w->genesis = bench::replay::WriteBigStateChain(accounts, path);
    w->uri = "exportfile://" + path;
  }
  return *w;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM).
double StatusMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::stod(line.substr(want.size())) / 1024.0;
  }
  return 0;
}

// Starts the peak resident memory again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The phase columns of a timings file, summed over all its blocks and over
// its second half, where the trie holds the state's top (nanoseconds).
struct PhaseSums {
  std::array<double, 5> all{}, late{};
  size_t lateRows = 0;
};
PhaseSums PhaseNanos(const std::string& path) {
  std::vector<std::array<double, 5>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string cell;
    std::getline(row, cell, ',');  // the block number
    auto& r = rows.emplace_back();
    for (double& v : r) {
      if (!std::getline(row, cell, ',')) break;
      v = std::stod(cell);
    }
  }
  PhaseSums sums;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t p = 0; p < 5; ++p) {
      sums.all[p] += rows[i][p];
      if (2 * i >= rows.size()) sums.late[p] += rows[i][p];
    }
    sums.lateRows += 2 * i >= rows.size();
  }
  return sums;
}

void Replay(benchmark::State& st, size_t accounts) {
  Start();
  const Workload& w = Get(accounts);
  std::array<double, 5> phases{}, late{};
  double lateBlocks = 0;
  double wall = 0, baseMB = 0, peakMB = 0;
  trie::CachedResolveCounts reads;
  uint64_t permutations = 0, blocks = 0;
  for (auto _ : st) {
    st.PauseTiming();
    cmd::state::testing::TempDir run;
    StatelessArgs a;
    a.blockSourceURI = w.uri;
    a.statefile = run.File("state");
    a.statsfile = run.File("stateless.csv");
    a.createDb = cmd::state::stateless::BirchOpener();
    a.genesis = w.genesis;
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(run.path());
    std::ostringstream out;
    ResetPeak();
    baseMB = std::max(baseMB, StatusMB("VmRSS"));
    const trie::CachedResolveCounts r0 = trie::CachedResolveTotals();
    const uint64_t p0 = crypto::keccak::PermutationsOnThisThread();
    const auto t0 = std::chrono::steady_clock::now();
    st.ResumeTiming();
    cmd::state::stateless::StatelessResult r =
        cmd::state::stateless::Stateless(common::Background(), a, out);
    st.PauseTiming();
    wall += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    permutations += crypto::keccak::PermutationsOnThisThread() - p0;
    const trie::CachedResolveCounts r1 = trie::CachedResolveTotals();
    reads.seeks += r1.seeks - r0.seeks;
    reads.steps += r1.steps - r0.steps;
    reads.entries += r1.entries - r0.entries;
    reads.bytes += r1.bytes - r0.bytes;
    reads.cachedUsed += r1.cachedUsed - r0.cachedUsed;
    peakMB = std::max(peakMB, StatusMB("VmHWM"));
    const PhaseSums p = PhaseNanos(run.File("timings.txt"));
    for (size_t i = 0; i < phases.size(); ++i) {
      phases[i] += p.all[i];
      late[i] += p.late[i];
    }
    lateBlocks += static_cast<double>(p.lateRows);
    std::filesystem::current_path(back);
    if (r.status != 0) {
      const std::string text = out.str() + r.fatal;
      st.SkipWithError(text.substr(text.size() > 400 ? text.size() - 400 : 0).c_str());
      break;
    }
    blocks += kBlocks;
    st.ResumeTiming();
  }
  if (blocks == 0) return;
  const double b = static_cast<double>(blocks);
  st.counters["blocks/s"] = benchmark::Counter(b, benchmark::Counter::kIsRate);
  static const char* kPhases[] = {"exec%", "resolve%", "stateless%", "calc_root%", "mod_root%"};
  double inPhases = 0;
  for (size_t i = 0; i < phases.size(); ++i) {
    st.counters[kPhases[i]] = 100 * phases[i] / wall;
    inPhases += phases[i];
  }
  st.counters["other%"] = 100 * (wall - inPhases) / wall;
  // Per-block figures leave the set-up out: the phases' own time per block.
  st.counters["block_ms"] = inPhases / 1e6 / b;
  st.counters["resolve_ms"] = phases[1] / 1e6 / b;
  double inLate = 0;
  for (double v : late) inLate += v;
  st.counters["late_block_ms"] = inLate / 1e6 / lateBlocks;
  st.counters["late_resolve_ms"] = late[1] / 1e6 / lateBlocks;
  st.counters["moves/block"] = static_cast<double>(reads.seeks + reads.steps) / b;
  st.counters["entries/block"] = static_cast<double>(reads.entries) / b;
  st.counters["kB/block"] = static_cast<double>(reads.bytes) / 1024 / b;
  st.counters["cached/block"] = static_cast<double>(reads.cachedUsed) / b;
  st.counters["keccak/block"] = static_cast<double>(permutations) / b;
  st.counters["baseMB"] = baseMB;
  st.counters["peakMB"] = peakMB;
}

void BM_BigStateReplay(benchmark::State& st) { Replay(st, static_cast<size_t>(st.range(0))); }
void BM_BigStateReplay_peer(benchmark::State& st) { Replay(st, kPeerAccounts); }

// One replay each: a run of the largest takes tens of seconds.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("accounts")->Arg(10000)->Arg(100000)->Arg(1000000);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_BigStateReplay)->Apply(Sizes);
BENCHMARK(BM_BigStateReplay_peer)->Apply(Sizes);

}  // namespace
