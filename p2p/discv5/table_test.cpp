#include "p2p/discv5/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>

#include "p2p/discv5/testing.h"

namespace state::p2p::discv5 {
namespace {

using testing::NodeAtDistance;

class TableTest : public ::testing::Test {
 protected:
  TableTest() : rng(seed) {
    for (size_t i = 0; i < self.ID.size(); ++i) self.ID[i] = static_cast<uint8_t>(0xa0 + i);
    self.sha = crypto::Keccak256Hash(self.ID.View());
  }

  // A new node (owned here) in bucket d.
  Node* At(int d) { return &nodes.emplace_back(NodeAtDistance(self, d, rng)); }
  // Another node object with the same identity as n.
  Node* Twin(const Node* n) { return &nodes.emplace_back(*n); }

  // count against the buckets, and every entry in its own bucket.
  void CheckInvariants(const Table& t) {
    int sum = 0;
    for (int i = 0; i < nBuckets; ++i) {
      const bucket& b = t.buckets[static_cast<size_t>(i)];
      sum += static_cast<int>(b.entries.size());
      ASSERT_LE(b.entries.size(), static_cast<size_t>(bucketSize));
      ASSERT_LE(b.replacements.size(), static_cast<size_t>(bucketSize));
      for (const Node* e : b.entries) ASSERT_EQ(logdist(self.sha, e->sha), i);
    }
    ASSERT_EQ(t.count, sum);
  }

