// Test helpers for bucket and cursor tests: a store opened in one of the
// modes (file with or without key-prefix compression, in memory) that can be
// reopened, and small conversions. Test-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "birch/bucket.h"
#include "birch/check.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/keys.h"
#include "birch/tx.h"
#include "common/errors/panic.h"

namespace state::birch::testing {

struct Mode {
  const char* name;
  bool mem;
  bool no_compression;
};

inline constexpr Mode kModes[] = {
    {"file", false, false}, {"file_nocompress", false, true}, {"memory", true, false}};

inline std::string Str(ByteView b) { return std::string(b.begin(), b.end()); }
inline std::string Str(const std::optional<ByteView>& b) { return b ? Str(*b) : "<none>"; }
inline ByteView B(std::string_view s) { return AsBytes(s); }

// The text of the Panic that fn throws, or "" when it throws none.
inline std::string PanicText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const common::errors::Panic& p) {
    return p.what();
  }
  return "";
}

// The check's messages in a read-only transaction of db.
inline std::vector<std::string> CheckMessages(DB& db) {
  std::vector<std::string> out;
  Error err = db.View([&](Tx& tx) {
    for (const Error& e : tx.Check().All()) out.push_back(e.Message());
    return Error();
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

class Store {
 public:
  explicit Store(Mode mode) : mode_(mode) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "birch-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    path_ = mode.mem ? std::string("in-memory") : dir_ + "/store.db";
    Open();
  }
  ~Store() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  DB& db() { return *db_; }
  const std::string& path() const { return path_; }
  bool CanReopen() const { return !mode_.mem; }

  void Open() {
    Options o;
    o.MemOnly = mode_.mem;
    o.KeysPrefixCompressionDisable = mode_.no_compression;
    auto [db, err] = DB::Open(path_, 0600, &o);
    ASSERT_FALSE(err) << err.Message();
    db_ = std::move(db);
  }
  // Closes and opens the file again (in memory: nothing, the contents stay).
  void Reopen() {
    if (!CanReopen()) return;
    ASSERT_FALSE(db_->Close());
    db_.reset();
    Open();
  }
  std::unique_ptr<Tx> Begin(bool writable) {
    auto [tx, err] = db_->Begin(writable);
    EXPECT_FALSE(err) << err.Message();
    return std::move(tx);
  }

 private:
  Mode mode_;
  std::string dir_;
  std::string path_;
  std::unique_ptr<DB> db_;
};

}  // namespace state::birch::testing
