#include <algorithm>
#include <cstring>

#include "core/state/trie_db_state.h"
#include "trie/constants.h"

namespace state::core::state {

bool TrieDbState::freshStorage(const Buffer& agg, const Hash& addrHash, const Account* record) {
  return record != nullptr && (agg.deleted.contains(addrHash) || agg.created.contains(addrHash));
}

Hash TrieDbState::freshStorageRoot(const Hash& addrHash) const {
  // The same wipes as the root update: at the first creation of the run
  // (before that buffer's slots), at a deletion of the record (before its
  // slots), and after the slots of a buffer that deleted and did not create.
  FlatMap<Hash, const Bytes*> slots;
  bool created = false;
  for (const auto& b : buffers_) {
    if (!created && b->created.contains(addrHash)) {
      created = true;
      slots.clear();
    }
    if (auto it = b->accountUpdates.find(addrHash); it != b->accountUpdates.end() && !it->second)
      slots.clear();
    if (auto it = b->storageUpdates.find(addrHash); it != b->storageUpdates.end())
      for (const auto& [keyHash, value] : it->second) slots.insert_or_assign(keyHash, value.get());
    if (b->deleted.contains(addrHash) && !b->created.contains(addrHash)) slots.clear();
  }
  trie::Trie storage{Hash()};
  for (const auto& [keyHash, value] : slots)
    if (!value->empty()) storage.Update(keyHash.View(), *value);
  return storage.Hash();
}

void TrieDbState::buildStorageTouches(const Buffer& agg, bool withReads, bool withValues) {
  common::StorageKeys& keys = touches_.storage;
  keys.clear();
  common::StorageKey key;
  for (const auto& [addrHash, slots] : agg.storageUpdates) {
    if (withValues) {
      if (agg.deleted.contains(addrHash)) continue;
      auto rec = agg.accountUpdates.find(addrHash);
      if (rec != agg.accountUpdates.end() && freshStorage(agg, addrHash, rec->second.get()))
        continue;
    }
    std::memcpy(key.data(), addrHash.data(), 32);
    for (const auto& [keyHash, value] : slots) {
      std::memcpy(key.data() + 32, keyHash.data(), 32);
      keys.push_back(key);
    }
  }
  if (withReads) {
    for (const auto& [addrHash, read] : agg.storageReads) {
      auto written = agg.storageUpdates.find(addrHash);
      std::memcpy(key.data(), addrHash.data(), 32);
      for (const Hash& keyHash : read) {
        if (written != agg.storageUpdates.end() && written->second.contains(keyHash)) continue;
        std::memcpy(key.data() + 32, keyHash.data(), 32);
        keys.push_back(key);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  if (!withValues) return;
  std::vector<Bytes>& values = touches_.storageValues;
  if (values.size() < keys.size()) values.resize(keys.size());
  Hash addrHash, keyHash;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::memcpy(addrHash.data(), keys[i].data(), 32);
    std::memcpy(keyHash.data(), keys[i].data() + 32, 32);
    const Bytes& v = *agg.storageUpdates.at(addrHash).at(keyHash);
    values[i].assign(v.begin(), v.end());
  }
}

void TrieDbState::buildAccountTouches(const Buffer& agg, bool withReads, bool withValues) {
  common::Hashes& keys = touches_.accounts;
  keys.clear();
  for (const auto& [addrHash, record] : agg.accountUpdates) {
    keys.push_back(addrHash);
    // Without values the second entry stands for the account's old storage,
    // which resolution asks for like the new one. The root calculation takes
    // one entry: a repeated key would leave the old storage under the new
    // record, so its fresh storage is carried by the record's root instead.
    if (!withValues && record != nullptr && agg.deleted.contains(addrHash)) keys.push_back(addrHash);
  }
  if (withReads) {
    for (const Hash& addrHash : agg.accountReads)
      if (!agg.accountUpdates.contains(addrHash)) keys.push_back(addrHash);
  }
  std::sort(keys.begin(), keys.end());
  if (!withValues) return;
  // Copies first, so that the pointers into them stay put.
  size_t copies = 0;
  for (const Hash& addrHash : keys) {
    const Account* record = agg.accountUpdates.at(addrHash).get();
    if (record != nullptr &&
        (agg.storageUpdates.contains(addrHash) || freshStorage(agg, addrHash, record)))
      ++copies;
  }
  std::vector<Account>& copy = touches_.accountCopies;
  if (copy.size() < copies) copy.resize(copies);
  touches_.copiesUsed = 0;
  std::vector<const Account*>& values = touches_.accountValues;
  values.clear();
  for (const Hash& addrHash : keys) {
    const Account* record = agg.accountUpdates.at(addrHash).get();
    if (record == nullptr) {
      values.push_back(nullptr);
      continue;
    }
    const bool fresh = freshStorage(agg, addrHash, record);
    if (!fresh && !agg.storageUpdates.contains(addrHash)) {
      values.push_back(record);
      continue;
    }
    Account& c = copy[touches_.copiesUsed++];
    c.Copy(*record);
    c.Root = fresh ? freshStorageRoot(addrHash) : trie::EmptyRoot;
    values.push_back(&c);
  }
}

}  // namespace state::core::state
