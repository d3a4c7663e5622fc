// Witness extraction: a post-order walk of a trie, or of one sub-trie, that
// emits for every node the operators rebuilding it, children before their
// parent. An unloaded sub-trie, and under a limiter every branch whose path
// the resolve set does not need, become one hash operator.
//
// A hash node under a limiter stands as a hash operator when the set needs
// nothing at or below its path, or when the only marked key there ends at
// the path (an account touched without its storage: its unloaded storage
// root sits at the account's path); otherwise the walk fails.
//
// Paths are nibbles from the root of the walk; below an account they go on
// with its storage sub-trie's (the account path without its terminator,
// then the path inside the storage). Only branches and hash nodes are asked
// about; short nodes and leaves are always expanded.
//
// Every operator owns copies of its bytes: the witness shares no memory with
// the trie. The walk reads the trie without locking and changes nothing in
// it but the cached references of the branches it hashes; the caller keeps
// the trie unchanged meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "trie/node.h"
#include "trie/resolve_set.h"
#include "trie/witness.h"

namespace state::trie {

class Trie;

// Writes the reference of a node into dest (at least 32 bytes) and returns
// its length; force hashes an encoding shorter than 32 bytes too.
using HashNodeFunc = std::function<std::pair<size_t, Error>(node*, bool, std::span<uint8_t>)>;

struct MerklePathLimiter {
  HashOnlyQuery* HashOnly = nullptr;
  HashNodeFunc HashFunc;
};

class WitnessBuilder {
 public:
  // REQUIRES: root (null for an empty trie) outlives the builder and stays
  // unchanged while it builds.
  WitnessBuilder(node* root, uint64_t blockNr, bool trace)
      : root_(root), blockNr_(blockNr), trace_(trace) {}

  // The operators of the walk from the root (forced to a hash reference), as
  // a witness of version 1. Errors: "unexpected hashNode: %s, at hex: %x,
  // rs.Current: %x (%d)" for an unloaded node on a path the limiter wants,
  // "unexpected node type: %T", and the hasher's. After an error the witness
  // holds the operators emitted before it; callers look at the error first.
  std::pair<Witness, Error> Build(const MerklePathLimiter* limiter);

  uint64_t blockNr() const { return blockNr_; }

 private:
  Error makeBlockWitness(node* nd, const MerklePathLimiter* limiter, bool force);
  // Code, storage, account leaf; a plain account (empty storage root and
  // code hash) gives its leaf alone.
  Error accountSequence(std::span<const uint8_t> key, accountNode& a,
                        const MerklePathLimiter* limiter);
  // The steps of a contract's sequence.
  Error processAccountCode(const accountNode& a, HashOnlyQuery* hashOnly);
  Error processAccountStorage(accountNode& a, const MerklePathLimiter* limiter);
  // The 32-byte reference of n: a hashNode's bytes, else what f writes into
  // a zeroed buffer.
  std::pair<common::Hash, Error> makeHashNode(node* n, bool force, const HashNodeFunc& f);

  void addLeafOp(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // contract: both HasCode and HasStorage.
  void addAccountLeafOp(std::span<const uint8_t> key, const accountNode& a, bool contract);
  void addExtensionOp(std::span<const uint8_t> key);
  void addBranchOp(uint32_t mask);
  // The last 32 bytes of hash, aligned to the right (zeros in front of a
  // shorter one).
  void addHashOp(std::span<const uint8_t> hash);
  void addCodeOp(std::span<const uint8_t> code);
  void addEmptyRoot();

  node* root_;
  uint64_t blockNr_;
  bool trace_;
  std::vector<WitnessOperator> operands_;
  // The path of the node being walked.
  std::vector<uint8_t> path_;
};

inline WitnessBuilder NewWitnessBuilder(node* root, uint64_t blockNr, bool trace) {
  return WitnessBuilder(root, blockNr, trace);
}

// The witness of the sub-trie at root: with hashOnly a limiter over it and a
// pooled hasher, held for the walk only; without one every loaded node is
// written and every hash node becomes a hash operator.
std::pair<Witness, Error> extractWitnessFromRootNode(node* root, uint64_t blockNr, bool trace,
                                                     HashOnlyQuery* hashOnly);

inline constexpr common::errors::FixedError ErrNoDataForPrefix{"no data found for given prefix"};

}  // namespace state::trie
