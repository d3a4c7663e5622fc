// Random accounts and storage for the benchmarks of the trie and its
// hashing, so that every such benchmark builds its state the same way from
// the same seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/debug/get_node_data.h"
#include "common/types.h"
#include "core/types/accounts/account.h"
#include "trie/trie.h"

namespace state::bench {

// The benchmarks measure hashing, not the upkeep of the node-by-hash map:
// call once before building any trie.
inline bool DisableNodeMap() {
  setenv("DISABLE_GET_NODE_DATA", "1", 1);
  common::debug::RestoreGetNodeData();
  return true;
}

inline common::Hash RandomHash(std::mt19937_64& rng) {
  common::Hash h;
  std::generate(h.data(), h.data() + h.size(), [&] { return static_cast<uint8_t>(rng()); });
  return h;
}

// A plain account: nonce below 1000, balance below 10^9.
inline core::types::accounts::Account RandomAccount(std::mt19937_64& rng) {
  core::types::accounts::Account a;
  a.Initialised = true;
  a.Nonce = rng() % 1000;
  a.Balance = static_cast<long>(rng() % 1000000000);
  return a;
}

// Gives the account under `account` 1 to 8 random slots of two non-zero
// bytes; returns their 64-byte keys.
inline std::vector<std::vector<uint8_t>> AddRandomStorage(trie::Trie& t,
                                                          const common::Hash& account,
                                                          std::mt19937_64& rng) {
  std::vector<std::vector<uint8_t>> keys;
  for (size_t s = 1 + rng() % 8; s > 0; --s) {
    std::vector<uint8_t> key = account.Bytes();
    common::Hash slot = RandomHash(rng);
    key.insert(key.end(), slot.begin(), slot.end());
    uint8_t value[] = {static_cast<uint8_t>(rng() | 1), static_cast<uint8_t>(rng())};
    t.Update(key, value);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace state::bench
