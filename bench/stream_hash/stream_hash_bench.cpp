// The root after a batch of modifications (HashWithModifications) over
// hashed tries of 10^4, 10^5 and 10^6 random accounts (one in ten with a few
// storage slots), for batches of 10, 100 and 1000 modifications: three in
// four are account updates, one in four a new slot of an updated account.
// The trie is not changed, so every iteration computes the same root.
//
// The `_peer` twins are the bound: the Keccak-256 work of the same
// calculation over the same bytes in a bare loop. Those bytes are the
// encodings of the nodes the calculation hashes: the nodes on the modified
// paths and the leaves hanging from their branches, collected once from the
// trie's own hasher over the modified trie (which is then restored).
// "perms/mod" counts Keccak-f permutations per modification.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/rehashed_nodes.h"
#include "bench/support/random_state.h"
#include "crypto/keccak/keccak.h"
#include "trie/encoding.h"
#include "trie/hasher.h"
#include "trie/stream_hash.h"
#include "trie/trie.h"

namespace {

using state::common::Hash;
using state::common::Hashes;
using state::common::StorageKey;
using state::common::StorageKeys;
using state::core::types::accounts::Account;
using namespace state::trie;
using state::bench::AddRandomStorage;
using state::bench::CollectRehashed;
using state::bench::Encodings;
using state::bench::RandomAccount;
using state::bench::RandomHash;

const bool kNoNodeMap = state::bench::DisableNodeMap();

struct World {
  Trie trie{Hash()};
  std::vector<Hash> keys;
  std::vector<Account> accounts;  // as in the trie, Root up to date
};

World& WorldOf(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (w) return *w;
  w = std::make_unique<World>();
  std::mt19937_64 rng(n);
  for (size_t i = 0; i < n; ++i) {
    Account a = RandomAccount(rng);
    w->keys.push_back(RandomHash(rng));
    w->trie.UpdateAccount(w->keys.back().View(), a);
    if (rng() % 10 == 0) {
      AddRandomStorage(w->trie, w->keys.back(), rng);
    }
    w->accounts.push_back(a);
  }
  for (size_t i = 0; i < n; ++i) {
    w->accounts[i].Root = w->trie.DeepHash(w->keys[i].View()).second;
  }
  w->trie.Hash();
  return *w;
}

struct Batch {
  Hashes aKeys;
  std::vector<Account> records;
  std::vector<const Account*> aValues;
  StorageKeys sKeys;
  std::vector<std::vector<uint8_t>> sValues;
  std::vector<size_t> touched;  // indexes into the world's accounts
};

Batch MakeBatch(World& w, size_t mods) {
  std::mt19937_64 rng(mods * 7 + w.keys.size());
  std::map<Hash, size_t> accounts;
  std::map<StorageKey, std::vector<uint8_t>> storage;
  while (accounts.size() + storage.size() < mods) {
    size_t at = rng() % w.keys.size();
    if (accounts.count(w.keys[at])) continue;
    accounts[w.keys[at]] = at;
    if (accounts.size() % 3 == 0 && accounts.size() + storage.size() < mods) {
      StorageKey k;
      std::copy(w.keys[at].begin(), w.keys[at].end(), k.data());
      Hash slot = RandomHash(rng);
      std::copy(slot.begin(), slot.end(), k.data() + 32);
      storage[k] = {0x01, static_cast<uint8_t>(rng())};
    }
  }
  Batch b;
  b.records.reserve(accounts.size());
  for (auto& [k, at] : accounts) {
    b.aKeys.push_back(k);
    Account a = w.accounts[at];
    a.Nonce += 1;
    b.records.push_back(a);
    b.touched.push_back(at);
  }
  for (auto& r : b.records) b.aValues.push_back(&r);
  for (auto& [k, v] : storage) {
    b.sKeys.push_back(k);
    b.sValues.push_back(v);
  }
  return b;
}

// The bytes the calculation hashes: the batch applied to the world's trie,
// the re-hashed encodings collected, the trie restored.
Encodings Bound(World& w, const Batch& b) {
  Trie& t = w.trie;
  for (size_t i = 0; i < b.aKeys.size(); ++i) t.UpdateAccount(b.aKeys[i].View(), b.records[i]);
  for (size_t i = 0; i < b.sKeys.size(); ++i) t.Update(b.sKeys[i].View(), b.sValues[i]);
  Encodings e = CollectRehashed(t, b.sKeys);
  // The root itself is hashed from a forced embedded encoding only for tiny
  // tries; not the case here. Restore the world.
  for (size_t i = 0; i < b.sKeys.size(); ++i) t.Delete(b.sKeys[i].View());
  for (size_t at : b.touched) {
    t.UpdateAccount(w.keys[at].View(), w.accounts[at]);
    t.DeepHash(w.keys[at].View());
  }
  t.Hash();
  return e;
}

void BM_HashWithModifications(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  Batch b = MakeBatch(w, static_cast<size_t>(state.range(1)));
  HashBuilder hb;
  Stream caller;
  for (auto _ : state) {
    auto [h, err] = HashWithModifications(w.trie, b.aKeys, b.aValues, b.sKeys, b.sValues, 32,
                                          &caller, hb, false);
    benchmark::DoNotOptimize(h);
    if (err) state.SkipWithError("HashWithModifications failed");
  }
  Encodings e = Bound(w, b);
  state.counters["perms/mod"] = static_cast<double>(e.perms) / static_cast<double>(state.range(1));
  state.counters["ns/mod"] = benchmark::Counter(
      static_cast<double>(state.range(1)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HashWithModifications_peer(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  Batch b = MakeBatch(w, static_cast<size_t>(state.range(1)));
  Encodings e = Bound(w, b);
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    state::bench::HashEachSpan(sha, e.bytes, e.spans, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["perms/mod"] = static_cast<double>(e.perms) / static_cast<double>(state.range(1));
  state.counters["ns/mod"] = benchmark::Counter(
      static_cast<double>(state.range(1)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000}) {
    for (int64_t m : {10, 100, 1000}) b->Args({n, m});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_HashWithModifications)->Apply(Sizes);
BENCHMARK(BM_HashWithModifications_peer)->Apply(Sizes);

}  // namespace
