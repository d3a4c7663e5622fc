// The key-value layer over the local store: prefix cursors, cancellation,
// value-less cursors, walks, begun transactions, the fatal misuses and the
// log lines of Close.
#include "ethdb/birch_kv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "birch/errors.h"
#include "ethdb/birch_database.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::ethdb {
namespace {

using Bytes = std::vector<uint8_t>;
// Exercises the layer on memory-only stores. The fixture fills bucket CST with the keys 09 FF, 0A
// 01, 0A 02 and 0B 00 and closes the store after each test; the tests of options, log lines and
// fatal calls set up their own objects. Inside transaction callbacks the checks are EXPECT,
// because ASSERT returns without a value and these lambdas return an Error. The callbacks end with
// an empty Error, so the ASSERT_FALSE around them reports a failed transaction.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kCST = B("CST");

// DE AD stands for an absent entry. It equals no key or value stored here, so a missing entry
// fails the comparison and stays distinct from an empty one.
Bytes Of(std::optional<KVView> v) { return v ? Bytes(v->begin(), v->end()) : Bytes{0xDE, 0xAD}; }

class BirchKVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // InMem writes into the shared options record, so the copy made by Path is memory-only too.
    kv_ = NewBirch().InMem().Path("kv-test").MustOpen(ctx_);
    ASSERT_FALSE(kv_->Update(ctx_, [](Tx& tx) -> Error {
      auto b = tx.Bucket(kCST);
      for (const Bytes& k :
           std::vector<Bytes>{{0x09, 0xFF}, {0x0A, 0x01}, {0x0A, 0x02}, {0x0B, 0x00}}) {
        // Values are three bytes of 77, except for 0A 02, whose value is empty; the length checks
        // need both cases.
        if (Error err = b->Put(k, Bytes(k[1] == 0x02 ? 0 : 3, 0x77))) return err;
      }
      return Error();
    }));
  }
  void TearDown() override { kv_->Close(); }

  Context ctx_;
  std::unique_ptr<BirchKV> kv_;
};

TEST_F(BirchKVTest, PrefixCursor) {
  ASSERT_FALSE(kv_->View(ctx_, [](Tx& tx) -> Error {
    auto c = tx.Bucket(kCST)->Cursor();
    EXPECT_EQ(&c->Prefix(Bytes{0x0A}), c.get());
    auto [k1, v1, e1] = c->First();
    // 09 FF sorts first in the bucket but lies before the prefix, so First must skip it.
    EXPECT_EQ(Of(k1), (Bytes{0x0A, 0x01}));
    EXPECT_EQ(Of(v1), Bytes(3, 0x77));
    auto [k2, v2, e2] = c->Next();
    EXPECT_EQ(Of(k2), (Bytes{0x0A, 0x02}));
    auto [k3, v3, e3] = c->Next();
    // The store cursor is now on 0B 00. The prefix cuts it off, which reads as a plain end without
    // an error.
    EXPECT_FALSE(k3.has_value());
    EXPECT_FALSE(v3.has_value());
    EXPECT_FALSE(e3);
    auto [k4, v4, e4] = c->Seek(Bytes{0x0B});
    EXPECT_FALSE(k4.has_value()) << "0B 00 does not start with the prefix";
    EXPECT_FALSE(e1 || e2 || e4);
    EXPECT_EQ(&c->Prefetch(100), c.get());
    return Error();
  }));
}

TEST_F(BirchKVTest, WalkAndNoValues) {
  ASSERT_FALSE(kv_->View(ctx_, [](Tx& tx) -> Error {
    auto c = tx.Bucket(kCST)->Cursor();
    std::vector<Bytes> seen;
    EXPECT_FALSE(c->Walk([&](KVView k, KVView) -> std::pair<bool, Error> {
      seen.emplace_back(k.begin(), k.end());
      // True after the first key (1 < 2), false after the second (2 < 2), so the walk stops early
      // and still returns no error.
      return {seen.size() < 2, Error()};
    }));
    EXPECT_EQ(seen.size(), 2u);
    Error stop = common::errors::New("stop");
    EXPECT_EQ(c->Walk([&](KVView, KVView) -> std::pair<bool, Error> {
      // The flag asks to go on, yet the error ends the walk at the first entry and comes back
      // unchanged.
      return {true, stop};
    }),
              stop);

    // Shares c's store cursor, which the walks have moved; First brings it back to the start.
    auto nv = c->NoValues();
    auto [k, size, err] = nv->First();
    EXPECT_EQ(Of(k), (Bytes{0x09, 0xFF}));
    EXPECT_EQ(size, 3u);
    auto [k2, size2, err2] = nv->Seek(Bytes{0x0A, 0x02});
    EXPECT_EQ(Of(k2), (Bytes{0x0A, 0x02}));
    EXPECT_EQ(size2, 0u) << "an empty value has length 0";
    std::vector<uint32_t> sizes;
    EXPECT_FALSE(nv->Walk([&](KVView, uint32_t s) -> std::pair<bool, Error> {
      sizes.push_back(s);
      return {true, Error()};
    }));
    // One length per key in key order; the 0 belongs to 0A 02.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 3, 0, 3}));
    EXPECT_FALSE(err || err2);
    return Error();
  }));
}

