// The copy of a state database and the check of its tries, on state files
// a replay wrote.
#include "cmd/state/stateless/snapshot.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "common/dbutils/buckets.h"

namespace state::cmd::state::stateless {
namespace {

using cmd::state::testing::TempDir;
using testing::Chain;

ethdb::ByteView Name(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
ethdb::ByteView View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class SnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "snapshot_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  static const Chain& Contracts() {
    static Chain* c = new Chain(20, core::testing::RandomWorkload(9));
    return *c;
  }
  // A state file as a replay leaves it after block 12.
  std::string StateFile() {
    const Chain& c = Contracts();
    auto a = c.Args("exportfile://" + c.Export(tmp_.File("chain.rlp")), tmp_.path().string());
    a.witnessThreshold = 1000;
    testing::Run r = testing::Replay(tmp_.path().string(), a, testing::InterruptAt(13));
    EXPECT_EQ(r.result.status, 0) << r.out;
    return a.statefile;
  }
  // Changes the value of the first storage record of the state file.
  static void DamageStorage(const std::string& path) {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    ASSERT_FALSE(err);
    std::string key;
    (void)db->Walk(Name(common::dbutils::CurrentStateBucket), {}, 0,
                   [&](ethdb::ByteView k, ethdb::ByteView) {
                     if (k.size() > 40) key.assign(k.begin(), k.end());
                     return std::pair<bool, Error>{key.empty(), Error()};
                   });
    ASSERT_FALSE(key.empty()) << "no storage in the state file";
    const std::string value = "\x01\x02\x03";
    ASSERT_FALSE(db->Put(Name(common::dbutils::CurrentStateBucket), View(key), View(value)));
    db->Close();
  }
  TempDir tmp_;
};

TEST_F(SnapshotTest, CheckRootsReportsDamagedStorageTriesOnly) {
  const std::string path = StateFile();
  const common::Hash root = Contracts().blocks[11]->Root();
  auto check = [&](uint64_t block, bool& failed) {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    EXPECT_FALSE(err);
    std::ostringstream out;
    failed = checkRoots(*db, root, block, out);
    db->Close();
    return out.str();
  };
  bool failed = true;
  std::string out = check(12, failed);
  EXPECT_FALSE(failed) << out;
  EXPECT_TRUE(out.starts_with(fmt::format("new resolve request for root block with hash {:x}\n", root)))
      << out;
  EXPECT_NE(out.find("\nIncarnation map: map[0:"), std::string::npos) << out;
  EXPECT_EQ(out.find("incarnation: "), std::string::npos) << out;

  DamageStorage(path);
  out = check(12, failed);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(testing::Matches(out, "\n%h: %*\nincarnation: 1, account.Root: %h\n"))
      << out;
  // Block 0 skips the account trie and still checks the storage.
  out = check(0, failed);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(out.starts_with("block number is unknown, account trie verification skipped\n"))
      << out;
  EXPECT_NE(out.find("incarnation: 1"), std::string::npos) << out;
}

TEST_F(SnapshotTest, ReplayOverADamagedStateStopsBeforeItsFirstBlock) {
  const std::string path = StateFile();
  DamageStorage(path);
  const Chain& c = Contracts();
  auto a = c.Args("exportfile://" + tmp_.File("chain.rlp"), tmp_.path().string());
  a.witnessThreshold = 1000;
  a.blockNum = 13;
  testing::Run r = testing::Replay(tmp_.path().string(), a);
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.out.find("Verifying snapshot..\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Verifying snapshot... OK"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Processed"), std::string::npos) << r.out;
  // Without the check it replays (onto the damage).
  a.verifySnapshot = false;
  EXPECT_EQ(testing::Replay(tmp_.path().string(), a).out.find("Verifying"), std::string::npos);
}

TEST_F(SnapshotTest, CopyDatabasePrintsEachBucket) {
  struct Case {
    const char* name;
    size_t records;
    size_t valueSize;
    std::string want;  // empty: only the counts are checked
  };
  const Case cases[] = {
      {"small", 3, 4,
       " - copying bucket 'CST'...\n\r -- commited 3 records for bucket: 'CST'...OK\n"
       " - copying bucket 'CODE'...\n -- nothing to copy for bucket: 'CODE'...OK\n"
       " - copying bucket 'DBINFO'...\n\r -- commited 1 records for bucket: 'DBINFO'...OK\n"},
      {"two batches", 100005, 1, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto [src, err] = ethdb::NewBirchDatabase(dir.File("src"));
    ASSERT_FALSE(err);
    auto fill = src->NewBatch();
    for (size_t i = 0; i < tc.records; ++i) {
      const std::string key = fmt::format("{:032}", i);
      ASSERT_FALSE(fill->Put(Name(common::dbutils::CurrentStateBucket), View(key),
                             View(std::string(tc.valueSize, 'v'))));
    }
    ASSERT_FALSE(fill->Commit().second);
    ASSERT_FALSE(src->Put(Name(common::dbutils::DatabaseInfoBucket), View("k"), View("v")));
    // Buckets beyond the three stay behind.
    ASSERT_FALSE(src->Put(Name(common::dbutils::AccountsHistoryBucket), View("k"), View("v")));
    auto [dst, derr] = ethdb::NewBirchDatabase(dir.File("dst"));
    ASSERT_FALSE(derr);
    std::ostringstream out;
    ASSERT_FALSE(copyDatabase(*src, *dst, out));
    if (!tc.want.empty()) {
      EXPECT_EQ(out.str(), tc.want);
    } else {
      // A line for the batch committed at 100000 records, one at the end.
      EXPECT_TRUE(out.str().starts_with(
          " - copying bucket 'CST'...\n\r -- commited 100000 records for bucket: 'CST'..."
          "\r -- commited 100005 records for bucket: 'CST'...OK\n"))
          << out.str().substr(0, 300);
    }
    size_t copied = 0;
    (void)dst->Walk(Name(common::dbutils::CurrentStateBucket), {}, 0,
                    [&](ethdb::ByteView, ethdb::ByteView v) {
                      copied += v.size() == tc.valueSize;
                      return std::pair<bool, Error>{true, Error()};
                    });
    EXPECT_EQ(copied, tc.records);
    auto [h, herr] = dst->Has(Name(common::dbutils::AccountsHistoryBucket), View("k"));
    EXPECT_FALSE(h);
    src->Close();
    dst->Close();
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
