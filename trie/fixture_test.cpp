// Root hashes of the trie fixtures: every file of the family is enumerated,
// and each case is either checked or skipped with its reason.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "common/bytes.h"
#include "crypto/keccak/keccak.h"
#include "testutil/fixtures.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// "0x..." is hex, anything else the text's bytes.
Bytes Decode(const std::string& s) {
  if (s.rfind("0x", 0) == 0) return common::FromHex(s.substr(2));
  return Bytes(s.begin(), s.end());
}

Bytes Keccak(const Bytes& b) {
  auto d = crypto::keccak::Keccak256(b);
  return Bytes(d.begin(), d.end());
}

// Generic tries: their values already are the leaf's item.
HasherPtr RlpEncodedValues() { return newHasher(true); }

enum class Mode { Plain, Secure, SecureAccounts, Skip };

struct FileRule {
  Mode mode;
  // Only these cases (empty: all); every other case is skipped for reason.
  std::set<std::string> only;
  const char* reason;
};

constexpr const char* kPrefixKeys =
    "keys that are proper prefixes of other keys, which this trie does not support";

const std::map<std::string, FileRule>& Rules() {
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
std::vector<std::pair<std::string, std::optional<std::string>>> Inputs(const json& in) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  auto add = [&](const std::string& k, const json& v) {
    out.emplace_back(k,
                     v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>()));
  };
  if (in.is_array()) {
    for (const json& kv : in) add(kv[0].get<std::string>(), kv[1]);
  } else {
    for (const auto& [k, v] : in.items()) add(k, v);
  }
  return out;
}

Hash RootOf(Mode mode, const json& in) {
  Trie t{Hash()};
  if (mode != Mode::SecureAccounts) t.newHasherFunc = RlpEncodedValues;
  for (const auto& [k, v] : Inputs(in)) {
    Bytes key = Decode(k);
    if (mode != Mode::Plain) key = Keccak(key);
    if (!v) {
      t.Delete(key);
    } else if (mode == Mode::SecureAccounts) {
      Account a;
      Error err = a.DecodeForHashing(Decode(*v));
      EXPECT_FALSE(err) << err.Message();
      t.UpdateAccount(key, a);
    } else {
      t.Update(key, Decode(*v));
    }
  }
  return t.Hash();
}

TEST(TrieFixtures, Roots) {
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
    json cases = json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : cases.items()) {
      SCOPED_TRACE(name);
      if (!rule->second.only.empty() && rule->second.only.count(name) == 0) continue;
      Hash want;
      want.SetBytes(Decode(c["root"].get<std::string>()));
      EXPECT_EQ(RootOf(rule->second.mode, c["in"]), want);
      ++checked;
    }
  }
  // jeff, branchingTests, singleItem, hex, 3 + 7 secure cases, 3 account cases.
  EXPECT_EQ(checked, 17u);
}

}  // namespace
}  // namespace state::trie
