// Single reads as of a past block and the code-hash rule of historical
// account records.
#include "ethdb/history.h"

#include <array>
#include <cstring>
#include <optional>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/types/accounts/account.h"
#include "ethdb/birch_store.h"

namespace state::ethdb {

namespace dbutils = common::dbutils;
namespace changeset = common::changeset;
using core::types::accounts::Account;

namespace {

// Answers what a key held at a past block from its history index and one change set.
// BirchDBFindByHistory cuts the incarnation out of a storage key, asks IndexSearch for the first
// recorded block at or after the timestamp and looks the key up in that block's change set.
// Account values also pass through HistoricalAccount, which may fill in a code hash found through
// CodeHashes.
constexpr size_t kHash = dbutils::kHashLength;
constexpr size_t kStoragePrefix = kHash + dbutils::kIncarnationLength;
constexpr size_t kKeptIndexBytes = size_t{1} << 16;

}  // namespace

namespace detail {

std::optional<ByteView> ChangeSetRecord(birch::Bucket& b, uint64_t block) {
  if (block > dbutils::kMaxTimestamp) return std::nullopt;
  return store::Get(b, dbutils::EncodeTimestamp(block));
}

std::pair<uint64_t, bool> IndexSearch::operator()(ByteView index, uint64_t timestamp) {
  if (index.empty()) return {0, false};  // no index: the empty one
  // The index is copied into buf_, whose storage moves into the wrapper and back out through
  // Release(), so its capacity serves the next search. A return before Release() would lose it.
  buf_.assign(index.begin(), index.end());
  dbutils::HistoryIndexBytes wrapped = dbutils::WrapHistoryIndex(std::move(buf_));
  auto found = wrapped.Search(timestamp);
  buf_ = std::move(wrapped).Release();
  // A rare huge index is not kept for the life of the thread.
  if (buf_.capacity() > kKeptIndexBytes) buf_ = Bytes();
  return found;
}

birch::Bucket* CodeHashes::Bucket() {
  // looked_ is kept apart from b_ because null is also a valid answer: testing b_ alone would
  // repeat the lookup on each call when the bucket is missing.
  if (!looked_) {
    b_ = store::Lookup(tx_, dbutils::NameBytes(dbutils::ContractCodeBucket));
    looked_ = true;
  }
  return b_;
}

Error HistoricalAccount(CodeHashes& code, ByteView addrHash, ByteView enc, Bytes& scratch,
                        ByteView& out) {
  Account acc;
  if (Error err = acc.DecodeForStorage(enc)) return err;
  out = enc;
  // The size test guards the memcpy below, which reads kHash bytes of addrHash. out already views
  // enc, so the early success returns hand back the stored bytes.
  if (acc.Incarnation == 0 || !acc.IsEmptyCodeHash() || addrHash.size() < kHash) return Error();
  birch::Bucket* contractCode = code.Bucket();
  if (contractCode == nullptr) return Error();
  std::array<uint8_t, kStoragePrefix> prefix;
  std::memcpy(prefix.data(), addrHash.data(), kHash);
  dbutils::PutInvertedIncarnation(std::span<uint8_t>(prefix).subspan(kHash), acc.Incarnation);
  std::optional<ByteView> codeHash = store::Get(*contractCode, prefix);
  if (!codeHash || codeHash->empty()) return Error();
  // Right-aligned into the hash; a longer value keeps its last 32 bytes.
  acc.CodeHash = common::Hash();
  // A 2-byte value gives n = 2 and fills bytes 30 and 31; a 40-byte value gives n = 32 and is
  // copied from its byte 8 on.
  const size_t n = std::min(codeHash->size(), kHash);
  std::memcpy(acc.CodeHash.data() + (kHash - n), codeHash->data() + (codeHash->size() - n), n);
  scratch.resize(acc.EncodingLengthForStorage());
  acc.EncodeForStorage(scratch);
  out = scratch;
  return Error();
}

}  // namespace detail

std::pair<Bytes, Error> BirchDBFindByHistory(birch::Tx& tx, ByteView hBucket, ByteView key,
                                             uint64_t timestamp) {
  birch::Bucket* history = store::Lookup(tx, hBucket);
  if (history == nullptr) return {Bytes(), ErrKeyNotFound};
  const bool storage = AsText(hBucket) == dbutils::StorageHistoryBucket;
  // The storage history key drops the incarnation: bytes 0..31, then 40 on.
  std::array<uint8_t, 2 * kHash> storageKey;
  ByteView indexKey = key;
  if (storage) {
    // Keeps the subspan offset below in range. A 72-byte key then gives a 64-byte index key, a
    // 40-byte key the address hash alone, and bytes after the 72nd are ignored.
    if (key.size() < kStoragePrefix) return {Bytes(), ErrKeyNotFound};
    const ByteView seckey =
        key.subspan(kStoragePrefix).first(std::min(key.size() - kStoragePrefix, kHash));
    std::memcpy(storageKey.data(), key.data(), kHash);
    std::memcpy(storageKey.data() + kHash, seckey.data(), seckey.size());
    indexKey = ByteView(storageKey).first(kHash + seckey.size());
  }
  thread_local detail::IndexSearch search;
  auto [block, found] = search(store::Get(*history, indexKey).value_or(ByteView()), timestamp);
  if (!found) return {Bytes(), ErrKeyNotFound};
  // Asked only once a block is found: a bucket without change sets is fatal here, while a miss in
  // such a bucket has already returned ErrKeyNotFound.
  const std::string_view csName = dbutils::ChangeSetByIndexBucket(AsText(hBucket));
  birch::Bucket* changes = store::Lookup(tx, dbutils::NameBytes(csName));
  if (changes == nullptr) return {Bytes(), ErrKeyNotFound};
  std::optional<ByteView> record = detail::ChangeSetRecord(*changes, block);
  if (!record) return {Bytes(), ErrKeyNotFound};
  if (storage) {
    auto [value, err] =
        changeset::StorageChangeSetBytes(*record).Find(key.first(kHash), indexKey.subspan(kHash));
    if (err || !value) return {Bytes(), ErrKeyNotFound};
    return {std::move(*value), Error()};
  }
  auto [value, err] = changeset::AccountChangeSetBytes(*record).FindLast(key);
  if (err || !value) return {Bytes(), ErrKeyNotFound};
  Bytes scratch;
  ByteView out;
  detail::CodeHashes code(tx);
  if (Error derr = detail::HistoricalAccount(code, key, *value, scratch, out)) {
    return {Bytes(), derr};
  }
  // Tells by address which buffer out views: a re-encoded record can be moved out, a stored one is
  // copied.
  if (out.data() == scratch.data()) return {std::move(scratch), Error()};
  return {Bytes(out.begin(), out.end()), Error()};
}

}  // namespace state::ethdb