  uint64_t seed = std::random_device()();
  std::mt19937_64 rng;
  Node self;
  std::deque<Node> nodes;
};

TEST_F(TableTest, AddRefusesSelfAndBumpsPresentNodes) {
  std::vector<Node*> added;
  Table t(&self, [&](Node* n) { added.push_back(n); });
  Node* me = Twin(&self);
  me->sha = NodeAtDistance(self, 100, rng).sha;  // self's ID decides, not its place
  EXPECT_EQ(t.add(me), nullptr);
  EXPECT_EQ(t.count, 0);

  Node* a = At(200);
  Node* b = At(200);
  Node* c = At(200);
  for (Node* n : {a, b, c}) EXPECT_EQ(t.add(n), nullptr);
  EXPECT_EQ(t.buckets[200].entries, (std::vector<Node*>{c, b, a}));
  EXPECT_EQ(added, (std::vector<Node*>{a, b, c}));

  Node* a2 = Twin(a);
  EXPECT_EQ(t.add(a2), nullptr);
  EXPECT_EQ(t.buckets[200].entries, (std::vector<Node*>{a2, c, b}));
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(added.size(), 3u);  // no hook for a bump
  CheckInvariants(t);
}

TEST_F(TableTest, FullBucketsFillReplacements) {
  Table t(&self);
  std::vector<Node*> in;
  for (int i = 0; i < bucketSize; ++i) {
    in.push_back(At(250));
    ASSERT_EQ(t.add(in.back()), nullptr);
  }
  std::vector<Node*> full = t.buckets[250].entries;
  std::vector<Node*> extra;
  for (int i = 0; i < 20; ++i) {
    extra.push_back(At(250));
    EXPECT_EQ(t.add(extra.back()), in.front());  // the least recently seen
  }
  EXPECT_EQ(t.buckets[250].entries, full);
  EXPECT_EQ(t.buckets[250].replacements, std::vector<Node*>(extra.begin() + 4, extra.end()));
  // No check for repeats.
  t.add(extra.back());
  EXPECT_EQ(t.buckets[250].replacements.back(), extra.back());
  EXPECT_EQ(t.buckets[250].replacements[14], extra.back());
  EXPECT_EQ(t.count, bucketSize);
  CheckInvariants(t);
}

TEST_F(TableTest, DeleteAndDeleteReplace) {
  std::vector<Node*> added;
  Table t(&self, [&](Node* n) { added.push_back(n); });
  std::vector<Node*> in;
  for (int i = 0; i < bucketSize; ++i) {
    in.push_back(At(240));
    t.add(in.back());
  }
  Node* r1 = At(240);
  Node* r2 = At(240);
  t.add(r1);
  t.add(r2);

  // delete leaves the replacements alone.
  t.deleteNode(Twin(in[3]));
  EXPECT_EQ(t.count, bucketSize - 1);
  EXPECT_EQ(t.buckets[240].replacements, (std::vector<Node*>{r1, r2}));
  EXPECT_EQ(std::count(t.buckets[240].entries.begin(), t.buckets[240].entries.end(), in[3]), 0);
  t.deleteNode(in[3]);  // absent: nothing changes
  EXPECT_EQ(t.count, bucketSize - 1);

  // A node that is not there still lets the newest replacement in.
  Node* stranger = At(240);
  t.deleteReplace(stranger);
  EXPECT_EQ(t.buckets[240].entries.front(), r2);
  EXPECT_EQ(t.buckets[240].replacements, (std::vector<Node*>{r1}));
  EXPECT_EQ(t.count, bucketSize);
  EXPECT_EQ(added.size(), static_cast<size_t>(bucketSize));  // no hook for a promotion

  // A full bucket takes none.
  t.deleteReplace(stranger);
  EXPECT_EQ(t.buckets[240].replacements, (std::vector<Node*>{r1}));

  // Every entry with the ID goes.
  t.buckets[240].entries.back() = Twin(in[5]);
  t.deleteReplace(in[5]);
  EXPECT_EQ(t.count, bucketSize - 1);
  EXPECT_EQ(t.buckets[240].entries.front(), r1);
  EXPECT_TRUE(t.buckets[240].replacements.empty());
  t.deleteReplace(in[6]);
  EXPECT_EQ(t.count, bucketSize - 2);
  CheckInvariants(t);
}

TEST_F(TableTest, Closest) {
  Table t(&self);
  EXPECT_TRUE(t.closest(self.sha, 16).entries.empty());
  std::vector<Node*> in;
  for (int d : {256, 255, 10, 200, 1}) {
    in.push_back(At(d));
    t.add(in.back());
  }
  common::Hash target = NodeAtDistance(self, 256, rng).sha;
  EXPECT_TRUE(t.closest(target, 0).entries.empty());
  nodesByDistance got = t.closest(target, 16);
  EXPECT_EQ(got.target, target);
  std::vector<Node*> want = in;
  std::sort(want.begin(), want.end(),
            [&](Node* a, Node* b) { return distcmp(target, a->sha, b->sha) < 0; });
  EXPECT_EQ(got.entries, want);
  EXPECT_EQ(t.closest(target, 2).entries, std::vector<Node*>(want.begin(), want.begin() + 2));
}

TEST_F(TableTest, PushKeepsOrderOfEqualsAndRepeats) {
  Node* a = At(50);
  Node* b = Twin(a);
  Node* c = At(50);
  Node* far = At(256);
  nodesByDistance h{.entries = {}, .target = self.sha};
  h.push(a, 3);
  h.push(far, 3);
  h.push(b, 3);  // as far as a: behind it
  EXPECT_EQ(h.entries, (std::vector<Node*>{a, b, far}));
  h.push(a, 3);  // a repeat is stored, the farthest falls off
  EXPECT_EQ(h.entries, (std::vector<Node*>{a, b, a}));
  h.push(far, 3);  // farther than all of a full list: dropped
  EXPECT_EQ(h.entries, (std::vector<Node*>{a, b, a}));
  h.push(c, 0);
  EXPECT_EQ(h.entries.size(), 3u);
}

TEST_F(TableTest, ReadRandomNodes) {
  std::vector<uint32_t> draws;
  Table t(&self, {}, [&](uint32_t max) {
    draws.push_back(max);
    return 0u;
  });
  std::vector<Node*> buf(20);
  EXPECT_EQ(t.readRandomNodes(buf), 0);

  Node* a0 = At(100);
  Node* a1 = At(100);
  Node* b0 = At(150);
  Node* c0 = At(200);
  for (Node* n : {a1, a0, b0, c0}) t.add(n);  // bucket 100: a0, a1
  // Lists A, B, C; draws j = 0 swap 2 with 0, then 1 with 0: B, C, A. Then
  // one node of each in turn, the index moving on by one after a list runs
  // out.
  EXPECT_EQ(t.readRandomNodes(buf), 4);
  EXPECT_EQ(draws, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(std::vector<Node*>(buf.begin(), buf.begin() + 4), (std::vector<Node*>{b0, a0, c0, a1}));
  CheckInvariants(t);  // the table is not changed
  EXPECT_EQ(t.buckets[100].entries, (std::vector<Node*>{a0, a1}));

  std::vector<Node*> three(3);
  for (int i = 0; i < 6; ++i) t.add(At(230 + i));
  ASSERT_EQ(t.count, 10);
  EXPECT_EQ(t.readRandomNodes(three), 3);
  EXPECT_EQ(std::set<Node*>(three.begin(), three.end()).size(), 3u);
}

TEST(RandUint, Bounds) {
  EXPECT_EQ(randUint(0), 0u);
  EXPECT_EQ(randUint(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    uint32_t v = randUint(3);
    ASSERT_LT(v, 3u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (int i = 0; i < 50; ++i) ASSERT_LT(randUint(0xffffffff), 0xffffffffu);
}

// Random operations against the invariants, and closest and
// readRandomNodes against a brute-force model of the entries.
TEST_F(TableTest, RandomOperations) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 draw(seed + 1);
  Table t(&self, {},
          [&](uint32_t max) { return max < 2 ? 0u : static_cast<uint32_t>(draw() % max); });
  std::vector<Node*> pool;
  // Few buckets, so that they fill and the replacements work.
  for (int i = 0; i < 400; ++i) pool.push_back(At(250 + static_cast<int>(rng() % 7)));
  for (int i = 0; i < 40; ++i) pool.push_back(At(static_cast<int>(rng() % 257)));
  for (int step = 0; step < 5000; ++step) {
    Node* n = pool[rng() % pool.size()];
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        t.add(rng() % 4 == 0 ? Twin(n) : n);
        break;
      case 3:
        t.deleteNode(n);
        break;
      case 4:
        t.deleteReplace(n);
        break;
      case 5: {
        std::vector<Node*> all;
        for (const bucket& b : t.buckets) all.insert(all.end(), b.entries.begin(), b.entries.end());
        common::Hash target = NodeAtDistance(self, static_cast<int>(rng() % 257), rng).sha;
        std::stable_sort(all.begin(), all.end(),
                         [&](Node* a, Node* b) { return distcmp(target, a->sha, b->sha) < 0; });
        int k = static_cast<int>(rng() % 20);
        all.resize(std::min(all.size(), static_cast<size_t>(k)));
        ASSERT_EQ(t.closest(target, k).entries, all);

        std::vector<Node*> buf(rng() % 40);
        int got = t.readRandomNodes(buf);
        ASSERT_EQ(got, std::min(static_cast<int>(buf.size()), t.count));
        // Each entry at most once. A node can stand in its bucket twice (a
        // replacement promoted while it is also an entry), so compare counts.
        std::multiset<const Node*> entries;
        for (const bucket& b : t.buckets) entries.insert(b.entries.begin(), b.entries.end());
        std::multiset<const Node*> written(buf.begin(), buf.begin() + got);
        for (const Node* e : written) ASSERT_LE(written.count(e), entries.count(e));
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(t)) << "step " << step;
  }
}

}  // namespace
}  // namespace state::p2p::discv5
