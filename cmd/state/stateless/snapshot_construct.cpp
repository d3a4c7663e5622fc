// The snapshot of a chain database's state as of one block, written into a
// store file of its own.
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/errors.h"
#include "birch/tx.h"
#include "cmd/state/stateless/snapshot.h"
#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "core/types/accounts/account.h"
#include "trie/trie.h"

namespace state::cmd::state::stateless {

namespace {

namespace dbutils = common::dbutils;
using ethdb::ByteView;

constexpr size_t kHash = common::kHashLength;
constexpr size_t kStorageKey = 2 * kHash + dbutils::kIncarnationLength;
// Records per snapshot transaction.
constexpr uint64_t kCommitEvery = 1000;

// The snapshot file with its one open write transaction, replaced by a new
// one every kCommitEvery records.
class SnapshotWriter {
 public:
  SnapshotWriter(std::string path, std::ostream& out) : path_(std::move(path)), out_(out) {
    auto [db, err] = birch::DB::Open(path_, 0600);
    if (err) fatal("open", err);
    db_ = std::move(db);
    begin();
    auto [b, berr] = tx_->CreateBucket(dbutils::NameBytes(dbutils::CurrentStateBucket), true);
    if (berr == birch::ErrBucketExists) {
      throw FatalStop{fmt::format("snapshot file {} already holds a state (remove it to build it "
                                  "again): {}",
                                  path_, berr),
                      true};
    }
    if (berr) fatal("create the state bucket", berr);
    bucket_ = b;
  }

  // The record, then the commit when a multiple of kCommitEvery is reached.
  Error Put(ByteView key, ByteView value) {
    if (Error err = bucket_->Put(key, value)) return err;
    if (++count_ % kCommitEvery != 0) return Error();
    if (Error err = tx_->Commit()) return err;
    out_ << fmt::format("Committed {} records\n", count_) << std::flush;
    auto [tx, err] = db_->Begin(true);
    if (err) return err;
    tx_ = std::move(tx);
    bucket_ = tx_->Bucket(dbutils::NameBytes(dbutils::CurrentStateBucket));
    return Error();
  }
  // Replaces a record without counting it.
  Error Rewrite(ByteView key, ByteView value) { return bucket_->Put(key, value); }
  // The account record under addrHash, if the snapshot holds one.
  std::optional<ByteView> Account(ByteView addrHash) { return bucket_->Get(addrHash).first; }

  // The end of a walk: its error, else the commit, is fatal.
  void EndWalk(const char* what, Error walkErr) {
    if (walkErr) fatal(what, walkErr);
    if (Error err = tx_->Commit()) fatal(what, err);
    tx_.reset();
  }
  // A fresh transaction and count for the next walk.
  void NextWalk() {
    begin();
    bucket_ = tx_->Bucket(dbutils::NameBytes(dbutils::CurrentStateBucket));
    count_ = 0;
  }
  void Close() {
    tx_.reset();
    if (Error err = db_->Close()) fatal("close", err);
  }

 private:
  void begin() {
    auto [tx, err] = db_->Begin(true);
    if (err) fatal("begin a transaction", err);
    tx_ = std::move(tx);
  }
  [[noreturn]] void fatal(const char* what, const Error& err) {
    throw FatalStop{fmt::format("snapshot file {}: {}: {}", path_, what, err), true};
  }

  std::string path_;
  std::ostream& out_;
  // Declared before the transaction, so that the transaction ends first.
  std::unique_ptr<birch::DB> db_;
  std::unique_ptr<birch::Tx> tx_;
  birch::Bucket* bucket_ = nullptr;
  uint64_t count_ = 0;
};

ByteView Name(std::string_view s) { return dbutils::NameBytes(s); }

}  // namespace

void constructSnapshot(ethdb::Database& chainDb, uint64_t blockNr, const std::string& snapshotDir,
                       std::ostream& out) {
  SnapshotWriter w((std::filesystem::path(snapshotDir) / fmt::format("state_{}", blockNr)).string(),
                   out);
  // Both walks read the state after the block.
  const uint64_t asOf = blockNr + 1;

  // The account side of the walk also hands over the storage records of the
  // current state, each right after its account: only 32-byte keys are
  // accounts.
  const std::array<uint8_t, kHash> accountStart{};
  Error werr = chainDb.WalkAsOf(Name(dbutils::CurrentStateBucket), Name(dbutils::AccountsHistoryBucket),
                                accountStart, 0, asOf,
                                [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                                  if (k.size() != kHash || v.empty()) return {true, Error()};
                                  Error err = w.Put(k, v);
                                  return {!err, err};
                                });
  w.EndWalk("accounts", werr);
  w.NextWalk();

  // Storage comes as (address hash, slot-key hash) without the life of the
  // contract; it is stored under the incarnation the snapshot's account has.
  // The walk keeps one address's slots together, so the answer for the last
  // address is all the cache needs.
  //
  // An account taken from a change set has lost its storage root (change
  // sets leave it out); one with slots and the empty root is such an
  // account, and gets the root of the slots it had then. Other records keep
  // the root they hold, so a damaged slot still shows in the check.
  const std::array<uint8_t, 52> storageStart{};
  std::array<uint8_t, kStorageKey> key{};
  bool known = false, exists = false;
  core::types::accounts::Account acc;
  std::unique_ptr<trie::Trie> lostRoot;  // the slots of such an account
  auto restoreRoot = [&]() -> Error {
    if (!lostRoot) return Error();
    acc.Root = lostRoot->Hash();
    lostRoot.reset();
    std::vector<uint8_t> enc(acc.EncodingLengthForStorage());
    acc.EncodeForStorage(enc);
    return w.Rewrite(ByteView(key.data(), kHash), enc);
  };
  werr = chainDb.WalkAsOf(
      Name(dbutils::CurrentStateBucket), Name(dbutils::StorageHistoryBucket),
      storageStart, 0, asOf,
      [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
        if (v.empty()) return {true, Error()};
        if (k.size() != 2 * kHash) {
          return {false, common::errors::Errorf("storage key of {} bytes", k.size())};
        }
        const ByteView addrHash = k.first(kHash);
        if (!known || std::memcmp(key.data(), addrHash.data(), kHash) != 0) {
          if (Error err = restoreRoot()) return {false, err};
          known = true;
          std::memcpy(key.data(), addrHash.data(), kHash);
          std::optional<ByteView> enc = w.Account(addrHash);
          exists = enc && !enc->empty();
          if (exists) {
            if (Error err = acc.DecodeForStorage(*enc)) {
              return {false, common::errors::Errorf("account {}: {}", common::Bytes2Hex(addrHash), err)};
            }
            const dbutils::Bytes prefix = dbutils::GenerateStoragePrefix(addrHash, acc.Incarnation);
            std::memcpy(key.data() + kHash, prefix.data() + kHash, dbutils::kIncarnationLength);
            if (acc.IsEmptyRoot()) lostRoot = trie::Trie::New(common::Hash());
          }
        }
        if (!exists) return {true, Error()};
        std::memcpy(key.data() + kHash + dbutils::kIncarnationLength, k.data() + kHash, kHash);
        if (lostRoot) lostRoot->Update(k.subspan(kHash), v);
        Error err = w.Put(key, v);
        return {!err, err};
      });
  if (!werr) werr = restoreRoot();
  w.EndWalk("storage", werr);
  w.Close();
}

}  // namespace state::cmd::state::stateless
