// Freelist: allocation runs, pending frees, release, rollback, the page form
// with its escaped count, reload and the sorted merge.
#include "birch/freelist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "birch/store_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::errors::Panic;
using ::testing::ElementsAre;

using testing::PanicText;

// A freelist page holding ids in the given order.
Bytes FreelistPage(const Pgids& ids, size_t page_size = 4096) {
  size_t n = ids.size();
  size_t need = kPageHeaderSize + 8 * (n + (n >= kCountEscape ? 1 : 0));
  // Always at least one page, and one more than needed when the bytes fill the pages exactly: 509
  // ids take 24 + 4072 = 4096 bytes and get two pages.
  Bytes p((need / page_size + 1) * page_size, 0);
  SetPageID(p.data(), 2);
  SetPageFlags(p.data(), kFreelistPageFlag);
  // Overflow counts the pages after the first, so a single page stores 0.
  SetPageOverflow(p.data(), static_cast<uint32_t>(p.size() / page_size - 1));
  size_t at = kPageHeaderSize;
  if (n >= kCountEscape) {
    SetPageCount(p.data(), kCountEscape);
    StoreLE<uint64_t>(p.data() + at, n);
    at += 8;
  } else {
    SetPageCount(p.data(), static_cast<uint16_t>(n));
  }
  // The ids keep the caller's order, which lets a test hand Read an unsorted page.
  for (Pgid id : ids) StoreLE<uint64_t>(p.data() + at, id), at += 8;
  return p;
}

// Read copies the ids into the freelist, so the page buffer may end with this function.
Freelist WithFree(const Pgids& ids) {
  Freelist f;
  Bytes p = FreelistPage(ids);
  f.Read(PageView::Run(p.data(), p.size(), 4096));
  return f;
}

