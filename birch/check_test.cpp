// The consistency check: clean states say nothing; each kind of damage gives
// its message (files patched byte by byte); a cycle of branches ends; the
// receiver may leave early; strict mode stops a commit whose state is broken
// and the previous state stays the current one.
#include "birch/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/keys.h"
#include "birch/store_testing.h"
#include "birch/tree_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using testing::CheckMessages;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;
using testing::TreePut;
using testing::WriteFile;

constexpr size_t kPs = 4096;

Error PutKeys(DB& db, int n, size_t value_size) {
  return db.Update([&](Tx& tx) {
    for (int i = 0; i < n; ++i) {
      TreePut(tx, fmt::format("key{:05d}", i), std::string(value_size, 'v'));
    }
    return Error();
  });
}

Meta CurrentMetaOf(const Bytes& f) {
  Meta m0 = Meta::Load(f.data() + 24), m1 = Meta::Load(f.data() + kPs + 24);
  return ChooseMeta(m0, m1) == 0 ? m0 : m1;
}

void SetFreelist(Bytes& f, Pgid page, const std::vector<Pgid>& ids) {
  uint8_t* p = f.data() + page * kPs;
  SetPageCount(p, static_cast<uint16_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) StoreLE<uint64_t>(p + 24 + 8 * i, ids[i]);
}

TEST(Check, CleanStatesReportNothing) {
  TempDir dir;
  auto db = MustOpen(dir.File("c.db"));
  EXPECT_THAT(CheckMessages(*db), ElementsAre()) << "a new file";
  ASSERT_FALSE(PutKeys(*db, 2000, 40));  // a branch root over many leaves
  EXPECT_THAT(CheckMessages(*db), ElementsAre());
  ASSERT_FALSE(PutKeys(*db, 300, 3000));  // rewrites and frees much of it
  EXPECT_THAT(CheckMessages(*db), ElementsAre());
  auto [tx, err] = db->Begin(true);
  ASSERT_FALSE(err);
  EXPECT_THAT(tx->Check().All(), ElementsAre()) << "a write transaction before it changes";
}

// Nested buckets, inline and with pages of their own, several levels deep:
// a walk that missed any of them would call their pages unreachable.
TEST(Check, NestedBucketsOfEveryKindAreClean) {
  TempDir dir;
  auto db = MustOpen(dir.File("nested.db"));
  for (int round = 0; round < 3; ++round) {
    ASSERT_FALSE(db->Update([&](Tx& tx) {
      auto [top, err] = tx.CreateBucketIfNotExists(AsBytes("top"), false);
      if (err) return err;
      Bucket* b = top;
      for (int level = 0; level < 4; ++level) {
        std::string name = fmt::format("level{}", level);
        auto [child, cerr] = b->CreateBucketIfNotExists(AsBytes(name), level % 2 == 1);
        if (cerr) return cerr;
        // Even levels grow past a page; odd ones stay small enough to be inline.
        int n = level % 2 == 0 ? 200 : 2;
        for (int i = 0; i < n; ++i) {
          std::string k = fmt::format("r{}k{:04d}", round, i), v(50, 'x');
          if (Error perr = child->Put(AsBytes(k), AsBytes(v))) return perr;
        }
        auto [leaf, lerr] = child->CreateBucketIfNotExists(AsBytes("inline"), false);
        if (lerr) return lerr;
        if (Error perr = leaf->Put(AsBytes("k"), AsBytes("v"))) return perr;
        b = child;
      }
      return Error();
    }));
    EXPECT_THAT(CheckMessages(*db), ElementsAre()) << "round " << round;
  }
}

// A reader's check describes its own state while a writer keeps freeing and
// reusing the pages of newer ones.
TEST(Check, AReaderBesideACommittingWriterIsClean) {
  TempDir dir;
  auto db = MustOpen(dir.File("busy.db"));
  db->NoSync = true;
  ASSERT_FALSE(PutKeys(*db, 500, 100));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      if (PutKeys(*db, 500, 100)) return;
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_THAT(CheckMessages(*db), ElementsAre()) << "check " << i;
  }
  stop = true;
  writer.join();
}

