// Resolution from stored block witnesses instead of the state database.
//
// A block's record holds the witnesses an earlier database resolution
// collected, one per request group in sorted order, joined by 0xBB. The
// stateless resolver consumes them one per group in the same order and hooks
// the trie each one rebuilds.
#pragma once

#include <cstdint>
#include <vector>

#include "common/errors/error.h"
#include "trie/resolver.h"

namespace state::trie {

class WitnessStorage {
 public:
  virtual ~WitnessStorage() = default;
  // The record of blockNr made under the trie size limit maxTrieSize.
  virtual std::pair<std::vector<uint8_t>, Error> GetWitnessesForBlock(uint64_t blockNr,
                                                                      uint32_t maxTrieSize) = 0;
};

class ResolverStateless {
 public:
  ResolverStateless(std::vector<ResolveRequest*> requests, HookFunction hook)
      : requests(std::move(requests)), hookFunction(std::move(hook)) {}

  // Serves the request groups from the record at startPos on and returns the
  // offset after the last witness read (0 on failure). A group left without
  // a witness is an error naming its first request: leaving it unresolved
  // would make the next write through it fatal.
  std::pair<int64_t, Error> RebuildTrie(WitnessStorage& storage, uint64_t blockNr,
                                        uint32_t trieLimit, int64_t startPos);

  std::vector<ResolveRequest*> requests;
  HookFunction hookFunction;
};

inline ResolverStateless NewResolverStateless(std::vector<ResolveRequest*> requests,
                                              HookFunction hook) {
  return ResolverStateless(std::move(requests), std::move(hook));
}

}  // namespace state::trie
