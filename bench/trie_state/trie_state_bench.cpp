// One block of changes on a state of 10^5 random accounts (one in ten with
// a few slots), fully loaded in memory: the given number of account updates,
// one in four with a new slot.
//
// BM_UpdateStateTrie: the block through the trie writer into a buffer, then
// UpdateStateTrie (the root update). Its `_peer` applies the same changes
// straight to a plain trie of the same state and hashes it.
//
// BM_CalcTrieRoots: the root of the same block, buffered once, without
// changing the trie. Its `_peer` is the Keccak bound: the Keccak-256 work of
// the calculation over the same bytes in a bare loop (the encodings the
// calculation has to hash, collected from a trie with the block applied).
// "perms/mod" counts Keccak-f permutations per modification.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/keccak_bound.h"
#include "bench/support/random_state.h"
#include "bench/support/rehashed_nodes.h"
#include "bench/support/state_block.h"
#include "common/hasher.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/constants.h"
#include "trie/trie.h"

namespace {

using state::common::Address;
using state::common::Hash;
using state::common::StorageKey;
using state::core::state::Context;
using state::core::state::TrieDbState;
using state::core::state::TrieStateWriter;
using state::core::types::accounts::Account;

const bool kNoNodeMap = state::bench::DisableNodeMap();

using state::bench::Accounts;
using state::bench::Block;
using state::bench::HashOf;
using state::bench::SlotValue;

struct Ours {
  std::unique_ptr<state::ethdb::BirchDatabase> db = state::ethdb::NewMemDatabase();
  std::unique_ptr<TrieDbState> tds;
  // The intra-block state's records of the block's accounts.
  std::vector<std::shared_ptr<Account>> live;

  Ours(const Accounts& a, const Block& b) : tds(state::core::state::NewTrieDbState(Hash(), *db, 0)) {
    a.Into(tds->Trie());
    for (size_t at : b.accounts) live.push_back(std::make_shared<Account>(a.records[at]));
  }

  // The block through the writer into a fresh buffer.
  void Write(const Accounts& a, const Block& b, uint64_t round) {
    tds->StartNewBuffer();
    TrieStateWriter w(*tds);
    const Context ctx;
    const Account original;
    for (size_t i = 0; i < b.accounts.size(); ++i) {
      const Address& addr = a.addresses[b.accounts[i]];
      if (b.writesSlot[i]) w.WriteAccountStorage(ctx, addr, 0, b.slotKeys[i], Hash(), SlotValue(round));
      live[i]->Nonce += 1;
      w.UpdateAccountData(ctx, addr, original, live[i]);
    }
  }
};

void BM_UpdateStateTrie(benchmark::State& state) {
  const Accounts& a = Accounts::Get();
  const Block b(static_cast<size_t>(state.range(0)));
  Ours ours(a, b);
  uint64_t round = 0;
  for (auto _ : state) {
    ours.Write(a, b, ++round);
    auto [roots, err] = ours.tds->UpdateStateTrie();
    if (err) state.SkipWithError("UpdateStateTrie failed");
    benchmark::DoNotOptimize(roots);
  }
}

void BM_UpdateStateTrie_peer(benchmark::State& state) {
  const Accounts& a = Accounts::Get();
  const Block b(static_cast<size_t>(state.range(0)));
  auto t = state::trie::Trie::New(Hash());
  a.Into(*t);
  std::vector<Account> records;
  std::vector<StorageKey> slots;
  for (size_t i = 0; i < b.accounts.size(); ++i) {
    records.push_back(a.records[b.accounts[i]]);
    StorageKey k;
    std::memcpy(k.data(), a.hashes[b.accounts[i]].data(), 32);
    const Hash kh = HashOf(b.slotKeys[i].View());
    std::memcpy(k.data() + 32, kh.data(), 32);
    slots.push_back(k);
  }
  uint64_t round = 0;
  for (auto _ : state) {
    const Hash v = SlotValue(++round);
    const std::span<const uint8_t> value(v.data() + 30, 2);
    for (size_t i = 0; i < b.accounts.size(); ++i) {
      const Hash& h = a.hashes[b.accounts[i]];
      records[i].Nonce += 1;
      t->UpdateAccount(h.View(), records[i]);
      if (b.writesSlot[i]) {
        t->Update(slots[i].View(), value);
        t->DeepHash(h.View());
      }
    }
    benchmark::DoNotOptimize(t->Hash());
  }
}

void BM_CalcTrieRoots(benchmark::State& state) {
  const Accounts& a = Accounts::Get();
  const Block b(static_cast<size_t>(state.range(0)));
  Ours ours(a, b);
  ours.Write(a, b, 1);
  if (ours.tds->ResolveStateTrie(false, false).second) state.SkipWithError("resolution failed");
  for (auto _ : state) {
    auto [root, err] = ours.tds->CalcTrieRoots(false);
    if (err) state.SkipWithError("CalcTrieRoots failed");
    benchmark::DoNotOptimize(root);
  }
}

void BM_CalcTrieRoots_peer(benchmark::State& state) {
  const Accounts& a = Accounts::Get();
  const Block b(static_cast<size_t>(state.range(0)));
  const state::bench::Encodings e = state::bench::BlockBound(a, b);
  auto sha = state::crypto::keccak::NewKeccak256();
  uint8_t out[32];
  for (auto _ : state) {
    state::bench::HashEachSpan(sha, e.bytes, e.spans, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["perms/mod"] =
      static_cast<double>(e.perms) / static_cast<double>(b.Mods());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t m : {100, 1000}) b->Arg(m);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_UpdateStateTrie)->Apply(Sizes);
BENCHMARK(BM_UpdateStateTrie_peer)->Apply(Sizes);
BENCHMARK(BM_CalcTrieRoots)->Apply(Sizes);
BENCHMARK(BM_CalcTrieRoots_peer)->Apply(Sizes);

}  // namespace
