// Keeps the "iTh" bucket in step with the trie in memory: a branch node's
// hash is stored when eviction turns the node into a hash node and removed
// when resolution loads the node back, so only branch nodes absent from
// memory have an entry there for the cached resolver to skip their sub-trie.
#pragma once

#include <cstdint>
#include <memory>

#include "ethdb/interface.h"
#include "metrics/counter.h"
#include "trie/observer.h"

namespace state::core::state {

// "db/ih/insert" and "db/ih/delete"; registered by Init, or made on first use.
const std::shared_ptr<metrics::Counter>& InsertCounter();
const std::shared_ptr<metrics::Counter>& DeleteCounter();

// Registers this package's metrics; later calls do nothing. Runs after the
// metrics switch has been decided.
void Init();

// The "iTh" key of the branch node at the even, non-empty nibble path: the
// packed path, or for a storage node (more than 32 packed bytes) the address
// hash, the inverted incarnation, then the rest of the packed path. A storage
// node with incarnation 0 is a broken invariant: fatal "0 incarnation".
ethdb::Bytes IntermediateHashKey(trie::Path prefixAsNibbles, uint64_t incarnation);

// Database errors are logged at Warn and never reach the trie operation that
// fired the event. The views are not owned and must outlive the observer.
class IntermediateHashes final : public trie::NoopObserver {
 public:
  IntermediateHashes(ethdb::Putter* putter, ethdb::Deleter* deleter)
      : putter_(putter), deleter_(deleter) {}

  void WillUnloadBranchNode(trie::Path prefixAsNibbles, const common::Hash& nodeHash,
                            uint64_t incarnation) override;
  void BranchNodeLoaded(trie::Path prefixAsNibbles, uint64_t incarnation) override;

 private:
  ethdb::Putter* putter_;
  ethdb::Deleter* deleter_;
};

}  // namespace state::core::state
