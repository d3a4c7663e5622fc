/*
 * Checks the time format in key file names and the two-step write of a key file, working on real
 * files in a temporary directory. A write first yields a temporary file beside the target, and the
 * tests pass its returned path to replaceKeyFile to complete the rename or make it fail. Failures
 * come from real conditions: a plain file where a folder is needed, a file-size limit on the
 * process, and a folder as rename target. The limit and the signal handling belong to the whole
 * process, so the test that changes them must restore both.
 */
#include "accounts/keystore/key_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/keystore/keystore_testing.h"
#include "testutil/environment.h"

namespace state::accounts::keystore {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::Mode;
using testing::Names;

sys_time<nanoseconds> At(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         nanoseconds{ns};
}

TEST(ToISO8601Test, Table) {
  struct Case {
    sys_time<nanoseconds> at;
    const char* zone;
    seconds offset;
    std::string want;
  };
  // The offset field is three characters wide with its sign, then "00", directly after the nine
  // digits of the fraction: 5 h 30 min is 19800 s, 19800 / 3600 = 5, so "005" and "00"; minus 30
  // min truncates to 0 and gives "00000".
  const Case cases[] = {
      {At(2020, 1, 2, 3, 4, 5, 6), "UTC", {}, "2020-01-02T03-04-05.000000006Z"},
      {At(2020, 1, 2, 3, 4, 5, 0), "UTC", {}, "2020-01-02T03-04-05.000000000Z"},
      {At(1999, 12, 31, 23, 59, 59, 999999999), "UTC", {}, "1999-12-31T23-59-59.999999999Z"},
      // Another zone: the fields in that zone, the offset in whole hours.
      {At(2020, 1, 2, 23, 0, 0, 0), "CEST", hours{2}, "2020-01-03T01-00-00.000000000" "00200"},
      {At(2020, 1, 2, 3, 0, 0, 0), "EST", hours{-5}, "2020-01-01T22-00-00.000000000-0500"},
      {At(2020, 1, 2, 3, 0, 0, 0), "IST", hours{5} + minutes{30}, "2020-01-02T08-30-00.00000000000500"},
      {At(2020, 1, 2, 3, 0, 0, 0), "X", -minutes{30}, "2020-01-02T02-30-00.00000000000000"},
      {At(2020, 1, 2, 3, 0, 0, 0), "UTC+11", hours{11}, "2020-01-02T14-00-00.00000000001100"},
      // A zone with no offset but another name is not "Z".
      {At(2020, 1, 2, 3, 0, 0, 0), "GMT", {}, "2020-01-02T03-00-00.00000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(toISO8601(ZonedTime{c.at, c.zone, c.offset}), c.want) << c.zone;
}

TEST(KeyFileNameTest, Form) {
  const common::Address addr = common::HexToAddress("0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
  EXPECT_EQ(keyFileName(addr, At(2020, 1, 2, 3, 4, 5, 6)),
            "UTC--2020-01-02T03-04-05.000000006Z--7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  // This overload reads the clock, so only the shape of the name can be checked.
  EXPECT_TRUE(testing::MatchesDigits(
      keyFileName(addr), testing::KeyFileNamePattern("7e5f4552091a69125d5dfcb7b8c2659029395bdf")));
}

TEST(WriteTemporaryKeyFileTest, WritesBesideTheTargetInNewFolders) {
  testutil::TempDir tmp;
  const std::string dir = tmp.Path() + "/a/b/keystore";
  const std::string target = dir + "/UTC--x";
  auto [name, err] = writeTemporaryKeyFile(target, "{\"k\":1}");
  ASSERT_FALSE(err) << err.Message();
  const std::string prefix = dir + "/.UTC--x.tmp";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_TRUE(testing::MatchesDigits(name.substr(prefix.size()), "#########")) << name;
  EXPECT_EQ(Mode(tmp.Path() + "/a"), 0700u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(name), 0600u);
  std::ifstream in(name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"k\":1}");
  EXPECT_FALSE(fs::exists(target));

  // A second file never shares the first one's name.
  auto [second, err2] = writeTemporaryKeyFile(target, "x");
  ASSERT_FALSE(err2);
  EXPECT_NE(second, name);

  ASSERT_FALSE(replaceKeyFile(name, target));
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_FALSE(fs::exists(name));
}

TEST(WriteTemporaryKeyFileTest, Failures) {
  testutil::TempDir tmp;
  // A file where the folder should be.
  std::ofstream(tmp.File("plain")) << "x";
  auto [name, err] = writeTemporaryKeyFile(tmp.File("plain") + "/UTC--x", "{}");
  // stat finds the plain file, so MakeDirs reports ENOTDIR itself without calling mkdir.
  EXPECT_EQ(err.Message(), "mkdir " + tmp.File("plain") + ": Not a directory");
  EXPECT_TRUE(name.empty());

  // A write cut short by the file-size limit leaves nothing behind.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, write fails with EFBIG instead.
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the old value can be set again without privileges.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 100 bytes at most 8 fit; WriteAll then tries the rest and gets the error.
  auto [cut, werr] = writeTemporaryKeyFile(tmp.File("ks/UTC--y"), std::string(100, 'k'));
  // Restored before the assertions, because a failed ASSERT returns at once and would leave later
  // tests with the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(werr);
  EXPECT_EQ(werr.Message().rfind("write " + tmp.File("ks/.UTC--y.tmp"), 0), 0u) << werr.Message();
  EXPECT_TRUE(cut.empty());
  EXPECT_TRUE(Names(tmp.File("ks")).empty());

  // A rename onto a folder fails and keeps the temporary file.
  auto [kept, kerr] = writeTemporaryKeyFile(tmp.File("ks/sub/f"), "{}");
  ASSERT_FALSE(kerr);
  fs::create_directories(tmp.File("ks/sub/dir/inner"));
  EXPECT_TRUE(replaceKeyFile(kept, tmp.File("ks/sub/dir")));
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace state::accounts::keystore
