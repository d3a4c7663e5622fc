// One block of the trie-backed state's cycle on the 10^5-account state of
// the state benchmarks, held in an in-memory birch database behind a batch,
// with the trie evicted after every commit (so every block starts from hash
// nodes and "iTh" entries). The block: 1000 account updates, one in four with
// a new slot. Each benchmark times one phase of the cycle and runs the others
// untimed:
//
// BM_Resolve: ResolveStateTrie. Peer: the same keys (accounts and the slots'
//   72-byte keys) read with plain "CST" Gets.
// BM_CalcTrieRoots and BM_UpdateStateTrie: the two root phases. Peer: the
//   Keccak bound of the trie-state benchmark (the bytes the calculation has
//   to hash, in a bare loop).
// BM_Commit: the block writer (records, slots, change sets, history) and the
//   batch commit. Peer: the same records and slots, and one change set and
//   one index entry per key, put into a batch and committed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/state_block.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/state/db_state_writer.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/resolver_stateful_cached.h"

namespace {

namespace dbutils = state::common::dbutils;
using state::bench::Accounts;
using state::bench::Block;
using state::bench::HashOf;
using state::bench::SlotValue;
using state::common::Hash;
using state::core::state::Context;
using state::core::state::TrieDbState;
using state::core::state::TrieStateWriter;
using state::core::types::accounts::Account;
using state::ethdb::Bytes;

const bool kNoNodeMap = state::bench::DisableNodeMap();

constexpr size_t kChanges = 1000;

state::ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

Bytes Encode(const Account& a) {
  Bytes enc(a.EncodingLengthForStorage());
  a.EncodeForStorage(enc);
  return enc;
}

// The database and the state over a batch of it, the state evicted.
struct Cycle {
  std::unique_ptr<state::ethdb::BirchDatabase> db = state::ethdb::NewMemDatabase();
  std::unique_ptr<state::ethdb::DbWithPendingMutations> batch = db->NewBatch();
  std::unique_ptr<TrieDbState> tds;
  const Accounts& a = Accounts::Get();
  const Block b{kChanges};
  std::vector<std::shared_ptr<Account>> live;
  uint64_t block = 0;

  Cycle() {
    state::core::state::MaxTrieCacheSize = 0;
    for (size_t i = 0; i < state::bench::kAccounts; ++i) {
      batch->Put(Name(dbutils::CurrentStateBucket), a.hashes[i].View(), Encode(a.records[i]));
    }
    for (const auto& [k, v] : a.storage) {
      batch->Put(Name(dbutils::CurrentStateBucket),
                 dbutils::GenerateCompositeStorageKey(k.View().first(32), 1, k.View().subspan(32)),
                 v);
    }
    tds = state::core::state::NewTrieDbState(Hash(), *batch, 0);
    a.Into(tds->Trie());
    tds->EvictTries(false);  // leaves the "iTh" entries behind
    batch->Commit();
    for (size_t at : b.accounts) live.push_back(std::make_shared<Account>(a.records[at]));
  }

  void Write() {
    tds->StartNewBuffer();
    TrieStateWriter w(*tds);
    const Context ctx;
    const Account original;
    for (size_t i = 0; i < b.accounts.size(); ++i) {
      const auto& addr = a.addresses[b.accounts[i]];
      if (b.writesSlot[i]) w.WriteAccountStorage(ctx, addr, 0, b.slotKeys[i], Hash(), SlotValue(block + 1));
      live[i]->Nonce += 1;
      w.UpdateAccountData(ctx, addr, original, live[i]);
    }
  }
  bool Resolve() { return !tds->ResolveStateTrie(false, false).second; }
  bool Calc() { return !tds->CalcTrieRoots(false).second; }
  bool Update() { return !tds->UpdateStateTrie().second; }
  bool Commit() {
    const uint64_t n = block + 1;  // the block Write buffered
    tds->SetBlockNr(n);
    auto w = tds->DbStateWriter();
    const Context ctx;
    for (size_t i = 0; i < b.accounts.size(); ++i) {
      const auto& addr = a.addresses[b.accounts[i]];
      Account original = *live[i];
      original.Nonce -= 1;
      if (b.writesSlot[i] &&
          w->WriteAccountStorage(ctx, addr, live[i]->Incarnation, b.slotKeys[i], SlotValue(n - 1),
                                 SlotValue(n)))
        return false;
      if (w->UpdateAccountData(ctx, addr, original, live[i])) return false;
    }
    if (w->WriteChangeSets() || w->WriteHistory()) return false;
    block = n;
    return !batch->Commit().second;
  }
  void Evict() { tds->EvictTries(false); }
};

Cycle& TheCycle() {
  static Cycle c;
  return c;
}

// Runs every phase each iteration, timing only the one named.
enum Phase { kResolve, kCalc, kUpdate, kCommit };

void RunCycle(benchmark::State& state, Phase timed) {
  Cycle& c = TheCycle();
  for (auto _ : state) {
    state.PauseTiming();
    c.Write();
    bool ok = true;
    auto phase = [&](Phase p, bool (Cycle::*f)()) {
      if (!ok) return;
      if (p == timed) state.ResumeTiming();
      ok = (c.*f)();
      if (p == timed) state.PauseTiming();
    };
    phase(kResolve, &Cycle::Resolve);
    phase(kCalc, &Cycle::Calc);
    phase(kUpdate, &Cycle::Update);
    phase(kCommit, &Cycle::Commit);
    c.Evict();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the block cycle failed");
      break;
    }
  }
}

