// Test-only helpers for store files: a temporary folder, whole-file reads and
// writes, and opening a handle that must succeed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "birch/db.h"

namespace state::birch::testing {

// Gives tests a private folder that is deleted with its contents when the TempDir goes out of
// scope, plus whole-file access and handles that record a test failure when they do not open.
// Declare the TempDir before the handles that use it, so that they are destroyed first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "birch-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty, the same as an empty file.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::unique_ptr<DB> MustOpen(const std::string& path, const Options* o = nullptr) {
  auto [db, err] = DB::Open(path, 0600, o);
  EXPECT_FALSE(err) << path << ": " << err.Message();
  // db is a structured binding, which a return statement does not move from by itself, and a
  // unique_ptr cannot be copied.
  return std::move(db);
}

inline std::unique_ptr<DB> MustOpenMemory() {
  Options o;
  o.MemOnly = true;
  return MustOpen("in-memory", &o);
}

}  // namespace state::birch::testing
