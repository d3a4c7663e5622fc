// Test support of the reporters: a remote database crafted bucket by bucket
// and served over loopback, the keys of its layouts, and a working folder
// with a progress store.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/reports/progress.h"
#include "cmd/state/stateless/files_testing.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/remote/testserver/server.h"
#include "ethdb/remote_kv.h"

namespace state::cmd::state::reports::testing {

using namespace std::chrono_literals;
namespace dbutils = common::dbutils;

inline ByteView V(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 32-byte hash of one repeated byte: accounts and slots of the fixtures.
inline Bytes H(uint8_t fill) { return Bytes(dbutils::kHashLength, fill); }

// "CST" storage key: address hash, inverted incarnation 1, slot-key hash.
inline Bytes StorageItem(uint8_t account, uint8_t slot) {
  return dbutils::GenerateCompositeStorageKey(H(account), 1, H(slot));
}

// An in-memory store, served read-only over loopback once KV() is first
// called; fill it before.
class RemoteStore {
 public:
  RemoteStore() {
    birch::Options o;
    o.MemOnly = true;
    auto [db, err] = birch::DB::Open("reports-remote", 0600, &o);
    EXPECT_FALSE(err) << err.Message();
    store_ = std::move(db);
  }
  ~RemoteStore() {
    if (kv_) kv_->Close();
    server_.reset();
    store_->Close();
  }

  void Put(std::string_view bucket, ByteView key, ByteView value) {
    Error err = store_->Update([&](birch::Tx& tx) -> Error {
      auto [b, cerr] = tx.CreateBucketIfNotExists(V(bucket), false);
      if (cerr) return cerr;
      return b->Put(key, value);
    });
    EXPECT_FALSE(err) << err.Message();
  }
  void CreateBucket(std::string_view bucket) {
    Error err = store_->Update(
        [&](birch::Tx& tx) -> Error { return tx.CreateBucketIfNotExists(V(bucket), false).second; });
    EXPECT_FALSE(err) << err.Message();
  }
  // The head header: "LastHeader" names a hash that "H" maps to number.
  void SetHead(uint64_t number, uint8_t hashFill = 0xee) {
    Put(dbutils::HeadHeaderKey, V(dbutils::HeadHeaderKey), H(hashFill));
    Put(dbutils::HeaderNumberPrefix, H(hashFill), dbutils::EncodeBlockNumber(number));
  }

  ethdb::KV& KV() {
    if (!kv_) {
      auto [srv, err] = ethdb::remote::testserver::Server::Start(store_.get());
      EXPECT_FALSE(err) << err.Message();
      server_ = std::move(srv);
      auto o = ethdb::NewRemote().Path(server_->Addr());
      o.Remote.RetryDialAfter = 20ms;
      o.Remote.PingEvery = 50ms;
      kv_ = o.MustOpen(common::Context());
    }
    return *kv_;
  }
  ethdb::remote::testserver::Server& Server() { return *server_; }

 private:
  std::unique_ptr<birch::DB> store_;
  std::unique_ptr<ethdb::remote::testserver::Server> server_;
  std::unique_ptr<ethdb::remoteDB> kv_;
};

// The history of the fixtures: records of an item's value before a block
// (empty: the item did not exist then), written as the change sets of each
// block into "ACS" and "SCS".
class History {
 public:
  void Account(uint8_t account, uint64_t block, ByteView before) { Add(accounts_, block, H(account), before); }
  void Storage(uint8_t account, uint8_t slot, uint64_t block, ByteView before) {
    Add(storage_, block, StorageItem(account, slot), before);
  }
  void WriteTo(RemoteStore& r) {
    for (auto& [block, set] : accounts_) {
      auto [enc, err] = common::changeset::EncodeAccounts(set);
      EXPECT_FALSE(err) << err.Message();
      r.Put(dbutils::AccountChangeSetBucket, dbutils::EncodeTimestamp(block), enc);
    }
    for (auto& [block, set] : storage_) {
      auto [enc, err] = common::changeset::EncodeStorage(set);
      EXPECT_FALSE(err) << err.Message();
      r.Put(dbutils::StorageChangeSetBucket, dbutils::EncodeTimestamp(block), enc);
    }
  }

 private:
  using Sets = std::map<uint64_t, common::changeset::ChangeSet>;
  static void Add(Sets& sets, uint64_t block, Bytes key, ByteView before) {
    Error err = sets[block].Add(std::move(key), Bytes(before.begin(), before.end()));
    EXPECT_FALSE(err) << err.Message();
  }
  Sets accounts_, storage_;
};

// A temporary folder made the working directory (the CSV files land there)
// with a progress store file in it.
class WorkDir {
 public:
  WorkDir() : back_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~WorkDir() {
    CloseProgress();
    std::filesystem::current_path(back_);
  }

  // The progress store, opened as the command opens it (without syncs).
  birch::DB& Progress() {
    if (!progress_) {
      auto [db, err] = birch::DB::Open(dir_.File("progress_sg"), 0600);
      EXPECT_FALSE(err) << err.Message();
      progress_ = std::move(db);
      progress_->NoSync = true;
    }
    return *progress_;
  }
  void CloseProgress() {
    if (progress_) progress_->Close();
    progress_.reset();
  }
  // A fresh progress store.
  void RemoveProgress() {
    CloseProgress();
    std::filesystem::remove(dir_.File("progress_sg"));
  }
  std::string Read(const std::string& name) const { return cmd::state::testing::Slurp(dir_.File(name)); }

 private:
  cmd::state::testing::TempDir dir_;
  std::filesystem::path back_;
  std::unique_ptr<birch::DB> progress_;
};

// Options writing to out, with the given intervals.
inline Options To(std::ostream& out, Intervals every = {}) {
  Options o;
  o.out = &out;
  o.every = every;
  return o;
}

}  // namespace state::cmd::state::reports::testing
