#include "common/pool/chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace state::common::pool {
namespace {

std::vector<size_t> IdleCounts(const ChunkPools& pools) {
  std::vector<size_t> n;
  for (size_t i = 0; i < chunkSizeClasses.size(); ++i) n.push_back(pools.Class(i).Idle());
  return n;
}

// Tests that look at the bytes of reused buffers choose the fill mode
// themselves; sanitizer builds turn filling on by default.
class ChunkPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FillReused(); }
  void TearDown() override { SetFillReused(saved_); }
  bool saved_ = false;
};

TEST_F(ChunkPoolsTest, WarmUpLeavesOneReadyBufferInTheFirstSixClasses) {
  ChunkPools pools;
  EXPECT_EQ(IdleCounts(pools), (std::vector<size_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  for (size_t i = 0; i < chunkSizeClasses.size(); ++i) {
    EXPECT_EQ(pools.Class(i).DefaultSize(), chunkSizeClasses[i]);
  }
}

TEST_F(ChunkPoolsTest, RequestPicksTheClassByLength) {
  struct Case {
    uint64_t request, capacity;
  } cases[] = {
      {0, 8},       {1, 8},       {8, 8},       {9, 64},      {64, 64},      {65, 75},
      {75, 75},     {76, 128},    {128, 128},   {129, 192},   {193, 256},    {257, 512},
      {1000, 1024}, {2048, 2048}, {4097, 8192}, {8192, 8192}, {8193, 16384}, {16384, 16384},
  };
  for (const auto& c : cases) {
    ChunkPools pools;  // fresh: every buffer in it has exactly its class's capacity
    std::unique_ptr<ByteBuffer> b = pools.Get(c.request);
    EXPECT_EQ(b->size(), c.request);
    EXPECT_EQ(b->capacity(), c.capacity) << "request " << c.request;
  }
}

TEST_F(ChunkPoolsTest, OversizedRequestGrowsAndIsDroppedOnReturn) {
  ChunkPools pools;
  std::vector<size_t> before = IdleCounts(pools);
  std::unique_ptr<ByteBuffer> b = pools.Get(20000);
  EXPECT_EQ(b->size(), 20000u);
  EXPECT_GE(b->capacity(), 20000u);
  for (uint8_t x : *b) ASSERT_EQ(x, 0);
  pools.Put(std::move(b));
  EXPECT_EQ(IdleCounts(pools), before);
}

TEST_F(ChunkPoolsTest, ReturnPicksTheClassByCapacity) {
  struct Case {
    size_t capacity;
    int cls;  // -1: dropped
  } cases[] = {
      {1, 0}, {8, 0}, {9, 1}, {70, 2}, {100, 3}, {16384, 11}, {16385, -1},
  };
  for (const auto& c : cases) {
    ChunkPools pools;
    std::vector<size_t> want = IdleCounts(pools);
    if (c.cls >= 0) ++want[c.cls];
    pools.Put(std::make_unique<ByteBuffer>(c.capacity));
    EXPECT_EQ(IdleCounts(pools), want) << "capacity " << c.capacity;
  }
}

TEST_F(ChunkPoolsTest, SmallBufferFiledUnder128IsGrownWhenReused) {
  SetFillReused(false);
  ChunkPools pools;
  (void)pools.Get(128);  // take the warm-up buffer so the next one is ours
  auto small = std::make_unique<ByteBuffer>(100);
  small->Resize(100);
  std::fill(small->begin(), small->end(), 0x5a);
  ByteBuffer* raw = small.get();
  pools.Put(std::move(small));
  std::unique_ptr<ByteBuffer> b = pools.Get(128);
  EXPECT_EQ(b.get(), raw) << "same object, grown in place of a new one";
  EXPECT_EQ(b->size(), 128u);
  EXPECT_GE(b->capacity(), 128u);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ((*b)[i], 0x5a) << i;
  for (size_t i = 100; i < 128; ++i) ASSERT_EQ((*b)[i], 0) << i;
}

TEST_F(ChunkPoolsTest, ReusedBuffersKeepBytesUnlessFilling) {
  for (bool fill : {false, true}) {
    SetFillReused(fill);
    ChunkPools pools;
    std::unique_ptr<ByteBuffer> b = pools.Get(192);
    std::fill(b->begin(), b->end(), 0x11);
    pools.Put(std::move(b));
    b = pools.Get(150);
    ASSERT_EQ(b->size(), 150u);
    b->Resize(b->capacity());
    for (uint8_t x : *b) ASSERT_EQ(x, fill ? kReusedFill : 0x11) << "fill " << fill;
    // A new buffer is zero either way.
    std::unique_ptr<ByteBuffer> fresh = pools.Get(1000);
    for (uint8_t x : *fresh) ASSERT_EQ(x, 0);
  }
}

TEST_F(ChunkPoolsTest, ReturningNothingChangesNothing) {
  ChunkPools pools;
  std::vector<size_t> before = IdleCounts(pools);
  pools.Put(nullptr);
  pools.Put(std::make_unique<ByteBuffer>());
  EXPECT_EQ(IdleCounts(pools), before);
}

TEST_F(ChunkPoolsTest, PooledBufferHandsBackOnScopeExitAndReassignment) {
  // The process's pools; the buffer handed back last is the next one taken.
  Init();
  ByteBuffer* raw = nullptr;
  {
    PooledBuffer b(300);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 300u);
    raw = b.get();
  }
  std::unique_ptr<ByteBuffer> again = GetBuffer(300);
  EXPECT_EQ(again.get(), raw);
  PutBuffer(std::move(again));

  PooledBuffer a(300);
  EXPECT_EQ(a.get(), raw);
  a = PooledBuffer();
  EXPECT_FALSE(a);
  PooledBuffer c(300);
  EXPECT_EQ(c.get(), raw);

  std::unique_ptr<ByteBuffer> kept = c.Release();
  EXPECT_FALSE(c);
  PooledBuffer d(300);
  EXPECT_NE(d.get(), kept.get()) << "a released buffer is not handed back";
}

TEST_F(ChunkPoolsTest, ThreadCacheGoesToTheSharedPoolsOnThreadExit) {
  Init();
  // The 8192 class, which no other test of the process pools uses.
  const Pool& c8192 = pool::Chunks().Class(10);
  ASSERT_EQ(c8192.Idle(), 0u);
  ByteBuffer* raw = nullptr;
  std::thread([&] {
    auto b = std::make_unique<ByteBuffer>(8192);
    raw = b.get();
    PutBuffer(std::move(b));
  }).join();
  EXPECT_EQ(c8192.Idle(), 1u);
  std::thread([&] { EXPECT_EQ(GetBuffer(5000).get(), raw); }).join();
}

TEST_F(ChunkPoolsTest, ConcurrentUsersOfTheProcessPoolsNeverShareABuffer) {
  // Threads hand buffers to each other through the shared pools: each takes
  // more than its cache holds, stamps them, checks the stamps, hands them back.
  constexpr int kThreads = 8, kRounds = 2000, kHeld = 12;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint8_t stamp = static_cast<uint8_t>(t + 1);
      for (int r = 0; r < kRounds; ++r) {
        std::vector<std::unique_ptr<ByteBuffer>> held;
        for (int i = 0; i < kHeld; ++i) {
          held.push_back(GetBuffer(60 + i));
          std::fill(held.back()->begin(), held.back()->end(), stamp);
        }
        for (auto& b : held) {
          for (uint8_t x : *b) bad += x != stamp;
          PutBuffer(std::move(b));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(ChunkPoolsTest, BufferHandedBackAfterTheThreadCacheIsGoneReachesTheSharedPool) {
  // A thread-local holder made before the thread's cache is destroyed after
  // it; the buffer it hands back must not land in the dead cache.
  Init();
  const Pool& c4096 = pool::Chunks().Class(9);  // used by no other test of the process pools
  ASSERT_EQ(c4096.Idle(), 0u);
  std::thread([] {
    struct Holder {
      PooledBuffer b;
    };
    thread_local Holder holder;
    holder.b = PooledBuffer(3000);
  }).join();
  EXPECT_EQ(c4096.Idle(), 1u);
}

}  // namespace
}  // namespace state::common::pool
