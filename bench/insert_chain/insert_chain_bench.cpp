// Insertion of a generated chain into a fresh database, against the bare
// execution of the same blocks on a trie-backed state: what verification,
// writing and events cost on top of running the blocks.
//
// BM_Import: the import command's work on a generated chain of 32 full
// blocks (8M gas each: transfers and calls that set slots) from an export
// file into a fresh chain database file; its peer is the stateless replay
// of the same export file with the witnesses left out (witnessInterval
// beyond the chain), which executes, hashes and commits the same blocks
// without verifying headers or writing blocks, receipts and history.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "cmd/state/chaindb/import_chain.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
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

// The members depend on their order: maker is built from config, and the constructor body then
// uses maker. Moving config below maker would hand the genesis an uninitialized pointer.
struct Chain {
  std::shared_ptr<params::ChainConfig> config =
      std::make_shared<params::ChainConfig>(params::TestChainConfig());
  testing::ChainMaker maker{testing::FundedGenesis(config)};
  types::Blocks blocks;
  uint64_t gas = 0;
  Chain() {
    log::Root().SetHandler(log::DiscardHandler());
    // The blocks extend the genesis, which is not itself in the list. The fixed seed gives both
    // benchmarks that use this chain the same workload.
    blocks = maker.Generate(*maker.Genesis(), kBlocks, testing::RandomWorkload(42)).first;
    for (const auto& b : blocks) gas += b->GasUsed();
  }
};

// Built on the first call, then shared by BM_InsertChain and its peer, so generating the blocks
// costs nothing in later runs. The object is never deleted.
Chain& chain() {
  static Chain* c = new Chain();
  return *c;
}

// The headers execution reads (BLOCKHASH), from the generated blocks.
class MakerContext final : public ChainContext {
 public:
  MakerContext(consensus::Engine& e, const Chain& c) : engine_(e) {
    for (const auto& b : c.blocks) headers_[b->Hash()] = b;
    // The generated blocks start after the genesis, so it is added by hand; otherwise a lookup of
    // the first block's parent would return null.
    headers_[c.maker.Genesis()->Hash()] = c.maker.Genesis();
  }
  consensus::Engine* Engine() override { return &engine_; }
  // Looks up by hash alone and ignores the block number. An unknown hash gives null, and a hit
  // gives a new Header object rather than a pointer into the stored block.
  std::shared_ptr<const types::Header> GetHeader(const common::Hash& h, uint64_t) override {
    auto it = headers_.find(h);
    if (it == headers_.end()) return nullptr;
    return std::make_shared<types::Header>(it->second->Header());
  }

 private:
  // Held by reference, so the engine must outlive this context; the peer declares the engine first
  // for that reason.
  consensus::Engine& engine_;
  std::map<common::Hash, std::shared_ptr<types::Block>> headers_;
};

