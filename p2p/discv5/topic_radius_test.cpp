/*
 * Checks the radius statistics from the bottom up: the mapping of hashes to buckets, the decay and
 * lookup expiry of a single bucket, the splitting of observations, and then the whole path from a
 * ticket's wait to the weights of the issuer's bucket. Times are fixed values made by At, so no
 * clock is involved and the expected weights can be worked out by hand. WithPrefix builds hashes
 * at a chosen distance from the topic.
 */
#include "p2p/discv5/topic_radius.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace state::p2p::discv5 {
namespace {

using namespace std::chrono_literals;

constexpr AbsTime At(Duration d) { return AbsTime(d.count()); }

// A hash whose first 8 bytes are p, big-endian, and whose rest is filler.
common::Hash WithPrefix(uint64_t p) {
  common::Hash h;
  // Byte 0 takes the top 8 bits (shift 56) and byte 7 the lowest (shift 0).
  for (int i = 0; i < 8; ++i) h[static_cast<size_t>(i)] = static_cast<uint8_t>(p >> (56 - 8 * i));
  for (size_t i = 8; i < h.size(); ++i) h[i] = 0xee;
  return h;
}

TEST(TopicRadiusTest, GetBucketIdx) {
  const uint64_t prefix = 0x0123456789abcdefull;
  struct Case {
    const char* name;
    uint64_t xorWith;
    int want;
  };
  const Case cases[] = {
      {"own prefix", 0, 511},
      {"lowest bit differs", 1, 511},  // log2 1 = 0, 512 clamped
      {"two lowest bits", 3, 499},     // (64 - 1.585) * 8
      {"top bit", 1ull << 63, 8},
      {"second bit", 1ull << 62, 16},
      {"all bits", ~0ull, 0},  // the double is 2^64: log2 64
      // 2^53 + 1 and 2^60 + 1 are powers of two as doubles: their logarithms
      // are whole, so 88 and 32; taken of the exact numbers, a hair above
      // the power, they would give 87 and 31.
      {"2^53 + 1", (1ull << 53) + 1, 88},
      {"2^60 + 1", (1ull << 60) + 1, 32},
  };
  topicRadius r;
  r.topicHashPrefix = prefix;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // XORing the prefix in here and again inside getBucketIdx cancels it, so xorWith is exactly
    // the distance under test.
    EXPECT_EQ(r.getBucketIdx(WithPrefix(prefix ^ c.xorWith)), c.want);
  }
}