// Runs of 1 and 2 come off the front, a run of 3 has to skip the gap at 5 and is cut from the end,
// and runs of 4 and 5 do not exist, so the list stays whole. Freed must agree with what is left in
// every case.
TEST(Freelist, AllocateFirstFit) {
  struct Case {
    size_t n;
    Pgid want;
    Pgids left;
  } cases[] = {
      {1, 3, {4, 6, 7, 8}},    {2, 3, {6, 7, 8}},       {3, 6, {3, 4}},
      {4, 0, {3, 4, 6, 7, 8}}, {5, 0, {3, 4, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    Freelist f = WithFree({3, 4, 6, 7, 8});
    EXPECT_EQ(f.Allocate(c.n), c.want) << c.n;
    EXPECT_THAT(f.ids(), ::testing::ElementsAreArray(c.left)) << c.n;
    for (Pgid id : Pgids{3, 4, 6, 7, 8}) {
      bool still = std::find(c.left.begin(), c.left.end(), id) != c.left.end();
      EXPECT_EQ(f.Freed(id), still) << c.n << " id " << id;
    }
  }
  EXPECT_EQ(Freelist().Allocate(1), 0u);
  // Read accepts id 1, and the refusal comes from Allocate as soon as it looks at that id.
  Freelist meta = WithFree({1, 2});
  EXPECT_EQ(PanicText([&] { meta.Allocate(2); }), "invalid page allocation: 1");
}

// Checks that ids skipped by head_ do not come back through Release, Write or Reload.
TEST(Freelist, RunsTakenFromTheFrontThenMergedAndWritten) {
  Freelist f = WithFree({3, 4, 5, 9});
  EXPECT_EQ(f.Allocate(2), 3u);
  EXPECT_THAT(f.ids(), ElementsAre(5, 9));
  // Page 3 can be freed again only because Allocate took it out of the set.
  f.FreeRun(20, 3, 0);
  f.Release(20);
  EXPECT_THAT(f.ids(), ElementsAre(3, 5, 9));
  EXPECT_EQ(f.Allocate(1), 3u);
  EXPECT_FALSE(f.Freed(3));
  f.FreeRun(21, 12, 0);
  // At this point 5 and 9 are free and 12 is pending. The page holds all three, and a fresh
  // freelist reads them all as free.
  Bytes page(4096, 0);
  f.Write(page.data());
  Freelist back;
  back.Read(PageView::Run(page.data(), page.size(), 4096));
  EXPECT_THAT(back.ids(), ElementsAre(5, 9, 12));
  // Taken after the page was written, so the page still lists 5 and the Reload below makes it free
  // again.
  EXPECT_EQ(f.Allocate(1), 5u);
  f.Reload(PageView::Run(page.data(), page.size(), 4096));
  EXPECT_THAT(f.ids(), ElementsAre(5, 9)) << "12 stays pending";
  EXPECT_TRUE(f.Freed(5));
}

TEST(Freelist, FreeReleaseRollback) {
  Freelist f;
  f.FreeRun(10, 5, 2);
  EXPECT_THAT(f.pending().at(10), ElementsAre(5, 6, 7));
  EXPECT_TRUE(f.Freed(6));
  // Page 6 lies inside the run 5 to 7 that is already pending, so the overlap is caught even
  // though the run starts elsewhere.
  EXPECT_EQ(PanicText([&] { f.FreeRun(10, 6, 0); }), "page 6 already freed");
  EXPECT_EQ(PanicText([&] { f.FreeRun(11, 1, 0); }), "cannot free page 0 or 1: 1");
  EXPECT_EQ(PanicText([&] { f.FreeRun(11, 0, 3); }), "cannot free page 0 or 1: 0");

  f.FreeRun(8, 12, 0);
  f.FreeRun(9, 11, 0);
  f.FreeRun(9, 3, 0);
  // Releases transactions 8 and 9 together and leaves 10 pending. Their ids were freed in the
  // order 12, 11, 3 and must come out sorted. The refused frees under 11 left no entry behind,
  // which the pending size of 1 below confirms.
  f.Release(9);
  EXPECT_THAT(f.ids(), ElementsAre(3, 11, 12));
  EXPECT_EQ(f.pending().size(), 1u);
  EXPECT_EQ(f.FreeCount(), 3u);
  EXPECT_EQ(f.PendingCount(), 3u);
  EXPECT_TRUE(f.Freed(11));

  // After the rollback pages 5 to 7 are neither pending nor free, while the ids released earlier
  // stay free.
  f.Rollback(10);
  for (Pgid id : {5, 6, 7}) EXPECT_FALSE(f.Freed(id)) << id;
  EXPECT_EQ(f.PendingCount(), 0u);
  EXPECT_THAT(f.ids(), ElementsAre(3, 11, 12));
}

// The sizes sit on both sides of the escape: 65534 ids still fit the 16-bit count and need 24 + 8
// * 65534 bytes, while 65535 ids need one more slot for the real count, 24 + 8 * 65536.
TEST(Freelist, PageFormAndEscapedCount) {
  struct Case {
    size_t n;
    uint16_t count;
    size_t size;
  } cases[] = {
      {0, 0, 24},
      {3, 3, 48},
      {65534, 65534, 24 + 8 * 65534},
      {65535, 0xFFFF, 24 + 8 * 65536},
      {70000, 0xFFFF, 24 + 8 * 70001},
  };
  for (const Case& c : cases) {
    Freelist f;
    // Half free, half pending, interleaved, so the page shows the merge.
    Pgids free_ids;
    for (size_t i = 0; i < c.n; ++i) {
      // Ids start at 2 because FreeRun refuses 0 and 1. For n = 3, ids 2 and 4 are free and 3 is
      // pending.
      if (i % 2) {
        f.FreeRun(20, 2 + i, 0);
      } else {
        free_ids.push_back(2 + i);
      }
    }
    Bytes fp = FreelistPage(free_ids);
    // The two halves share no id, so Reload drops nothing and the count comes to n.
    f.Reload(PageView::Run(fp.data(), fp.size(), 4096));
    EXPECT_EQ(f.Count(), c.n);
    EXPECT_EQ(f.Size(), c.size) << c.n;

    Bytes page((c.size / 4096 + 1) * 4096, 0);
    SetPageID(page.data(), 2);
    SetPageOverflow(page.data(), static_cast<uint32_t>(page.size() / 4096 - 1));
    EXPECT_FALSE(f.Write(page.data()));
    EXPECT_EQ(PageFlags(page.data()), kFreelistPageFlag);
    EXPECT_EQ(PageCount(page.data()), c.count) << c.n;
    if (c.count == 0xFFFF) {
      EXPECT_EQ(LoadLE<uint64_t>(page.data() + 24), c.n);
    }

    Freelist back;
    back.Read(PageView::Run(page.data(), page.size(), 4096));
    ASSERT_EQ(back.FreeCount(), c.n);
    // The ids were 2 to n + 1 without gaps, so a lost, doubled or misplaced id shows at its index.
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(back.ids()[i], 2 + i) << c.n;
  }
}

TEST(Freelist, ReadSortsAndRefusesCountsPastThePage) {
  Freelist f = WithFree({9, 3, 7, 4});
  EXPECT_THAT(f.ids(), ElementsAre(3, 4, 7, 9));
  EXPECT_TRUE(f.Freed(7));

  Bytes p = FreelistPage({3, 4});
  SetPageCount(p.data(), 600);  // 600 ids do not fit in one page
  EXPECT_THAT(PanicText([&] { Freelist().Read(PageView::Run(p.data(), p.size(), 4096)); }),
              ::testing::StartsWith("assertion failed: page 2:"));
  SetPageCount(p.data(), kCountEscape);
  // The largest 64-bit count: multiplied by 8 it would wrap around, so it must be refused before
  // the length is computed.
  StoreLE<uint64_t>(p.data() + 24, ~uint64_t{0});
  EXPECT_THAT(PanicText([&] { Freelist().Read(PageView::Run(p.data(), p.size(), 4096)); }),
              ::testing::StartsWith("assertion failed: page 2:"));
}

TEST(Freelist, ReloadKeepsPendingIdsPending) {
  Freelist f;
  f.FreeRun(7, 4, 0);
  Bytes p = FreelistPage({3, 4, 5});
  f.Reload(PageView::Run(p.data(), p.size(), 4096));
  EXPECT_THAT(f.ids(), ElementsAre(3, 5));
  EXPECT_THAT(f.pending().at(7), ElementsAre(4));
  EXPECT_TRUE(f.Freed(4));
  // Two free ids and one pending; a 4 left in both lists would make it 4.
  EXPECT_EQ(f.Count(), 3u);
}

// The cases cover interleaved lists, an empty side, either list leading, and ids present in both
// lists, where 3, 3 from a and 3 from b all stay. Each runs through Merge and through MergePgids,
// since Merge returns early for an empty list.
TEST(Freelist, Merge) {
  struct Case {
    Pgids a, b, want;
  } cases[] = {
      {{1, 5, 9}, {2, 3, 10}, {1, 2, 3, 5, 9, 10}},
      {{}, {2, 3}, {2, 3}},
      {{4}, {}, {4}},
      {{2, 3, 4}, {1, 5}, {1, 2, 3, 4, 5}},
      {{3, 3, 7}, {3, 8}, {3, 3, 3, 7, 8}},
      {{10, 11}, {1, 2, 3}, {1, 2, 3, 10, 11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Merge(c.a, c.b), c.want);
    Pgids dst(c.a.size() + c.b.size());
    MergePgids(dst, c.a, c.b);
    EXPECT_EQ(dst, c.want);
  }
  // Two slots for three ids: the length is checked before anything is copied.
  Pgids small(2);
  Pgids a{1, 2}, b{3};
  EXPECT_EQ(PanicText([&] { MergePgids(small, a, b); }), "mergepgids bad len 2 < 2 + 1");
}

}  // namespace
}  // namespace state::birch
