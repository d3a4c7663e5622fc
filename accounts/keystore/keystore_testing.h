// Test support for the key store: scripted random sources, a storage double
// and small key-file builders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/keystore/key.h"
#include "accounts/keystore/random_source.h"
#include "common/bytes.h"

namespace state::accounts::keystore::testing {

// A source that hands out the chunks in order, one per call; a call whose
// size differs from the next chunk's, or one past the last, fails the test
// and returns an error.
inline RandomSource Scripted(std::vector<std::vector<uint8_t>> chunks) {
  auto state = std::make_shared<std::pair<std::vector<std::vector<uint8_t>>, size_t>>(
      std::move(chunks), 0);
  return [state](std::span<uint8_t> out) -> Error {
    auto& [list, next] = *state;
    if (next >= list.size() || list[next].size() != out.size()) {
      ADD_FAILURE() << "unexpected random read of " << out.size() << " bytes (read " << next << ")";
      return common::errors::New("scripted source exhausted");
    }
    std::copy(list[next].begin(), list[next].end(), out.begin());
    ++next;
    return {};
  };
}

// A source that always fails with the given text.
inline RandomSource Failing(std::string text) {
  return [text](std::span<uint8_t>) { return common::errors::New(text); };
}

inline std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// True when s is text that matches pattern, in which '#' stands for one
// decimal digit and every other character for itself.
inline bool MatchesDigits(std::string_view s, std::string_view pattern) {
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern[i] == '#' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

// The pattern of a key file name made in UTC for the address digits addr.
inline std::string KeyFileNamePattern(std::string_view addr) {
  return "UTC--####-##-##T##-##-##.#########Z--" + std::string(addr);
}

// The permission bits of path.
inline mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names in dir, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A storage whose StoreKey returns err (and records the call) and whose
// directory is dir.
class FailingStore final : public keyStore {
 public:
  FailingStore(std::string dir, Error err) : dir_(std::move(dir)), err_(std::move(err)) {}
  std::pair<KeyPtr, Error> GetKey(const common::Address&, const std::string&,
                                  std::string_view) const override {
    return {nullptr, err_};
  }
  std::string JoinPath(const std::string& filename) const override { return dir_ + "/" + filename; }
  Error StoreKey(const std::string& filename, const Key& k, std::string_view) const override {
    stored_ = filename;
    onStore(k);
    return err_;
  }

  // Called with the key StoreKey was given.
  std::function<void(const Key&)> onStore = [](const Key&) {};
  const std::string& Stored() const { return stored_; }

 private:
  std::string dir_;
  Error err_;
  mutable std::string stored_;
};

}  // namespace state::accounts::keystore::testing
