// The inotify service, and the account cache watching a real directory. The
// waits here are for events of the kernel, bounded by a watchdog.
#include "accounts/keystore/dir_notifier.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "accounts/keystore/account_cache.h"
#include "accounts/keystore/keystore_testing.h"
#include "testutil/environment.h"
#include "testutil/watchdog.h"

namespace state::accounts::keystore {
namespace {

using common::chan::Chan;
using common::chan::Status;
using testing::AddressFile;
using testing::WaitUntil;
using testing::WatcherRunning;
using testing::WriteFile;

const std::string kAddr1 = "7e5f4552091a69125d5dfcb7b8c2659029395bdf";
const std::string kAddr2 = "2b5ad5c4795c026514f8317c7a215e218dccd6cf";

// Waits for an event on ev and returns the names seen until then.
std::set<std::string> NextNames(Chan<FsEvent>& ev) {
  std::set<std::string> names;
  std::optional<FsEvent> e = ev.Recv();
  if (e.has_value()) names.insert(e->Name);
  FsEvent more;
  while (ev.TryRecv(&more) == Status::kOk) names.insert(more.Name);
  return names;
}

TEST(InotifyServiceTest, DeliversToEverySubscriberOfADirectory) {
  testutil::Watchdog dog("inotify service");
  testutil::TempDir dir;
  InotifyService service;
  Chan<FsEvent> a(64), b(64);
  EXPECT_FALSE(service.Running());
  ASSERT_FALSE(service.Watch(dir.Path(), &a));
  ASSERT_FALSE(service.Watch(dir.Path(), &b));
  EXPECT_TRUE(service.Running());

  WriteFile(dir.File("one"), "1");
  EXPECT_TRUE(NextNames(a).contains("one"));
  EXPECT_TRUE(NextNames(b).contains("one"));

  service.Unwatch(&a);
  FsEvent e;
  while (a.TryRecv(&e) == Status::kOk) {
  }                    // what came before the unregistration
  service.Shutdown();  // b is still registered
  EXPECT_TRUE(service.Running());
  std::filesystem::rename(dir.File("one"), dir.File("two"));
  std::set<std::string> names;
  while (!names.contains("two")) names.merge(NextNames(b));
  EXPECT_EQ(a.TryRecv(&e), Status::kNotReady);

  service.Unwatch(&b);
  service.Unwatch(&b);  // unknown by now: ignored
  service.Shutdown();
  EXPECT_FALSE(service.Running());

  // Started again by the next registration.
  ASSERT_FALSE(service.Watch(dir.Path(), &a));
  EXPECT_TRUE(service.Running());
  std::filesystem::remove(dir.File("two"));
  EXPECT_TRUE(NextNames(a).contains("two"));
  service.Unwatch(&a);
  service.Shutdown();
  EXPECT_FALSE(service.Running());
}

TEST(InotifyServiceTest, RefusesWhatIsNoDirectory) {
  testutil::TempDir dir;
  InotifyService service;
  Chan<FsEvent> ev(4);
  WriteFile(dir.File("file"), "1");
  EXPECT_EQ(service.Watch(dir.File("missing"), &ev).Message(),
            "watch " + dir.File("missing") + ": No such file or directory");
  EXPECT_EQ(service.Watch(dir.File("file"), &ev).Message(),
            "watch " + dir.File("file") + ": Not a directory");
  service.Shutdown();  // nothing registered
  EXPECT_FALSE(service.Running());
}

// A full channel loses events instead of holding the service up, and a
// removed directory ends its watch without harm to the unregistration.
TEST(InotifyServiceTest, DropsWhatDoesNotFitAndSurvivesARemovedDirectory) {
  testutil::Watchdog dog("inotify drops");
  testutil::TempDir dir;
  const std::string keys = dir.File("keys");
  ASSERT_TRUE(std::filesystem::create_directory(keys));
  InotifyService service;
  Chan<FsEvent> small(1), big(256);
  ASSERT_FALSE(service.Watch(keys, &small));
  ASSERT_FALSE(service.Watch(keys, &big));
  for (int i = 0; i < 20; ++i) WriteFile(keys + "/f" + std::to_string(i), "1");
  std::filesystem::remove_all(keys);
  // The removal of the directory comes last: IN_IGNORED ends the watch.
  bool ignored = false;
  while (!ignored) {
    std::optional<FsEvent> e = big.Recv();
    ASSERT_TRUE(e.has_value());
    ignored = (e->Mask & IN_IGNORED) != 0;
  }
  EXPECT_EQ(small.Len(), 1u);
  service.Unwatch(&small);
  service.Unwatch(&big);
  service.Shutdown();
  EXPECT_FALSE(service.Running());
}

bool Holds(accountCache& ac, const std::string& path) {
  std::lock_guard lock(ac.mu);
  return std::any_of(ac.all.begin(), ac.all.end(),
                     [&](const Account& a) { return a.URL.Path == path; });
}

// Writes a key file as the store does: complete under a hidden name, then
// renamed into place.
void PutKeyFile(const std::string& dir, const std::string& name, const std::string& address) {
  WriteFile(dir + "/." + name + ".tmp", AddressFile(address));
  std::filesystem::rename(dir + "/." + name + ".tmp", dir + "/" + name);
}

// With the process's service and the real clock: files appear and go while
// the watcher runs, the service stops with the last watcher and starts with
// the next.
TEST(WatchedCacheTest, FollowsTheDirectoryAndStopsTheServiceAtZero) {
  testutil::Watchdog dog("watched cache");
  testutil::TempDir dir;
  ASSERT_EQ(watcherCount().load(), 0);
  ASSERT_FALSE(SystemNotifier().Running());
  const std::string first = dir.File("UTC--1");
  {
    accountCache ac(dir.Path());
    EXPECT_TRUE(ac.accounts().empty());
    ASSERT_TRUE(WaitUntil([&] { return WatcherRunning(ac); }));
    EXPECT_EQ(watcherCount().load(), 1);
    EXPECT_TRUE(SystemNotifier().Running());

    PutKeyFile(dir.Path(), "UTC--1", kAddr1);
    ASSERT_TRUE(WaitUntil([&] { return Holds(ac, first); }));
    std::filesystem::remove(first);
    ASSERT_TRUE(WaitUntil([&] { return !Holds(ac, first); }));
  }
  EXPECT_EQ(watcherCount().load(), 0);
  EXPECT_FALSE(SystemNotifier().Running());

  accountCache again(dir.Path());
  again.accounts();
  ASSERT_TRUE(WaitUntil([&] { return WatcherRunning(again); }));
  EXPECT_TRUE(SystemNotifier().Running());
  PutKeyFile(dir.Path(), "UTC--2", kAddr2);
  ASSERT_TRUE(WaitUntil([&] { return Holds(again, dir.File("UTC--2")); }));
  EXPECT_EQ(again.accounts().size(), 1u);
}

// A directory that does not exist yet cannot be watched: the loop gives its
// count back (the service stops), and the reload after the throttle tries
// again, successfully once the directory is there.
TEST(WatchedCacheTest, AMissingDirectoryIsRetried) {
  testutil::Watchdog dog("missing directory");
  testutil::TempDir dir;
  const std::string keys = dir.File("keystore");
  common::mclock::ManualClock& clock = testing::LeakedClock();
  testing::Logs logs;
  accountCache ac(keys, clock, SystemNotifier());
  EXPECT_TRUE(ac.accounts().empty());
  ASSERT_TRUE(WaitUntil([&] { return logs.Count("Failed to watch keystore folder") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return testing::WatcherIdle(ac); }));
  EXPECT_EQ(logs.With("Failed to watch keystore folder")[0],
            "path=" + keys + " err=watch " + keys + ": No such file or directory");
  EXPECT_EQ(watcherCount().load(), 0);
  EXPECT_FALSE(SystemNotifier().Running());

  ASSERT_TRUE(std::filesystem::create_directory(keys));
  WriteFile(keys + "/UTC--1", AddressFile(kAddr1));
  clock.WaitForSleepers(1);
  clock.Advance(minReloadInterval);
  ac.awaitThrottle();
  EXPECT_EQ(ac.accounts().size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return WatcherRunning(ac); }));
  EXPECT_EQ(watcherCount().load(), 1);
  EXPECT_TRUE(SystemNotifier().Running());
  ac.close();
  ASSERT_TRUE(WaitUntil([&] { return watcherCount().load() == 0; }));
}

}  // namespace
}  // namespace state::accounts::keystore
