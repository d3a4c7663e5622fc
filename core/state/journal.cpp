#include "core/state/journal.h"

#include <mutex>

#include "core/state/intra_block_state.h"

namespace state::core::state {

const common::Address* dirtied(const journalEntry& e) {
  return std::visit([](const auto& entry) { return dirtied(entry); }, e);
}

void journal::count(const common::Address& address) {
  if (lastCount_ && KeyEq{}(lastAddress_, address)) {
    ++*lastCount_;
    return;
  }
  int& c = dirties_[address];
  ++c;
  lastAddress_ = address;
  lastCount_ = &c;
}

void journal::revert(IntraBlockState& state, size_t snapshot) {
  std::unique_lock lock(mu_);
  for (size_t i = entries_.size(); i-- > snapshot;) {
    journalEntry& entry = entries_[i];
    state.undo(entry);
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
  std::unique_lock lock(mu_);
  count(address);
}

size_t journal::length() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void journal::reset() {
  std::unique_lock lock(mu_);
  entries_.clear();
  dirties_.clear();
  lastCount_ = nullptr;
}

int journal::dirtyCount(const common::Address& address) const {
  std::shared_lock lock(mu_);
  auto it = dirties_.find(address);
  return it == dirties_.end() ? 0 : it->second;
}

}  // namespace state::core::state
