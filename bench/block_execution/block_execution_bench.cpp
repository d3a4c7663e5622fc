// Block execution through PreProcess and PostProcess on blocks built here:
// value transfers, calls of an arithmetic loop, and calls that write fresh
// storage slots. Every iteration runs a fresh copy of the block (no sender
// cached) on a fresh state, both made untimed.
//
// Peers: for transfers, raw libsecp256k1 recovery of the same signatures
// (the floor of a block that does little else); for the contract blocks, the
// same code called straight on the machine over an in-memory state.
// BM_SenderCacher/n recovers a block's senders on n workers; its peer splits
// the same raw recoveries over n plain threads.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/errors/panic.h"
#include "consensus/ethash/ethash.h"
#include "core/block_testing.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "core/state_processor.h"
#include "core/state_test_driver.h"
#include "core/tx_cacher.h"
#include "core/types/transaction_signing.h"
#include "core/vm/contract.h"
#include "core/vm/evm.h"
#include "core/vm/state_adapter.h"
#include "crypto/crypto.h"
#include "params/fixture_networks.h"

namespace {

namespace core = state::core;
namespace t = state::core::types;
using state::common::Address;
using state::common::Hash;
using state::common::math::BigInt;

constexpr size_t kTransfers = 200;
constexpr size_t kLoopCalls = 20;
constexpr uint64_t kLoopIterations = 20000;
constexpr size_t kStorageCalls = 20;
constexpr uint8_t kSlotsPerCall = 50;
constexpr uint64_t kIntrinsic = 21000;

Address At(uint64_t tag, uint64_t i) {
  std::array<uint8_t, 20> b{};
  for (int k = 0; k < 8; ++k) b[7 - k] = static_cast<uint8_t>(tag >> (8 * k));
  for (int k = 0; k < 8; ++k) b[19 - k] = static_cast<uint8_t>(i >> (8 * k));
  return Address(b);
}

// n = PUSH2 K; loop: n -= 1 while n != 0 (7 instructions, 26 gas a turn).
std::vector<uint8_t> LoopCode(uint64_t k) {
  return {0x61, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), 0x5b, 0x60, 0x01, 0x90,
          0x03, 0x80, 0x60, 0x03, 0x57, 0x00};
}
// for n = K down to 1: SSTORE(n, n).
std::vector<uint8_t> StoreCode(uint8_t k) {
  return {0x60, k, 0x5b, 0x80, 0x80, 0x55, 0x60, 0x01, 0x90, 0x03, 0x80, 0x60, 0x02, 0x57, 0x00};
}

// Counts the steps of a traced run.
class StepCounter final : public core::vm::Tracer {
 public:
  uint64_t steps = 0;
  core::vm::Error CaptureAccountRead(const Address&) override { return {}; }
  core::vm::Error CaptureAccountWrite(const Address&) override { return {}; }
  core::vm::Error CaptureCreate(const Address&, const Address&) override { return {}; }
  core::vm::Error CaptureEnd(int, std::span<const uint8_t>, uint64_t, std::chrono::nanoseconds,
                             const core::vm::Error&) override {
    return {};
  }
  core::vm::Error CaptureFault(core::vm::EVM&, uint64_t, core::vm::OpCode, uint64_t, uint64_t,
                               const core::vm::Memory&, const core::vm::Stack&,
                               const core::vm::Contract&, int, const core::vm::Error&) override {
    return {};
  }
  core::vm::Error CaptureStart(int, const Address&, const Address&, bool, std::span<const uint8_t>,
                               uint64_t, const state::common::u256::Uint256&) override {
    return {};
  }
  core::vm::Error CaptureState(core::vm::EVM&, uint64_t, core::vm::OpCode, uint64_t, uint64_t,
                               const core::vm::Memory&, const core::vm::Stack&,
                               const core::vm::Contract&, int, const core::vm::Error&) override {
    ++steps;
    return {};
  }
};

// One kind of block: the accounts before it, its transactions' contents and
// signatures, and what one run of it costs.
struct Workload {
  state::params::ChainConfig config = *state::params::FixtureNetwork("Istanbul").first;
  std::vector<core::testing::GenesisAccount> accounts;
  std::vector<t::txdata> contents;
  std::vector<std::pair<Address, std::vector<uint8_t>>> calls;  // recipient, data (peers)
  std::vector<Hash> sighashes;
  std::vector<std::array<uint8_t, 65>> sigs;
  // Gas the block uses; the peers are rated by the same figure, so their
  // ratio is one of times.
  uint64_t gasUsed = 0;
  uint64_t steps = 0;
  t::Header header;
};

