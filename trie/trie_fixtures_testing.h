// The trie fixture files and the cases this trie takes from them, shared by
// the root tests of the trie and of the hash builder.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "testutil/fixtures.h"
#include "crypto/keccak/keccak.h"

namespace state::trie::testing {

using FixtureBytes = std::vector<uint8_t>;

// "0x..." is hex, anything else the text's bytes.
inline FixtureBytes Decode(const std::string& s) {
  if (s.rfind("0x", 0) == 0) return common::FromHex(s.substr(2));
  return FixtureBytes(s.begin(), s.end());
}

inline FixtureBytes Keccak(const FixtureBytes& b) {
  auto d = crypto::keccak::Keccak256(b);
  return FixtureBytes(d.begin(), d.end());
}

// Plain: keys as they stand; Secure: keys hashed; SecureAccounts: keys hashed,
// values account records in their hashing encoding.
enum class Mode { Plain, Secure, SecureAccounts, Skip };

struct FileRule {
  Mode mode;
  // Only these cases (empty: all); every other case is skipped for reason.
  std::set<std::string> only;
  const char* reason;
};

inline constexpr const char* kPrefixKeys =
    "keys that are proper prefixes of other keys, which this trie does not support";

inline const std::map<std::string, FileRule>& Rules() {
  static const std::map<std::string, FileRule> rules{
      {"trietest.json", {Mode::Plain, {"jeff", "branchingTests"}, kPrefixKeys}},
      {"trieanyorder.json", {Mode::Plain, {"singleItem", "hex"}, kPrefixKeys}},
      {"trietest_secureTrie.json", {Mode::Secure, {}, ""}},
      {"trieanyorder_secureTrie.json", {Mode::Secure, {}, ""}},
      {"hex_encoded_securetrie_test.json", {Mode::SecureAccounts, {}, ""}},
      {"trietestnextprev.json",
       {Mode::Skip, {}, "next/previous-key lookups, which the trie does not offer"}},
  };
  return rules;
}

// The (key, value) pairs of a case in order; a null value deletes.
inline std::vector<std::pair<std::string, std::optional<std::string>>> Inputs(
    const nlohmann::json& in) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  auto add = [&](const std::string& k, const nlohmann::json& v) {
    out.emplace_back(k,
                     v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>()));
  };
  if (in.is_array()) {
    for (const nlohmann::json& kv : in) add(kv[0].get<std::string>(), kv[1]);
  } else {
    for (const auto& [k, v] : in.items()) add(k, v);
  }
  return out;
}

// Calls check(mode, in, root) for every case of the family that this trie
// takes (a file without a rule is a failure) and returns their number.
inline size_t ForEachCase(
    const std::function<void(Mode, const nlohmann::json&, const FixtureBytes&)>& check) {
  size_t checked = 0;
  for (const auto& path : testutil::FixtureFiles("TrieTests")) {
    std::string file = path.filename().string();
    SCOPED_TRACE(file);
    auto rule = Rules().find(file);
    if (rule == Rules().end()) {
      ADD_FAILURE() << "no rule for this fixture file";
      continue;
    }
    if (rule->second.mode == Mode::Skip) continue;
    nlohmann::json cases = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : cases.items()) {
      SCOPED_TRACE(name);
      if (!rule->second.only.empty() && rule->second.only.count(name) == 0) continue;
      check(rule->second.mode, c["in"], Decode(c["root"].get<std::string>()));
      ++checked;
    }
  }
  return checked;
}

}  // namespace state::trie::testing
