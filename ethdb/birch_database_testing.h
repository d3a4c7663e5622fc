// Fixtures of the store-backed database tests: a temporary folder and a
// database per test, on a file or in memory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"

namespace state::ethdb::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ethdb-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

// The top-level buckets' names in store order; counted ones end in "+".
inline std::vector<std::string> TopBuckets(BirchDatabase& db) {
  std::vector<std::string> names;
  EXPECT_FALSE(db.KV()->View([&](birch::Tx& tx) {
    return store::ForEachTop(tx, [&](ByteView name, birch::Bucket& b) {
      names.emplace_back(AsText(name));
      if (b.Header().counted) names.back() += "+";
      return Error();
    });
  }));
  return names;
}

enum class Kind { kFile, kMemory };

class BirchDatabaseTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kFile) {
      auto [db, err] = NewBirchDatabase(dir_.File("chaindata/state.db"));
      ASSERT_FALSE(err) << err.Message();
      db_ = std::move(db);
    } else {
      db_ = NewMemDatabase();
    }
  }
  void TearDown() override {
    if (db_) db_->Close();
  }

  TempDir dir_;
  std::unique_ptr<BirchDatabase> db_;
};

}  // namespace state::ethdb::testing