TEST_F(BirchKVTest, CancelledContext) {
  // Cancels a derived context and leaves the fixture's ctx_ live.
  auto [ctx, cancel] = common::WithCancel(ctx_);
  cancel();
  // Update does not test the context itself, so the transaction runs and succeeds while the
  // operations inside it are refused.
  ASSERT_FALSE(kv_->Update(ctx, [](Tx& tx) -> Error {
    auto b = tx.Bucket(kCST);
    auto [v, err] = b->Get(Bytes{0x09, 0xFF});
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(err, common::ErrCanceled);
    EXPECT_EQ(b->Put(B("k"), B("v")), common::ErrCanceled);
    EXPECT_EQ(b->Delete(Bytes{0x09, 0xFF}), common::ErrCanceled);
    auto c = b->Cursor();
    auto [k, fv, ferr] = c->First();  // First does not test the context
    EXPECT_EQ(Of(k), (Bytes{0x09, 0xFF}));
    EXPECT_FALSE(ferr);
    EXPECT_EQ(std::get<2>(c->Next()), common::ErrCanceled);
    EXPECT_EQ(std::get<2>(c->Seek(Bytes{0x0A})), common::ErrCanceled);
    return Error();
  }));
}

TEST_F(BirchKVTest, BegunTransactionsAndMissingBuckets) {
  auto [tx, err] = kv_->Begin(ctx_, true);
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Bucket(kCST)->Put(B("new"), B("1")));
  // Committed before the reader begins, so that the reader sees the new key.
  ASSERT_FALSE(tx->Commit(ctx_));
  auto [rtx, rerr] = kv_->Begin(ctx_, false);
  ASSERT_FALSE(rerr);
  auto c = rtx->Bucket(kCST)->Cursor();
  EXPECT_EQ(Of(std::get<0>(c->First())), (Bytes{0x09, 0xFF}));
  static_cast<birchTx&>(*rtx).Yield();  // a reader's buckets and cursors survive a yield
  // The cursor goes on from 09 FF, where it stood before the yield.
  EXPECT_EQ(Of(std::get<0>(c->Next())), (Bytes{0x0A, 0x01}));
  EXPECT_EQ(Of(rtx->Bucket(kCST)->Get(B("new")).first), B("1"));
  // The context is live and the bucket exists, so this refusal comes from the store.
  EXPECT_EQ(rtx->Bucket(kCST)->Put(B("x"), B("1")), birch::ErrTxNotWritable);
  // An unknown name still gives a usable object, not null; the error appears at its operations.
  auto missing = rtx->Bucket(B("no such bucket"));
  EXPECT_EQ(missing->Get(B("k")).second, birch::ErrBucketNotFound);
  EXPECT_EQ(std::get<2>(missing->Cursor()->First()), birch::ErrBucketNotFound);
  // c and missing outlive this call but must not be used after it.
  ASSERT_FALSE(rtx->Rollback());
}

TEST_F(BirchKVTest, FailedBeginReturnsTheError) {
  std::unique_ptr<BirchKV> kv = NewBirch().InMem().Path("closed").MustOpen(ctx_);
  kv->Close();
  auto [tx, err] = kv->Begin(ctx_, false);
  EXPECT_EQ(err, birch::ErrDatabaseNotOpen);
  // The transaction object exists although Begin failed, so a null test would miss the failure.
  EXPECT_NE(tx, nullptr);
}

TEST(BirchOpts, OptionsRecordIsShared) {
  birchOpts a = NewBirch();
  birchOpts b = a.Path("x");
  // The returned copy can be dropped, since the setting is written to the record that a and b
  // share.
  b.InMem();
  EXPECT_TRUE(a.Birch->MemOnly);
  EXPECT_EQ(a.path, "");
  EXPECT_EQ(b.path, "x");
  EXPECT_FALSE(NewBirch().Birch->MemOnly) << "a new birchOpts has a record of its own";
}

TEST(BirchKV, CloseLogsAndAbstractKVLeavesTheStoreOpen) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  Context ctx;
  NewBirch().InMem().Path("logged").MustOpen(ctx)->Close();

  auto db = NewMemDatabase();
  auto kv = db->AbstractKV();
  kv->Close();  // not its store to close
  EXPECT_FALSE(db->Put(B("CST"), B("k"), B("v")));
  // The callback returns the error of Get, so this shows that the shared store still serves reads
  // after kv->Close.
  EXPECT_FALSE(kv->View(ctx, [](Tx& tx) { return tx.Bucket(B("CST"))->Get(B("k")).second; }));
  db->Close();
  // The root logger is global and capture is local, so the handler must be replaced before the
  // test ends.
  log::Root().SetHandler(log::DiscardHandler());
  std::vector<std::string> msgs;
  for (const auto& r : capture.Records()) msgs.push_back(r.msg);
  // The first line comes from the store opened by path, the second from db->Close; closing the
  // shared kv adds none.
  EXPECT_EQ(msgs, (std::vector<std::string>{"birch database closed", "Database closed"}));
}

TEST(BirchKVDeathTest, FatalMisuse) {
  // In this style the child process runs the test again from its start up to the dying statement,
  // so it opens a memory store of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Context ctx;
  auto kv = NewBirch().InMem().Path("death").MustOpen(ctx);
  EXPECT_DEATH(kv->View(ctx,
                        [](Tx& tx) {
                          tx.Bucket(B("CST"))->Cursor()->MatchBits(3);
                          return Error();
                        }),
               "not implemented yet");
  // The transaction is open, so Yield passes its closed test and dies at the writable one.
  EXPECT_DEATH(kv->Update(ctx,
                          [](Tx& tx) {
                            static_cast<birchTx&>(tx).Yield();
                            return Error();
                          }),
               "Yielding is not possible for writeable transactions");
  auto [tx, err] = kv->Begin(ctx, false);
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Rollback());
  // The wrapper still exists after Rollback; Yield must notice that the transaction beneath it has
  // ended.
  EXPECT_DEATH(static_cast<birchTx&>(*tx).Yield(), "Trying to yeild closed transaction");
  kv->Close();
}

}  // namespace
}  // namespace state::ethdb
