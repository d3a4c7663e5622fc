/*
 * Checks pooled hashing against direct Keccak-256 calls, and the pool's behaviour at its capacity
 * and under eight threads. The pool is process-wide and so shared by these tests. The two that
 * depend on its contents first take out enough hashers to empty it, whatever ran before. A last
 * test pins the shared big-integer constants.
 */
#include "common/hasher.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "common/big.h"
#include "common/bytes.h"

namespace state::common {
namespace {

TEST(HashData, IsKeccak256) {
  auto [empty, err] = HashData({});
  ASSERT_FALSE(err);
  EXPECT_EQ(Bytes2Hex(empty.View()),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // The sponge rate is 136 bytes: 135 leaves one byte of the block for padding, 136 fills the
  // block so that padding needs another, and 137 spills input into a second block.
  for (size_t n : {1u, 20u, 32u, 135u, 136u, 137u, 500u}) {
    std::vector<uint8_t> in(n, static_cast<uint8_t>(n));
    auto [h, e] = HashData(in);
    ASSERT_FALSE(e);
    EXPECT_EQ(h.Array(), crypto::keccak::Keccak256(in)) << n;
  }
}

TEST(HashData, ResetsAPooledHasherLeftDirty) {
  // Fill the pool with hashers that hold absorbed input, so HashData gets one.
  std::vector<std::unique_ptr<Hasher>> taken;
  // At most 128 hashers can be idle, so 128 takes leave the pool empty and every dirty hasher
  // returned below fits.
  for (size_t i = 0; i < kHasherPoolCapacity; ++i) taken.push_back(NewHasher());
  const uint8_t junk[] = {1, 2, 3};
  for (auto& h : taken) {
    h->Sha.Write(junk);
    ReturnHasherToPool(std::move(h));
  }
  auto [got, err] = HashData({});
  ASSERT_FALSE(err);
  EXPECT_EQ(got.Array(), crypto::keccak::Keccak256());
}

TEST(HasherPool, DropsAndReportsBeyondCapacity) {
  // Empty the pool: it never holds more than its capacity.
  std::vector<std::unique_ptr<Hasher>> taken;
  for (size_t i = 0; i < kHasherPoolCapacity + 1; ++i) taken.push_back(NewHasher());
  std::set<Hasher*> pooled;
  // The extra hasher, taken.back(), stays out of this set because it is the one to be dropped.
  for (size_t i = 0; i < kHasherPoolCapacity; ++i) pooled.insert(taken[i].get());

  testing::internal::CaptureStdout();
  for (size_t i = 0; i < kHasherPoolCapacity; ++i) ReturnHasherToPool(std::move(taken[i]));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  ReturnHasherToPool(std::move(taken.back()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Allowing Hasher to be garbage collected, pool is full\n");

  // The pool hands back exactly the hashers it kept.
  std::set<Hasher*> again;
  std::vector<std::unique_ptr<Hasher>> retaken;
  for (size_t i = 0; i < kHasherPoolCapacity; ++i) {
    retaken.push_back(NewHasher());
    again.insert(retaken.back().get());
  }
  EXPECT_EQ(again, pooled);
  for (auto& h : retaken) ReturnHasherToPool(std::move(h));
}

TEST(HasherPool, ConcurrentUseGivesCorrectDigests) {
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        // The second byte wraps at 256, so each thread repeats its own 256 inputs.
        uint8_t in[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        auto [h, err] = HashData(in);
        if (err || h.Array() != crypto::keccak::Keccak256(in)) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(BigConstants, Values) {
  EXPECT_EQ(Big0, math::BigInt(0));
  EXPECT_EQ(Big1, math::BigInt(1));
  EXPECT_EQ(Big32, math::BigInt(32));
  EXPECT_EQ(Big256, math::BigInt(256));
  EXPECT_EQ(Big257, math::BigInt(257));
}

}  // namespace
}  // namespace state::common
