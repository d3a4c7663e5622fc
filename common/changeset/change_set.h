// ChangeSet: the previous values of the accounts or storage slots that one
// block changed, as the change-set writer collects them and the encoders
// store them.
//
// A Change owns its key and value. An absent value (the account did not
// exist) and an empty one are kept apart in memory; both encode as an empty
// value. A set is a plain value: not thread-safe, copies are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/errors/error.h"

namespace state::common::changeset {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Returned by the lookups when the key is not in the set.
inline constexpr errors::FixedError ErrNotFound{"not found"};

// Key length of an account change set (an address hash).
inline constexpr size_t accountKeySize = 32;
// Key length of a storage change set (address hash, inverted incarnation, slot-key hash).
inline constexpr size_t storageKeySize = 72;

struct Change {
  Bytes Key;
  std::optional<Bytes> Value;
};

class ChangeSet {
 public:
  // An empty set; key_size 0 means the key length is not fixed.
  explicit ChangeSet(size_t key_size = 0) : key_size_(key_size) {}

  // In the order added until an encoder sorts them.
  std::vector<Change> Changes;

  size_t Len() const { return Changes.size(); }
  // Bytewise unsigned comparison of the keys, a proper prefix first.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);
  // Sorts the changes by key (the order of equal keys is not defined).
  void Sort();
  // The fixed key length; else the first key's length; 0 for an empty unfixed set.
  size_t KeySize() const;
  // Appends a change after checking the key length: any key is accepted while
  // the set is empty and KeySize() is 0, else only a non-empty key of exactly
  // KeySize() bytes ("wrong key size in AccountChangeSet: expected E, actual A",
  // for every kind of set).
  errors::Error Add(Bytes key, std::optional<Bytes> value);
  // Every key, as a string of its bytes.
  std::unordered_set<std::string> ChangedKeys() const;
  // Same length and, position by position, equal keys and equal values (an
  // absent value differs from an empty one). The key length is not compared.
  bool Equals(const ChangeSet& other) const;

 private:
  errors::Error checkKeySize(ByteView key) const;

  size_t key_size_;
};

// An empty set with 32-byte keys.
inline ChangeSet NewAccountChangeSet() { return ChangeSet(accountKeySize); }
// An empty set with 72-byte keys.
inline ChangeSet NewStorageChangeSet() { return ChangeSet(storageKeySize); }

// n, the number of changes, read big-endian from the first 4 bytes of any
// encoded change set; 0 when fewer than 4 bytes are present.
uint32_t Len(ByteView enc);

}  // namespace state::common::changeset
