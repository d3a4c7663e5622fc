// Blocks of the replay workload (random real bytecode: transfers, storage,
// nested calls, creations, self-destructs, reverts) over a world of N funded
// accounts, each replayed from its decoded witness alone.
//
//   BM_Stateless       per block: NewStateless over the witness (the trie
//                      built and its root compared), the block executed
//                      again over it with the Stateless as both writers,
//                      and CheckRoot against the trie-backed root.
//   BM_Stateless_peer  per block: the trie built from the same witness and
//                      hashed once, the Keccak-bound floor of the check.
//
// Counters: blocks per second, and instructions per second of the
// re-execution (the instructions counted once, outside the timings).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "core/state/intra_block_state.h"
#include "core/state/replay_testing.h"
#include "core/state/state_testing.h"
#include "core/state/stateless.h"
#include "core/vm/init.h"
#include "core/vm/tracer.h"
#include "core/vm/vm_testing.h"
#include "trie/witness_trie.h"

namespace {

using namespace state::core::state;
using state::common::Address;
using state::common::Hash;
using state::common::errors::Error;
using state::common::math::BigInt;
namespace vm = state::core::vm;

constexpr uint64_t kBlocks = 32;

// Counts the machine's steps.
class StepCounter final : public vm::testing::NopTracer {
 public:
  uint64_t steps = 0;
  Error CaptureState(vm::EVM&, uint64_t, vm::OpCode, uint64_t, uint64_t, const vm::Memory&,
                     const vm::Stack&, const vm::Contract&, int, const Error& err) override {
    if (!err) ++steps;
    return {};
  }
};

struct Block {
  uint64_t n = 0;
  std::vector<testing::Tx> txs;
  state::trie::Witness witness;
  Hash preRoot;
  Hash root;
};

struct Chain {
  std::vector<Block> blocks;
  uint64_t instructions = 0;
  uint64_t witnessBytes = 0;
};

// Replays b; with a counter the machine reports its steps to it.
void Replay(const Block& b, vm::Tracer* tracer = nullptr) {
  auto [s, err] = NewStateless(b.preRoot, b.witness, b.n - 1, false, false);
  if (err) std::abort();
  s->SetBlockNr(b.n);
  IntraBlockState ibs(*s);
  auto [results, rerr] = testing::RunBlock(ibs, b.n, b.txs, *s, s.get(), tracer);
  if (rerr || ibs.Error() || s->CheckRoot(b.root)) std::abort();
  benchmark::DoNotOptimize(results.data());
}

Chain& ChainOf(size_t accounts) {
  static std::map<size_t, std::unique_ptr<Chain>> chains;
  auto& c = chains[accounts];
  if (c) return *c;
  vm::Init();
  c = std::make_unique<Chain>();
  testing::Workload wl(1);
  std::vector<Address> funded = wl.Senders();
  for (size_t i = 0; i < accounts; ++i) funded.push_back(testing::Addr(0x1000000 + i));
  testing::TrieChain chain(funded, BigInt(1'000'000'000'000));
  for (uint64_t n = 1; n <= kBlocks; ++n) {
    Block b;
    b.n = n;
    b.txs = wl.NextBlock(20, 40);
    auto r = chain.Run(n, b.txs);
    if (r.err) std::abort();
    wl.Learn(b.txs, r.results);
    std::vector<uint8_t> bytes;
    auto [w, werr] = testing::RoundTrip(r.witness, &bytes);
    if (werr) std::abort();
    c->witnessBytes += bytes.size();
    b.witness = std::move(w);
    b.preRoot = r.preRoot;
    b.root = r.root;
    c->blocks.push_back(std::move(b));
  }
  StepCounter counter;
  for (const Block& b : c->blocks) Replay(b, &counter);
  c->instructions = counter.steps;
  return *c;
}

void Counters(benchmark::State& state, const Chain& c) {
  using benchmark::Counter;
  state.counters["blocks/s"] =
      Counter(static_cast<double>(c.blocks.size()), Counter::kIsIterationInvariantRate);
  state.counters["instructions/s"] =
      Counter(static_cast<double>(c.instructions), Counter::kIsIterationInvariantRate);
  state.counters["witness_bytes/block"] =
      static_cast<double>(c.witnessBytes) / static_cast<double>(c.blocks.size());
}

void BM_Stateless(benchmark::State& state) {
  Chain& c = ChainOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    for (const Block& b : c.blocks) Replay(b);
  Counters(state, c);
}

void BM_Stateless_peer(benchmark::State& state) {
  Chain& c = ChainOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const Block& b : c.blocks) {
      auto [t, err] = state::trie::BuildTrieFromWitness(b.witness, false, false);
      if (err) std::abort();
      benchmark::DoNotOptimize(t->Hash());
    }
  }
  Counters(state, c);
}

BENCHMARK(BM_Stateless)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stateless_peer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
