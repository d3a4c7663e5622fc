/*
 * Exercises Pool on one thread and across several: which buffers it takes back, what a reused
 * buffer holds, and that no buffer has two holders at once. Two tests compare raw addresses to
 * tell a reused buffer from a new one.
 */
#include "common/pool/pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace state::common::pool {
namespace {

TEST(Pool, NewBuffersHaveTheDefaultCapacity) {
  Pool p(64);
  EXPECT_EQ(p.DefaultSize(), 64u);
  EXPECT_EQ(p.MaxSize(), 64u);
  std::unique_ptr<ByteBuffer> b = p.Get();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 0u);
  EXPECT_EQ(b->capacity(), 64u);
  EXPECT_EQ(p.Idle(), 0u);
}

TEST(Pool, PutTakesBackUpToMaxSize) {
  struct Case {
    size_t capacity;  // 0 with `null` false means a buffer of capacity 0
    bool null;
    bool kept;
  } cases[] = {
      {0, true, false}, {0, false, false}, {1, false, true}, {64, false, true}, {65, false, false},
  };
  for (const auto& c : cases) {
    Pool p(64);
    std::unique_ptr<ByteBuffer> b;
    if (!c.null) {
      b = std::make_unique<ByteBuffer>(c.capacity);
      b->Resize(c.capacity);
    }
    // Noted before the move empties b; it is only compared, so a freed buffer does no harm.
    ByteBuffer* raw = b.get();
    p.Put(std::move(b));
    EXPECT_EQ(p.Idle(), c.kept ? 1u : 0u) << "capacity " << c.capacity;
    if (c.kept) {
      std::unique_ptr<ByteBuffer> again = p.Get();
      // The fresh pool holds just this buffer, in the calling thread's home shard, where Get looks
      // first.
      EXPECT_EQ(again.get(), raw);
      EXPECT_EQ(again->size(), 0u) << "length reset";
    }
  }
}

TEST(Pool, ReuseKeepsBytes) {
  Pool p(8);
  std::unique_ptr<ByteBuffer> b = p.Get();
  b->Append(std::vector<uint8_t>{7, 7, 7});
  p.Put(std::move(b));
  b = p.Get();
  b->Resize(3);
  EXPECT_EQ(std::vector<uint8_t>(b->begin(), b->end()), (std::vector<uint8_t>{7, 7, 7}));
}

TEST(Pool, BufferReturnedOnOneThreadIsFoundByAnother) {
  Pool p(8);
  ByteBuffer* raw = nullptr;
  std::thread([&] {
    std::unique_ptr<ByteBuffer> b = p.Get();
    raw = b.get();
    p.Put(std::move(b));
  }).join();
  // Take scans all 16 shards from the caller's home on, so the buffer turns up whichever shard the
  // other thread used.
  EXPECT_EQ(p.Get().get(), raw);
}

TEST(Pool, ConcurrentUsersNeverShareABuffer) {
  // Each thread stamps the buffers it holds with its own byte and checks the
  // stamp is intact before handing them back; a buffer handed to two holders
  // at once would show the other's stamp.
  Pool p(32);
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Stamps run from 1 to 8, so none equals the zero bytes of a new buffer.
      uint8_t stamp = static_cast<uint8_t>(t + 1);
      for (int r = 0; r < kRounds; ++r) {
        std::unique_ptr<ByteBuffer> a = p.Get(), b = p.Get();
        a->Resize(32);
        b->Resize(32);
        std::fill(a->begin(), a->end(), stamp);
        std::fill(b->begin(), b->end(), stamp);
        for (uint8_t x : *a) bad += x != stamp;
        for (uint8_t x : *b) bad += x != stamp;
        p.Put(std::move(a));
        p.Put(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  // The thread that makes the last Get still puts two buffers back, and nobody takes them
  // afterwards.
  EXPECT_GE(p.Idle(), 2u);
}

}  // namespace
}  // namespace state::common::pool
