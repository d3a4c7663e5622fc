// Witnesses of tries of 10^5 and 10^6 random accounts (one in ten with a few
// storage slots, one in twenty with loaded code), for resolve sets of 1 % and
// 10 % of the accounts with their slots.
//
//   BM_BuildTrieFromWitness       rebuilds the trie from the witness; its
//   BM_BuildTrieFromWitness_peer  bound runs the same Keccak-256 work (every
//                                 node encoding of 32 bytes or more, and the
//                                 codes) over the same bytes in a bare loop.
//   BM_ExtractWitness             extracts the witness from the hashed trie
//   BM_ExtractWitness_peer        (references cached); its peer copies the
//                                 same operator bytes into fresh operators.
//
// The node-by-hash map is off (DISABLE_GET_NODE_DATA).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/random_state.h"
#include "crypto/keccak/keccak.h"
#include "trie/hasher.h"
#include "trie/resolve_set.h"
#include "trie/trie.h"
#include "trie/witness_builder.h"
#include "trie/witness_trie.h"

namespace {

using state::common::Hash;
using state::core::types::accounts::Account;
using namespace state::trie;
using state::bench::AddRandomStorage;
using state::bench::RandomAccount;
using state::bench::RandomHash;

const bool kNoNodeMap = state::bench::DisableNodeMap();

struct World {
  Trie trie{Hash()};
  std::vector<Hash> keys;
  std::vector<std::vector<std::vector<uint8_t>>> slots;  // per account, 64-byte keys
};

World& WorldOf(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (w) return *w;
  w = std::make_unique<World>();
  std::mt19937_64 rng(n);
  for (size_t i = 0; i < n; ++i) {
    Account a = RandomAccount(rng);
    std::vector<uint8_t> code;
    if (rng() % 20 == 0) {
      code.assign(100 + rng() % 2000, static_cast<uint8_t>(rng()));
      a.CodeHash = Hash(state::crypto::keccak::Keccak256(code));
    }
    w->keys.push_back(RandomHash(rng));
    w->slots.emplace_back();
    w->trie.UpdateAccount(w->keys.back().View(), a);
    if (!code.empty()) (void)w->trie.UpdateAccountCode(w->keys.back().View(), code);
    if (rng() % 10 == 0) {
      w->slots.back() = AddRandomStorage(w->trie, w->keys.back(), rng);
      w->trie.DeepHash(w->keys.back().View());
    }
  }
  w->trie.Hash();
  return *w;
}

// The set of every hundredth/tenth account with its slots and code.
ResolveSet SetOf(World& w, int percent) {
  ResolveSet rs = NewResolveSet(0);
  std::mt19937_64 rng(static_cast<uint64_t>(percent));
  for (size_t i = 0; i < w.keys.size(); ++i) {
    if (static_cast<int>(rng() % 100) >= percent) continue;
    rs.AddKey(w.keys[i].View());
    for (const auto& s : w.slots[i]) rs.AddKey(s);
    rs.AddCodeTouch(w.keys[i].View());
  }
  rs.HashOnly({});  // sorted once, outside the timings
  return rs;
}

struct Case {
  ResolveSet rs = NewResolveSet(0);
  Witness witness;
  // The bound's bytes.
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> spans;
};

// Every loaded storage root below n, for hashing them one by one.
void Storages(node* n, std::vector<node*>& out) {
  if (n == nullptr) return;
  if (auto* s = As<shortNode>(n)) {
    Storages(s->Val.get(), out);
  } else if (auto* d = As<duoNode>(n)) {
    Storages(d->child1.get(), out);
    Storages(d->child2.get(), out);
  } else if (auto* f = As<fullNode>(n)) {
    for (auto& c : f->Children) Storages(c.get(), out);
  } else if (auto* a = As<accountNode>(n)) {
    if (a->storage && a->storage->kind() != Kind::Hash) out.push_back(a->storage.get());
  }
}

Case& CaseOf(size_t n, int percent) {
  static std::map<std::pair<size_t, int>, std::unique_ptr<Case>> cases;
  auto& c = cases[{n, percent}];
  if (c) return *c;
  c = std::make_unique<Case>();
  World& w = WorldOf(n);
  c->rs = SetOf(w, percent);
  ResolveSet walk = c->rs;
  auto [wit, err] = w.trie.ExtractWitness(0, false, &walk);
  if (err) std::abort();
  c->witness = std::move(wit);

  // What the rebuild hashes: the nodes of the rebuilt trie whose encodings
  // are 32 bytes or longer, storage tries included, and the codes.
  auto [t, terr] = BuildTrieFromWitness(c->witness, false, false);
  if (terr) std::abort();
  std::vector<node*> storages;
  Storages(t->root.get(), storages);
  resetRefs(t->root.get());
  for (node* s : storages) resetRefs(s);
  std::vector<node*> hashed;
  {
    HasherPtr h = newHasher(false);
    h->callback = [&](const Hash&, node* nd) { hashed.push_back(nd); };
    uint8_t out[32];
    for (node* s : storages) h->hash(s, true, out);
    h->hash(t->root.get(), true, out);
  }
  HasherPtr h = newHasher(false);
  for (node* nd : hashed) {
    auto [enc, eerr] = h->hashChildren(nd, 0);
    c->spans.emplace_back(c->bytes.size(), enc.size());
    c->bytes.insert(c->bytes.end(), enc.begin(), enc.end());
  }
  for (const WitnessOperator& op : c->witness.Operators) {
    if (auto* code = std::get_if<OperatorCode>(&op)) {
      c->spans.emplace_back(c->bytes.size(), code->Code.size());
      c->bytes.insert(c->bytes.end(), code->Code.begin(), code->Code.end());
    }
  }
  return *c;
}

Case& CaseOf(const benchmark::State& state) {
  return CaseOf(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
}

void Counters(benchmark::State& state, const Case& c) {
  state.counters["operators"] = static_cast<double>(c.witness.Operators.size());
  state.counters["hashed"] = static_cast<double>(c.spans.size());
}

void BM_BuildTrieFromWitness(benchmark::State& state) {
  Case& c = CaseOf(state);
  for (auto _ : state) {
    auto [t, err] = BuildTrieFromWitness(c.witness, false, false);
    benchmark::DoNotOptimize(t.get());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  Counters(state, c);
}

void BM_BuildTrieFromWitness_peer(benchmark::State& state) {
  Case& c = CaseOf(state);
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    state::bench::HashEachSpan(sha, c.bytes, c.spans, out);
    benchmark::DoNotOptimize(out);
  }
  Counters(state, c);
}

void BM_ExtractWitness(benchmark::State& state) {
  Case& c = CaseOf(state);
  World& w = WorldOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ResolveSet rs = c.rs;
    state.ResumeTiming();
    auto [wit, err] = w.trie.ExtractWitness(0, false, &rs);
    benchmark::DoNotOptimize(wit.Operators.data());
  }
  Counters(state, c);
}

void BM_ExtractWitness_peer(benchmark::State& state) {
  Case& c = CaseOf(state);
  for (auto _ : state) {
    std::vector<WitnessOperator> ops;
    for (const WitnessOperator& op : c.witness.Operators) ops.push_back(op);
    benchmark::DoNotOptimize(ops.data());
  }
  Counters(state, c);
}

#define CASES Args({100000, 1})->Args({100000, 10})->Args({1000000, 1})->Args({1000000, 10})
BENCHMARK(BM_BuildTrieFromWitness)->CASES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTrieFromWitness_peer)->CASES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractWitness)->CASES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractWitness_peer)->CASES->Unit(benchmark::kMillisecond);

}  // namespace
