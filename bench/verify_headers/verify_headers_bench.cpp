// VerifyHeaders of a generated chain in fake mode on 1 to 8 workers, against
// the same checks run one header after another on one thread (_peer).
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/ethash.h"
#include "params/networks.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::types::Header;

constexpr int kHeaders = 10000;
// The engine's fixed clock. The last header's time is 1500000000 + 13 * 10000 = 1500130000, well
// before it, so the result does not depend on the day of the run.
constexpr int64_t kNow = 2000000000;

// The generated chain by number, root at 0. Only numbers below `visible`
// are known, so a header can be checked against a chain that holds its
// parent but not itself.
class ListChain final : public ChainReader {
 public:
  // Builds each header from the one before it, so that parent hash, number, time and difficulty
  // fit together. Headers and hashes are appended in step, which makes the index in both vectors
  // the block number.
  ListChain() {
    Header h;
    h.Number = BigInt(0);
    h.Time = 1500000000;
    h.GasLimit = 8000000;
    h.Difficulty = BigInt(1).Lsh(40);
    h.UncleHash = core::types::EmptyUncleHash;
    headers_.push_back(h);
    hashes_.push_back(h.Hash());
    for (int i = 1; i <= kHeaders; ++i) {
      // This reference points into headers_ and may dangle once push_back reallocates, so
      // everything taken from the parent has to be read before c is appended.
      const Header& parent = headers_.back();
      Header c;
      c.ParentHash = hashes_.back();
      c.UncleHash = core::types::EmptyUncleHash;
      c.Number = BigInt(i);
      c.Time = parent.Time + 13;
      c.GasLimit = parent.GasLimit;
      // Runs from 0 to 600000 (i = 13 gives 6 * 100000), which stays below the gas limit of
      // 8000000 inherited from the root.
      c.GasUsed = i % 7 * 100000;
      c.Coinbase.data()[19] = static_cast<uint8_t>(i);
      c.Extra = {1, 2, 3, 4};
      c.Difficulty = CalcDifficulty(Config(), c.Time, parent);
      headers_.push_back(c);
      hashes_.push_back(c.Hash());
    }
  }

  // n is exclusive: 1 shows the root alone, 5 shows headers 0 to 4. Relaxed order is enough
  // because the vectors no longer change after construction; only this bound does.
  void SetVisible(uint64_t n) { visible_.store(n, std::memory_order_relaxed); }
  // Headers 1..kHeaders.
  std::span<const Header> Chain() const { return std::span(headers_).subspan(1); }

  const params::ChainConfig& Config() const override { return params::MainnetChainConfig(); }
  std::shared_ptr<const Header> CurrentHeader() const override { return nullptr; }
  std::shared_ptr<core::types::Block> GetBlock(const common::Hash&, uint64_t) override {
    return nullptr;
  }
  // The one lookup that finds anything; the others return null. The bound is tested before hashes_
  // is indexed, so an unknown number never reaches the vector as long as visible_ is at most
  // kHeaders + 1.
  std::shared_ptr<const Header> GetHeader(const common::Hash& hash, uint64_t number) override {
    if (number >= visible_.load(std::memory_order_relaxed) || hashes_[number] != hash) {
      return nullptr;
    }
    // Aliasing: the chain owns the header, the pointer only borrows it.
    return std::shared_ptr<const Header>(std::shared_ptr<const Header>(), &headers_[number]);
  }
  std::shared_ptr<const Header> GetHeaderByHash(const common::Hash&) override { return nullptr; }
  std::shared_ptr<const Header> GetHeaderByNumber(uint64_t) override { return nullptr; }

 private:
  std::vector<Header> headers_;
  std::vector<common::Hash> hashes_;
  std::atomic<uint64_t> visible_{1};
};

// Built once and never destroyed, so the borrowed header pointers given out by GetHeader do not
// outlive their owner.
ListChain& chain() {
  static ListChain* c = new ListChain();
  return *c;
}

std::unique_ptr<Ethash> engine(size_t workers) {
  auto e = NewFaker();
  e->SetWallClockForTest([] { return kNow; });
  e->SetVerifyWorkers(workers);
  return e;
}

void BM_VerifyHeaders(benchmark::State& state) {
  ListChain& c = chain();
  // The peer leaves the bound at kHeaders, so it is set back here. With only the root visible, the
  // parent of every header but the first has to come from the batch itself.
  c.SetVisible(1);
  auto e = engine(static_cast<size_t>(state.range(0)));
  const std::vector<bool> seals(kHeaders, true);
  for (auto _ : state) {
    auto v = e->VerifyHeaders(c, c.Chain(), seals);
    // Takes one result per header, so a pass ends only when the whole batch has been checked. A
    // missing result counts as a failure just like an error.
    for (int i = 0; i < kHeaders; ++i) {
      auto err = v.results->Recv();
      if (!err || *err) state.SkipWithError("a header failed");
    }
    v.abort->Close();
  }
  // Lets outstanding verification work finish before the engine goes out of scope.
  e->WaitVerifications();
  state.counters["headers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kHeaders,
                         benchmark::Counter::kIsRate);
}
// The checks run on worker threads, whose work the main thread's CPU time would miss, so wall time
// is measured.
BENCHMARK(BM_VerifyHeaders)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VerifyHeaders_peer(benchmark::State& state) {
  ListChain& c = chain();
  auto e = engine(1);
  const auto headers = c.Chain();
  for (auto _ : state) {
    for (int i = 0; i < kHeaders; ++i) {
      // headers[i] has number i + 1. For i = 0 the bound is 1, which shows root 0 and hides header
      // 1; for i = 1 it is 2, which shows header 1 and hides header 2.
      c.SetVisible(static_cast<uint64_t>(i) + 1);  // the parent, not the header
      if (e->VerifyHeader(c, headers[i], true)) state.SkipWithError("a header failed");
    }
  }
  state.counters["headers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kHeaders,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyHeaders_peer)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace state::consensus::ethash
