// The undo log of one transaction, with per-address counts of the entries
// that concern each account, and the undo of each kind of entry on the
// intra-block state (journal.cpp).
//
// Entries are values of one variant kept in one vector: appending costs no
// heap object beyond an entry's own payload (a copied balance). Invariant:
// dirties holds, per address, the number of surviving entries concerning it
// plus the extra marks of dirty(); an address whose count reaches 0 leaves
// the map. Only the ripemd touch calls dirty(), so only that address can stay
// after every entry concerning it was undone.
//
// Thread-safety: an embedded reader-writer lock guards entries and counts;
// append, revert, dirty and reset take it for writing, length and the walk
// of dirties for reading. The intra-block state takes its own lock first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/sync/mutex.h"
#include "core/state/state_object.h"

namespace state::core::state {

// An object was created. prev is what the cache held at the address (a live
// object replaced by a plain account creation, or one a flush had deleted),
// prevDirty whether the address was block-dirty: the undo restores both, so
// a deletion made earlier in the block is not lost and older entries still
// find their object.
struct createObjectChange {
  common::Address account;
  std::unique_ptr<stateObject> prev;
  bool prevDirty = false;
};
// A contract creation replaced a live object.
struct resetObjectChange {
  std::unique_ptr<stateObject> prev;
};
struct suicideChange {
  common::Address account;
  bool prev = false;
  BigInt prevbalance;
};
struct touchChange {
  common::Address account;
};
struct balanceChange {
  common::Address account;
  BigInt prev;
};
struct nonceChange {
  common::Address account;
  uint64_t prev = 0;
};
struct storageSizeChange {
  common::Address account;
  bool prevHasSize = false;
  uint64_t prevsize = 0;
};
struct codeChange {
  common::Address account;
  CodePtr prevcode;
  Hash prevhash;
};
struct storageChange {
  common::Address account;
  Hash key;
  Hash prevalue;
};
struct refundChange {
  uint64_t prev = 0;
};
struct addLogChange {
  Hash txhash;
};
struct addPreimageChange {
  Hash hash;
};

using journalEntry = std::variant<createObjectChange, resetObjectChange, suicideChange, touchChange,
                                  balanceChange, nonceChange, storageSizeChange, codeChange,
                                  storageChange, refundChange, addLogChange, addPreimageChange>;

// The address the entry concerns, or none.
template <class E>
const common::Address* dirtied(const E& entry) {
  if constexpr (requires { entry.account; }) {
    return &entry.account;
  } else {
    return nullptr;
  }
}
const common::Address* dirtied(const journalEntry& e);

class journal {
 public:
  journal() = default;
  journal(const journal&) = delete;
  journal& operator=(const journal&) = delete;

  template <class E>
  void append(E&& entry) EXCLUDES(mu_) {
    common::sync::WriterLock lock(mu_);
    if (const common::Address* a = dirtied(entry)) count(*a);
    entries_.emplace_back(std::in_place_type<std::decay_t<E>>, std::forward<E>(entry));
  }
  // Undoes the entries from the last down to position snapshot (inclusive of
  // snapshot), newest first, on state, then keeps the first snapshot entries.
  // REQUIRES: snapshot <= length(); state's lock held for writing (the undo
  // steps are checked against it).
  void revert(IntraBlockState& state, size_t snapshot) EXCLUDES(mu_);
  // Raises the address's count without an entry.
  void dirty(const common::Address& address) EXCLUDES(mu_);
  size_t length() const EXCLUDES(mu_);
  // Empties entries and counts (keeps their storage for the next transaction).
  void reset() EXCLUDES(mu_);

  // Calls f(address) for each address with a count, in no fixed order, under
  // the read lock; stops at and returns f's first error.
  template <class F>
  Error forEachDirty(F&& f) const EXCLUDES(mu_) {
    common::sync::ReaderLock lock(mu_);
    for (const auto& entry : dirties_) {
      if (Error err = f(entry.first)) return err;
    }
    return {};
  }
  // The count of address (0 when absent); for tests.
  int dirtyCount(const common::Address& address) const EXCLUDES(mu_);

 private:
  // Raises the count of address.
  void count(const common::Address& address) REQUIRES(mu_);

  mutable common::sync::SharedMutex mu_;
  std::vector<journalEntry> entries_ GUARDED_BY(mu_);
  FlatMap<common::Address, int> dirties_ GUARDED_BY(mu_);
  // The count last raised: runs of entries for one account skip the lookup.
  // Cleared whenever dirties_ gains or loses a key (which may move counts).
  common::Address lastAddress_ GUARDED_BY(mu_);
  int* lastCount_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace state::core::state