// Page information of a reader describes its own state: its root leaf, which
// a later commit frees, is no "free" page to it.
TEST(Check, AReadersPageInformationIgnoresLaterFrees) {
  TempDir dir;
  Options o;
  o.InitialMmapSize = 1 << 20;  // no remap, which would wait for the reader
  auto db = MustOpen(dir.File("page.db"), &o);
  ASSERT_FALSE(PutKeys(*db, 1, 1));
  auto [reader, err] = db->Begin(false);
  ASSERT_FALSE(err);
  Pgid root = reader->MetaCopy().root.root;
  ASSERT_FALSE(PutKeys(*db, 2, 1));  // rewrites the root leaf, freeing the reader's
  auto [info, perr] = reader->Page(root);
  ASSERT_FALSE(perr);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Type, "leaf");
  auto [w, werr] = db->Begin(true);
  ASSERT_FALSE(werr);
  EXPECT_EQ(w->Page(root).first->Type, "free") << "to the writer it is";
}

// One committed put: meta 0 names root leaf 4, freelist 5 (listing the
// pending 2 and 3) and high-water mark 6.
TEST(Check, EachDamageGivesItsMessage) {
  TempDir dir;
  std::string path = dir.File("base.db");
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(PutKeys(*db, 1, 1));
  }
  const Bytes base = ReadFile(path);
  Meta m = CurrentMetaOf(base);
  ASSERT_EQ(m.root.root, 4u);
  ASSERT_EQ(m.freelist, 5u);
  ASSERT_EQ(m.pgid, 6u);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"an id listed twice",
       [](Bytes& f) {
         SetFreelist(f, 5, {2, 3, 3});
       },
       {"page 3: already freed"}},
      {"a free page forgotten",
       [](Bytes& f) { SetFreelist(f, 5, {2}); },
       {"page 3: unreachable unfreed"}},
      {"the root listed as free",
       [](Bytes& f) {
         SetFreelist(f, 5, {2, 3, 4});
       },
       {"page 4: reachable freed"}},
      {"the root is a freelist page",
       [](Bytes& f) { SetPageFlags(f.data() + 4 * kPs, kFreelistPageFlag); },
       {"page 4: invalid type: freelist"}},
      {"the root has no known type",
       [](Bytes& f) { SetPageFlags(f.data() + 4 * kPs, 0x20); },
       {"page 4: invalid type: unknown<20>"}},
      {"two problems in the order found",
       [](Bytes& f) {
         SetFreelist(f, 5, {3, 3});
       },
       {"page 3: already freed", "page 2: unreachable unfreed"}},
  };
  for (const Case& c : cases) {
    Bytes f = base;
    c.damage(f);
    std::string p = dir.File("damaged.db");
    WriteFile(p, f);
    auto db = MustOpen(p);
    EXPECT_EQ(CheckMessages(*db), c.want) << c.name;
  }
}

// A branch root: its second child pointed elsewhere.
TEST(Check, DamagedBranches) {
  TempDir dir;
  std::string path = dir.File("branch.db");
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(PutKeys(*db, 400, 40));
  }
  const Bytes base = ReadFile(path);
  Meta m = CurrentMetaOf(base);
  Pgid root = m.root.root;
  const uint8_t* rp = base.data() + root * kPs;
  ASSERT_TRUE(PageFlags(rp) & kBranchPageFlag);
  ASSERT_GE(PageCount(rp), 2);
  Pgid first = LoadLE<uint64_t>(rp + 24 + 8), second = LoadLE<uint64_t>(rp + 24 + 16 + 8);

  struct Case {
    const char* name;
    Pgid target;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"two elements name one child",
       first,
       {fmt::format("page {}: multiple references", first),
        fmt::format("page {}: unreachable unfreed", second)}},
      {"a child past the high-water mark",
       100000,
       {fmt::format("page 100000: out of bounds: {}", m.pgid),
        fmt::format("page {}: unreachable unfreed", second)}},
      {"a branch that names itself",
       root,
       {fmt::format("page {}: multiple references", root),
        fmt::format("page {}: unreachable unfreed", second)}},
  };
  for (const Case& c : cases) {
    Bytes f = base;
    StoreLE<uint64_t>(f.data() + root * kPs + 24 + 16 + 8, c.target);
    std::string p = dir.File("damaged.db");
    WriteFile(p, f);
    auto db = MustOpen(p);
    EXPECT_EQ(CheckMessages(*db), c.want) << c.name;
  }
}

