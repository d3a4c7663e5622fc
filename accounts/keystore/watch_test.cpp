#include "accounts/keystore/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/keystore/account_cache.h"
#include "accounts/keystore/keystore_testing.h"
#include "log/handler.h"
#include "testutil/environment.h"
#include "testutil/watchdog.h"

namespace state::accounts::keystore {
namespace {

using std::chrono::milliseconds;
using testing::FakeNotifier;
using testing::WatcherIdle;
using testing::WatcherRunning;

void Start(accountCache& ac) {
  std::lock_guard lock(ac.mu);
  ac.watcher.start();
}

// The manual time of each rescan, seen through its "FS scan times" record.
class ScanTimes {
 public:
  explicit ScanTimes(const common::mclock::Clock& clock) {
    log::Root().SetHandler(log::FuncHandler([this, &clock](log::Record& r) {
      if (r.msg == "FS scan times") {
        std::lock_guard lock(mu_);
        times_.push_back(
            std::chrono::duration_cast<milliseconds>(clock.Now().Sub(common::mclock::AbsTime()))
                .count());
      }
      return Error();
    }));
  }
  ~ScanTimes() { log::Root().SetHandler(log::DiscardHandler()); }
  std::vector<int64_t> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  size_t Count() { return Times().size(); }

 private:
  std::mutex mu_;
  std::vector<int64_t> times_;
};

// Events every 100 ms for 2 s: a rescan 500 ms after the first event that
// follows each rescan, while the events last; later events never postpone
// it, so there is no single rescan at their end.
TEST(WatcherTest, EventsAreCollapsedIntoOneRescanPer500ms) {
  testutil::Watchdog dog("debounce");
  testutil::TempDir dir;
  common::mclock::ManualClock& clock = testing::LeakedClock();
  FakeNotifier notifier;
  accountCache ac(dir.Path(), clock, notifier);
  ScanTimes scans(clock);
  Start(ac);
  ASSERT_TRUE(testing::WaitUntil([&] { return WatcherRunning(ac); }));

  bool pending = false;
  int64_t deadline = 0;
  for (int64_t now = 0; now < 2500; now += 100) {
    if (now < 2000) {
      ASSERT_EQ(notifier.Deliver(), 1);
      if (!pending) {
        clock.WaitForSleepers(1);  // the debounce timer was armed
        pending = true;
        deadline = now + 500;
      } else {
        ASSERT_TRUE(testing::WaitUntil([&] { return notifier.Queued() == 0; }));
      }
    }
    const size_t before = scans.Count();
    clock.Advance(milliseconds(100));
    if (pending && now + 100 == deadline) {
      ASSERT_TRUE(testing::WaitUntil([&] { return scans.Count() == before + 1; }));
      pending = false;
    }
  }
  EXPECT_EQ(scans.Times(), (std::vector<int64_t>{500, 1000, 1500, 2000}));
}

TEST(WatcherTest, ALoopRegistersCountsAndGivesBack) {
  testutil::Watchdog dog("watcher loop");
  testutil::TempDir dir;
  FakeNotifier notifier;
  testing::Logs logs;
  const int32_t before = watcherCount().load();
  {
    accountCache ac(dir.Path(), testing::LeakedClock(), notifier);
    Start(ac);
    Start(ac);  // one loop at a time
    ASSERT_TRUE(testing::WaitUntil([&] { return WatcherRunning(ac); }));
    EXPECT_EQ(watcherCount().load(), before + 1);
    EXPECT_EQ(notifier.Watches(), 1);
    EXPECT_EQ(logs.With("Started watching keystore folder"),
              std::vector<std::string>{"path=" + dir.Path()});
    ac.close();
    ASSERT_TRUE(testing::WaitUntil([&] { return WatcherIdle(ac); }));
  }
  EXPECT_EQ(logs.With("Stopped watching keystore folder"),
            std::vector<std::string>{"path=" + dir.Path()});
  EXPECT_EQ(notifier.Unwatches(), 1);
  EXPECT_EQ(watcherCount().load(), before);
  EXPECT_EQ(notifier.Shutdowns(), before == 0 ? 1 : 0);
}

// A loop whose registration fails gives its count back, so the service is
// shut down; the next reload past the throttle tries again.
TEST(WatcherTest, AFailedRegistrationGivesItsCountBack) {
  testutil::Watchdog dog("failed watch");
  testutil::TempDir dir;
  common::mclock::ManualClock& clock = testing::LeakedClock();
  FakeNotifier notifier(common::errors::New("watch: no such directory"));
  testing::Logs logs;
  ASSERT_EQ(watcherCount().load(), 0);
  accountCache ac(dir.Path(), clock, notifier);
  ac.accounts();
  ASSERT_TRUE(testing::WaitUntil([&] { return WatcherIdle(ac) && notifier.Watches() == 1; }));
  EXPECT_EQ(watcherCount().load(), 0);
  EXPECT_EQ(notifier.Shutdowns(), 1);
  EXPECT_EQ(notifier.Unwatches(), 0);
  EXPECT_EQ(logs.With("Failed to watch keystore folder"),
            std::vector<std::string>{"path=" + dir.Path() + " err=watch: no such directory"});
  EXPECT_EQ(logs.Count("Started watching keystore folder"), 0u);

  ac.accounts();  // throttled: no second try yet
  clock.WaitForSleepers(1);
  clock.Advance(minReloadInterval);
  ac.awaitThrottle();
  ac.accounts();
  ASSERT_TRUE(testing::WaitUntil([&] { return WatcherIdle(ac) && notifier.Watches() == 2; }));
  EXPECT_EQ(watcherCount().load(), 0);
  EXPECT_EQ(notifier.Shutdowns(), 2);
}

}  // namespace
}  // namespace state::accounts::keystore
