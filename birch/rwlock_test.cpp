// The writer-preferring lock: waiting writers hold back new readers, and the
// lock may be released by another thread than the one that took it.
#include "birch/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace state::birch {
namespace {

void WaitFor(const std::function<bool()>& cond) {
  while (!cond()) std::this_thread::yield();
}

TEST(RWLock, WaitingWriterHoldsBackNewReaders) {
  RWLock l;
  l.LockShared();
  std::atomic<int> step{0};
  std::thread writer([&] {
    l.Lock();
    step = 1;
    l.Unlock();
  });
  WaitFor([&] { return l.WaitingWriters() == 1; });
  EXPECT_FALSE(l.TryLockShared()) << "a new reader got in ahead of the waiting writer";
  std::atomic<bool> late_reader_in{false};
  std::thread reader([&] {
    l.LockShared();
    late_reader_in = true;
    EXPECT_EQ(step.load(), 1) << "the late reader ran before the writer";
    l.UnlockShared();
  });
  // Released from another thread than the one that locked it.
  std::thread releaser([&] { l.UnlockShared(); });
  releaser.join();
  writer.join();
  reader.join();
  EXPECT_TRUE(late_reader_in.load());
  EXPECT_TRUE(l.TryLock());
  EXPECT_FALSE(l.TryLockShared());
  std::thread([&] { l.Unlock(); }).join();
  EXPECT_TRUE(l.TryLockShared());
  EXPECT_TRUE(l.TryLockShared()) << "readers share";
  EXPECT_FALSE(l.TryLock());
  l.UnlockShared();
  l.UnlockShared();
}

TEST(RWLock, ManyReadersAndWritersKeepExclusion) {
  RWLock l;
  int value = 0;  // written only under the exclusive lock; TSan checks the readers
  std::atomic<int> readers_inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        l.Lock();
        EXPECT_EQ(readers_inside.load(), 0);
        ++value;
        l.Unlock();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        l.LockShared();
        readers_inside++;
        volatile int seen = value;
        (void)seen;
        readers_inside--;
        l.UnlockShared();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 8000);
}

}  // namespace
}  // namespace state::birch
