// Reader yielding (a waiting remap gets through, the reader's reads go on
// afterwards; misuse stops) and commit handlers (order, after the writer lock,
// never after a rollback or a failed commit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/fault_file_testing.h"
#include "birch/file_testing.h"
#include "birch/keys.h"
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

// The reader holds a nested bucket and a cursor in the middle of it while
// the writer's commit waits to remap; after the remap both go on.
TEST(Yield, AYieldingReaderLetsAGrowingWriterRemap) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "file");
    testing::TempDir dir;
    Options o;
    o.MemOnly = in_memory;
    auto db = testing::MustOpen(in_memory ? "in-memory" : dir.File("y.db"), &o);
    db->NoSync = true;
    std::map<std::string, std::string> want;
    ASSERT_FALSE(db->Update([&](Tx& tx) {
      auto [b, err] = tx.CreateBucket(AsBytes("old"), false);
      if (err) return err;
      for (int i = 0; i < 300; ++i) {
        std::string k = fmt::format("old{:03d}", i), v(40, static_cast<char>('a' + i % 26));
        if (Error perr = b->Put(AsBytes(k), AsBytes(v))) return perr;
        want[k] = v;
      }
      return Error();
    }));
    uint64_t mapped = db->MappedSize();
    auto [reader, err] = db->Begin(false);
    ASSERT_FALSE(err);
    Bucket* old = reader->Bucket(AsBytes("old"));
    ASSERT_NE(old, nullptr);
    Cursor c = old->Cursor();
    std::map<std::string, std::string> seen;
    auto store = [&](const KeyValue& kv) {
      seen[std::string(kv.first->begin(), kv.first->end())] =
          std::string(kv.second->begin(), kv.second->end());
    };
    store(c.First());
    for (int i = 1; i < 100; ++i) store(c.Next());
    // The views just read die with the yield; the cursor's position does not.

    std::atomic<bool> done{false};
    Error werr;
    std::thread writer([&] {
      // Far more than the first mapping: the commit must remap, which waits
      // for the reader to yield.
      werr = db->Update([](Tx& tx) {
        for (int i = 0; i < 3000; ++i) {
          TreePut(tx, fmt::format("new{:05d}", i), std::string(200, 'n'));
        }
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
    // The cursor is still on the 100th entry; what follows is read afresh.
    for (KeyValue kv = c.Next(); kv.first; kv = c.Next()) store(kv);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(old->Get(AsBytes("old123")).first.has_value(), true);
    EXPECT_TRUE(TreeContents(*reader).empty()) << "the new keys are not the reader's";
    ASSERT_FALSE(reader->Rollback());
  }
}

// Close waits for every reader; one that yields must not let it unmap the
// file under its feet.
TEST(Yield, CloseWaitsForAYieldingReader) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "file");
    testing::TempDir dir;
    Options o;
    o.MemOnly = in_memory;
    auto db = testing::MustOpen(in_memory ? "in-memory" : dir.File("c.db"), &o);
    ASSERT_FALSE(db->Update([](Tx& tx) {
      for (int i = 0; i < 200; ++i) TreePut(tx, fmt::format("k{:03d}", i), "value");
      return Error();
    }));
    auto [reader, err] = db->Begin(false);
    ASSERT_FALSE(err);
    std::atomic<bool> closing{false}, closed{false};
    std::atomic<int> reads_while_closing{0};
    std::thread t([&, r = reader.get()] {
      while (reads_while_closing < 200) {
        r->Yield();
        EXPECT_FALSE(closed) << "Close returned while the reader was open";
        EXPECT_EQ(TreeContents(*r).size(), 200u);
        if (closing) reads_while_closing++;
      }
      EXPECT_FALSE(r->Rollback());
    });
    closing = true;
    EXPECT_FALSE(db->Close());
    closed = true;
    t.join();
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
  testing::FaultFiles files(MemoryFiles());
  Options o;
  o.MemOnly = true;
  o.Files = &files;
  auto db = testing::MustOpen("in-memory", &o);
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

  files.hooks.writeAt = [](File&, ByteView, uint64_t) { return common::errors::New("disk gone"); };
  EXPECT_EQ(db->Update([&](Tx& t) {
                t.OnCommit([&] { calls++; });
                TreePut(t, "k", "v");
                return Error();
              }).Message(),
            "disk gone");
  files.hooks.writeAt = nullptr;
  EXPECT_EQ(calls, 0);
  ASSERT_FALSE(db->Update([&](Tx& t) {
    t.OnCommit([&] { calls++; });
    return Error();
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace state::birch
