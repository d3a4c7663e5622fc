// Resolve sets: the keys a block touched, answering for a node's path
// whether the node may stand as its hash.
//
// A set is filled (AddKey, AddHex, AddCodeTouch) and then asked (HashOnly,
// Current, IsCodeTouched); the first HashOnly sorts the keys once and ends
// the filling.
//
// Code touches are accounts, not code hashes: a witness carries an account's
// code exactly when the block read that account's code or its size, so two
// accounts sharing one code are told apart, and what the trie happens to
// hold in memory decides nothing. Keys are nibble paths: an account touch is its 32-byte key
// as 65 nibbles (64 and the terminator), a storage touch the 64-byte key as
// 129 nibbles, the account's nibbles followed directly by the slot's.
//
// HashOnly keeps a cursor into the sorted keys, so a walk that asks in
// ascending path order pays amortised constant time per question; a smaller
// prefix than the last moves the cursor back.
//
// Thread-compatible: one thread fills and asks a set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"
#include "trie/utils.h"

namespace state::trie {

// What a trie walk asks of a set of touched keys. (A class cannot share the
// name of its HashOnly operation, hence the interface's name.)
class HashOnlyQuery {
 public:
  // The key at the cursor as the last HashOnly left it.
  virtual std::span<const uint8_t> Current() const = 0;
  // Whether the node at the path prefix may be reduced to its hash: nothing
  // marked lies at or below it.
  virtual bool HashOnly(std::span<const uint8_t> prefix) = 0;
  // Whether the code of the account at the path (its key's nibbles, or bits
  // for a binary set, without the terminator) must be carried in full.
  virtual bool IsCodeTouched(std::span<const uint8_t> accountPath) const = 0;

 protected:
  ~HashOnlyQuery() = default;
};

// Whether a marked key runs past path, through one of its children (a key
// that ends at the path, such as an account's at its storage root, does not).
// Asks in ascending order; path is as it was on return.
bool MarkedBelow(HashOnlyQuery& q, std::vector<uint8_t>& path);

class ResolveSet final : public HashOnlyQuery {
 public:
  // Paths shorter than minLength are never hash-only.
  explicit ResolveSet(size_t minLength, bool binary = false)
      : binary_(binary), minLength_(minLength) {}

  // Appends keybytesToHex(key) (then keyHexToBin for a binary set).
  void AddKey(std::span<const uint8_t> key);
  // Appends the nibbles as given (keyHexToBin for a binary set; an empty
  // path stays empty).
  void AddHex(std::span<const uint8_t> hex);
  // The account key (32 bytes) whose code the block read.
  void AddCodeTouch(std::span<const uint8_t> accountKey);
  bool IsCodeTouched(std::span<const uint8_t> accountPath) const override;

  // False for a prefix shorter than minLength; else true exactly when no key,
  // without its trailing terminator, begins with the prefix. Keys added after
  // the first call are neither sorted in nor restart the cursor.
  bool HashOnly(std::span<const uint8_t> prefix) override;
  // The key at the cursor; empty for an empty set. Does not sort the set.
  std::span<const uint8_t> Current() const override;

  bool binary() const { return binary_; }
  const sortable& hexes() const { return hexes_; }

 private:
  bool inited_ = false;
  bool binary_ = false;
  size_t minLength_ = 0;
  // The last key found not greater than the latest prefix asked.
  size_t lteIndex_ = 0;
  sortable hexes_;
  // Account paths without the terminator, sorted on the first question.
  mutable sortable codeTouches_;
  mutable bool codeTouchesSorted_ = false;
};

ResolveSet NewResolveSet(size_t minLength);
ResolveSet NewBinaryResolveSet(size_t minLength);

// Everything a block read and wrote, from the end of the last Build until
// the next. The builder owns copies of its keys.
class ResolveSetBuilder {
 public:
  // An account key (32 bytes); duplicates are kept, an absent key is
  // recorded as an empty one.
  void AddTouch(std::span<const uint8_t> key) { touches_.emplace_back(key.begin(), key.end()); }
  // A storage key (64 bytes: account key, then slot key).
  void AddStorageTouch(std::span<const uint8_t> key) {
    storageTouches_.emplace_back(key.begin(), key.end());
  }
  // Both lists (account keys, storage keys), leaving them empty.
  std::pair<std::vector<std::vector<uint8_t>>, std::vector<std::vector<uint8_t>>> ExtractTouches();
  // Code (or its size) of the account with that key (32 bytes) served: the
  // account goes into the next set's code touches.
  void ReadCode(std::span<const uint8_t> accountKey, const common::Hash& codeHash) {
    codeReads_.emplace_back(accountKey.begin(), accountKey.end());
    proofCodes_.insert(codeHash);
  }
  // Code served by its hash alone: no account's code is touched by it, but
  // code of that hash created later still counts as read.
  void ReadCodeByHash(const common::Hash& codeHash) { proofCodes_.insert(codeHash); }
  // Code created: recorded unless it was read already. Created code needs no
  // proof, so it reaches no set.
  void CreateCode(const common::Hash& codeHash) {
    if (proofCodes_.count(codeHash) == 0) createdCodes_.insert(codeHash);
  }
  // The set of every touch in recorded order (accounts first, duplicates
  // kept, minLength 0) and every account whose code was read; leaves the
  // builder empty.
  ResolveSet Build(bool isBinary);

  const std::unordered_set<common::Hash>& proofCodes() const { return proofCodes_; }
  const std::unordered_set<common::Hash>& createdCodes() const { return createdCodes_; }

 private:
  std::vector<std::vector<uint8_t>> touches_;
  std::vector<std::vector<uint8_t>> storageTouches_;
  std::vector<std::vector<uint8_t>> codeReads_;
  std::unordered_set<common::Hash> proofCodes_;
  std::unordered_set<common::Hash> createdCodes_;
};

inline ResolveSetBuilder NewResolveSetBuilder() { return ResolveSetBuilder(); }

}  // namespace state::trie
