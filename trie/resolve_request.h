// Requests to load what a hashNode or a missing code hides.
//
// A ResolveRequest names the hashNode that blocks a key: the trie to hook the
// loaded sub-trie into, where the hash sits and the hash the sub-trie must
// have. Account requests address the account trie; storage requests carry the
// 40-byte contract (account hash, then the inverted 8-byte incarnation) and
// paths relative to the account's storage trie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace state::trie {

class Trie;

struct ResolveRequest {
  Trie* t = nullptr;
  // Empty for the account trie, else the 40-byte storage prefix.
  std::vector<uint8_t> contract;
  // The hex key; a storage request's without its 64 account nibbles.
  std::vector<uint8_t> resolveHex;
  // Number of elements of resolveHex above the blocking hashNode.
  size_t resolvePos = 0;
  // resolvePos counted in the whole database key, contract included; set by
  // the resolvers.
  size_t extResolvePos = 0;
  // The blocking hash: the loaded sub-trie must hash to it.
  common::Hash resolveHash;
  // Asks the resolver to keep the loaded node's encoding in NodeRLP.
  bool RequiresRLP = false;
  std::vector<uint8_t> NodeRLP;

  // "rr{t:%x,resolveHex:%x,resolvePos:%d,resolveHash:<%x> }".
  std::string String() const;
};

struct ResolveRequestForCode {
  Trie* t = nullptr;
  common::Hash addrHash;
  common::Hash codeHash;
  // true: the code itself; false: only its size.
  bool bytecode = false;

  // "rr_code{addrHash:%x,codeHash:%x,bytecode:%v}".
  std::string String() const;
};

}  // namespace state::trie
