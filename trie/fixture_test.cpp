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
  size_t checked = testing::ForEachCase([](Mode mode, const json& in, const Bytes& root) {
    Hash want;
    want.SetBytes(root);
    EXPECT_EQ(RootOf(mode, in), want);
  });
  // jeff, branchingTests, singleItem, hex, 3 + 7 secure cases, 3 account cases.
  EXPECT_EQ(checked, 17u);
}

}  // namespace
}  // namespace state::trie
