// Rebuilding requested sub-tries over the intermediate-hash cache.
//
// Works as the stateful resolver, but walks the current-state bucket and the
// intermediate-hash bucket side by side in one read transaction of the store:
// a cached branch hash off the requested paths stands for its whole sub-trie,
// whose state entries are then jumped over. An account walk jumps over each
// account's storage (its keys in both buckets) with one seek, a range at an
// odd depth takes its nibble-0 child's cached hash too, and the cursors only
// move forward.
#pragma once

#include <optional>

#include "birch/db.h"
#include "trie/resolver_stateful.h"

namespace state::trie {

class ResolverStatefulCached final : public ResolverStateful {
 public:
  using ResolverStateful::ResolverStateful;

  std::pair<std::vector<ethdb::Bytes>, std::vector<unsigned>> PrepareResolveParams();
  Error RebuildTrie(ethdb::Database* db, uint64_t blockNr, bool accounts, bool historical,
                    bool trace);
  Error MultiWalk2(birch::DB* db, uint64_t blockNr, ethdb::ByteView bucket,
                   const std::vector<ethdb::Bytes>& startkeys, const std::vector<unsigned>& fixedbits,
                   bool isAccount);
  Error WalkerAccounts(int keyIdx, uint64_t blockNr, ethdb::ByteView nibbles, ethdb::ByteView v,
                       bool cached) {
    return Walker(true, blockNr, cached, keyIdx, nibbles, v);
  }
  Error WalkerStorage(int keyIdx, uint64_t blockNr, ethdb::ByteView nibbles, ethdb::ByteView v,
                      bool cached) {
    return Walker(false, blockNr, cached, keyIdx, nibbles, v);
  }
  // One step over the nibbles of a main-bucket key or of a cache key (cached:
  // v is the hash of the branch at that path).
  Error Walker(bool isAccount, uint64_t blockNr, bool fromCache, int keyIdx,
               ethdb::ByteView nibbles, ethdb::ByteView v);

  bool fromCache = false;
  GenStructStepHashData hashData;
  bool trace = false;

 private:
  const GenStructStepData* pendingData() const override { return fromCache ? &hashData : nullptr; }
};

inline std::unique_ptr<ResolverStatefulCached> NewResolverStatefulCached(
    int topLevels, std::vector<ResolveRequest*> requests, HookFunction hook) {
  return std::make_unique<ResolverStatefulCached>(topLevels, std::move(requests), std::move(hook));
}

// What every cached rebuild of the process has read so far, for
// measurements: cursor moves (seeks and steps) on both buckets, the entries
// they stopped at, their bytes (keys and values), and the cache entries that
// stood for a whole sub-trie.
struct CachedResolveCounts {
  uint64_t seeks = 0;
  uint64_t steps = 0;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  uint64_t cachedUsed = 0;
};
CachedResolveCounts CachedResolveTotals();

// The smaller of two keys (an absent key is larger) and whether it is k1;
// equal keys give k1.
std::pair<bool, std::optional<ethdb::ByteView>> keyIsBefore(std::optional<ethdb::ByteView> k1,
                                                            std::optional<ethdb::ByteView> k2);
// The first key of the same length after every key that begins with key;
// none when every byte is 0xFF or the key is empty.
std::optional<ethdb::Bytes> nextSubtree(ethdb::ByteView key);

}  // namespace state::trie
