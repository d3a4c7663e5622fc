/*
 * Folds one buffer's maps and sets into another, and cuts a buffer's account records loose from
 * the objects it shares with others.
 */
#include "core/state/buffer.h"

namespace state::core::state {

void Buffer::merge(const Buffer& other) {
  for (const auto& [k, v] : other.codeReads) codeReads.insert_or_assign(k, v);
  for (const auto& [k, v] : other.codeUpdates) codeUpdates.insert_or_assign(k, v);
  for (const auto& [k, v] : other.codeSizeReads) codeSizeReads.insert_or_assign(k, v);
  for (const auto& [addr, slots] : other.storageUpdates) {
    // Creates an empty slot map on first sight of the address; merging slot by slot keeps earlier
    // slots that other does not mention.
    auto& mine = storageUpdates[addr];
    for (const auto& [k, v] : slots) mine.insert_or_assign(k, v);
  }
  for (const auto& [addr, keys] : other.storageReads) storageReads[addr].insert(keys.begin(), keys.end());
  for (const auto& [k, v] : other.accountUpdates) accountUpdates.insert_or_assign(k, v);
  accountReads.insert(other.accountReads.begin(), other.accountReads.end());
  deleted.insert(other.deleted.begin(), other.deleted.end());
  created.insert(other.created.begin(), other.created.end());
}

void Buffer::detachAccounts() {
  // Null entries stay null, so recorded deletions survive.
  for (auto& [k, a] : accountUpdates)
    if (a != nullptr) a = std::make_shared<Account>(a->SelfCopy());
}

}  // namespace state::core::state
