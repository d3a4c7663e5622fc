// The trie fixture files and the cases this trie takes from them, shared by
// the root tests of the trie and of the hash builder. How a file is read
// comes from its name (testutil::TrieFileKindOf), so any copy of the suite's
// layout is read the same way.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"
#include "testutil/fixture_names.h"
#include "testutil/fixtures.h"

namespace state::trie::testing {

using core::types::accounts::Account;
using FixtureBytes = std::vector<uint8_t>;

inline FixtureBytes Keccak(const FixtureBytes& b) {
  auto d = crypto::keccak::Keccak256(b);
  return FixtureBytes(d.begin(), d.end());
}

// One step of a case: key (hashed in a secure file) and value; no value
// deletes.
struct Input {
  FixtureBytes key;
  std::optional<FixtureBytes> value;
};

struct Case {
  testutil::TrieFileKind kind;
  std::vector<Input> inputs;  // in the file's order
  FixtureBytes root;
};

// "0x..." is hex; anything else is the text's bytes, except in a hex_encoded
// file, where it is malformed (nullopt).
inline std::optional<FixtureBytes> Decode(const std::string& s, bool hexOnly) {
  if (s.starts_with("0x")) {
    std::string digits = s.substr(2);
    if (digits.size() % 2 != 0 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    return common::FromHex(digits);
  }
  if (hexOnly) return std::nullopt;
  return FixtureBytes(s.begin(), s.end());
}

// Whether some key of the case is a proper prefix of another: this trie keeps
// values only at the ends of keys, never inside a branch, so such a case is
// not taken.
inline bool HasPrefixKeys(const std::vector<Input>& inputs) {
  for (const auto& a : inputs)
    for (const auto& b : inputs)
      if (a.key.size() < b.key.size() && std::equal(a.key.begin(), a.key.end(), b.key.begin()))
        return true;
  return false;
}

// The values as account records, when every value of the case reads as one
// (a hex_encoded secure file of the suite holds a state trie); else nullopt.
inline std::optional<std::vector<std::optional<Account>>> AsAccounts(const Case& c) {
  std::vector<std::optional<Account>> out;
  for (const auto& in : c.inputs) {
    if (!in.value) {
      out.emplace_back();
      continue;
    }
    Account a;
    if (a.DecodeForHashing(*in.value)) return std::nullopt;
    out.emplace_back(std::move(a));
  }
  return out;
}

struct Tally {
  size_t checked = 0;
  size_t prefixKeys = 0;  // cases not taken for HasPrefixKeys
};

// Calls check for every root case of the family that this trie takes. A
// file whose name follows no convention, a malformed case, and a root file
// that gives no case are failures naming the file.
inline Tally ForEachCase(const std::function<void(const Case&)>& check) {
  Tally tally;
  for (const auto& path : testutil::FixtureFiles("TrieTests")) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    const auto kind = testutil::TrieFileKindOf(file);
    if (!kind) {
      ADD_FAILURE() << file << ": the name follows none of the trie files' conventions";
      continue;
    }
    // Next/previous-key lookups are not something this trie offers.
    if (kind->nextPrev) continue;
    const nlohmann::json cases = nlohmann::json::parse(testutil::ReadFile(path));
    size_t taken = 0;
    for (const auto& [name, c] : cases.items()) {
      SCOPED_TRACE(name);
      Case one{*kind, {}, {}};
      bool malformed = false;
      auto add = [&](const std::string& k, const nlohmann::json& v) {
        auto key = Decode(k, kind->hexEncoded);
        std::optional<FixtureBytes> value;
        if (!v.is_null()) {
          value = v.is_string() ? Decode(v.get<std::string>(), kind->hexEncoded) : std::nullopt;
          if (!value) malformed = true;
        }
        if (!key) malformed = true;
        if (malformed) return;
        one.inputs.push_back({kind->secure ? Keccak(*key) : std::move(*key), std::move(value)});
      };
      const auto& in = c.at("in");
      if (in.is_array()) {
        for (const auto& kv : in) add(kv.at(0).get<std::string>(), kv.at(1));
      } else {
        for (const auto& [k, v] : in.items()) add(k, v);
      }
      auto root = Decode(c.at("root").get<std::string>(), true);
      if (malformed || !root || root->size() != 32) {
        ADD_FAILURE() << file << " " << name << ": a key, value or root is malformed";
        continue;
      }
      one.root = std::move(*root);
      if (HasPrefixKeys(one.inputs)) {
        ++tally.prefixKeys;
        continue;
      }
      check(one);
      ++taken;
    }
    EXPECT_GT(taken, 0u) << file << ": no case of this file was checked";
    tally.checked += taken;
  }
  return tally;
}

}  // namespace state::trie::testing
