// Structural generation: the shape of a trie from its keys in ascending
// order, told to a structInfoReceiver in post-order, without holding the
// trie.
//
// For keys k1 < k2 < ... < kn the caller calls (k1, k2), (k2, k3), ...,
// (kn, empty), keeping the previous key and its item until the next key
// arrives. Between calls it may push entries onto the receiver that the next
// item consumes: an account's code hash and storage root, or a whole nested
// storage generation (with its own groups, ending with an empty successor)
// that leaves exactly the storage root. After the last call the receiver
// holds one entry, the root; with no keys no call is made.
//
// groups carries the state from call to call: bit d of groups[i] says that a
// child at digit d of the open branch at depth i waits on the receiver's
// stacks. Start each trie with an empty list.
//
// hashOnly is asked with the path of the branch an item attaches to (leaves,
// account leaves, extensions) or the branch being closed, never with the
// item's own path: true emits the reference only (the *Hash operations).
//
// Nothing is allocated beyond growing groups to the trie's depth.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "trie/hashbuilder.h"
#include "trie/rlphacks/bytes.h"

namespace state::trie {

// The item at the key being completed; one of the three kinds below. The
// tag saves a type comparison per key; a type of its own derived elsewhere
// keeps kOther and is refused.
struct GenStructStepData {
  enum class Kind : uint8_t { kOther, kLeaf, kAccount, kHash };

  GenStructStepData() = default;
  virtual ~GenStructStepData() = default;
  Kind kind() const { return kind_; }

 protected:
  explicit GenStructStepData(Kind k) : kind_(k) {}

 private:
  Kind kind_ = Kind::kOther;
};

// A leaf. Value must be set and outlive the step.
struct GenStructStepLeafData final : GenStructStepData {
  GenStructStepLeafData() : GenStructStepData(Kind::kLeaf) {}
  const rlphacks::RlpSerializable* Value = nullptr;
};

// An account leaf; FieldSet bits as in hashbuilder.h.
struct GenStructStepAccountData final : GenStructStepData {
  GenStructStepAccountData() : GenStructStepData(Kind::kAccount) {}
  uint32_t FieldSet = 0;
  uint64_t StorageSize = 0;
  BigInt Balance;
  uint64_t Nonce = 0;
  uint64_t Incarnation = 0;
};

// A finished sub-trie known by its hash; its key is the sub-trie's path (no
// terminator).
struct GenStructStepHashData final : GenStructStepData {
  GenStructStepHashData() : GenStructStepData(Kind::kHash) {}
  common::Hash Hash;
};

// Whether the node at a nibble prefix may be emitted as a reference only.
// Built once by the caller and passed by reference, so a step never makes one.
using HashOnlyFunc = std::function<bool(std::span<const uint8_t> prefix)>;

// Told of each branch a step completes, with the branch's nibble path, right
// after the receiver has taken it (its reference is then on top of the
// receiver's stack).
using BranchDoneFunc = std::function<Error(std::span<const uint8_t> prefix)>;

// Completes curr once its successor succ is known (empty for the last key)
// and updates groups in place. Errors: the receiver's, unchanged, and keys
// that are not strictly ascending or a key that is a prefix of its successor
// (groups are then lost: start the trie again). An item of another kind than
// the three above is a programming error: "unknown data type: %T", fatal.
// trace prints the steps on standard output. branchDone, when given, is
// called after each branch; its error ends the step.
Error GenStructStep(const HashOnlyFunc& hashOnly, std::span<const uint8_t> curr,
                    std::span<const uint8_t> succ, structInfoReceiver& e,
                    const GenStructStepData& data, std::vector<uint16_t>& groups, bool trace,
                    const BranchDoneFunc* branchDone = nullptr);

}  // namespace state::trie
