// Roots of the trie fixtures from sorted keys: the final content of each case
// (deletions applied) streamed through the structural generator into the
// hash builder. Values are the leaf's item as they stand; accounts go in with
// their code hash and storage root pushed.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "testutil/fixtures.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/test_keys.h"
#include "trie/trie_fixtures_testing.h"

namespace state::trie {
namespace {

using nlohmann::json;
using testkeys::Bytes;
using testkeys::BytesLess;
using testing::Mode;

Hash RootFromSorted(Mode mode, const json& in) {
  std::map<Bytes, Bytes, BytesLess> content;
  for (const auto& [k, v] : testing::Inputs(in)) {
    Bytes key = testing::Decode(k);
    if (mode != Mode::Plain) key = testing::Keccak(key);
    if (v) {
      content[key] = testing::Decode(*v);
    } else {
      content.erase(key);
    }
  }
  if (content.empty()) return EmptyRoot;

  const HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  HashBuilder hb;
  std::vector<Bytes> keys;
  for (const auto& [k, v] : content) keys.push_back(keybytesToHex(k));
  std::vector<uint16_t> groups;
  size_t i = 0;
  for (const auto& [k, v] : content) {
    const Bytes none;
    const Bytes& succ = i + 1 < keys.size() ? keys[i + 1] : none;
    Error err;
    if (mode == Mode::SecureAccounts) {
      Account a;
      EXPECT_FALSE(a.DecodeForHashing(v));
      EXPECT_FALSE(hb.hash(a.CodeHash));
      EXPECT_FALSE(hb.hash(a.Root));
      GenStructStepAccountData d;
      d.FieldSet = AccountFieldSetContract;
      d.Nonce = a.Nonce;
      d.Balance = a.Balance;
      err = GenStructStep(hashOnly, keys[i], succ, hb, d, groups, false);
    } else {
      rlphacks::RlpEncodedBytes value(v);
      GenStructStepLeafData d;
      d.Value = &value;
      err = GenStructStep(hashOnly, keys[i], succ, hb, d, groups, false);
    }
    EXPECT_FALSE(err) << err.Message();
    ++i;
  }
  EXPECT_EQ(hb.nodeStack.size(), 1u);
  return hb.RootHash().first;
}

TEST(HashBuilderFixtures, RootsFromSortedKeys) {
  size_t checked = testing::ForEachCase([](Mode mode, const json& in, const Bytes& root) {
    Hash want;
    want.SetBytes(root);
    EXPECT_EQ(RootFromSorted(mode, in), want);
  });
  // jeff, branchingTests, singleItem, hex, 3 + 7 secure cases, 3 account cases.
  EXPECT_EQ(checked, 17u);
}

}  // namespace
}  // namespace state::trie
