// Hashing of tries of 10^5 and 10^6 random accounts (one in ten with a few
// storage slots): a fresh trie with no cached references, and re-hashing
// after 100 or 1000 changed accounts. The `_peer` twins are the bound: the
// same Keccak-256 work over the same bytes in a bare loop, the encodings of
// every node hashed to 32 bytes collected once beforehand. The ratio is the
// cost of walking the nodes and writing their encodings.
//
// The node-by-hash map is off (DISABLE_GET_NODE_DATA), so the figures are
// the hasher's alone, not the map upkeep of its callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/random_state.h"
#include "bench/support/rehashed_nodes.h"
#include "crypto/keccak/keccak.h"
#include "trie/hasher.h"
#include "trie/trie.h"

namespace {

using state::common::Hash;
using state::core::types::accounts::Account;
using namespace state::trie;
using state::bench::AddRandomStorage;
using state::bench::RandomAccount;
using state::bench::RandomHash;

const bool kNoNodeMap = state::bench::DisableNodeMap();

// Clears every cached reference, storage tries included, as in a trie just
// built.
void ResetAll(node* n) {
  if (n == nullptr) return;
  if (auto* s = As<shortNode>(n)) {
    s->ref.len = 0;
    ResetAll(s->Val.get());
  } else if (auto* d = As<duoNode>(n)) {
    d->ref.len = 0;
    ResetAll(d->child1.get());
    ResetAll(d->child2.get());
  } else if (auto* f = As<fullNode>(n)) {
    f->ref.len = 0;
    for (auto& c : f->Children) ResetAll(c.get());
  } else if (auto* a = As<accountNode>(n)) {
    a->rootCorrect = false;
    ResetAll(a->storage.get());
  }
}

// Hashes t's root and returns the encodings of the nodes it hashed.
state::bench::Encodings HashCollecting(Trie& t) {
  std::vector<node*> hashed;
  {
    HasherPtr h = newHasher(false);
    h->callback = [&](const Hash&, node* n) { hashed.push_back(n); };
    uint8_t out[32];
    h->hash(t.root.get(), true, out);
  }
  return state::bench::EncodingsOf(hashed);
}

struct World {
  Trie trie{Hash()};
  std::vector<Hash> keys;
  std::vector<Account> accounts;
  state::bench::Encodings fresh;
  size_t next = 0;  // the next account to change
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
    w->accounts.push_back(a);
    w->trie.UpdateAccount(w->keys.back().View(), a);
    if (rng() % 10 == 0) {
      AddRandomStorage(w->trie, w->keys.back(), rng);
    }
  }
  w->fresh = HashCollecting(w->trie);
  return *w;
}

// Changes the next k accounts (their nonces), so that their paths lose their
// cached references.
void Change(World& w, size_t k) {
  for (size_t i = 0; i < k; ++i) {
    size_t at = w.next++ % w.keys.size();
    w.accounts[at].Nonce += 1;
    w.trie.UpdateAccount(w.keys[at].View(), w.accounts[at]);
  }
}

void HashAll(benchmark::State& state, const state::bench::Encodings& e) {
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    state::bench::HashEachSpan(sha, e.bytes, e.spans, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["nodes"] = static_cast<double>(e.spans.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes.size()));
}

void BM_HashFresh(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ResetAll(w.trie.root.get());
    state.ResumeTiming();
    Hash h = w.trie.Hash();
    benchmark::DoNotOptimize(h);
  }
  state.counters["nodes"] = static_cast<double>(w.fresh.spans.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.fresh.bytes.size()));
}

void BM_HashFresh_peer(benchmark::State& state) {
  HashAll(state, WorldOf(static_cast<size_t>(state.range(0))).fresh);
}

void BM_Rehash(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  w.trie.Hash();
  for (auto _ : state) {
    state.PauseTiming();
    Change(w, static_cast<size_t>(state.range(1)));
    state.ResumeTiming();
    Hash h = w.trie.Hash();
    benchmark::DoNotOptimize(h);
  }
}

void BM_Rehash_peer(benchmark::State& state) {
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  w.trie.Hash();
  Change(w, static_cast<size_t>(state.range(1)));
  HashAll(state, HashCollecting(w.trie));
}

BENCHMARK(BM_HashFresh)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFresh_peer)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rehash)
    ->Args({100000, 100})
    ->Args({100000, 1000})
    ->Args({1000000, 100})
    ->Args({1000000, 1000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rehash_peer)
    ->Args({100000, 100})
    ->Args({100000, 1000})
    ->Args({1000000, 100})
    ->Args({1000000, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
