// Unwinding the trie-backed state to an earlier block: the current state in
// the database is restored from the change sets, the trie brought to the
// same point by the backward root update, and the unwound blocks removed
// from the change sets and history indexes.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/state/history_index_check.h"
#include "core/state/trie_db_state.h"

namespace state::core::state {

namespace dbutils = common::dbutils;

namespace {

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }
bool Missing(const Error& err) { return common::errors::Is(err, ethdb::ErrKeyNotFound); }

using common::kHashLength;
constexpr size_t kStoragePrefixLength = 40;  // address hash and inverted incarnation
constexpr size_t kStorageKeyLength = 72;

// Drops block n from the index under key in hBucket; the entry goes when no
// block is left. A missing index is nothing to do.
Error trimIndex(ethdb::Database& db, std::string_view hBucket, ethdb::ByteView key, uint64_t n) {
  auto [value, err] = db.Get(Name(hBucket), key);
  if (Missing(err)) return {};
  if (err) return err;
  if (Error bad = checkHistoryIndex(hBucket, value)) return bad;
  dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(std::move(value));
  index.Remove(n);
  if (index.Len() != 0) return db.Put(Name(hBucket), key, index.Bytes());
  return db.Delete(Name(hBucket), key);
}

// The change set stored under key, empty when there is none.
std::pair<Bytes, Error> readChangeSet(ethdb::Database& db, std::string_view bucket,
                                      ethdb::ByteView key) {
  auto [value, err] = db.Get(Name(bucket), key);
  if (Missing(err)) return {Bytes(), Error()};
  return {std::move(value), err};
}

}  // namespace

Error TrieDbState::UnwindTo(uint64_t target) {
  StartNewBuffer();
  Buffer& b = *currentBuffer_;
  ethdb::Database& db = *db_;
  // The restored values reach "CST" only after the root update, for two
  // reasons. The resolver checks what it loads against the trie's hash
  // nodes, which still stand for the state before the unwind: walks that saw
  // restored values would not match. And the change sets keep an updated
  // account without its storage root, which the record in "CST" must carry
  // (the resolver builds account nodes from it): it is taken from the trie
  // once the restored storage is in.
  std::vector<std::pair<Hash, std::shared_ptr<Account>>> accounts;  // null: absent
  std::vector<std::pair<Bytes, Bytes>> slots;                         // empty: zero
  const Error rerr = db.RewindData(
      GetBlockNr(), target,
      [&](ethdb::ByteView bucket, ethdb::ByteView key, ethdb::ByteView value) -> Error {
        const std::string_view name = ethdb::AsText(bucket);
        if (name == dbutils::AccountsHistoryBucket) {
          const Hash addrHash = common::BytesToHash(key.first(kHashLength));
          std::shared_ptr<Account> acc;
          if (!value.empty()) {
            acc = std::make_shared<Account>();
            if (Error err = acc->DecodeForStorage(value)) return err;
            if (acc->Incarnation > 0 && acc->IsEmptyCodeHash()) {
              auto [codeHash, cerr] =
                  db.Get(Name(dbutils::ContractCodeBucket),
                         dbutils::GenerateStoragePrefix(addrHash.View(), acc->Incarnation));
              if (!cerr) acc->CodeHash = common::BytesToHash(codeHash);
            }
          }
          b.accountUpdates.insert_or_assign(addrHash, acc);
          accounts.emplace_back(addrHash, std::move(acc));
          return {};
        }
        if (name == dbutils::StorageHistoryBucket) {
          const Hash addrHash = common::BytesToHash(key.first(kHashLength));
          const Hash keyHash =
              common::BytesToHash(key.subspan(kStoragePrefixLength, kHashLength));
          b.storageUpdates[addrHash].insert_or_assign(
              keyHash, std::make_shared<const Bytes>(value.begin(), value.end()));
          const ethdb::ByteView composite = key.first(kStorageKeyLength);
          slots.emplace_back(Bytes(composite.begin(), composite.end()),
                             Bytes(value.begin(), value.end()));
        }
        return {};
      });
  if (rerr) return rerr;
  if (auto [witnesses, err] = ResolveStateTrie(false, false); err) return err;
  std::lock_guard<std::mutex> lock(*tMu_);
  if (auto [roots, err] = updateTrieRoots(false); err) return err;
  const ethdb::ByteView cst = Name(dbutils::CurrentStateBucket);
  Bytes enc;
  for (const auto& [addrHash, acc] : accounts) {
    if (acc == nullptr) {
      if (Error err = db.Delete(cst, addrHash.View())) return err;
      continue;
    }
    if (auto [found, root] = t_->DeepHash(addrHash.View()); found) acc->Root = root;
    enc.resize(acc->EncodingLengthForStorage());
    acc->EncodeForStorage(enc);
    if (Error err = db.Put(cst, addrHash.View(), enc)) return err;
  }
  for (const auto& [key, value] : slots) {
    if (Error err = value.empty() ? db.Delete(cst, key) : db.Put(cst, key, value)) return err;
  }
  for (uint64_t n = GetBlockNr(); n > target; --n) {
    if (Error err = deleteTimestamp(n)) return err;
  }
  clearUpdates();
  blockNr_.store(target, std::memory_order_relaxed);
  return {};
}

Error TrieDbState::deleteTimestamp(uint64_t n) {
  ethdb::Database& db = *db_;
  const Bytes key = dbutils::EncodeTimestamp(n);
  auto [accounts, aerr] = readChangeSet(db, dbutils::AccountChangeSetBucket, key);
  if (aerr) return aerr;
  auto [storage, serr] = readChangeSet(db, dbutils::StorageChangeSetBucket, key);
  if (serr) return serr;
  if (!accounts.empty()) {
    const Error err = common::changeset::AccountChangeSetBytes(accounts).Walk(
        [&](ethdb::ByteView k, ethdb::ByteView) {
          return trimIndex(db, dbutils::AccountsHistoryBucket, k, n);
        });
    if (err) return err;
    if (Error e = db.Delete(Name(dbutils::AccountChangeSetBucket), key)) return e;
  }
  if (!storage.empty()) {
    uint8_t indexKey[2 * kHashLength];
    const Error err = common::changeset::StorageChangeSetBytes(storage).Walk(
        [&](ethdb::ByteView k, ethdb::ByteView) {
          // Every life of an account shares one index per slot key.
          std::copy_n(k.begin(), kHashLength, indexKey);
          std::copy_n(k.begin() + kStoragePrefixLength, kHashLength, indexKey + kHashLength);
          return trimIndex(db, dbutils::StorageHistoryBucket, indexKey, n);
        });
    if (err) return err;
    if (Error e = db.Delete(Name(dbutils::StorageChangeSetBucket), key)) return e;
  }
  return {};
}

}  // namespace state::core::state
