#include <cstdio>

#include <fmt/format.h>

#include "core/state/trie_db_state.h"
#include "trie/stream_hash.h"

namespace state::core::state {

namespace {

void Print(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

}  // namespace

std::pair<Hash, Error> TrieDbState::CalcTrieRoots(bool trace) {
  std::lock_guard<std::mutex> lock(*tMu_);
  // One buffer and no resolution since the last update: the aggregate is
  // made as resolution would make it, or the buffer's changes would be lost.
  if (aggregateBuffer_ == nullptr && currentBuffer_ != nullptr) mergeCurrentIntoAggregate();
  static const Buffer kNothing;
  const Buffer& agg = aggregateBuffer_ != nullptr ? *aggregateBuffer_ : kNothing;
  buildStorageTouches(agg, false, true);
  const size_t storageCount = touches_.storage.size();
  if (trace) Print(fmt::format("len(storageKeys)={}, len(sValues)={}\n", storageCount, storageCount));
  buildAccountTouches(agg, false, true);
  if (trace) {
    Print(fmt::format("len(accountKeys)={}, len(aValues)={}\n", touches_.accounts.size(),
                      touches_.accountValues.size()));
  }
  // The walk enters untouched branches by their cached references.
  t_->Hash();
  return trie::HashWithModifications(
      *t_, touches_.accounts, touches_.accountValues, touches_.storage,
      std::span<const Bytes>(touches_.storageValues.data(), storageCount), 32, &newStream_,
      *hashBuilder_, trace);
}

}  // namespace state::core::state
