// History index: the layout cases, Remove's walk from the end, damaged indexes,
// and random append/remove/search against a plain list.
#include "common/dbutils/history_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace state::common::dbutils {
namespace {

using Bytes = std::vector<uint8_t>;

// Goes through Append, so the items must be in ascending order or the process stops.
HistoryIndexBytes Of(std::initializer_list<uint64_t> items) {
  HistoryIndexBytes h = WrapHistoryIndex(Bytes{});
  for (uint64_t v : items) h.Append(v);
  return h;
}

// EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
std::vector<uint64_t> Items(const HistoryIndexBytes& h) {
  auto [items, err] = h.Decode();
  EXPECT_FALSE(err) << err.Message();
  return items;
}

TEST(HistoryIndex, WrapEmptyGivesEightZeroBytes) {
  HistoryIndexBytes h = WrapHistoryIndex(Bytes{});
  EXPECT_EQ(h.Bytes(), Bytes(8, 0));
  EXPECT_EQ(h.Len(), 0u);
  EXPECT_EQ(h.Search(0), std::make_pair(uint64_t{0}, false));
  EXPECT_TRUE(Items(h).empty());
  // Existing bytes are kept as they are.
  EXPECT_EQ(WrapHistoryIndex(Bytes{1, 2, 3}).Bytes(), (Bytes{1, 2, 3}));
}

TEST(HistoryIndex, AppendLayout) {
  EXPECT_EQ(Of({1, 2, 3}).Bytes(),
            (Bytes{3, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  // 2^32 - 1 itself is already a long item.
  EXPECT_EQ(Of({0xffffffff}).Bytes(),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
  // The largest short value: N4 is 1 and the index takes 12 bytes, against 16 for the value one
  // higher.
  EXPECT_EQ(Of({0xfffffffe}).Bytes(), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}));
}

TEST(HistoryIndex, SearchAndDecodeAcrossWidths) {
  // The smallest value that does not fit in 4 bytes; together with 5 it gives one item of each
  // width.
  const uint64_t big = uint64_t{1} << 32;
  HistoryIndexBytes h = Of({5, big});
  EXPECT_EQ(h.Len(), 2u);
  struct Case {
    uint64_t v, item;
    bool found;
  } cases[] = {{0, 5, true}, {5, 5, true}, {6, big, true}, {big, big, true}, {big + 1, 0, false}};
  // Probe 6 falls between the two items, so the answer crosses from the short part to the long
  // one; big + 1 is past the end.
  for (const auto& c : cases) {
    EXPECT_EQ(h.Search(c.v), std::make_pair(c.item, c.found)) << c.v;
  }
  EXPECT_EQ(Items(h), (std::vector<uint64_t>{5, big}));
}

TEST(HistoryIndex, RemoveWalksFromTheEnd) {
  struct Case {
    std::vector<uint64_t> before;
    uint64_t remove;
    std::vector<uint64_t> after;
  } cases[] = {
      {{3, 5, 5, 9}, 5, {3, 9}},
      {{3, 5, 5, 9}, 4, {3, 5, 5, 9}},
      {{3, 5, 5, 9}, 9, {3, 5, 5}},
      {{3, 5, 5, 9}, 3, {5, 5, 9}},
      {{}, 3, {}},
      // Mixed widths: survivors keep their class.
      {{7, 0xffffffff, 1ull << 40, 1ull << 41}, 1ull << 40, {7, 0xffffffff, 1ull << 41}},
      {{7, 0xffffffff, 0xffffffff}, 0xffffffff, {7}},
      {{7, 9, 1ull << 40}, 8, {7, 9, 1ull << 40}},
  };
  for (const auto& c : cases) {
    HistoryIndexBytes h = WrapHistoryIndex(Bytes{});
    for (uint64_t v : c.before) h.Append(v);
    h.Remove(c.remove);
    EXPECT_EQ(Items(h), c.after) << c.remove;
    EXPECT_EQ(h.Len(), c.after.size());
    // Comparing bytes with an index built from the survivors alone also checks both counts, the
    // item widths and the total length, which a comparison of decoded lists could miss.
    HistoryIndexBytes fresh = WrapHistoryIndex(Bytes{});
    for (uint64_t v : c.after) fresh.Append(v);
    EXPECT_EQ(h.Bytes(), fresh.Bytes()) << c.remove;
  }
}

TEST(HistoryIndex, RemoveStopsAtTheFirstSmallerItem) {
  // Not produced by a writer (5 before 3), but it shows that nothing before
  // the first smaller item is looked at.
  Bytes raw = {3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0};
  HistoryIndexBytes h = WrapHistoryIndex(raw);
  // The last 5 is dropped, then 3 is smaller and ends the walk, so the first 5 survives.
  h.Remove(5);
  EXPECT_EQ(Items(h), (std::vector<uint64_t>{5, 3}));
}

TEST(HistoryIndex, DamagedIndexes) {
  struct Case {
    const char* name;
    Bytes raw;
    uint32_t len;
    // False for inputs of 8 bytes or fewer, which decode to an empty list whatever their counts
    // say.
    bool decode_fails;
  } cases[] = {
      {"3 bytes", {1, 0, 0}, 0, false},
      {"5 bytes", {1, 0, 0, 0, 9}, 1, false},
      {"8 bytes with counts", {2, 0, 0, 0, 1, 0, 0, 0}, 2, false},
      {"N4 > N", {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 1, true},
      {"too short", {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, 2, true},
      {"too long", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, 1, true},
      {"huge N", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 1, 0, 0, 0}, 0xffffffff, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryIndexBytes h(c.raw);
    EXPECT_EQ(h.Len(), c.len);
    // Holds for the header-only case too: N = 2 and N4 = 1 call for 20 bytes, not 8.
    EXPECT_EQ(h.Search(0), std::make_pair(uint64_t{0}, false));
    auto [items, err] = h.Decode();
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(static_cast<bool>(err), c.decode_fails);
    // The reads above must leave damaged bytes exactly as they were.
    EXPECT_EQ(h.Bytes(), c.raw);
    // EXPECT_EXIT runs the statement in a child process, so the fatal stop ends only that process;
    // the last argument is matched against its error output.
    EXPECT_EXIT(HistoryIndexBytes(c.raw).Append(1), testing::ExitedWithCode(1), "malformed");
    EXPECT_EXIT(HistoryIndexBytes(c.raw).Remove(1), testing::ExitedWithCode(1), "malformed");
  }
}

TEST(HistoryIndex, AppendBelowTheLastItemIsFatal) {
  EXPECT_EXIT(Of({5, 9}).Append(8), testing::ExitedWithCode(1), "below the last item");
  // 7 is also a short item after a long one, but the order check runs first and decides the
  // message.
  EXPECT_EXIT(Of({1ull << 33}).Append(7), testing::ExitedWithCode(1), "below the last item");
  EXPECT_EQ(Items(Of({5, 5})), (std::vector<uint64_t>{5, 5}));
  // Damaged: a small value held as a long item. A short item after it would
  // shift the long items.
  const Bytes small_long = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  // 7 is above the stored 5 and passes the order check, so it is the width check that stops it.
  EXPECT_EXIT(HistoryIndexBytes(small_long).Append(7), testing::ExitedWithCode(1), "short item");
  // A long value may follow, because it shifts no existing item.
  EXPECT_EQ(Items(HistoryIndexBytes(small_long).Append(1ull << 32)),
            (std::vector<uint64_t>{5, 1ull << 32}));
}

TEST(HistoryIndex, RandomAgainstAList) {
  // The seed differs on each run, so the assertions print it to let a failure be replayed.
  const unsigned seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint64_t> model;
    HistoryIndexBytes h = WrapHistoryIndex(Bytes{});
    // Starts at 0 to 3 and only grows, which meets Append's order rule; steps of 0 produce
    // duplicates.
    uint64_t v = rng() % 4;
    for (int i = 0, n = rng() % 40; i < n; ++i) {
      // Steps cross the 4-byte/8-byte boundary now and then.
      v += (rng() % 8 == 0) ? (rng() % (uint64_t{1} << 33)) : rng() % 3;
      model.push_back(v);
      h.Append(v);
    }
    for (int op = 0; op < 10; ++op) {
      // An empty model must take the random branch, since the other would take a remainder by
      // zero. Otherwise about three probes in four are existing items, so that Remove often has
      // something to drop.
      const uint64_t probe = model.empty() || rng() % 4 == 0 ? rng() % (uint64_t{1} << 34)
                                                             : model[rng() % model.size()];
      auto it = std::lower_bound(model.begin(), model.end(), probe);
      auto want =
          it == model.end() ? std::make_pair(uint64_t{0}, false) : std::make_pair(*it, true);
      ASSERT_EQ(h.Search(probe), want) << "seed " << seed;
      // About half the rounds remove, and the index is not rebuilt in between, so later operations
      // run on the result of earlier removals.
      if (rng() % 2) {
        h.Remove(probe);
        // Model: from the end, drop equal items until the first smaller one.
        size_t start = model.size();
        while (start > 0 && model[start - 1] >= probe) --start;
        std::erase_if(
            model, [&, i = size_t{0}](uint64_t x) mutable { return i++ >= start && x == probe; });
      }
      // Checked after searches as well, which must not change the index.
      ASSERT_EQ(Items(h), model) << "seed " << seed;
      ASSERT_EQ(h.Len(), model.size());
    }
  }
}

}  // namespace
}  // namespace state::common::dbutils