// A nested bucket entry whose header names pages: they are walked too. Here
// it names page 4, the old root leaf that the same commit frees (the new root
// takes page 2 and the freelist page 3).
TEST(Check, NestedBucketPagesAreWalked) {
  TempDir dir;
  auto db = MustOpen(dir.File("nested.db"));
  ASSERT_FALSE(PutKeys(*db, 1, 1));  // root leaf 4; 3 pending
  Bytes value(kBucketHeaderSize, 0);
  BucketHeader{4, 0, false}.Store(value.data());
  ASSERT_FALSE(db->Update([&](Tx& tx) {
    Bucket& b = tx.RootBucket();
    Node* n = b.NodeOf(b.Root(), nullptr);
    ByteView k = tx.Memory().Copy(AsBytes(std::string("sub")));
    ByteView v = tx.Memory().Copy(value);
    n->Put(k, k, v, 0, kBucketLeafFlag);
    return Error();
  }));
  EXPECT_THAT(CheckMessages(*db), ElementsAre("page 4: reachable freed"));
}

TEST(Check, TheReceiverMayLeaveEarly) {
  TempDir dir;
  std::string path = dir.File("base.db");
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(PutKeys(*db, 1, 1));
  }
  Bytes f = ReadFile(path);
  SetFreelist(f, 5, {});
  WriteFile(path, f);
  auto db = MustOpen(path);
  ASSERT_FALSE(db->View([](Tx& tx) {
    { CheckErrors none = tx.Check(); }  // dropped before any message
    CheckErrors errs = tx.Check();
    auto first = errs.Receive();
    EXPECT_TRUE(first.has_value());
    return Error();  // the second message is never taken
  }));
}

// Nothing of a check outlives its receiver: once the receiver has seen the
// end, or has been dropped, the check's thread is done.
TEST(Check, TheThreadHasEndedWhenTheReceiverIsDone) {
  auto db = testing::MustOpenMemory();
  ASSERT_FALSE(PutKeys(*db, 50, 10));
  int afterAll = 0, afterDrop = 0, afterClosed = 0;
  ASSERT_FALSE(db->View([&](Tx& tx) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(tx.Check().All().empty());
      afterAll += internal::ChecksRunning() != 0;
      { CheckErrors dropped = tx.Check(); }
      afterDrop += internal::ChecksRunning() != 0;
    }
    return Error();
  }));
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Rollback());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(tx->Check().All().size(), 1u);
    afterClosed += internal::ChecksRunning() != 0;
  }
  EXPECT_EQ(afterAll, 0);
  EXPECT_EQ(afterDrop, 0);
  EXPECT_EQ(afterClosed, 0);
}

TEST(Check, AClosedTransactionSaysSo) {
  auto db = testing::MustOpenMemory();
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Rollback());
  auto all = tx->Check().All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], ErrTxClosed);
}

// Two empty commits leave freelist page 2 listing the pending page 4. Listing
// 4 three times: the strict commit takes one for its freelist and the check
// finds the other two.
TEST(Check, StrictModeStopsABrokenCommitAndKeepsThePreviousState) {
  TempDir dir;
  std::string path = dir.File("strict.db");
  {
    auto db = MustOpen(path);
    db->StrictMode = true;
    ASSERT_FALSE(db->Update([](Tx&) { return Error(); }));
    ASSERT_FALSE(db->Update([](Tx&) { return Error(); }));
  }
  Bytes f = ReadFile(path);
  ASSERT_EQ(CurrentMetaOf(f).txid, 3u);
  ASSERT_EQ(CurrentMetaOf(f).freelist, 2u);
  SetFreelist(f, 2, {4, 4, 4});
  WriteFile(path, f);
  {
    auto db = MustOpen(path);
    db->StrictMode = true;
    try {
      db->Update([](Tx&) { return Error(); });
      ADD_FAILURE() << "the commit went through";
    } catch (const common::errors::Panic& p) {
      EXPECT_EQ(std::string(p.what()), "check fail: page 4: already freed");
    }
    // The writer lock was released and the state is the previous one.
    auto [tx, err] = db->Begin(true);
    ASSERT_FALSE(err);
    EXPECT_EQ(tx->ID(), 4u);
    EXPECT_TRUE(testing::TreeContents(*tx).empty());
  }
  auto db = MustOpen(path);
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  EXPECT_EQ(tx->ID(), 3u);
  EXPECT_TRUE(testing::TreeContents(*tx).empty());
}

}  // namespace
}  // namespace state::birch
