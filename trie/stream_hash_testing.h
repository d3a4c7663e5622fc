// Batches of modifications for the tests and benchmarks of the root
// calculation: a batch as the world state hands it over, and its
// application to a trie through the trie's own writes (the reference).
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "common/types.h"
#include "core/types/accounts/account.h"
#include "trie/stream_hash.h"
#include "trie/trie.h"

namespace state::trie::testing {

using core::types::accounts::Account;

struct Batch {
  // nullopt deletes the account.
  std::map<common::Hash, std::optional<Account>> accounts;
  // An empty value deletes the slot.
  std::map<common::StorageKey, std::vector<uint8_t>> storage;

  // The lists HashWithModifications takes; the pointers point into this
  // batch.
  common::Hashes aKeys;
  std::vector<const Account*> aValues;
  common::StorageKeys sKeys;
  std::vector<std::vector<uint8_t>> sValues;

  void Lists() {
    aKeys.clear();
    aValues.clear();
    sKeys.clear();
    sValues.clear();
    for (auto& [k, v] : accounts) {
      aKeys.push_back(k);
      aValues.push_back(v ? &*v : nullptr);
    }
    for (auto& [k, v] : storage) {
      sKeys.push_back(k);
      sValues.push_back(v);
    }
  }

  std::pair<common::Hash, Error> HashOver(Trie& t, HashBuilder& hb, bool trace = false) {
    Lists();
    Stream caller;
    return HashWithModifications(t, aKeys, aValues, sKeys, sValues, 32, &caller, hb, trace);
  }

  // Applies the batch to t with the trie's writes and brings the storage
  // roots of the accounts whose storage changed up to date.
  void ApplyTo(Trie& t) const {
    for (const auto& [k, v] : accounts) {
      if (v) {
        t.UpdateAccount(k.View(), *v);
      } else {
        t.Delete(k.View());
      }
    }
    for (const auto& [k, v] : storage) {
      if (v.empty()) {
        t.Delete(k.View());
      } else {
        t.Update(k.View(), v);
      }
    }
    for (const auto& [k, v] : storage) t.DeepHash(k.View().first(32));
  }
};

}  // namespace state::trie::testing
