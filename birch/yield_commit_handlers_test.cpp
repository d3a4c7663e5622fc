// Reader yielding (a waiting remap gets through, the reader's reads go on
// afterwards; misuse stops) and commit handlers (order, after the writer lock,
// never after a rollback or a failed commit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/tree_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::errors::Panic;
using testing::TreeContents;
using testing::TreePut;

std::string PanicText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Panic& p) {
    return p.what();
  }
  return "";
}

TEST(Yield, AYieldingReaderLetsAGrowingWriterRemap) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "file");
    testing::TempDir dir;
    Options o;
    o.MemOnly = in_memory;
    auto db = testing::MustOpen(in_memory ? "in-memory" : dir.File("y.db"), &o);
    db->NoSync = true;
    ASSERT_FALSE(db->Update([](Tx& tx) {
      for (int i = 0; i < 50; ++i) TreePut(tx, fmt::format("old{:03d}", i), "value");
      return Error();
    }));
    uint64_t mapped = db->MappedSize();
    auto [reader, err] = db->Begin(false);
    ASSERT_FALSE(err);
    const auto seen = TreeContents(*reader);

    std::atomic<bool> done{false};
    Error werr;
    std::thread writer([&] {
      // Far more than the first mapping: the commit must remap, which waits
      // for the reader to yield.
      werr = db->Update([](Tx& tx) {
        for (int i = 0; i < 3000; ++i)
          TreePut(tx, fmt::format("new{:05d}", i), std::string(200, 'n'));
        return Error();
      });
      done = true;
    });
    while (!done) {
      reader->Yield();
      std::this_thread::yield();
    }
    writer.join();
    ASSERT_FALSE(werr) << werr.Message();
    EXPECT_GT(db->MappedSize(), mapped);
    EXPECT_EQ(TreeContents(*reader), seen) << "the reader's pages are looked up afresh";
    ASSERT_FALSE(reader->Rollback());
  }
}

TEST(Yield, WritersAndClosedTransactionsCannotYield) {
  auto db = testing::MustOpenMemory();
  auto [w, err] = db->Begin(true);
  ASSERT_FALSE(err);
  EXPECT_EQ(PanicText([&] { w->Yield(); }), "Yielding is not possible for writeable transactions");
  ASSERT_FALSE(w->Rollback());
  auto [r, rerr] = db->Begin(false);
  ASSERT_FALSE(rerr);
  ASSERT_FALSE(r->Rollback());
  EXPECT_EQ(PanicText([&] { r->Yield(); }), "Trying to yeild closed transaction");
}

TEST(OnCommit, HandlersRunInOrderAfterTheWriterLockIsReleased) {
  auto db = testing::MustOpenMemory();
  std::vector<int> order;
  ASSERT_FALSE(db->Update([&](Tx& tx) {
    tx.OnCommit([&] { order.push_back(1); });
    tx.OnCommit([&] {
      order.push_back(2);
      // A handler may begin a write transaction of its own.
      EXPECT_FALSE(db->Update([&](Tx&) {
        order.push_back(3);
        return Error();
      }));
    });
    tx.OnCommit([&] { order.push_back(4); });
    EXPECT_TRUE(order.empty());
    return Error();
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(OnCommit, NoCallAfterARollbackOrAFailedCommit) {
  auto db = testing::MustOpenMemory();
  int calls = 0;
  auto [tx, err] = db->Begin(true);
  ASSERT_FALSE(err);
  tx->OnCommit([&] { calls++; });
  ASSERT_FALSE(tx->Rollback());

  EXPECT_EQ(db->Update([&](Tx& t) {
                t.OnCommit([&] { calls++; });
                return common::errors::New("no");
              }).Message(),
            "no");

  auto write = db->ops.writeAt;
  db->ops.writeAt = [](ByteView, uint64_t) { return common::errors::New("disk gone"); };
  EXPECT_EQ(db->Update([&](Tx& t) {
                t.OnCommit([&] { calls++; });
                TreePut(t, "k", "v");
                return Error();
              }).Message(),
            "disk gone");
  db->ops.writeAt = write;
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(db->Update([&](Tx& t) {
    t.OnCommit([&] { calls++; });
    return Error();
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace state::birch
