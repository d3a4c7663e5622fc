// One pass of the hash builder over a genesis allocation, shared by the root
// of block 0 and the writer that stores the allocation without building any
// state: both see the same sorted keys and the same nodes.
#pragma once

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/genesis.h"

namespace state::core::genesis_trie {

using common::Address;
using common::Hash;
using common::errors::Error;

struct Account {
  Hash hash;  // Keccak-256 of the address
  const GenesisAlloc::value_type* entry;
};

struct Slot {
  Hash hash;  // Keccak-256 of the slot key
  const std::pair<const Hash, Hash>* entry;
};

// The accounts in key-hash order.
std::vector<Account> SortedAccounts(const GenesisAlloc& alloc);
// The non-zero slots of an account in key-hash order (zero ones are not
// stored and not in the trie).
void SortedSlots(const GenesisAccount& account, std::vector<Slot>& out);
// Whether the account has a life of its own (incarnation 1): code or any
// storage entry, even a zero one.
bool IsContract(const GenesisAccount& account);
// A slot value as stored: leading zero bytes dropped.
std::span<const uint8_t> StoredValue(const Hash& value);

struct Visitor {
  // Called once an account's storage trie is built, before its leaf, with
  // its index in the sorted accounts, the storage root and the slots it was
  // built from (SortedSlots; only for accounts with non-zero slots).
  std::function<void(size_t account, const Hash& storageRoot, std::span<const Slot> slots)>
      storageRoot;
  // Called for each branch node with its path in the whole trie as nibbles
  // (a storage node's path is its account's 64 nibbles and then its own)
  // and its hash, with the account whose storage holds it (SIZE_MAX for
  // the account trie).
  std::function<void(std::span<const uint8_t> path, const Hash& hash, size_t account)> branch;
};

// The state root over accounts (from SortedAccounts), telling visitor, when
// given, of what it builds. Errors: the builder's.
std::pair<Hash, Error> Root(const std::vector<Account>& accounts, const Visitor* visitor);

}  // namespace state::core::genesis_trie
