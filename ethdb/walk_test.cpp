// Fixed-bit ranges, Walk and MultiWalk over a counting cursor, and a
// randomised comparison of MultiWalk with a direct filter of the keys.
#include "ethdb/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ethdb/map_database_testing.h"

namespace state::ethdb {
namespace {

using testing::MapDatabase;

// Byte order without vector's <=>, which trips a false warning of g++ 12.
struct BytesLess {
  // uint8_t elements compare unsigned and a proper prefix sorts first. This must agree with the
  // string order inside VectorCursor, or the expected and walked sequences would differ.
  bool operator()(const Bytes& a, const Bytes& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

// Sorted entries; an absent value is a nested bucket. Counts its moves.
class VectorCursor {
 public:
  explicit VectorCursor(const std::vector<std::pair<Bytes, std::optional<Bytes>>>& entries) {
    // std::string compares its characters as unsigned bytes, so the map has the store's key order
    // even for bytes from 0x80 up. A repeated key keeps its last value.
    for (const auto& [k, v] : entries) m_[std::string(k.begin(), k.end())] = v;
    it_ = m_.end();
  }
  CursorEntry Seek(ByteView k) {
    ++seeks;
    it_ = m_.lower_bound(std::string(AsText(k)));
    return At();
  }
  CursorEntry SeekTo(ByteView k) {
    ++seek_tos;
    // Searches the whole map and only then checks the direction, so a walker that asks for an
    // earlier key fails the test instead of quietly rereading entries. Positions at the end are
    // exempt from the check.
    auto to = m_.lower_bound(std::string(AsText(k)));
    EXPECT_TRUE(it_ == m_.end() || to == m_.end() || it_->first <= to->first)
        << "a forward re-seek must not move back";
    it_ = to;
    return At();
  }
  CursorEntry Next() {
    ++nexts;
    // Stepping past the end stays at the end, since incrementing an end iterator is undefined.
    if (it_ != m_.end()) ++it_;
    return At();
  }
  int seeks = 0, seek_tos = 0, nexts = 0;

 private:
  CursorEntry At() const {
    if (it_ == m_.end()) return {};
    // The views point into m_, which is not changed after construction, so they hold for as long
    // as the cursor does.
    CursorEntry out{AsBytes(it_->first), std::nullopt};
    // An empty stored value yields a present but empty view, distinct from the nullopt of a nested
    // bucket.
    if (it_->second) out.value = ByteView(*it_->second);
    return out;
  }
  std::map<std::string, std::optional<Bytes>> m_;
  std::map<std::string, std::optional<Bytes>>::const_iterator it_;
};

std::vector<std::pair<Bytes, std::optional<Bytes>>> Entries(std::vector<Bytes> keys) {
  std::vector<std::pair<Bytes, std::optional<Bytes>>> out;
  // The value is non-empty because MultiWalkCursor skips empty ones.
  for (auto& k : keys) out.emplace_back(k, Bytes{0x01});
  return out;
}

TEST(FixedBits, BytesAndMask) {
  // The 257-bit case takes one bit of a 33rd byte: 257 % 8 = 1, and 0xFF << 7 cut to eight bits is
  // 0x80.
  struct Case {
    unsigned bits;
    size_t bytes;
    uint8_t mask;
  } cases[] = {{0, 0, 0xFF}, {1, 1, 0x80},  {4, 1, 0xF0},  {7, 1, 0xFE},
               {8, 1, 0xFF}, {12, 2, 0xF0}, {16, 2, 0xFF}, {257, 33, 0x80}};
  for (const auto& c : cases) {
    FixedBits fb(c.bits);
    EXPECT_EQ(fb.bytes, c.bytes) << c.bits;
    EXPECT_EQ(fb.mask, c.mask) << c.bits;
  }
}

std::vector<Bytes> WalkKeys(VectorCursor& c, const Bytes& start, unsigned bits, int stop_after,
                            Error* err_out = nullptr) {
  std::vector<Bytes> seen;
  Error err = WalkCursor(c, start, bits, [&](ByteView k, ByteView) -> std::pair<bool, Error> {
    seen.emplace_back(k.begin(), k.end());
    // The size is at least 1 here, so a stop_after of -1 never matches and the walk runs to its
    // natural end. With 2, the second key is recorded before the walk stops.
    return {static_cast<int>(seen.size()) != stop_after, Error()};
  });
  if (err_out) *err_out = err;
  return seen;
}

TEST(Walk, Ranges) {
  const std::vector<Bytes> keys = {{0xAB, 0xBF},       {0xAB, 0xC0}, {0xAB, 0xC5, 0x01},
                                   {0xAB, 0xCF, 0xFF}, {0xAB, 0xD0}, {0xAC},
                                   {0xAC, 0x00}};
  // start plays two parts: all its bytes position the cursor, but only its first bits limit the
  // walk. From AB C3 with 12 bits, AB C0 is missed although it shares the fixed bits, and AB D0
  // ends the walk.
  struct Case {
    std::string name;
    Bytes start;
    unsigned bits;
    int stop_after;
    std::vector<Bytes> want;
  } cases[] = {
      {"12 bits from AB C0",
       {0xAB, 0xC0},
       12,
       -1,
       {{0xAB, 0xC0}, {0xAB, 0xC5, 0x01}, {0xAB, 0xCF, 0xFF}}},
      {"start inside the range", {0xAB, 0xC3}, 12, -1, {{0xAB, 0xC5, 0x01}, {0xAB, 0xCF, 0xFF}}},
      {"0 bits walks to the end", {0xAB, 0xD0}, 0, -1, {{0xAB, 0xD0}, {0xAC}, {0xAC, 0x00}}},
      {"walker stops it", {0xAB}, 8, 2, {{0xAB, 0xBF}, {0xAB, 0xC0}}},
      {"one bit",
       {0x80},
       1,
       -1,
       {{0xAB, 0xBF},
        {0xAB, 0xC0},
        {0xAB, 0xC5, 0x01},
        {0xAB, 0xCF, 0xFF},
        {0xAB, 0xD0},
        {0xAC},
        {0xAC, 0x00}}},
      {"nothing in range", {0xAD}, 8, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cursor per case keeps position and counts from carrying over.
    VectorCursor cur(Entries(keys));
    Error err;
    EXPECT_EQ(WalkKeys(cur, c.start, c.bits, c.stop_after, &err), c.want);
    EXPECT_FALSE(err);
  }
}

TEST(Walk, ShortKeyEndsItAndShortStartKeyIsRefused) {
  // 0xAC is shorter than the 2 fixed bytes: the walk ends there.
  VectorCursor cur(Entries({{0xAB, 0x01}, {0xAC}, {0xAC, 0x01}}));
  EXPECT_EQ(WalkKeys(cur, {0xAB, 0x00}, 9, -1), (std::vector<Bytes>{{0xAB, 0x01}}));

  VectorCursor cur2(Entries({{0xAB, 0x01}}));
  Error err;
  EXPECT_TRUE(WalkKeys(cur2, {0xAB}, 12, -1, &err).empty());
  EXPECT_EQ(err, ErrShortStartKey);
  // The length check comes before the first Seek, so a refused walk leaves the cursor untouched.
  EXPECT_EQ(cur2.seeks, 0);
}

TEST(Walk, WalkerErrorIsReturned) {
  VectorCursor cur(Entries({{0x01}, {0x02}}));
  Error stop = common::errors::New("stop");
  int calls = 0;
  Error err = WalkCursor(cur, Bytes{0x00}, 0, [&](ByteView, ByteView) -> std::pair<bool, Error> {
    ++calls;
    // Asks to continue and reports an error at once: the error must win, so the second key is
    // never offered.
    return {true, stop};
  });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 1);
}

struct Seen {
  // Index into the start keys of the range that reported the key.
  int range;
  Bytes key;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> MultiWalkKeys(VectorCursor& c, const std::vector<Bytes>& starts,
                                const std::vector<unsigned>& bits, Error* err_out = nullptr) {
  std::vector<Seen> seen;
  Error err = MultiWalkCursor(c, starts, bits, [&](int r, ByteView k, ByteView) {
    // The key is copied because its view is only promised for the duration of the walker call.
    seen.push_back({r, Bytes(k.begin(), k.end())});
    return Error();
  });
  if (err_out) *err_out = err;
  return seen;
}

TEST(MultiWalk, RangesOverOneCursor) {
  std::vector<std::pair<Bytes, std::optional<Bytes>>> entries = {
      {{0x01, 0x01}, Bytes{1}},     {{0x01, 0x02}, Bytes{}},  // empty: never reported
      {{0x01, 0x03}, std::nullopt},                           // nested bucket: never reported
      {{0x01, 0x04}, Bytes{1}},     {{0x02, 0x01}, Bytes{1}}, {{0x02, 0x02}, Bytes{1}},
      {{0x02, 0x03}, Bytes{1}},     {{0x05, 0x01}, Bytes{1}}, {{0x05, 0x02}, Bytes{1}},
      {{0x06, 0x01}, Bytes{1}}};
  VectorCursor cur(entries);
  Error err;
  // Both ranges fix one whole byte, so they cover the keys beginning with 01 and with 05.
  auto seen = MultiWalkKeys(cur, {{0x01}, {0x05}}, {8, 8}, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {0, {0x01, 0x01}}, {0, {0x01, 0x04}}, {1, {0x05, 0x01}}, {1, {0x05, 0x02}}}));
  EXPECT_EQ(cur.seeks, 1);
  // The 02 keys are skipped by one forward re-seek, not stepped over one by one.
  EXPECT_EQ(cur.seek_tos, 1);
  // Four steps lead from 01 01 to 02 01, where the re-seek jumps to 05 01. Two more reach 05 02
  // and then 06 01, which is above the last range and ends the walk.
  EXPECT_EQ(cur.nexts, 6);

  // A range below the cursor makes it re-seek.
  VectorCursor cur2(entries);
  // The first seek lands on 01 01, already above range 00. The walk moves to range 1 without
  // moving the cursor, finds 01 01 below 02 02 and re-seeks once.
  seen = MultiWalkKeys(cur2, {{0x00}, {0x02, 0x02}}, {8, 16});
  EXPECT_EQ(seen, (std::vector<Seen>{{1, {0x02, 0x02}}}));
  EXPECT_EQ(cur2.seek_tos, 1);

  // A first range without fixed bits takes every key with index 0.
  VectorCursor cur3(entries);
  // With zero fixed bits no comparison is made, so the start key serves only for the initial seek
  // and the walk runs to the last entry.
  EXPECT_EQ(MultiWalkKeys(cur3, {{0x05, 0x02}}, {0}),
            (std::vector<Seen>{{0, {0x05, 0x02}}, {0, {0x06, 0x01}}}));
}

TEST(MultiWalk, ShortKeysCompareOnlyTheBytesTheyHave) {
  // 05 is a prefix of the range 05 00/16: below it, so the cursor re-seeks;
  // 06 is above the range 05 80/16 and moves on to the next range.
  VectorCursor cur(Entries({{0x05}, {0x05, 0x00}, {0x05, 0x80}, {0x06}, {0x07, 0x00}}));
  // The cursor starts on 05, above range 04, and re-seeks to 05 00 for range 1. The next key, 05
  // 80, is above that range and below 07 00, so one more re-seek passes over 06.
  EXPECT_EQ(MultiWalkKeys(cur, {{0x04}, {0x05, 0x00}, {0x07, 0x00}}, {8, 16, 16}),
            (std::vector<Seen>{{1, {0x05, 0x00}}, {2, {0x07, 0x00}}}));
}

TEST(MultiWalk, BadRanges) {
  struct Case {
    std::string name;
    std::vector<Bytes> starts;
    std::vector<unsigned> bits;
    Error want;
  } cases[] = {
      {"no range", {}, {}, ErrMultiWalkRanges},
      {"unequal lists", {{0x01}}, {8, 8}, ErrMultiWalkRanges},
      {"short start key", {{0x01}, {0x02}}, {8, 12}, ErrShortStartKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The only key, 01, lies inside the first range of the short-start case. An empty result
    // therefore shows that all ranges are checked before anything is walked.
    VectorCursor cur(Entries({{0x01}}));
    Error err;
    EXPECT_TRUE(MultiWalkKeys(cur, c.starts, c.bits, &err).empty());
    EXPECT_EQ(err, c.want);
  }
}

TEST(MultiWalk, RandomAgainstFilter) {
  // The seed differs on each execution; the trace prints it on failure so that the run can be
  // repeated.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int run = 0; run < 300; ++run) {
    std::vector<std::pair<Bytes, std::optional<Bytes>>> entries;
    std::set<Bytes, BytesLess> keys;
    // The set drops duplicates, so this loops until there are 60 distinct keys of one to three
    // bytes.
    while (keys.size() < 60) {
      Bytes k(1 + rng() % 3);
      // Only 18 byte values are possible, so keys often share prefixes and fall into the random
      // ranges, while differing in both high and low bits.
      for (auto& b : k) b = static_cast<uint8_t>(rng() % 6 * 0x30 + rng() % 3);
      keys.insert(k);
    }
    // About one value in five is empty, to exercise the rule that such entries are not reported.
    for (const auto& k : keys) entries.emplace_back(k, rng() % 5 ? Bytes{1} : Bytes{});
    // Ranges of one width, each start the smallest key of its range.
    const unsigned bits = 1 + rng() % 16;
    const FixedBits fb(bits);
    std::set<Bytes, BytesLess> starts;
    for (int i = 1 + rng() % 4; i > 0; --i) {
      Bytes s(fb.bytes);
      for (auto& b : s) b = static_cast<uint8_t>(rng() % 6 * 0x30 + rng() % 3);
      // Clearing the free bits makes equal ranges equal keys, which the set then merges: at 4
      // bits, 0x31 and 0x32 both become 0x30. Were a range listed twice, the filter would expect
      // its keys twice, while the cursor passes each key once. At least one bit is fixed, so s has
      // a last byte.
      s.back() &= fb.mask;
      starts.insert(s);
    }
    // The set hands over the starts in ascending order, which the forward-only SeekTo depends on.
    std::vector<Bytes> sv(starts.begin(), starts.end());
    std::vector<unsigned> bv(sv.size(), bits);
    std::vector<Seen> want;
    for (const auto& [k, v] : entries) {
      // The length test must precede MatchesFixed, which reads fb.bytes bytes of the key without
      // checking.
      if (v->empty() || k.size() < fb.bytes) continue;
      for (size_t r = 0; r < sv.size(); ++r) {
        // Distinct ranges of one width cannot overlap, so at most one matches a key, and want
        // comes out in the order of the walk.
        if (MatchesFixed(k, sv[r], fb)) want.push_back({static_cast<int>(r), k});
      }
    }
    VectorCursor cur(entries);
    // Keys shorter than the fixed bytes lie outside every range.
    auto got = MultiWalkKeys(cur, sv, bv);
    ASSERT_EQ(got, want) << "run " << run << " bits " << bits;
  }
}

// An empty start with no fixed bits would accept any key, so zero calls can come only from the
// bucket having nothing to walk.
TEST(MapDatabaseWalks, MissingBucketIsSuccessWithoutCalls) {
  MapDatabase db;
  int calls = 0;
  EXPECT_FALSE(
      db.Walk(AsBytes("nope"), Bytes{}, 0, [&](ByteView, ByteView) -> std::pair<bool, Error> {
        ++calls;
        return {true, Error()};
      }));
  const std::vector<Bytes> starts = {{0x01}};
  const std::vector<unsigned> bits = {8};
  EXPECT_FALSE(db.MultiWalk(AsBytes("nope"), starts, bits, [&](int, ByteView, ByteView) {
    ++calls;
    return Error();
  }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace state::ethdb
