// Reads and writes of random 32-byte account keys on tries of 10^5 and 10^6
// accounts, against a std::map of the same keys and records (the `_peer`
// twins). Every iteration handles a batch of kBatch keys, so both sides pay
// the same timer overhead; writes are undone outside the timed region, so the
// trie keeps its size. allocs/op counts the heap allocations per key inside
// the timed region.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "testutil/alloc_counter.h"
#include "trie/trie.h"

namespace {

using state::common::Hash;
using state::core::types::accounts::Account;
using state::trie::Trie;

constexpr size_t kBatch = 1000;

Hash RandomHash(std::mt19937_64& rng) {
  Hash h;
  for (size_t i = 0; i < h.size(); i += 8) {
    uint64_t v = rng();
    for (size_t j = 0; j < 8; ++j) h[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return h;
}

Account RandomAccount(std::mt19937_64& rng) {
  Account a;
  a.Initialised = true;
  a.Nonce = rng() % 1000;
  a.Balance = static_cast<long>(rng() % 1000000000);
  return a;
}

// The accounts of one size, the trie and the map over them, and keys that
// are not in either; built once per size for all benchmarks.
struct World {
  std::vector<Hash> keys;
  std::vector<Account> accounts;
  std::vector<Hash> fresh;
  Trie trie{Hash()};
  std::map<Hash, Account> map;
};

World& WorldOf(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (w) return *w;
  w = std::make_unique<World>();
  std::mt19937_64 rng(n);
  for (size_t i = 0; i < n; ++i) {
    w->keys.push_back(RandomHash(rng));
    w->accounts.push_back(RandomAccount(rng));
    w->trie.UpdateAccount(w->keys.back().View(), w->accounts.back());
    w->map.emplace(w->keys.back(), w->accounts.back());
  }
  for (size_t i = 0; i < 64 * kBatch; ++i) w->fresh.push_back(RandomHash(rng));
  std::shuffle(w->keys.begin(), w->keys.end(), rng);
  return *w;
}

// Runs body over the next batch of keys, timed, then undo over the same
// batch untimed, and reports the allocations of body per key.
template <class Body, class Undo>
void Batches(benchmark::State& state, const std::vector<Hash>& keys, Body body, Undo undo) {
  size_t next = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    if (next + kBatch > keys.size()) next = 0;
    const Hash* batch = keys.data() + next;
    next += kBatch;
    uint64_t before = state::testutil::Allocations();
    for (size_t i = 0; i < kBatch; ++i) body(batch[i]);
    allocs += state::testutil::Allocations() - before;
    state.PauseTiming();
    for (size_t i = 0; i < kBatch; ++i) undo(batch[i]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.counters["allocs/op"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * kBatch);
}

void BM_Get(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  Batches(
      state, w.keys,
      [&](const Hash& k) {
        auto r = w.trie.Get(k.View());
        benchmark::DoNotOptimize(r);
      },
      [](const Hash&) {});
}

void BM_Get_peer(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  Batches(
      state, w.keys,
      [&](const Hash& k) {
        auto it = w.map.find(k);
        benchmark::DoNotOptimize(it);
      },
      [](const Hash&) {});
}

// New accounts at random keys, removed again untimed.
void BM_UpdateAccount(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  const Account& a = w.accounts[0];
  Batches(
      state, w.fresh, [&](const Hash& k) { w.trie.UpdateAccount(k.View(), a); },
      [&](const Hash& k) { w.trie.Delete(k.View()); });
}

void BM_UpdateAccount_peer(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  const Account& a = w.accounts[0];
  Batches(
      state, w.fresh, [&](const Hash& k) { w.map.insert_or_assign(k, a); },
      [&](const Hash& k) { w.map.erase(k); });
}

// Existing accounts removed, put back untimed.
void BM_Delete(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  std::map<Hash, const Account*> record;
  for (size_t i = 0; i < w.keys.size(); ++i) record[w.keys[i]] = &w.accounts[i];
  Batches(
      state, w.keys, [&](const Hash& k) { w.trie.Delete(k.View()); },
      [&](const Hash& k) { w.trie.UpdateAccount(k.View(), *record[k]); });
}

void BM_Delete_peer(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  std::map<Hash, const Account*> record;
  for (size_t i = 0; i < w.keys.size(); ++i) record[w.keys[i]] = &w.accounts[i];
  Batches(
      state, w.keys, [&](const Hash& k) { w.map.erase(k); },
      [&](const Hash& k) { w.map.emplace(k, *record[k]); });
}

BENCHMARK(BM_Get)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Get_peer)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_UpdateAccount)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_UpdateAccount_peer)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Delete)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Delete_peer)->Arg(100000)->Arg(1000000);

}  // namespace
