// Root hashes of the trie fixtures: every file of the family is enumerated,
// and each case is either checked or skipped with its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testutil/fixtures.h"
#include "trie/trie.h"
#include "trie/trie_fixtures_testing.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using namespace testing;

// Generic tries: their values already are the leaf's item.
HasherPtr RlpEncodedValues() { return newHasher(true); }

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
