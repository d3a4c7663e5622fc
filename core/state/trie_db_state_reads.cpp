/*
 * Serves reads of accounts, storage slots and contract code. Reads by address ask the in-memory
 * trie first and fall back to the database when the trie does not reach the place; both are keyed
 * by hashes, so addresses and slot keys are hashed on the way in. With historical set, the account
 * and slot fallbacks go through the history buckets. With resolveReads set, reads by address are
 * noted in the current buffer and code reads in the resolve set builder, so a buffer must have
 * been started by then. The trie is accessed under tMu_.
 */
#include <cstring>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/trie_db_state.h"
#include "log/logger.h"

namespace state::core::state {

namespace dbutils = common::dbutils;

namespace {

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

bool Missing(const Error& err) { return common::errors::Is(err, ethdb::ErrKeyNotFound); }

}  // namespace

// A missing key becomes an empty value without error, so callers test for emptiness; other
// database errors are passed on.
std::pair<Bytes, Error> TrieDbState::getOrEmpty(std::string_view bucket, ethdb::ByteView key) {
  auto [value, err] = db_->Get(Name(bucket), key);
  if (err && !Missing(err)) return {Bytes(), err};
  if (err) value.clear();
  return {std::move(value), Error()};
}

// Historical reads see the state after block blockNr in all three of them.
std::pair<Bytes, Error> TrieDbState::getAsOfOrEmpty(std::string_view hBucket, ethdb::ByteView key) {
  auto [value, err] =
      db_->GetAsOf(Name(dbutils::CurrentStateBucket), Name(hBucket), key, GetBlockNr() + 1);
  if (err && !Missing(err)) return {Bytes(), err};
  if (err) value.clear();
  return {std::move(value), Error()};
}

// Writes only if both the caller and savePreimages ask for it. A non-empty stored value is kept; a
// missing or empty one is written.
Error TrieDbState::savePreimage(bool save, const Hash& hash, ethdb::ByteView preimage) {
  if (!save || !savePreimages) return Error();
  auto [present, err] = db_->Get(Name(dbutils::PreimagePrefix), hash.View());
  if (!err && !present.empty()) return Error();
  if (err && !Missing(err)) return err;
  return db_->Put(Name(dbutils::PreimagePrefix), hash.View(), preimage);
}

std::pair<Hash, Error> TrieDbState::HashAddress(const Address& address, bool save) {
  auto [h, err] = hashes_.Address(address);
  if (err) return {Hash(), err};
  return {h, savePreimage(save, h, address.View())};
}

std::pair<Hash, Error> TrieDbState::HashKey(const Hash& key, bool save) {
  auto [h, err] = hashes_.Key(key);
  if (err) return {Hash(), err};
  return {h, savePreimage(save, h, key.View())};
}

Bytes TrieDbState::GetKey(ethdb::ByteView hash) {
  auto [preimage, err] = db_->Get(Name(dbutils::PreimagePrefix), hash);
  if (err) return Bytes();
  return std::move(preimage);
}

// Only the current buffer's updates suppress the record: an account updated in an earlier buffer
// still counts as read. currentBuffer_ must not be null.
void TrieDbState::recordAccountRead(const Hash& addrHash) {
  if (!currentBuffer_->accountUpdates.contains(addrHash)) currentBuffer_->accountReads.insert(addrHash);
}

// Locks tMu_ itself, and std::mutex is not recursive, so callers must not hold it. A true flag
// with no account means the trie knows the account to be absent.
std::pair<std::optional<Account>, bool> TrieDbState::GetAccount(const Hash& addrHash) {
  std::lock_guard<std::mutex> lock(*tMu_);
  return t_->GetAccount(addrHash.View());
}

std::pair<std::optional<Account>, Error> TrieDbState::readAccountDataByHash(const Hash& addrHash) {
  if (auto [acc, ok] = GetAccount(addrHash); ok) return {std::move(acc), Error()};
  auto [enc, err] = historical ? getAsOfOrEmpty(dbutils::AccountsHistoryBucket, addrHash.View())
                               : getOrEmpty(dbutils::CurrentStateBucket, addrHash.View());
  if (err) return {std::nullopt, err};
  if (enc.empty()) return {std::nullopt, Error()};
  std::optional<Account> acc(std::in_place);
  if (Error derr = acc->DecodeForStorage(enc)) return {std::nullopt, derr};
  if (historical && acc->Incarnation > 0) {
    auto [codeHash, cerr] =
        db_->Get(Name(dbutils::ContractCodeBucket),
                 dbutils::GenerateStoragePrefix(addrHash.View(), acc->Incarnation));
    // A failed lookup is only logged; the account goes back with the code hash it was decoded
    // with.
    if (cerr) {
      log::Error("Get code hash is incorrect", "err", cerr);
    } else {
      // Right-aligns the value in 32 bytes: 20 bytes land at offsets 12 to 31 after zeros, and of
      // 40 bytes the last 32 are kept.
      const size_t n = std::min<size_t>(codeHash.size(), common::kHashLength);
      acc->CodeHash = Hash();
      std::memcpy(acc->CodeHash.data() + common::kHashLength - n, codeHash.data() + codeHash.size() - n, n);
    }
  }
  return {std::move(acc), Error()};
}

std::pair<std::optional<Account>, Error> TrieDbState::ReadAccountData(const Address& address) {
  auto [addrHash, err] = hashes_.Address(address);
  if (err) return {std::nullopt, err};
  // Recorded before the lookup, so a read that finds no account, or fails, is recorded too.
  if (resolveReads) recordAccountRead(addrHash);
  return readAccountDataByHash(addrHash);
}

std::pair<Bytes, Error> TrieDbState::ReadAccountStorage(const Address& address, uint64_t incarnation,
                                                        const Hash& key) {
  auto [addrHash, err] = HashAddress(address, false);
  if (err) return {Bytes(), err};
  // Deleted in a buffer not yet applied to the trie.
  if ((currentBuffer_ && currentBuffer_->deleted.contains(addrHash)) ||
      (aggregateBuffer_ && aggregateBuffer_->deleted.contains(addrHash)))
    return {Bytes(), Error()};
  auto [seckey, kerr] = HashKey(key, false);
  if (kerr) return {Bytes(), kerr};
  // Not reached for accounts marked deleted. Slots written in the current buffer are not recorded,
  // and the set keeps a repeated read once.
  if (resolveReads) {
    auto it = currentBuffer_->storageUpdates.find(addrHash);
    if (it == currentBuffer_->storageUpdates.end() || !it->second.contains(seckey))
      currentBuffer_->storageReads[addrHash].insert(seckey);
  }
  std::lock_guard<std::mutex> lock(*tMu_);
  // The trie key is the two hashes, 64 bytes, without the incarnation; the database key built
  // below includes it.
  uint8_t trieKey[2 * common::kHashLength];
  std::memcpy(trieKey, addrHash.data(), common::kHashLength);
  std::memcpy(trieKey + common::kHashLength, seckey.data(), common::kHashLength);
  if (auto [value, ok] = t_->Get(trieKey); ok) return {Bytes(value.begin(), value.end()), Error()};
  const Bytes composite =
      dbutils::GenerateCompositeStorageKey(addrHash.View(), incarnation, seckey.View());
  return historical ? getAsOfOrEmpty(dbutils::StorageHistoryBucket, composite)
                    : getOrEmpty(dbutils::CurrentStateBucket, composite);
}

std::pair<Bytes, bool> TrieDbState::readAccountCodeFromTrie(const Hash& addrHash) {
  std::lock_guard<std::mutex> lock(*tMu_);
  auto [code, ok] = t_->GetAccountCode(addrHash.View());
  return {Bytes(code.begin(), code.end()), ok};
}

std::pair<int64_t, bool> TrieDbState::readAccountCodeSizeFromTrie(const Hash& addrHash) {
  std::lock_guard<std::mutex> lock(*tMu_);
  return t_->GetAccountCodeSize(addrHash.View());
}

// The empty code hash returns before anything is recorded, unlike in ReadAccountCodeSize.
// Otherwise the read is recorded even when the database lookup fails, and the error is returned
// afterwards.
std::pair<Bytes, Error> TrieDbState::ReadAccountCode(const Address& address, const Hash& codeHash) {
  if (codeHash == types::accounts::emptyCodeHash) return {Bytes(), Error()};
  auto [addrHash, herr] = HashAddress(address, false);
  if (herr) return {Bytes(), herr};
  auto [code, ok] = readAccountCodeFromTrie(addrHash);
  Error err;
  if (!ok) std::tie(code, err) = db_->Get(Name(dbutils::CodeBucket), codeHash.View());
  if (resolveReads) {
    recordAccountRead(addrHash);
    currentBuffer_->codeReads.insert_or_assign(addrHash, codeHash);
    resolveSetBuilder_->ReadCode(addrHash.View(), codeHash);
  }
  return {std::move(code), err};
}

// Without a size in the trie, the code is loaded whole and measured. A failed load returns before
// recording; the empty code hash skips the load, gives 0 and is still recorded.
std::pair<int64_t, Error> TrieDbState::ReadAccountCodeSize(const Address& address,
                                                           const Hash& codeHash) {
  auto [addrHash, herr] = HashAddress(address, false);
  if (herr) return {0, herr};
  auto [size, ok] = readAccountCodeSizeFromTrie(addrHash);
  if (!ok) {
    size = 0;
    if (codeHash != types::accounts::emptyCodeHash) {
      auto [code, err] = db_->Get(Name(dbutils::CodeBucket), codeHash.View());
      if (err) return {0, err};
      size = static_cast<int64_t>(code.size());
    }
  }
  if (resolveReads) {
    recordAccountRead(addrHash);
    currentBuffer_->codeSizeReads.insert_or_assign(addrHash, codeHash);
    resolveSetBuilder_->ReadCode(addrHash.View(), codeHash);
  }
  return {size, Error()};
}

std::pair<Bytes, Error> TrieDbState::ReadCodeByHash(const Hash& codeHash) {
  if (codeHash == types::accounts::emptyCodeHash) return {Bytes(), Error()};
  auto [code, err] = db_->Get(Name(dbutils::CodeBucket), codeHash.View());
  if (resolveReads) resolveSetBuilder_->ReadCodeByHash(codeHash);
  return {std::move(code), err};
}

// Finds the highest incarnation used under an account hash and adds one. The map answers first,
// except for historical reads; otherwise the keys under the hash are scanned. With a slot under 1
// and a code entry under 2 the result is 3; with nothing found it is FirstContractIncarnation.
std::pair<uint64_t, Error> TrieDbState::nextIncarnation(const Hash& addrHash) {
  if (!historical) {
    if (auto it = incarnationMap.find(addrHash); it != incarnationMap.end()) return {it->second + 1, Error()};
  }
  std::optional<uint64_t> found;
  auto visit = [&](ethdb::ByteView k, ethdb::ByteView) -> std::pair<bool, Error> {
    if (k.size() > common::kHashLength) {
      // Keys hold the incarnation bitwise inverted, big-endian, right after the address hash: 3 is
      // stored as 0xfffffffffffffffc and inverted back here. Higher incarnations therefore sort
      // first.
      uint64_t inverted = 0;
      const size_t end = std::min<size_t>(k.size(), common::kHashLength + 8);
      for (size_t i = common::kHashLength; i < end; ++i) inverted = (inverted << 8) | k[i];
      found = std::max(found.value_or(0), ~inverted);
    }
    return {false, Error()};
  };
  Bytes start = addrHash.Bytes();
  Error err;
  if (historical) {
    start.resize(common::kHashLength + 48, 0);
    err = db_->WalkAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::StorageHistoryBucket), start,
                        8 * common::kHashLength, GetBlockNr() + 1, visit);
  } else {
    // The zero padding starts the walk behind the bare 32-byte account record, and the 256 fixed
    // bits keep it within one address hash.
    start.resize(common::kHashLength + 40, 0);
    err = db_->Walk(Name(dbutils::CurrentStateBucket), start, 8 * common::kHashLength, visit);
    // A life with code but no storage left only its "contractCode" entry:
    // giving its incarnation again would put the next life's code hash
    // over it, and reads of the past would see the wrong code.
    if (!err) {
      start.resize(common::kHashLength + 8);
      err = db_->Walk(Name(dbutils::ContractCodeBucket), start, 8 * common::kHashLength, visit);
    }
  }
  if (err) return {0, err};
  if (found) return {*found + 1, Error()};
  return {FirstContractIncarnation, Error()};
}

}  // namespace state::core::state
