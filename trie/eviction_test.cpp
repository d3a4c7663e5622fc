// The generations of the eviction accounting: adding, touching, resizing and
// removing keys, and unloading whole generations oldest first.
#include "trie/eviction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

struct RecordingEvicter : AccountEvicter {
  std::vector<std::string> evicted;
  void EvictNode(std::span<const uint8_t> hex) override {
    evicted.push_back(common::Bytes2Hex(hex));
  }
};

TEST(Eviction, Accounting) {
  Eviction e = NewEviction();
  Bytes a{1}, b{1, 2}, acc{3, 4};

  e.BranchNodeTouched(a);
  EXPECT_EQ(e.NumberOf(), 0u) << "touching what is not accounted adds nothing";

  e.SetBlockNumber(5);
  EXPECT_EQ(e.BlockNumber(), 5u);
  e.BranchNodeCreated(a);
  e.BranchNodeCreated(b);
  // Code enters by its size; a size change of unaccounted code adds it.
  e.CodeNodeSizeChanged(acc, 100);
  EXPECT_EQ(e.NumberOf(), 3u);
  EXPECT_EQ(e.TotalSize(), 102u);
  EXPECT_EQ(e.GenerationCount(), 1u);
  e.BranchNodeTouched(a);
  EXPECT_EQ(e.GenerationCount(), 1u) << "touching in the current generation changes nothing";

  // A size change moves the code to the current block with its new size.
  e.SetBlockNumber(6);
  e.CodeNodeSizeChanged(acc, 40);
  EXPECT_EQ(e.TotalSize(), 42u);
  EXPECT_EQ(e.GenerationCount(), 2u);
  // Moving the last key away drops its generation; removing it keeps it.
  e.BranchNodeTouched(a);
  e.BranchNodeTouched(b);
  EXPECT_EQ(e.GenerationCount(), 1u);
  e.SetBlockNumber(7);
  e.BranchNodeTouched(a);
  e.BranchNodeDeleted(b);
  e.CodeNodeDeleted(acc);
  EXPECT_EQ(e.GenerationCount(), 2u);
  EXPECT_EQ(e.NumberOf(), 1u);
  EXPECT_EQ(e.TotalSize(), 1u);
  EXPECT_EQ(e.DebugDump(), "Block: 7\n    01->1\n") << "an empty generation is not listed";

  // Created code counts its size; touching code goes through its own key.
  e.CodeNodeCreated(b, 9);
  e.SetBlockNumber(8);
  e.CodeNodeTouched(b);
  e.BranchNodeTouched(b);  // the branch key of the same path is not accounted
  EXPECT_EQ(e.DebugDump().find("Block: 8\n    0102c0de->9\n") != std::string::npos, true);
  EXPECT_EQ(e.TotalSize(), 10u);

  // A code key too long for the stack takes the same course.
  const Bytes longPath(200, 7);
  e.CodeNodeCreated(longPath, 5);
  EXPECT_EQ(e.TotalSize(), 15u);
  e.SetBlockNumber(9);
  e.CodeNodeTouched(longPath);
  std::string hex;
  for (size_t i = 0; i < longPath.size(); ++i) hex += "07";
  EXPECT_NE(e.DebugDump().find("Block: 9\n    " + hex + "c0de->5\n"), std::string::npos);
  e.CodeNodeDeleted(longPath);
  EXPECT_EQ(e.TotalSize(), 10u);
}

TEST(Eviction, EvictToFitSize) {
  // Three generations at high block numbers, so that the first eviction
  // starts far below the oldest one.
  auto make = [] {
    Eviction e;
    e.SetBlockNumber(1000000);
    e.BranchNodeCreated(Bytes{1});
    e.BranchNodeCreated(Bytes{1, 5});
    e.CodeNodeSizeChanged(Bytes{1, 5, 7}, 10);
    e.SetBlockNumber(1000002);
    e.BranchNodeCreated(Bytes{2});
    e.BranchNodeCreated(Bytes{2, 3});
    e.SetBlockNumber(1000009);
    e.BranchNodeCreated(Bytes{3});
    return e;
  };
  struct Case {
    uint64_t threshold;
    std::vector<std::string> evicted;
    uint64_t left;
  } cases[] = {
      {15, {}, 15},
      {100, {}, 15},
      // Over by one: the whole oldest generation goes, deepest key first,
      // code before the branches above it.
      {14, {"010507c0de", "0105", "01"}, 3},
      {3, {"010507c0de", "0105", "01"}, 3},
      {2, {"0203", "02", "010507c0de", "0105", "01"}, 1},
      {0, {"03", "0203", "02", "010507c0de", "0105", "01"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    Eviction e = make();
    RecordingEvicter ev;
    EXPECT_FALSE(e.EvictToFitSize(ev, c.threshold));
    EXPECT_EQ(ev.evicted, c.evicted);
    EXPECT_EQ(e.TotalSize(), c.left);
    // Evicted keys are forgotten: created again, they count again.
    e.BranchNodeCreated(Bytes{1});
    EXPECT_EQ(e.TotalSize(), c.left + (c.evicted.empty() ? 0 : 1));
  }
  EXPECT_EQ(Eviction().DebugDump(), "");
}

}  // namespace
}  // namespace state::trie
