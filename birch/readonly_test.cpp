// Read-only handles: shared locks (two at once, excluded by a writer), refused
// writes, and files that are never created, truncated or written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/tree_testing.h"

namespace state::birch {
namespace {

using ::testing::HasSubstr;
using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;

Options ReadOnly(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  Options o;
  o.ReadOnly = true;
  o.Timeout = timeout;
  return o;
}

TEST(ReadOnly, TwoHandlesShareAFileAndReadItUnchanged) {
  TempDir dir;
  std::string path = dir.File("ro.db");
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(db->Update([](Tx& tx) {
      testing::TreePut(tx, "k", "v");
      return Error();
    }));
  }
  const Bytes before = ReadFile(path);
  Options ro = ReadOnly();
  auto a = MustOpen(path, &ro);
  auto b = MustOpen(path, &ro);
  EXPECT_TRUE(a->IsReadOnly());
  for (DB* db : {a.get(), b.get()}) {
    ASSERT_FALSE(db->View([](Tx& tx) {
      EXPECT_EQ(testing::TreeContents(tx), (std::map<std::string, std::string>{{"k", "v"}}));
      EXPECT_TRUE(tx.Check().All().empty());
      return Error();
    }));
    EXPECT_EQ(db->Begin(true).second, ErrDatabaseReadOnly);
    EXPECT_EQ(db->Update([](Tx&) { return Error(); }), ErrDatabaseReadOnly);
  }
  ASSERT_FALSE(a->Close());
  EXPECT_EQ(a->Begin(true).second, ErrDatabaseReadOnly) << "read-only goes first after Close";
  EXPECT_EQ(a->Begin(false).second, ErrDatabaseNotOpen);
  ASSERT_FALSE(b->Close());
  EXPECT_EQ(ReadFile(path), before);
}

TEST(ReadOnly, SharedAndExclusiveLocksExcludeEachOther) {
  TempDir dir;
  std::string path = dir.File("lock.db");
  auto timeout = std::chrono::milliseconds(60);
  Options rw;
  rw.Timeout = timeout;
  Options ro = ReadOnly(timeout);
  {
    auto writer = MustOpen(path);
    EXPECT_EQ(DB::Open(path, 0600, &ro).second, ErrTimeout);
  }
  auto reader = MustOpen(path, &ro);
  EXPECT_EQ(DB::Open(path, 0600, &rw).second, ErrTimeout);
}

// A folder is no store in either mode, and says so in the system's words.
TEST(ReadOnly, AFolderIsADirectoryInBothModes) {
  TempDir dir;
  std::string folder = dir.File("folder.db");
  std::filesystem::create_directory(folder);
  for (bool read_only : {false, true}) {
    Options o = read_only ? ReadOnly() : Options{};
    auto [db, err] = DB::Open(folder, 0600, &o);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(err.Message(), "open " + folder + ": Is a directory") << "read-only " << read_only;
  }
}

// Nothing is created or written: a missing path fails with the system's own
// error and stays missing; an empty file stays empty.
TEST(ReadOnly, NeverCreatesOrWritesAFile) {
  TempDir dir;
  Options ro = ReadOnly();
  std::string missing = dir.File("missing.db");
  auto [db, err] = DB::Open(missing, 0600, &ro);
  EXPECT_EQ(db, nullptr);
  EXPECT_THAT(err.Message(), HasSubstr("No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(missing));

  std::string empty = dir.File("empty.db");
  testing::WriteFile(empty, {});
  auto [db2, err2] = DB::Open(empty, 0600, &ro);
  EXPECT_EQ(db2, nullptr);
  EXPECT_EQ(err2.Message(), "file size too small");
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

}  // namespace
}  // namespace state::birch
