// The world state of the state benchmarks: 10^5 random accounts (one in
// ten a contract with a few slots under incarnation 1), made once from one seed, and a block of changes to
// it: account updates, one in four with a new slot.
#pragma once

#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "bench/support/random_state.h"
#include "bench/support/rehashed_nodes.h"
#include "common/hasher.h"
#include "common/types.h"
#include "core/types/accounts/account.h"
#include "trie/constants.h"
#include "trie/trie.h"

namespace state::bench {

using common::Address;
using common::Hash;
using common::StorageKey;
using core::types::accounts::Account;

inline Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }

inline constexpr size_t kAccounts = 100000;

// The state, built from one seed into the trie of a TrieDbState or a plain
// trie.
struct Accounts {
  std::vector<Address> addresses;
  std::vector<Hash> hashes;
  std::vector<Account> records;  // Root up to date

  static const Accounts& Get() {
    static const Accounts a = Make();
    return a;
  }
  static Accounts Make() {
    Accounts a;
    std::mt19937_64 rng(kAccounts);
    for (size_t i = 0; i < kAccounts; ++i) {
      Address addr;
      for (size_t k = 0; k < addr.size(); ++k) addr.data()[k] = static_cast<uint8_t>(rng());
      a.addresses.push_back(addr);
      a.hashes.push_back(HashOf(addr.View()));
      a.records.push_back(RandomAccount(rng));
      if (rng() % 10 != 0) continue;
      a.records.back().Incarnation = 1;  // a contract's storage
      for (size_t n = 1 + rng() % 8; n > 0; --n) {
        StorageKey k;
        std::memcpy(k.data(), a.hashes.back().data(), 32);
        const Hash slot = RandomHash(rng);
        std::memcpy(k.data() + 32, slot.data(), 32);
        a.storage.emplace_back(k, std::vector<uint8_t>{static_cast<uint8_t>(rng() | 1),
                                                       static_cast<uint8_t>(rng())});
      }
    }
    auto t = trie::Trie::New(Hash());
    a.Into(*t);
    for (size_t i = 0; i < kAccounts; ++i) a.records[i].Root = t->DeepHash(a.hashes[i].View()).second;
    return a;
  }

  // Builds the state into t and hashes it.
  void Into(trie::Trie& t) const {
    for (size_t i = 0; i < kAccounts; ++i) {
      Account r = records[i];
      r.Root = trie::EmptyRoot;  // the storage comes from the slots
      t.UpdateAccount(hashes[i].View(), r);
    }
    for (const auto& [k, v] : storage) t.Update(k.View(), v);
    for (const auto& [k, v] : storage) t.DeepHash(k.View().first(32));
    t.Hash();
  }

  std::vector<std::pair<StorageKey, std::vector<uint8_t>>> storage;
};

// The changed accounts of a block of `changes` and, for one in four, the
// slot it writes.
struct Block {
  std::vector<size_t> accounts;
  std::vector<bool> writesSlot;
  std::vector<Hash> slotKeys;  // the slot keys, not hashed

  // Account updates plus slots written.
  size_t Mods() const {
    size_t n = accounts.size();
    for (bool w : writesSlot) n += w;
    return n;
  }

  explicit Block(size_t changes) {
    std::mt19937_64 rng(changes * 31 + 7);
    std::map<size_t, bool> picked;
    while (picked.size() < changes) picked[rng() % kAccounts] = false;
    for (auto& [at, _] : picked) {
      accounts.push_back(at);
      writesSlot.push_back(accounts.size() % 4 == 0);
      slotKeys.push_back(RandomHash(rng));
    }
  }
};

inline Hash SlotValue(uint64_t n) {
  Hash v;
  v.data()[30] = static_cast<uint8_t>(n >> 8) | 1;
  v.data()[31] = static_cast<uint8_t>(n);
  return v;
}

// The bytes a root calculation of the block hashes, from a plain trie of
// the state with the block applied (nonces up by one, slots at SlotValue(1)).
inline Encodings BlockBound(const Accounts& a, const Block& b) {
  auto t = trie::Trie::New(Hash());
  a.Into(*t);
  const Hash v = SlotValue(1);
  std::vector<StorageKey> slots;
  for (size_t i = 0; i < b.accounts.size(); ++i) {
    const Hash& h = a.hashes[b.accounts[i]];
    Account r = a.records[b.accounts[i]];
    r.Nonce += 1;
    t->UpdateAccount(h.View(), r);
    if (!b.writesSlot[i]) continue;
    StorageKey k;
    std::memcpy(k.data(), h.data(), 32);
    const Hash kh = HashOf(b.slotKeys[i].View());
    std::memcpy(k.data() + 32, kh.data(), 32);
    t->Update(k.View(), std::span<const uint8_t>(v.data() + 30, 2));
    slots.push_back(k);
  }
  return CollectRehashed(*t, slots);
}

}  // namespace state::bench
