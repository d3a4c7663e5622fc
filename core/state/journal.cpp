// The journal's entries and counts, and the undo of each kind of entry.
#include "core/state/journal.h"

#include "core/state/intra_block_state.h"

namespace state::core::state {

// The undo of each kind of entry on the state whose lock revert's caller
// holds.
struct Undo {
  IntraBlockState& s;

  void operator()(createObjectChange& e) const REQUIRES(s.mu_) {
    // The remembered pointer may be to the object that is about to be destroyed here, so it is
    // cleared before the cache changes.
    s.lastObject_ = nullptr;
    if (e.prev) {
      s.stateObjects_.insert_or_assign(e.account, std::move(e.prev));
    } else {
      s.stateObjects_.erase(e.account);
    }
    // A mark that was there before the creation stays, as it belongs to an earlier change in the
    // block.
    if (!e.prevDirty) s.stateObjectsDirty_.erase(e.account);
  }
  // This entry has no account member, so dirtied gives null and revert lowers no count for it. The
  // address comes from the object itself.
  void operator()(resetObjectChange& e) const REQUIRES(s.mu_) {
    s.lastObject_ = nullptr;
    const Address address = e.prev->address_;
    s.stateObjects_.insert_or_assign(address, std::move(e.prev));
  }
  void operator()(suicideChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) {
      // The undo steps write the fields directly. Going through a journalling setter would append
      // an entry while revert holds the journal's lock.
      obj->suicided_ = e.prev;
      obj->data_->Balance = e.prevbalance;
      obj->data_->Initialised = true;
    }
  }
  void operator()(touchChange&) const REQUIRES(s.mu_) {}
  // The entries below always find their object: a replaced object comes back
  // with the undo of the creation that replaced it, which runs first.
  void operator()(balanceChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) {
      obj->data_->Balance = e.prev;
      obj->data_->Initialised = true;
    }
  }
  void operator()(nonceChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) obj->data_->Nonce = e.prev;
  }
  void operator()(storageSizeChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) {
      obj->data_->HasStorageSize = e.prevHasSize;
      obj->data_->StorageSize = e.prevsize;
    }
  }
  void operator()(codeChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) {
      obj->code_ = std::move(e.prevcode);
      obj->data_->CodeHash = e.prevhash;
      obj->dirtyCode_ = true;
    }
  }
  void operator()(storageChange& e) const REQUIRES(s.mu_) {
    if (stateObject* obj = s.getStateObject(e.account)) {
      obj->dirtyStorage_.insert_or_assign(e.key, e.prevalue);
    }
  }
  void operator()(refundChange& e) const REQUIRES(s.mu_) { s.refund_ = e.prev; }
  void operator()(addLogChange& e) const REQUIRES(s.mu_) {
    auto it = s.logs_.find(e.txhash);
    if (it != s.logs_.end()) {
      // Entries are undone newest first, so the last log in the list is the one this entry added.
      it->second.pop_back();
      if (it->second.empty()) s.logs_.erase(it);
    }
    // Frees the block-wide index for the next log.
    --s.logSize_;
  }
  // Erasing is enough because an entry is made only for a hash that was not yet known.
  void operator()(addPreimageChange& e) const REQUIRES(s.mu_) { s.preimages_.erase(e.hash); }
};

const common::Address* dirtied(const journalEntry& e) {
  // Each alternative matches the template overload exactly, so this does not call itself.
  return std::visit([](const auto& entry) { return dirtied(entry); }, e);
}

void journal::count(const common::Address& address) {
  if (lastCount_ && KeyEq{}(lastAddress_, address)) {
    ++*lastCount_;
    return;
  }
  // May insert a key and move the stored counts, so the remembered pointer is taken anew
  // afterwards.
  int& c = dirties_[address];
  ++c;
  lastAddress_ = address;
  lastCount_ = &c;
}

void journal::revert(IntraBlockState& state, size_t snapshot) {
  common::sync::WriterLock lock(mu_);
  // With five entries and snapshot 3 this undoes positions 4 and 3; with snapshot equal to the
  // length it does nothing.
  for (size_t i = entries_.size(); i-- > snapshot;) {
    journalEntry& entry = entries_[i];
    std::visit(Undo{state}, entry);
    // Still readable after the undo, which moves payloads such as prev out of the entry but not
    // the address.
    if (const common::Address* a = dirtied(entry)) {
      auto it = dirties_.find(*a);
      if (it != dirties_.end() && --it->second == 0) {
        dirties_.erase(it);
        lastCount_ = nullptr;
      }
    }
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(snapshot), entries_.end());
}

void journal::dirty(const common::Address& address) {
  common::sync::WriterLock lock(mu_);
  count(address);
}

size_t journal::length() const {
  common::sync::ReaderLock lock(mu_);
  return entries_.size();
}

void journal::reset() {
  common::sync::WriterLock lock(mu_);
  entries_.clear();
  dirties_.clear();
  // The pointer would dangle into the cleared map. lastAddress_ may keep its value, since count
  // checks the pointer first.
  lastCount_ = nullptr;
}

int journal::dirtyCount(const common::Address& address) const {
  common::sync::ReaderLock lock(mu_);
  auto it = dirties_.find(address);
  return it == dirties_.end() ? 0 : it->second;
}

}  // namespace state::core::state
