// Insertion of a generated chain into a fresh database, against the bare
// execution of the same blocks on a trie-backed state: what verification,
// writing and events cost on top of running the blocks.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/genesis.h"
#include "core/state_processor.h"
#include "core/testing/chain_maker.h"
#include "ethdb/birch_database.h"
#include "log/logger.h"
#include "params/networks.h"

namespace state::core {
namespace {

constexpr size_t kBlocks = 64;

struct Chain {
  std::shared_ptr<params::ChainConfig> config =
      std::make_shared<params::ChainConfig>(params::TestChainConfig());
  testing::ChainMaker maker{testing::FundedGenesis(config)};
  types::Blocks blocks;
  uint64_t gas = 0;
  Chain() {
    log::Root().SetHandler(log::DiscardHandler());
    blocks = maker.Generate(*maker.Genesis(), kBlocks, testing::RandomWorkload(42)).first;
    for (const auto& b : blocks) gas += b->GasUsed();
  }
};

Chain& chain() {
  static Chain* c = new Chain();
  return *c;
}

// The headers execution reads (BLOCKHASH), from the generated blocks.
class MakerContext final : public ChainContext {
 public:
  MakerContext(consensus::Engine& e, const Chain& c) : engine_(e) {
    for (const auto& b : c.blocks) headers_[b->Hash()] = b;
    headers_[c.maker.Genesis()->Hash()] = c.maker.Genesis();
  }
  consensus::Engine* Engine() override { return &engine_; }
  std::shared_ptr<const types::Header> GetHeader(const common::Hash& h, uint64_t) override {
    auto it = headers_.find(h);
    if (it == headers_.end()) return nullptr;
    return std::make_shared<types::Header>(it->second->Header());
  }

 private:
  consensus::Engine& engine_;
  std::map<common::Hash, std::shared_ptr<types::Block>> headers_;
};

void counters(benchmark::State& state) {
  double blocks = static_cast<double>(state.iterations() * kBlocks);
  state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
  state.counters["Mgas/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(chain().gas) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_InsertChain(benchmark::State& state) {
  auto& c = chain();
  auto engine = consensus::ethash::NewFaker();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = ethdb::NewMemDatabase();
    c.maker.GenesisSpec().MustCommit(*db);
    auto bc = NewBlockChain(*db, nullptr, *c.config, *engine, vm::Config{}).first;
    state.ResumeTiming();
    auto [index, err] = bc->InsertChain(common::Background(), c.blocks);
    if (err) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    engine->WaitVerifications();  // its threads read the chain manager
    bc.reset();
    db.reset();
    state.ResumeTiming();
  }
  counters(state);
}

void BM_InsertChain_peer(benchmark::State& state) {
  auto& c = chain();
  auto engine = consensus::ethash::NewFaker();
  MakerContext ctx(*engine, c);
  StateProcessor processor(*c.config, ctx, *engine);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = ethdb::NewMemDatabase();
    auto genesis = c.maker.GenesisSpec().MustCommit(*db);
    auto tds = state::NewTrieDbState(genesis->Root(), *db, 0);
    state.ResumeTiming();
    for (const auto& b : c.blocks) {
      auto ibs = state::New(*tds);
      auto res = processor.PreProcess(*b, *ibs, *tds, vm::Config{});
      if (res.err) state.SkipWithError(res.err.Message().c_str());
      if (auto err = processor.PostProcess(*b, *tds, res.receipts))
        state.SkipWithError(err.Message().c_str());
    }
    state.PauseTiming();
    tds.reset();
    db.reset();
    state.ResumeTiming();
  }
  counters(state);
}

BENCHMARK(BM_InsertChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertChain_peer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace state::core