Workload Build(int kind) {
  core::statetest::StartPackages();
  Workload w;
  const auto key = core::testing::TestKey(7);
  const Address sender = state::crypto::PubkeyToAddress(key.Public);
  w.accounts.push_back({sender, BigInt(1).Lsh(100), 0, {}, {}});
  size_t n = kind == 0 ? kTransfers : kind == 1 ? kLoopCalls : kStorageCalls;
  for (size_t i = 0; i < n; ++i) {
    Address to = At(kind + 1, i);
    uint64_t gas = kIntrinsic;
    if (kind == 1) {
      to = At(9, 0);
      gas = 1'000'000;
    } else if (kind == 2) {
      w.accounts.push_back({to, BigInt(0), 0, StoreCode(kSlotsPerCall), {}});
      gas = 2'000'000;
    }
    auto tx = core::testing::SignedTx(w.config, 1, key, i, to, BigInt(kind == 0 ? 1 : 0), gas,
                                      BigInt(1));
    w.contents.push_back(tx->Inner());
    w.calls.push_back({to, {}});
    w.sighashes.push_back(t::MakeSigner(w.config, BigInt(1))->Hash(*tx));
    auto [v, r, s] = tx->RawSignatureValues();
    std::array<uint8_t, 65> sig{};
    r.FillBytes(std::span<uint8_t>(sig.data(), 32));
    s.FillBytes(std::span<uint8_t>(sig.data() + 32, 32));
    sig[64] = static_cast<uint8_t>(v.Uint64() - 37);
    w.sigs.push_back(sig);
  }
  if (kind == 1) w.accounts.push_back({At(9, 0), BigInt(0), 0, LoopCode(kLoopIterations), {}});
  w.header.Number = BigInt(1);
  w.header.GasLimit = 100'000'000;
  w.header.Difficulty = BigInt(131072);
  w.header.Coinbase = At(0xcb, 0);
  w.header.Time = 1000;
  return w;
}

std::shared_ptr<t::Block> FreshBlock(const Workload& w) {
  t::Transactions txs;
  txs.reserve(w.contents.size());
  for (const auto& d : w.contents) txs.push_back(std::make_shared<t::Transaction>(t::txdata(d)));
  return t::NewBlock(w.header, txs, {}, {});
}

struct Prepared {
  core::testing::TrieState state;
  std::shared_ptr<t::Block> block;
};

Prepared Prepare(const Workload& w) {
  auto [s, err] = core::testing::NewTrieState(w.accounts);
  if (err) state::common::errors::Fatalf("bench state: {}", err);
  return {std::move(s), FreshBlock(w)};
}

// The gas and the instructions of one run of the block.
void Measure(Workload& w) {
  auto engine = state::consensus::ethash::NewFaker();
  core::testing::EngineOnlyChain chain(engine.get());
  core::StateProcessor processor(w.config, chain, *engine);
  Prepared p = Prepare(w);
  core::state::IntraBlockState ibs(*p.state.tds);
  StepCounter counter;
  core::vm::Config cfg;
  cfg.Debug = true;
  cfg.Tracer = &counter;
  core::ProcessResult r = processor.PreProcess(*p.block, ibs, *p.state.tds, cfg);
  if (r.err) state::common::errors::Fatalf("bench block: {}", r.err);
  w.gasUsed = r.usedGas;
  w.steps = counter.steps;
}

const Workload& Get(int kind) {
  static std::map<int, const Workload*> all;
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto& w = all[kind];
  if (w == nullptr) {
    auto* made = new Workload(Build(kind));
    Measure(*made);
    w = made;
  }
  return *w;
}