TEST(TopicRadiusTest, UpdateDecaysOncePerTime) {
  struct Case {
    const char* name;
    std::vector<Duration> updates;  // after the start
    double want;                    // factor of the weights
  };
  const Case cases[] = {
      {"same time as the last decay", {0s}, 1},
      {"20 minutes", {20min}, std::exp(-1.0)},
      {"20 minutes, twice at the end", {20min, 20min}, std::exp(-1.0)},
      {"10 and 20 minutes", {10min, 20min}, std::exp(-1.0)},
      {"40 minutes", {40min}, std::exp(-2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    topicRadiusBucket b;
    b.lastTime = At(1h);
    b.weights = {2, 3, 4};
    // The offsets count from the start, not from the previous update: 10 and 20 minutes are two
    // decays of e^-0.5 each, which multiply to e^-1. A repeated offset has the time of the last
    // decay and changes nothing.
    for (Duration d : c.updates) b.update(At(1h + d));
    EXPECT_NEAR(b.weights[trOutside], 2 * c.want, 1e-12);
    EXPECT_NEAR(b.weights[trInside], 3 * c.want, 1e-12);
    EXPECT_NEAR(b.weights[trNoAdjust], 4 * c.want, 1e-12);
    EXPECT_EQ(b.lastTime, At(1h + c.updates.back()));
  }
}

TEST(TopicRadiusTest, UnansweredLookupsCountAfterHalfASecond) {
  topicRadiusBucket b;
  b.lastTime = At(9s);
  common::Hash old1, old2, edge, fresh;
  old1[0] = 1;
  old2[0] = 2;
  edge[0] = 3;
  fresh[0] = 4;
  b.lookupSent[old1] = At(1s);
  // 501 ms old when the clock reads 10 s, just past the limit.
  b.lookupSent[old2] = At(9499ms);
  b.lookupSent[edge] = At(9500ms);  // exactly 500 ms: not yet
  b.lookupSent[fresh] = At(9999ms);
  b.update(At(9s));  // same time: nothing, lookups included
  EXPECT_EQ(b.lookupSent.size(), 4u);
  b.update(At(10s));
  // The weight starts at 0, so decay leaves it at 0 and the sum is exactly the two expired
  // lookups.
  EXPECT_DOUBLE_EQ(b.weights[trNoAdjust], 2);
  EXPECT_EQ(b.lookupSent.size(), 2u);
  EXPECT_TRUE(b.lookupSent.contains(edge));
  EXPECT_TRUE(b.lookupSent.contains(fresh));
}

TEST(TopicRadiusTest, AdjustSplitsFractionalObservations) {
  struct Case {
    double inside;
    double wantInside;
    double wantOutside;
  };
  const Case cases[] = {
      {-0.5, 0, 1}, {0, 0, 1}, {0.25, 0.25, 0.75}, {0.5, 0.5, 0.5}, {1, 1, 0}, {7, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inside);
    topicRadiusBucket b;
    // The bucket's last decay is at time zero, but its weights are all 0, so the five seconds of
    // decay do not show in the result.
    b.adjust(At(5s), c.inside);
    EXPECT_DOUBLE_EQ(b.weights[trInside], c.wantInside);
    EXPECT_DOUBLE_EQ(b.weights[trOutside], c.wantOutside);
    EXPECT_EQ(b.weights[trNoAdjust], 0);
    EXPECT_EQ(b.lastTime, At(5s));
  }
}

TEST(TopicRadiusTest, AdjustWithTicketReadsTheWait) {
  struct Case {
    const char* name;
    Duration wait;
    double wantInside;
  };
  const Case cases[] = {
      {"none", 0s, 0},       {"5 minutes", 5min, 0},      {"7.5 minutes", 450s, 0.25},
      {"10 minutes", 10min, 0.5}, {"15 minutes", 15min, 1}, {"an hour", 1h, 1},
  };
  Node issuer;
  // topicHashPrefix stays 0 in this test, so the XOR is 2^63 and the bucket (64 - 63) * 8 = 8.
  issuer.sha = WithPrefix(0x8000000000000000ull);  // top bit apart: bucket 8
  common::Hash target, other;
  target[0] = 1;
  other[0] = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    topicRadius r;
    // Buckets 0 to 8 exist, so the issuer's is the last one.
    r.buckets.resize(9);
    // Both lookups are sent at the very time of the observation, so update cannot expire them;
    // target can only vanish through the erase in adjust.
    r.buckets[8].lookupSent[target] = At(1min);
    r.buckets[8].lookupSent[other] = At(1min);
    auto t = std::make_shared<ticket>();
    t->topics = {"a", "b"};
    t->issueTime = At(30s);
    // The first topic's wait of one minute is a decoy: read in place of index 1 it would give 0
    // inside, failing the cases of more than 5 minutes. The issue time of 30 s likewise shows that
    // the wait is a difference, not regTime itself.
    t->regTime = {At(30s + 1min), At(30s + c.wait)};
    t->node = &issuer;
    r.adjustWithTicket(At(1min), target, ticketRef{t, 1});
    EXPECT_DOUBLE_EQ(r.buckets[8].weights[trInside], c.wantInside);
    EXPECT_DOUBLE_EQ(r.buckets[8].weights[trOutside], 1 - c.wantInside);
    EXPECT_FALSE(r.buckets[8].lookupSent.contains(target));
    EXPECT_TRUE(r.buckets[8].lookupSent.contains(other));
  }
}

TEST(TopicRadiusTest, AdjustOutsideTheBucketsDoesNothing) {
  topicRadius r;
  r.buckets.resize(8);  // bucket 8 does not exist
  common::Hash target;
  r.adjust(At(1s), target, WithPrefix(1ull << 63), 1);
  for (const auto& b : r.buckets) {
    EXPECT_EQ(b.weights[trInside] + b.weights[trOutside], 0);
    // An untouched lastTime shows that update did not run on these buckets either.
    EXPECT_EQ(b.lastTime, AbsTime());
  }
  // log2(1.25 * 2^63) = 63.32: bucket 5.
  r.adjust(At(1s), target, WithPrefix(1ull << 63 | 1ull << 61), 1);
  // (64 - 63.32) * 8 is about 5.4, truncated to 5.
  EXPECT_EQ(r.buckets[5].weights[trInside], 1);
}

}  // namespace
}  // namespace state::p2p::discv5
