/*
 * Checks the name and mode filter, the path joining and the directory comparison of the account
 * cache. The scan tests build real files in a temporary directory and set modification times
 * explicitly, so that results do not depend on the speed of the test or the clock. One fileCache
 * is kept across the scans of a test, because each result is relative to what the previous
 * successful scan stored.
 */
#include "accounts/keystore/file_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/keystore/keystore_testing.h"
#include "testutil/environment.h"

namespace state::accounts::keystore {
namespace {

using testing::SetModTime;
using testing::WriteFile;

// An unordered_set has no fixed iteration order, so sets are compared as sorted vectors.
std::vector<std::string> Sorted(const pathSet& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

TEST(NonKeyFileTest, Table) {
  struct Case {
    std::string name;
    mode_t mode;
    bool skipped;
  };
  // The modes carry only the file type bits, which are all that nonKeyFile looks at. "~key" is
  // kept because a tilde counts only at the end of a name, while a dot counts only at the start.
  const Case cases[] = {
      {"UTC--2020-01-01T00-00-00.000000000Z--7e5f", S_IFREG, false},
      {"key.json", S_IFREG, false},
      {"key~", S_IFREG, true},
      {".key", S_IFREG, true},
      {".key.tmp123456789", S_IFREG, true},
      {"~key", S_IFREG, false},
      {"dir", S_IFDIR, true},
      {"link", S_IFLNK, true},
      {"fifo", S_IFIFO, true},
      {"socket", S_IFSOCK, true},
      {"block", S_IFBLK, true},
      {"char", S_IFCHR, true},
  };
  for (const Case& c : cases) EXPECT_EQ(nonKeyFile(c.name, c.mode), c.skipped) << c.name;
}

TEST(JoinDirTest, Table) {
  EXPECT_EQ(joinDir("/keys", "a"), "/keys/a");
  EXPECT_EQ(joinDir("/", "a"), "/a");
  EXPECT_EQ(joinDir(".", "a"), "a");
  EXPECT_EQ(joinDir("keys", "a"), "keys/a");
}

// Of a plain file, a hidden file, a backup, a link to a key file, a
// subdirectory and a named pipe only the plain file is a candidate; the
// others are named in Trace records.
TEST(FileCacheScanTest, OnlyRegularKeyFilesAreCandidates) {
  testutil::TempDir dir;
  const std::string key = dir.File("UTC--key");
  WriteFile(key, "{}");
  WriteFile(dir.File(".hidden"), "{}");
  WriteFile(dir.File("UTC--key~"), "{}");
  ASSERT_EQ(::symlink(key.c_str(), dir.File("link").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  // Its name would pass the filter, so it would show up among the creates if the scan descended
  // into subdirectories.
  WriteFile(dir.File("sub/UTC--inner"), "{}");
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);

  testing::Logs logs;
  fileCache fc;
  auto [changes, err] = fc.scan(dir.Path(), common::mclock::System());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Sorted(changes.creates), std::vector<std::string>{key});
  EXPECT_TRUE(changes.deletes.empty());
  EXPECT_TRUE(changes.updates.empty());
  EXPECT_EQ(Sorted(fc.all), std::vector<std::string>{key});

  std::vector<std::string> ignored = logs.With("Ignoring file on account scan");
  // The records come in directory order, which the file system chooses, so both sides are sorted
  // before comparing.
  std::sort(ignored.begin(), ignored.end());
  std::vector<std::string> want;
  for (const char* name : {".hidden", "UTC--key~", "link", "pipe", "sub"}) {
    want.push_back("path=" + dir.File(name));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ignored, want);
  ASSERT_EQ(logs.Count("FS scan times"), 1u);
  // Only the labels and their order are checked, as the durations differ from run to run.
  const std::string times = logs.With("FS scan times")[0];
  EXPECT_EQ(times.substr(0, 5), "list=") << times;
  EXPECT_NE(times.find(" set="), std::string::npos) << times;
  EXPECT_NE(times.find(" diff="), std::string::npos) << times;
}

// A path is modified only when its time is later than the latest time of the
// previous scan; a new path is a create whatever its time.
TEST(FileCacheScanTest, ModifiedMeansLaterThanTheLatestTimeSeen) {
  testutil::TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
  WriteFile(a, "1");
  // The time is set after the write, since writing would move it to the present.
  SetModTime(a, 1000);
  WriteFile(b, "1");
  SetModTime(b, 2000);
  fileCache fc;
  const auto& clock = common::mclock::System();
  auto [first, err] = fc.scan(dir.Path(), clock);
  ASSERT_FALSE(err);
  EXPECT_EQ(Sorted(first.creates), (std::vector<std::string>{a, b}));
  EXPECT_EQ(fc.lastMod, (FileTime{2000, 0}));

  struct Step {
    std::string what;
    std::function<void()> change;
    // Compared with the output of Sorted, so paths here must be listed in ascending order.
    std::vector<std::string> creates, deletes, updates;
    int64_t lastMod;
  };
  // The steps build on one another: each starts from the files and the cache that the one before
  // left behind, so they cannot be reordered or run singly.
  const Step steps[] = {
      {"nothing changed", [] {}, {}, {}, {}, 2000},
      {"a rewritten at a time before b's",
       [&] {
         WriteFile(a, "2");
         // 1500 is later than the file's own earlier time of 1000 but not later than lastMod,
         // 2000. The cache holds one time for the whole directory and none per file, so the new
         // content goes unreported.
         SetModTime(a, 1500);
       },
       {},
       {},
       {},
       2000},
      {"a rewritten at b's time", [&] { SetModTime(a, 2000); }, {}, {}, {}, 2000},
      {"a touched past it", [&] { SetModTime(a, 2001); }, {}, {}, {a}, 2001},
      {"c made with an old time",
       [&] {
         WriteFile(c, "1");
         // 10 lies far below lastMod, 2001, so c never enters the modified set; it is reported
         // because its path is missing from the previous listing. The latest time stays 2001,
         // which is still a's.
         SetModTime(c, 10);
       },
       {c},
       {},
       {},
       2001},
      {"b removed, a touched",
       [&] {
         std::filesystem::remove(b);
         // Later than 2001, so a is an update in the same scan that reports b as deleted.
         SetModTime(a, 3000);
       },
       {},
       {b},
       {a},
       3000},
      {"all removed",
       [&] {
         // With no key file left nothing raises the new latest time, so lastMod falls back to the
         // minimum instead of staying at 3000.
         std::filesystem::remove(a);
         std::filesystem::remove(c);
       },
       {},
       {a, c},
       {},
       std::numeric_limits<int64_t>::min()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    auto [changes, serr] = fc.scan(dir.Path(), clock);
    ASSERT_FALSE(serr);
    EXPECT_EQ(Sorted(changes.creates), s.creates);
    EXPECT_EQ(Sorted(changes.deletes), s.deletes);
    EXPECT_EQ(Sorted(changes.updates), s.updates);
    EXPECT_EQ(fc.lastMod.sec, s.lastMod);
  }
}

TEST(FileCacheScanTest, AFailedListingChangesNothing) {
  testutil::TempDir dir;
  const std::string keys = dir.File("keys");
  ASSERT_TRUE(std::filesystem::create_directory(keys));
  WriteFile(keys + "/a", "1");
  fileCache fc;
  // The first scan must succeed and store "a"; otherwise the last check could not tell a kept
  // cache from an empty one.
  ASSERT_FALSE(fc.scan(keys, common::mclock::System()).second);
  std::filesystem::remove_all(keys);

  auto [changes, err] = fc.scan(keys, common::mclock::System());
  EXPECT_EQ(err.Message(), "open " + keys + ": No such file or directory");
  EXPECT_TRUE(changes.empty());
  // The path is still held although its file is gone: scan returns on the listing error before it
  // touches all or lastMod.
  EXPECT_EQ(Sorted(fc.all), std::vector<std::string>{keys + "/a"});
}

}  // namespace
}  // namespace state::accounts::keystore