// With the cached resolver's reads per block: cursor moves, entries, and
// the cache entries that stood for a sub-trie.
void BM_Resolve(benchmark::State& state) {
  const state::trie::CachedResolveCounts r0 = state::trie::CachedResolveTotals();
  RunCycle(state, kResolve);
  const state::trie::CachedResolveCounts r1 = state::trie::CachedResolveTotals();
  const double n = static_cast<double>(state.iterations());
  state.counters["moves/block"] = static_cast<double>(r1.seeks + r1.steps - r0.seeks - r0.steps) / n;
  state.counters["entries/block"] = static_cast<double>(r1.entries - r0.entries) / n;
  state.counters["cached/block"] = static_cast<double>(r1.cachedUsed - r0.cachedUsed) / n;
}
void BM_CalcTrieRoots(benchmark::State& state) { RunCycle(state, kCalc); }
void BM_UpdateStateTrie(benchmark::State& state) { RunCycle(state, kUpdate); }
void BM_Commit(benchmark::State& state) { RunCycle(state, kCommit); }

void BM_Resolve_peer(benchmark::State& state) {
  Cycle& c = TheCycle();
  std::vector<Bytes> keys;
  for (size_t i = 0; i < c.b.accounts.size(); ++i) {
    const Hash& h = c.a.hashes[c.b.accounts[i]];
    keys.push_back(h.Bytes());
    if (c.b.writesSlot[i])
      keys.push_back(dbutils::GenerateCompositeStorageKey(h.View(), 0, HashOf(c.b.slotKeys[i].View()).View()));
  }
  for (auto _ : state) {
    for (const Bytes& k : keys) benchmark::DoNotOptimize(c.batch->Get(Name(dbutils::CurrentStateBucket), k));
  }
}

void KeccakBound(benchmark::State& state) {
  Cycle& c = TheCycle();
  const state::bench::Encodings e = state::bench::BlockBound(c.a, c.b);
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    state::bench::HashEachSpan(sha, e.bytes, e.spans, out);
    benchmark::DoNotOptimize(out);
  }
}
void BM_CalcTrieRoots_peer(benchmark::State& state) { KeccakBound(state); }
void BM_UpdateStateTrie_peer(benchmark::State& state) { KeccakBound(state); }

void BM_Commit_peer(benchmark::State& state) {
  Cycle& c = TheCycle();
  struct Put {
    std::string_view bucket;
    Bytes key, value;
  };
  std::vector<Put> puts;
  const Bytes index(12, 1), changeSet(64, 2);
  for (size_t i = 0; i < c.b.accounts.size(); ++i) {
    const Hash& h = c.a.hashes[c.b.accounts[i]];
    puts.push_back({dbutils::CurrentStateBucket, h.Bytes(), Encode(*c.live[i])});
    puts.push_back({dbutils::AccountsHistoryBucket, h.Bytes(), index});
    if (!c.b.writesSlot[i]) continue;
    const Hash kh = HashOf(c.b.slotKeys[i].View());
    puts.push_back({dbutils::CurrentStateBucket,
                    dbutils::GenerateCompositeStorageKey(h.View(), 0, kh.View()), Bytes{1, 2}});
    Bytes hk = h.Bytes();
    hk.insert(hk.end(), kh.data(), kh.data() + 32);
    puts.push_back({dbutils::StorageHistoryBucket, hk, index});
  }
  const Bytes ts = dbutils::EncodeTimestamp(1);
  puts.push_back({dbutils::AccountChangeSetBucket, ts, Bytes(c.b.accounts.size() * 64, 3)});
  puts.push_back({dbutils::StorageChangeSetBucket, ts, Bytes(c.b.Mods() * 40, 4)});
  for (auto _ : state) {
    for (const Put& p : puts) c.batch->Put(Name(p.bucket), p.key, p.value);
    if (c.batch->Commit().second) state.SkipWithError("commit failed");
  }
}

void Opts(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_Resolve)->Apply(Opts);
BENCHMARK(BM_Resolve_peer)->Apply(Opts);
BENCHMARK(BM_CalcTrieRoots)->Apply(Opts);
BENCHMARK(BM_CalcTrieRoots_peer)->Apply(Opts);
BENCHMARK(BM_UpdateStateTrie)->Apply(Opts);
BENCHMARK(BM_UpdateStateTrie_peer)->Apply(Opts);
BENCHMARK(BM_Commit)->Apply(Opts);
BENCHMARK(BM_Commit_peer)->Apply(Opts);

}  // namespace
