// Batch: the size trigger, the delay (on a manual clock), the solo rerun of a
// failing function, exceptions, and many threads whose calls all land once.
#include "birch/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/tree_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::mclock::ManualClock;
using testing::MustOpenMemory;
using testing::TreeContents;
using testing::TreePut;

// Checks batching from the caller's side: what each Batch call returns, how often its function
// ran, and what the store holds afterwards. Most tests start several threads, because a Batch call
// blocks until its batch has run. Tests on a manual clock decide themselves when the delay passes,
// and they must wait for the timer thread to sleep before advancing the clock, or the advance is
// lost and the handle's destructor waits forever. The remaining tests use short delays or call
// SafelyCall directly.
std::map<std::string, std::string> Contents(DB& db) {
  std::map<std::string, std::string> out;
  EXPECT_FALSE(db.View([&](Tx& tx) {
    out = TreeContents(tx);
    return Error();
  }));
  return out;
}

// Reads the id through a read-only transaction, so taking the measurement commits nothing. A
// failed Begin yields 0 as well as a failed expectation.
Txid LastTxid(DB& db) {
  auto [tx, err] = db.Begin(false);
  EXPECT_FALSE(err);
  return tx ? tx->ID() : 0;
}

TEST(Batch, TheThousandthCallRunsTheBatch) {
  ManualClock clock;  // outlives the handle, whose destructor waits for the timer
  auto db = MustOpenMemory();
  db->BatchClock = &clock;  // never advanced before the calls return: only the size triggers
  Txid before = LastTxid(*db);
  constexpr int kCalls = DefaultMaxBatchSize;
  std::atomic<int> ran{0};
  // Sized up front so that each thread assigns only its own element; no lock is needed, and the
  // joins make the results visible here.
  std::vector<Error> results(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      results[i] = db->Batch([&, i](Tx& tx) {
        ran++;
        TreePut(tx, fmt::format("k{:04d}", i), std::to_string(i));
        return Error();
      });
    });
  }
  for (auto& t : threads) t.join();
  for (const Error& e : results) EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(ran.load(), kCalls);
  // A single step in the transaction id shows that the calls shared one commit; separate commits
  // would have moved it further.
  EXPECT_EQ(LastTxid(*db), before + 1) << "one commit for all calls";
  EXPECT_EQ(Contents(*db).size(), static_cast<size_t>(kCalls));
  // The timer thread may start sleeping only now, on a loaded machine; an
  // advance made before it sleeps would leave it waiting forever.
  clock.WaitForSleepers(1);
  clock.Advance(db->MaxBatchDelay);  // lets the batch's timer thread finish
}

TEST(Batch, ASingleCallRunsOnceTheDelayHasPassed) {
  ManualClock clock;  // outlives the handle, whose destructor waits for the timer
  auto db = MustOpenMemory();
  db->BatchClock = &clock;
  std::atomic<int> ran{0};
  // Starts as an error, so the later check passes only if Batch really assigned a success.
  Error result = Error(ErrTimeout);
  std::thread caller([&] {
    result = db->Batch([&](Tx& tx) {
      ran++;
      TreePut(tx, "k", "v");
      return Error();
    });
  });
  clock.WaitForSleepers(1);
  EXPECT_EQ(ran.load(), 0);
  // Stops one nanosecond short of the deadline, so the next advance of one nanosecond lands
  // exactly on it.
  clock.Advance(db->MaxBatchDelay - std::chrono::nanoseconds(1));
  EXPECT_EQ(ran.load(), 0);
  clock.Advance(std::chrono::nanoseconds(1));
  caller.join();
  EXPECT_FALSE(result) << result.Message();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(Contents(*db), (std::map<std::string, std::string>{{"k", "v"}}));
}

// Three callers fill a batch of three; the one in the middle fails (or
// throws). The other two are committed without it, and it runs again alone:
// its caller gets the solo run's outcome.
TEST(Batch, AFailingCallIsRerunAloneAndTheOthersCommit) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case& c : {Case{"returns an error", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto db = MustOpenMemory();
    db->BatchClock = &clock;
    // Three threads fill this batch, so the size starts it while the manual clock stands still.
    db->MaxBatchSize = 3;
    std::atomic<int> bad_runs{0};
    std::vector<Error> results(3);
    std::string thrown;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        auto fn = [&, i](Tx& tx) -> Error {
          if (i == 1) {
            // Numbering the runs makes the text show which one the caller received: "boom 1" would
            // come from the batch, "boom 2" from the solo run.
            int run = ++bad_runs;
            if (c.throws) throw std::runtime_error(fmt::format("thrown {}", run));
            return common::errors::New(fmt::format("boom {}", run));
          }
          TreePut(tx, fmt::format("k{}", i), "v");
          return Error();
        };
        // Only the throwing case gets here with an exception. Inside the batch the throw becomes
        // an error, but the solo rerun lets it through to this thread.
        try {
          results[i] = db->Batch(fn);
        } catch (const std::runtime_error& e) {
          thrown = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[2]);
    EXPECT_EQ(bad_runs.load(), 2) << "once in the batch, once alone";
    if (c.throws) {
      EXPECT_EQ(thrown, "thrown 2") << "the solo run is not guarded";
    } else {
      EXPECT_EQ(results[1].Message(), "boom 2");
    }
    // k1 is absent because the failing function leaves before its TreePut in both runs.
    EXPECT_EQ(Contents(*db), (std::map<std::string, std::string>{{"k0", "v"}, {"k2", "v"}}));
    clock.WaitForSleepers(1);  // the batch's one timer, however late it started
    clock.Advance(db->MaxBatchDelay);
  }
}

