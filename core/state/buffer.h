// The changes and recorded reads of one block (or, before Byzantium, one
// transaction) of the trie-backed state, held until the roots are computed.
//
// Values are shared, not copied: a byte string or account record put into one
// buffer is the same object in every buffer it is merged into. The account
// records are the intra-block state's own, so its later changes show through
// until the buffer is detached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/state/interfaces.h"
#include "core/state/maps.h"

namespace state::core::state {

// The trie's size limit in eviction units (one per branch node plus each
// loaded code's length).
inline std::atomic<uint64_t> MaxTrieCacheSize{1048576};

using SharedBytes = std::shared_ptr<const Bytes>;

struct Buffer {
  // Keyed by address hash throughout.
  FlatMap<Hash, Hash> codeReads;
  FlatMap<Hash, Hash> codeSizeReads;
  FlatMap<Hash, SharedBytes> codeUpdates;
  // Key hash to value without leading zeros; empty means zero.
  FlatMap<Hash, FlatMap<Hash, SharedBytes>> storageUpdates;
  FlatMap<Hash, FlatSet<Hash>> storageReads;
  // Null means deleted.
  FlatMap<Hash, std::shared_ptr<Account>> accountUpdates;
  FlatSet<Hash> accountReads;
  FlatSet<Hash> deleted;
  FlatSet<Hash> created;

  // Adds other's entries, a later one replacing an earlier under the same
  // key. Nothing is removed: an account deleted in other keeps the storage
  // updates earlier buffers made for it.
  void merge(const Buffer& other);

  // Gives every present account entry a copy of its record, so this buffer
  // keeps the accounts as they were when it ended.
  void detachAccounts();
};

}  // namespace state::core::state
