// Block reads of the chain manager against the chain accessors it sits on:
// a cache hit should cost a fraction of a read, a miss about one read.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "consensus/fake_engine_testing.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "params/networks.h"

namespace state::core {
namespace {

constexpr uint64_t kBlocks = 10000;
constexpr uint64_t kHot = 128;  // fits the block cache

struct Fixture {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  consensus::testing::FakeEngine engine;
  std::unique_ptr<BlockChain> bc;

  Fixture() {
    types::Header h;
    h.Number = BigInt(0);
    h.Difficulty = BigInt(131072);
    h.GasLimit = 5000;
    std::shared_ptr<types::Block> prev;
    BigInt td(0);
    for (uint64_t i = 0; i <= kBlocks; ++i) {
      if (prev) {
        h = prev->Header();
        h.ParentHash = prev->Hash();
        h.Number = BigInt(i);
        h.Time = i * 13;
        h.Extra.assign(32, static_cast<uint8_t>(i));  // a realistic header size
      }
      auto b = types::NewBlockWithHeader(h);
      td += b->Difficulty();
      rawdb::WriteBlock(common::Background(), *db, *b);
      rawdb::WriteTd(*db, b->Hash(), i, td);
      rawdb::WriteCanonicalHash(*db, b->Hash(), i);
      prev = b;
    }
    rawdb::WriteHeadBlockHash(*db, prev->Hash());
    rawdb::WriteHeadHeaderHash(*db, prev->Hash());
    rawdb::WriteHeadFastBlockHash(*db, prev->Hash());
    bc = NewBlockChain(*db, nullptr, params::AllEthashProtocolChanges(), engine, vm::Config{})
             .first;
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // shared by every benchmark, never freed
  return *f;
}

// Reads numbers 0, step, 2·step, ... modulo span through read.
template <class Read>
void readLoop(benchmark::State& state, uint64_t step, uint64_t span, Read read) {
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(n));
    n = (n + step) % span;
  }
}

std::shared_ptr<types::Block> peerRead(Fixture& f, uint64_t n) {
  auto hash = rawdb::ReadCanonicalHash(*f.db, n);
  return rawdb::ReadBlock(*f.db, hash, n);
}

void BM_GetBlockByNumberHit(benchmark::State& state) {
  auto& f = fixture();
  for (uint64_t n = 0; n < kHot; ++n) f.bc->GetBlockByNumber(n);
  readLoop(state, 1, kHot, [&](uint64_t n) { return f.bc->GetBlockByNumber(n); });
}

void BM_GetBlockByNumberHit_peer(benchmark::State& state) {
  auto& f = fixture();
  readLoop(state, 1, kHot, [&](uint64_t n) { return peerRead(f, n); });
}

// Numbers a stride apart, so the 256-entry cache never holds the next one.
void BM_GetBlockByNumberMiss(benchmark::State& state) {
  auto& f = fixture();
  readLoop(state, 997, kBlocks, [&](uint64_t n) { return f.bc->GetBlockByNumber(n); });
}

void BM_GetBlockByNumberMiss_peer(benchmark::State& state) {
  auto& f = fixture();
  readLoop(state, 997, kBlocks, [&](uint64_t n) { return peerRead(f, n); });
}

BENCHMARK(BM_GetBlockByNumberHit);
BENCHMARK(BM_GetBlockByNumberHit_peer);
BENCHMARK(BM_GetBlockByNumberMiss);
BENCHMARK(BM_GetBlockByNumberMiss_peer);

}  // namespace
}  // namespace state::core