void BM_Block(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const Workload& w = Get(kind);
  auto engine = state::consensus::ethash::NewFaker();
  core::testing::EngineOnlyChain chain(engine.get());
  core::StateProcessor processor(w.config, chain, *engine);
  for (auto _ : st) {
    st.PauseTiming();
    Prepared p = Prepare(w);
    st.ResumeTiming();
    core::state::IntraBlockState ibs(*p.state.tds);
    core::ProcessResult r = processor.PreProcess(*p.block, ibs, *p.state.tds, {});
    auto err = processor.PostProcess(*p.block, *p.state.tds, r.receipts);
    benchmark::DoNotOptimize(r.root);
    benchmark::DoNotOptimize(err);
    st.PauseTiming();
    p = Prepared{};  // freed untimed
    st.ResumeTiming();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["blocks/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  st.counters["Mgas/s"] = benchmark::Counter(n * w.gasUsed / 1e6, benchmark::Counter::kIsRate);
  st.counters["instructions/s"] =
      benchmark::Counter(n * w.steps, benchmark::Counter::kIsRate);
}

const secp256k1_context* Raw() {
  static const secp256k1_context* ctx =
      secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  return ctx;
}

void RawRecover(const Workload& w, size_t i) {
  secp256k1_ecdsa_recoverable_signature sig;
  secp256k1_pubkey key;
  unsigned char pub[65];
  size_t publen = sizeof pub;
  int ok = secp256k1_ecdsa_recoverable_signature_parse_compact(Raw(), &sig, w.sigs[i].data(),
                                                               w.sigs[i][64]) &&
           secp256k1_ecdsa_recover(Raw(), &key, &sig, w.sighashes[i].data()) &&
           secp256k1_ec_pubkey_serialize(Raw(), pub, &publen, &key, SECP256K1_EC_UNCOMPRESSED);
  auto d = state::crypto::keccak::Keccak256(std::span<const uint8_t>(pub + 1, 64));
  benchmark::DoNotOptimize(ok);
  benchmark::DoNotOptimize(d);
}

// The block's work without the block: recoveries for transfers, the same
// calls on the bare machine for contracts.
void BM_Block_peer(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const Workload& w = Get(kind);
  for (auto _ : st) {
    if (kind == 0) {
      for (size_t i = 0; i < w.sigs.size(); ++i) RawRecover(w, i);
      continue;
    }
    st.PauseTiming();
    auto reader = std::make_unique<core::state::testing::MapReader>();
    for (const auto& a : w.accounts) {
      auto& acc = reader->Put(a.address, a.balance, a.nonce, a.code);
      if (!a.code.empty()) acc.Incarnation = 1;
    }
    st.ResumeTiming();
    core::state::IntraBlockState ibs(*reader);
    core::vm::IntraBlockStateAdapter adapter(ibs);
    core::vm::Context ctx;
    ctx.CanTransfer = core::CanTransfer;
    ctx.Transfer = core::Transfer;
    ctx.GetHash = [](uint64_t) { return Hash(); };
    ctx.BlockNumber = BigInt(1);
    ctx.GasLimit = w.header.GasLimit;
    for (size_t i = 0; i < w.calls.size(); ++i) {
      auto evm = core::vm::NewEVM(ctx, adapter, w.config, {});
      core::vm::AccountRef caller(w.accounts[0].address);
      auto r = evm->Call(caller, w.calls[i].first, w.calls[i].second,
                         w.contents[i].GasLimit - kIntrinsic, {});
      benchmark::DoNotOptimize(r.err);
    }
    st.PauseTiming();
    reader.reset();
    st.ResumeTiming();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["Mgas/s"] = benchmark::Counter(n * w.gasUsed / 1e6, benchmark::Counter::kIsRate);
  st.counters["instructions/s"] = benchmark::Counter(n * w.steps, benchmark::Counter::kIsRate);
  st.counters["blocks/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind");  // 0 transfers, 1 loop calls, 2 storage writes
  for (int k : {0, 1, 2}) b->Arg(k);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Block)->Apply(Kinds);
BENCHMARK(BM_Block_peer)->Apply(Kinds);

// The transfer block's senders recovered by a cacher of n workers, waiting
// until every transaction holds its sender.
void BM_SenderCacher(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  static std::map<int, core::txSenderCacher*> cachers;  // workers run for the process
  core::txSenderCacher*& cacher = cachers[n];
  if (cacher == nullptr) cacher = core::newTxSenderCacher(n);
  const Workload& w = Get(0);
  auto signer = t::MakeSigner(w.config, BigInt(1));
  for (auto _ : st) {
    st.PauseTiming();
    auto block = FreshBlock(w);
    st.ResumeTiming();
    cacher->recover(signer, block->Transactions());
    for (const auto& tx : block->Transactions()) {
      while (!tx->CachedSender()) std::this_thread::yield();
    }
  }
  st.counters["tx/s"] = benchmark::Counter(static_cast<double>(st.iterations()) * w.sigs.size(),
                                           benchmark::Counter::kIsRate);
}

// The same recoveries split over n plain threads.
void BM_SenderCacher_peer(benchmark::State& st) {
  const size_t n = static_cast<size_t>(st.range(0));
  const Workload& w = Get(0);
  for (auto _ : st) {
    std::vector<std::thread> threads;
    for (size_t k = 0; k < n; ++k) {
      threads.emplace_back([&w, k, n] {
        for (size_t i = k; i < w.sigs.size(); i += n) RawRecover(w, i);
      });
    }
    for (auto& th : threads) th.join();
  }
  st.counters["tx/s"] = benchmark::Counter(static_cast<double>(st.iterations()) * w.sigs.size(),
                                           benchmark::Counter::kIsRate);
}

void Workers(benchmark::internal::Benchmark* b) {
  b->ArgName("workers");
  for (int n : {1, 2, 4, 8}) b->Arg(n);
  b->UseRealTime();
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SenderCacher)->Apply(Workers);
BENCHMARK(BM_SenderCacher_peer)->Apply(Workers);

}  // namespace
