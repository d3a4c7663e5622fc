// Cost of logging calls: a filtered-out Debug against a bare relaxed atomic
// load (the bound), the module-pattern path, and an emitted terminal line.
// Every case reports allocations per call from a counting allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "log/log.h"
#include "testutil/alloc_counter.h"

namespace {

using namespace state::log;

// Sends log calls through a root handler set up for each case and measures time and allocations.
// InstallFilter puts a level filter in front of a target, Measure runs the call, and the benchmark
// then sets a discarding root handler again. This writer is the end of the emitted-line case: it
// takes the formatted bytes and does no I/O.
class NullWriter final : public Writer {
 public:
  state::common::errors::Error Write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
};

// Runs body per iteration and reports allocations per call.
template <class F>
void Measure(benchmark::State& st, F&& body) {
  // Read after the caller's set-up, so only allocations made during the loop count: 3000 over 1000
  // iterations report 3 per call.
  uint64_t before = state::testutil::Allocations();
  for (auto _ : st) body();
  uint64_t n = state::testutil::Allocations() - before;
  st.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(n) / static_cast<double>(st.iterations()));
}

GlogHandlerPtr InstallFilter(std::string_view vmodule, HandlerPtr target) {
  auto g = NewGlogHandler(std::move(target));
  g->Verbosity(LvlInfo);
  // A rejected pattern would leave the benchmark timing another path, so it stops the process
  // instead.
  if (g->Vmodule(vmodule)) std::abort();
  Root().SetHandler(g);
  return g;
}

void BM_FilteredDebug(benchmark::State& st) {
  auto g = InstallFilter("", DiscardHandler());
  // At 42 characters, a copy into a std::string has to allocate and would show in the count.
  const std::string name = "a name longer than the small-string buffer";
  Measure(st, [&] { Debug("Filtered out", "block", uint64_t{1234567}, "name", name); });
  Root().SetHandler(DiscardHandler());
}

void BM_FilteredDebug_peer(benchmark::State& st) {
  std::atomic<uint32_t> level{LvlInfo};
  Measure(st, [&] {
    bool pass = level.load(std::memory_order_relaxed) >= LvlDebug;
    benchmark::DoNotOptimize(pass);
  });
}

void BM_PatternDebug(benchmark::State& st) {
  // The pattern names a module other than this one, so the Debug call is still dropped, but with a
  // pattern in force.
  auto g = InstallFilter("nowhere=5", DiscardHandler());
  const std::string name = "a name longer than the small-string buffer";
  Measure(st,
          [&] { Debug("Dropped by the site cache", "block", uint64_t{1234567}, "name", name); });
  Root().SetHandler(DiscardHandler());
}

void BM_TerminalLine(benchmark::State& st) {
  auto g = InstallFilter("", StreamHandler(std::make_shared<NullWriter>(), TerminalFormat(false)));
  const std::string name = "a name";
  Measure(st,
          [&] { Info("Imported new chain segment", "blocks", 12, "elapsed", 1.25, "name", name); });
  Root().SetHandler(DiscardHandler());
}

BENCHMARK(BM_FilteredDebug);
BENCHMARK(BM_FilteredDebug_peer);
BENCHMARK(BM_PatternDebug);
BENCHMARK(BM_TerminalLine);

}  // namespace