void counters(benchmark::State& state) {
  // Totals over all iterations, which kIsRate then divides by the measured time: 10 iterations
  // count as 10 * 64 = 640 blocks.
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
    // Every iteration needs an empty database, since the blocks of the previous insertion would
    // already be present in a reused one. The genesis must be committed before the chain is opened
    // on it.
    auto db = ethdb::NewMemDatabase();
    c.maker.GenesisSpec().MustCommit(*db);
    auto bc = NewBlockChain(*db, nullptr, *c.config, *engine, vm::Config{}).first;
    state.ResumeTiming();
    auto [index, err] = bc->InsertChain(common::Background(), c.blocks);
    if (err) state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    engine->WaitVerifications();  // its threads read the chain manager
    // The chain was given a reference to the database, so it is destroyed first.
    bc.reset();
    db.reset();
    // The library stops the timer itself when the loop ends and expects it to be running, so each
    // pause must be matched before the iteration closes.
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
    // The trie state starts from the root of the genesis just committed. Name lookup before ::
    // skips variables, so state here is the namespace and not the benchmark parameter.
    auto tds = state::NewTrieDbState(genesis->Root(), *db, 0);
    state.ResumeTiming();
    for (const auto& b : c.blocks) {
      // Each block gets a new intra-block state, while tds lives through the whole chain and
      // carries the results of one block to the next. PreProcess must come first, because
      // PostProcess takes the receipts it produced.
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

// Shared fixture of the import benchmarks. exportPath points into dir, so the folder has to live
// as long as the path is used; all members, dir included, are ready before the constructor body
// runs.
struct FullChain {
  std::unique_ptr<cmd::state::stateless::testing::Chain> chain;
  std::string exportPath;
  uint64_t gas = 0;
  cmd::state::testing::TempDir dir;
  FullChain() {
    static char arg0[] = "bench";
    // Shaped like the arguments of main, with a closing null after the single entry. Being static,
    // the array stays valid after Startup returns.
    static char* argv[] = {arg0, nullptr};
    cmd::state::Startup(1, argv);
    // Set after Startup, so that this handler is the last one installed before the chain is
    // generated.
    log::Root().SetHandler(log::DiscardHandler());
    chain = std::make_unique<cmd::state::stateless::testing::Chain>(32, testing::FullBlocks(5));
    exportPath = chain->Export(dir.File("chain.rlp"));
    for (const auto& b : chain->blocks) gas += b->GasUsed();
  }
};

const FullChain& fullChain() {
  static FullChain* c = new FullChain();
  return *c;
}

void fullCounters(benchmark::State& state) {
  const FullChain& c = fullChain();
  const double runs = static_cast<double>(state.iterations());
  // Uses the real length of this chain, 32 blocks, and not kBlocks: 10 iterations count as 320.
  state.counters["blocks/s"] =
      benchmark::Counter(runs * static_cast<double>(c.chain->blocks.size()), benchmark::Counter::kIsRate);
  state.counters["Mgas/s"] =
      benchmark::Counter(runs * static_cast<double>(c.gas) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Import(benchmark::State& state) {
  const FullChain& c = fullChain();
  // The import arguments keep only a pointer to this object, so it is declared outside the loop
  // and outlives every run.
  const core::Genesis genesis = c.chain->maker->GenesisSpec();
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder per iteration makes each import start without a chain database.
    cmd::state::testing::TempDir run;
    cmd::state::chaindb::ImportArgs a;
    a.chaindata = run.File("chaindata");
    a.blockSource = "exportfile://" + c.exportPath;
    a.genesis = &genesis;
    a.interrupt = std::make_shared<internal::debug::SignalQueue>();
    std::ostringstream out;
    state.ResumeTiming();
    auto [r, err] = cmd::state::chaindb::Import(a, out);
    state.PauseTiming();
    // The count is checked as well as the error, so an import that stops early without reporting
    // one is not timed as a full run. The start of the command's output becomes the message.
    if (err || r.imported != c.chain->blocks.size()) {
      state.SkipWithError(out.str().substr(0, 300).c_str());
      // Leaving the loop early is allowed here because SkipWithError has already marked the run as
      // failed; the timer may stay paused.
      break;
    }
    state.ResumeTiming();
  }
  fullCounters(state);
}

void BM_Import_peer(benchmark::State& state) {
  const FullChain& c = fullChain();
  for (auto _ : state) {
    state.PauseTiming();
    cmd::state::testing::TempDir run;
    cmd::state::stateless::StatelessArgs a =
        c.chain->Args("exportfile://" + c.exportPath, run.path().string());
    // 1u << 30 is 1073741824, far above the 32 blocks of this chain, so no block reaches the
    // threshold.
    a.witnessThreshold = 1u << 30;
    std::ostringstream out;
    // The replay writes its timings file in the working folder.
    const std::filesystem::path back = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is changed and restored while the timer
    // is paused, and restored before the status check so that a failed replay does not leave later
    // benchmarks in this folder.
    std::filesystem::current_path(run.path());
    state.ResumeTiming();
    const cmd::state::stateless::StatelessResult r =
        cmd::state::stateless::Stateless(common::Background(), a, out);
    state.PauseTiming();
    std::filesystem::current_path(back);
    if (r.status != 0) {
      state.SkipWithError(out.str().substr(0, 300).c_str());
      break;
    }
    state.ResumeTiming();
  }
  fullCounters(state);
}

BENCHMARK(BM_InsertChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertChain_peer)->Unit(benchmark::kMillisecond);
// By default the library goes by the CPU time of the benchmark's own thread. With UseRealTime the
// rates follow the wall clock, which also includes waiting for files or other threads.
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace state::core