TEST(Batch, ExceptionsBecomeErrors) {
  auto db = MustOpenMemory();
  // A read-only transaction is enough, since SafelyCall needs a reference to pass on and none of
  // these functions touch it.
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string want;
  };
  std::vector<Case> cases = {
      {"store assertion", [] { throw common::errors::Panic("assertion failed: x"); },
       "panic: assertion failed: x"},
      {"std::exception", [] { throw std::runtime_error("broken"); }, "broken"},
      {"thrown Error", [] { throw Error(ErrTxClosed); }, "tx closed"},
      {"string", [] { throw std::string("text"); }, "panic: text"},
      {"C string", [] { throw "chars"; }, "panic: chars"},
      {"number", [] { throw 42; }, "panic: 42"},
      {"anything else", [] { throw std::vector<int>{}; }, "panic: unknown exception"},
  };
  for (const Case& c : cases) {
    Error e = SafelyCall(
        [&](Tx&) -> Error {
          c.raise();
          return {};
        },
        *tx);
    EXPECT_EQ(e.Message(), c.want) << c.name;
    // Fatal on purpose: the next line dereferences the same pointer.
    ASSERT_NE(e.As<Panicked>(), nullptr) << c.name;
    EXPECT_TRUE(e.As<Panicked>()->reason) << c.name;
  }
  // A returned error passes through unchanged; only exceptions are wrapped in Panicked.
  EXPECT_EQ(SafelyCall([](Tx&) { return Error(ErrTimeout); }, *tx), ErrTimeout);
}

TEST(Batch, ManyThreadsApplyEveryCallExactlyOnce) {
  testing::TempDir dir;
  auto db = testing::MustOpen(dir.File("b.db"));
  db->NoSync = true;
  // Each of the 16 threads has at most one call outstanding, so a batch never reaches 20 and it is
  // the delay that starts it.
  db->MaxBatchSize = 20;
  db->MaxBatchDelay = std::chrono::milliseconds(1);
  constexpr int kThreads = 16, kCalls = 40;
  std::mutex mu;
  std::map<std::string, int> runs;
  std::map<std::string, std::string> want;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string key = fmt::format("t{:02d}-{:03d}", t, i);
        // Every ninth call fails: thread 0 fails at i = 0, 9, 18 and so on, thread 1 first at i =
        // 5 because 40 + 5 = 45. That makes 72 failures among 640 calls, spread over all threads.
        bool fails = (t * kCalls + i) % 9 == 0;
        Error err = db->Batch([&, key, fails](Tx& tx) -> Error {
          {
            std::lock_guard l(mu);
            // Functions run on batch threads and, for solo reruns, on the callers' own threads, so
            // the map needs the lock. The counts may exceed one, as a batch is retried after it
            // drops a failing call; the test therefore checks only that every key is present.
            runs[key]++;
          }
          if (fails) return common::errors::New("no " + key);
          TreePut(tx, key, key + "!");
          return {};
        });
        // Counts a mismatch in either direction, and also a failure that carries another call's
        // text, which would mean that results were handed to the wrong caller.
        if (fails != static_cast<bool>(err) || (fails && err.Message() != "no " + key)) wrong++;
        if (!fails) {
          std::lock_guard l(mu);
          want[key] = key + "!";
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(runs.size(), static_cast<size_t>(kThreads * kCalls)) << "every function ran";
  // Compares whole maps, so a lost write and a leftover from a failed call would both show.
  EXPECT_EQ(Contents(*db), want);
}

TEST(Batch, ClosedAndReadOnlyHandlesRefuse) {
  testing::TempDir dir;
  std::string path = dir.File("b.db");
  auto db = testing::MustOpen(path);
  db->MaxBatchDelay = std::chrono::milliseconds(1);
  ASSERT_FALSE(db->Close());
  // Batch does not check the handle itself. The call is collected and the delay passes; then
  // Update refuses, and its error goes to every caller in the batch without a solo rerun.
  EXPECT_EQ(db->Batch([](Tx&) { return Error(); }), ErrDatabaseNotOpen);

  Options ro;
  ro.ReadOnly = true;
  auto rodb = testing::MustOpen(path, &ro);
  rodb->MaxBatchDelay = std::chrono::milliseconds(1);
  EXPECT_EQ(rodb->Batch([](Tx&) { return Error(); }), ErrDatabaseReadOnly);
}

}  // namespace
}  // namespace state::birch
