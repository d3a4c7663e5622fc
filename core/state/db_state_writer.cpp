/*
 * Turns a block's account, code and storage updates into database entries keyed by hashes. Account
 * and slot updates pass through the change-set writer first, which collects the originals, and
 * then reach the current-state bucket, where a record has a 32-byte key and a slot a 72-byte one.
 * WriteChangeSets and WriteHistory read the collected changes back, so both must run on the same
 * writer after the block's last update. Code goes straight to its two buckets.
 */
#include "core/state/db_state_writer.h"

#include <algorithm>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/state/history_index_check.h"

namespace state::core::state {

namespace dbutils = common::dbutils;

namespace {

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

constexpr size_t kStoragePrefixLength = 40;  // address hash and inverted incarnation

// Appends block to the index under key in hBucket; a missing or empty index
// is a new one.
Error appendToIndex(ethdb::Database& db, std::string_view hBucket, ethdb::ByteView key,
                    uint64_t block) {
  // Works as read, check, append and put of the whole index, so an error before the put leaves the
  // stored index as it was.
  auto [value, err] = db.Get(Name(hBucket), key);
  if (err && !common::errors::Is(err, ethdb::ErrKeyNotFound))
    return common::errors::Errorf("db.Get failed: {}", err);
  if (err) value.clear();
  // Must come before the bytes are wrapped: a damaged index, say one of 3 bytes, is returned as an
  // error here and never appended to. Empty bytes pass.
  if (Error bad = checkHistoryIndex(hBucket, value)) return bad;
  dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(std::move(value));
  index.Append(block);
  return db.Put(Name(hBucket), key, index.Bytes());
}

}  // namespace

// Inside this method the plain name DbStateWriter means the method itself, hence the qualified
// class name. The writer keeps a pointer to this state, so the state must outlive it.
std::unique_ptr<DbStateWriter> TrieDbState::DbStateWriter() {
  return std::make_unique<core::state::DbStateWriter>(*this);
}

// The account must not be null, as it is dereferenced without a check. If the change-set writer
// fails, nothing is put.
Error DbStateWriter::UpdateAccountData(const Context& ctx, const Address& address,
                                       const Account& original,
                                       const std::shared_ptr<Account>& account) {
  if (Error err = csw_->UpdateAccountData(ctx, address, original, account)) return err;
  Bytes value(account->EncodingLengthForStorage());
  account->EncodeForStorage(value);
  // With true the address is also stored as the preimage of its hash, which lets a dump turn the
  // key back into an address.
  auto [addrHash, err] = trieState_->HashAddress(address, true);
  if (err) return err;
  return trieState_->Database().Put(Name(dbutils::CurrentStateBucket), addrHash.View(), value);
}

Error DbStateWriter::DeleteAccount(const Context& ctx, const Address& address,
                                   const Account& original) {
  if (Error err = csw_->DeleteAccount(ctx, address, original)) return err;
  auto [addrHash, err] = trieState_->HashAddress(address, true);
  if (err) return err;
  // Deletes the exact 32-byte key; slot keys that merely begin with the same hash are not matched.
  return trieState_->Database().Delete(Name(dbutils::CurrentStateBucket), addrHash.View());
}

Error DbStateWriter::UpdateAccountCode(const Hash& addressHash, uint64_t incarnation,
                                       const Hash& codeHash, std::span<const uint8_t> code) {
  ethdb::Database& db = trieState_->Database();
  // Code is keyed by its own hash, so contracts with equal code share one entry. Putting it first
  // means that a contract entry written below names code already stored.
  if (Error err = db.Put(Name(dbutils::CodeBucket), codeHash.View(), code)) return err;
  return db.Put(Name(dbutils::ContractCodeBucket),
                dbutils::GenerateStoragePrefix(addressHash.View(), incarnation), codeHash.View());
}

Error DbStateWriter::WriteAccountStorage(const Context& ctx, const Address& address,
                                         uint64_t incarnation, const Hash& key,
                                         const Hash& original, const Hash& value) {
  if (Error err = csw_->WriteAccountStorage(ctx, address, incarnation, key, original, value))
    return err;
  // Returning before the hashing means an unchanged slot stores no key preimage either.
  if (original == value) return {};
  auto [seckey, kerr] = trieState_->HashKey(key, true);
  if (kerr) return kerr;
  // Finds where the stored value starts, since leading zero bytes are dropped: 0x0102 is kept as
  // the two bytes 01 02. An all-zero value gives end(), which selects the delete below.
  const uint8_t* first =
      std::find_if(value.begin(), value.end(), [](uint8_t b) { return b != 0; });
  auto [addrHash, aerr] = trieState_->HashAddress(address, false);
  if (aerr) return aerr;
  const Bytes composite =
      dbutils::GenerateCompositeStorageKey(addrHash.View(), incarnation, seckey.View());
  ethdb::Database& db = trieState_->Database();
  if (first == value.end()) return db.Delete(Name(dbutils::CurrentStateBucket), composite);
  return db.Put(Name(dbutils::CurrentStateBucket), composite,
                ethdb::ByteView(first, static_cast<size_t>(value.end() - first)));
}

Error DbStateWriter::WriteChangeSets() {
  ethdb::Database& db = trieState_->Database();
  auto [accounts, aerr] = csw_->GetAccountChanges();
  if (aerr) return aerr;
  auto [accountBytes, eerr] = common::changeset::EncodeAccounts(accounts);
  if (eerr) return eerr;
  // The block number is read at this moment, not when the writer was made. Block 1 gives the key
  // 21, block 100 the key 40 64 (hex); both change sets use the same key in their own buckets.
  const Bytes key = dbutils::EncodeTimestamp(trieState_->GetBlockNr());
  if (Error err = db.Put(Name(dbutils::AccountChangeSetBucket), key, accountBytes)) return err;
  auto [storage, serr] = csw_->GetStorageChanges();
  if (serr) return serr;
  if (storage.Len() == 0) return {};
  auto [storageBytes, err] = common::changeset::EncodeStorage(storage);
  if (err) return err;
  return db.Put(Name(dbutils::StorageChangeSetBucket), key, storageBytes);
}

// Not repeatable without effect: a second call appends the same block number again. On a failure
// the indexes already extended stay extended.
Error DbStateWriter::WriteHistory() {
  ethdb::Database& db = trieState_->Database();
  auto [accounts, aerr] = csw_->GetAccountChanges();
  if (aerr) return aerr;
  for (const auto& change : accounts.Changes) {
    if (Error err = appendToIndex(db, dbutils::AccountsHistoryBucket, change.Key,
                                  trieState_->GetBlockNr()))
      return err;
  }
  auto [storage, serr] = csw_->GetStorageChanges();
  if (serr) return serr;
  uint8_t key[64];
  for (const auto& change : storage.Changes) {
    // Every life of an account shares one index per slot key.
    std::copy_n(change.Key.begin(), 32, key);
    // Skips bytes 32 to 39 of the change key, the inverted incarnation: bytes 40 to 71, the slot
    // hash, land at 32 to 63. This relies on 72-byte change keys.
    std::copy_n(change.Key.begin() + kStoragePrefixLength, 32, key + 32);
    if (Error err = appendToIndex(db, dbutils::StorageHistoryBucket, key, trieState_->GetBlockNr()))
      return err;
  }
  return {};
}

}  // namespace state::core::state
