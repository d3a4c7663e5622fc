// Commits against failing files: data pages are written in ascending order
// before the meta page, and a failed data write, data sync or meta write
// rolls back, loses nothing and leaves every page accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "birch/db.h"
#include "birch/fault_file_testing.h"
#include "birch/file_testing.h"
#include "birch/tree_testing.h"

namespace state::birch {
namespace {

using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;

// Every page below the high-water mark is exactly one of: a meta page, in the
// freelist run, in the tree, or free/pending.
void ExpectPagesAccountedFor(DB& db) {
  ASSERT_FALSE(db.View([&](Tx& tx) {
    const Meta& m = tx.MetaCopy();
    // The two meta pages are claimed up front. emplace refuses an id that is present already, so a
    // page reached twice keeps its first owner and fails in claim.
    std::map<Pgid, std::string> owner{{0, "meta"}, {1, "meta"}};
    auto claim = [&](Pgid id, const std::string& who) {
      auto [it, fresh] = owner.emplace(id, who);
      EXPECT_TRUE(fresh) << "page " << id << " is both " << it->second << " and " << who;
    };
    PageView fl = tx.LookupPage(m.freelist);
    // overflow counts the pages after the first, so a run at page 5 with overflow 2 claims 5, 6
    // and 7.
    for (Pgid p = m.freelist; p <= m.freelist + fl.overflow(); ++p) claim(p, "freelist");
    // A named std::function, because the lambda has to call itself for the children of a branch
    // page.
    std::function<void(Pgid)> walk = [&](Pgid id) {
      PageView p = tx.LookupPage(id);
      for (Pgid q = id; q <= id + p.overflow(); ++q) claim(q, "tree");
      if (p.IsBranch()) {
        for (size_t i = 0; i < p.count(); ++i) walk(p.Branch(i).pgid);
      }
    };
    walk(m.root.root);
    Freelist all;
    all.Read(fl);
    for (Pgid id : all.ids()) claim(id, "free");
    // The claims catch pages with two owners; this pass catches those with none, up to but not
    // including the high-water mark.
    for (Pgid id = 0; id < m.pgid; ++id) EXPECT_TRUE(owner.count(id)) << "page " << id << " leaked";
    return Error();
  }));
}

std::map<std::string, std::string> Contents(DB& db) {
  std::map<std::string, std::string> out;
  EXPECT_FALSE(db.View([&](Tx& tx) {
    out = testing::TreeContents(tx);
    return Error();
  }));
  return out;
}

TEST(Commit, WritesDataPagesInOrderThenTheMeta) {
  TempDir dir;
  testing::FaultFiles files;
  Options o;
  o.Files = &files;
  auto db = MustOpen(dir.File("o.db"), &o);
  std::vector<uint64_t> offsets;
  // Set after the open, so only this update's writes are recorded; each still reaches the real
  // file.
  files.hooks.writeAt = [&](File& real, ByteView b, uint64_t off) {
    offsets.push_back(off);
    return real.WriteAt(b, off);
  };
  ASSERT_FALSE(db->Update([](Tx& tx) {
    for (int i = 0; i < 300; ++i)
      testing::TreePut(tx, fmt::format("k{:04}", i), std::string(50, 'v'));
    return Error();
  }));
  ASSERT_GE(offsets.size(), 3u);
  EXPECT_EQ(offsets.back(), 0u) << "txid 2 writes meta page 0, last";
  // The bound leaves out the last entry, the meta write at offset 0, which would break the
  // ascending order. With three offsets only the pair 0 and 1 is compared.
  for (size_t i = 1; i + 1 < offsets.size(); ++i) {
    EXPECT_LT(offsets[i - 1], offsets[i]) << "data pages ascend by id";
    EXPECT_GE(offsets[i], 2u * 4096) << "no data write lands on a meta page";
  }
}

TEST(Commit, FailedWritesRollBackAndLoseNothing) {
  static constexpr FixedError ErrDisk{"disk full"};
  // Which step fails: a data page write, the sync of the data pages, or
  // the meta page write (the last).
  enum Step { kDataWrite, kDataSync, kMetaWrite };
  for (Step step : {kDataWrite, kDataSync, kMetaWrite}) {
    // False for the data sync step as well, so the check below that the metas are untouched covers
    // both data steps.
    bool fail_meta = step == kMetaWrite;
    SCOPED_TRACE(step == kDataWrite  ? "data write fails"
                 : step == kDataSync ? "data sync fails"
                                     : "meta write fails");
    TempDir dir;
    std::string path = dir.File("f.db");
    testing::FaultFiles files;
    Options o;
    o.Files = &files;
    auto db = MustOpen(path, &o);
    std::map<std::string, std::string> want;
    auto put_range = [](int from, int to, char v) {
      return [=](Tx& tx) {
        for (int i = from; i < to; ++i) {
          std::string k = fmt::format("k{:04}", i), val(60, v);
          testing::TreePut(tx, k, val);
        }
        return Error();
      };
    };
    ASSERT_FALSE(db->Update(put_range(0, 200, 'a')));
    for (int i = 0; i < 200; ++i) want[fmt::format("k{:04}", i)] = std::string(60, 'a');
    ASSERT_FALSE(db->Update(put_range(0, 100, 'b')));  // leaves pending pages behind
    for (int i = 0; i < 100; ++i) want[fmt::format("k{:04}", i)] = std::string(60, 'b');
    // Taken after two good commits and before any hook is set, so it holds the meta pages that a
    // failed data step must leave alone.
    Bytes before = ReadFile(path);

    int calls = 0;
    files.hooks.writeAt = [&](File& real, ByteView b, uint64_t off) -> Error {
      bool is_meta = off < 2 * 4096;
      // For kDataWrite fail_meta is false, so a write at 8192 fails and one at 0 passes; for
      // kMetaWrite it is the other way round. For kDataSync every write goes through.
      if (step != kDataSync && is_meta == fail_meta) {
        ++calls;
        return ErrDisk;
      }
      return real.WriteAt(b, off);
    };
    files.hooks.sync = [&](File& real, bool metadata) -> Error {
      // Only a sync without the metadata flag fails; one with it reaches the real file.
      if (step == kDataSync && !metadata) {
        ++calls;
        return ErrDisk;
      }
      return real.Sync(metadata);
    };
    // Keys 150 to 199 exist and 200 to 399 are new, so a half-applied update would show as a
    // changed value or as an extra key.
    EXPECT_EQ(db->Update(put_range(150, 400, 'c')), ErrDisk);
    files.hooks = {};
    // Without this the test could pass although the fault was never reached.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(Contents(*db), want) << "the previous state stays the valid one";
    if (!fail_meta) {
      Bytes now = ReadFile(path);
      ASSERT_GE(now.size(), 2u * 4096);
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2 * 4096, now.begin()))
          << "metas untouched";
    }
    ExpectPagesAccountedFor(*db);

    // The same range again with the faults gone: the rollback must leave the handle able to
    // commit.
    ASSERT_FALSE(db->Update(put_range(150, 400, 'd')));
    for (int i = 150; i < 400; ++i) want[fmt::format("k{:04}", i)] = std::string(60, 'd');
    EXPECT_EQ(Contents(*db), want);
    ExpectPagesAccountedFor(*db);
    ASSERT_FALSE(db->Close());
    // A fresh handle takes its state from the file, not from what the first one kept in memory.
    auto again = MustOpen(path);
    EXPECT_EQ(Contents(*again), want) << "after reopening";
    ExpectPagesAccountedFor(*again);
  }
}

}  // namespace
}  // namespace state::birch
