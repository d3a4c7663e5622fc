// The model of the randomised trie-state tests: accounts by address with
// their slots, and the state root they give when built into a fresh trie.
#pragma once

#include <map>

#include "common/hasher.h"
#include "core/state/intra_block_state.h"
#include "trie/constants.h"
#include "trie/trie.h"

namespace state::core::state::testing {

struct StateModel {
  struct Acc {
    uint64_t nonce = 0;
    uint64_t balance = 0;
    Bytes code;
    // By slot key (not hashed); never zero.
    std::map<Hash, Hash> slots;
  };
  std::map<Address, Acc> accounts;

  static Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }
  // A slot value as stored: without leading zeros.
  static std::span<const uint8_t> Trimmed(const Hash& v) {
    const uint8_t* first = v.data();
    while (first < v.data() + 32 && *first == 0) ++first;
    return {first, v.data() + 32};
  }

  // The storage root of an account.
  static Hash StorageRoot(const Acc& m) {
    auto t = trie::Trie::New(Hash());
    for (const auto& [k, v] : m.slots) t->Update(HashOf(k.View()).View(), Trimmed(v));
    return t->Hash();
  }

  Hash Root() const {
    auto t = trie::Trie::New(Hash());
    for (const auto& [a, m] : accounts) {
      const Hash h = HashOf(a.View());
      Account acc;
      acc.Initialised = true;
      acc.Nonce = m.nonce;
      acc.Balance = BigInt(m.balance);
      if (!m.code.empty()) acc.CodeHash = HashOf(m.code);
      t->UpdateAccount(h.View(), acc);
      for (const auto& [k, v] : m.slots) {
        Bytes key = h.Bytes();
        const Hash kh = HashOf(k.View());
        key.insert(key.end(), kh.data(), kh.data() + 32);
        t->Update(key, Trimmed(v));
      }
    }
    return t->Hash();
  }
};

// The same by address hash, with the slots by key hash and their stored
// values.
struct HashedStateModel {
  std::map<Hash, Account> accounts;
  std::map<Hash, std::map<Hash, Bytes>> storage;

  // The root; the records get their storage roots.
  Hash Root() {
    auto t = trie::Trie::New(Hash());
    for (auto [a, acc] : accounts) {
      acc.Root = trie::EmptyRoot;  // the storage comes from the slots below
      t->UpdateAccount(a.View(), acc);
    }
    for (const auto& [a, slots] : storage) {
      for (const auto& [k, v] : slots) {
        Bytes key = a.Bytes();
        key.insert(key.end(), k.data(), k.data() + 32);
        t->Update(key, v);
      }
    }
    for (auto& [a, acc] : accounts) acc.Root = t->DeepHash(a.View()).second;
    return t->Hash();
  }
};

}  // namespace state::core::state::testing
