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

// The final content (deletions applied) from sorted keys; with accounts,
// values go in as account records.
Hash RootFromSorted(const testing::Case& c, const std::vector<std::optional<Account>>* accounts) {
  std::map<Bytes, size_t, BytesLess> content;  // key to the input that set it
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    const auto& in = c.inputs[i];
    if (in.value)
      content[in.key] = i;
    else
      content.erase(in.key);
  }
  if (content.empty()) return EmptyRoot;

  const HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  HashBuilder hb;
  std::vector<Bytes> keys;
  for (const auto& [k, v] : content) keys.push_back(keybytesToHex(k));
  std::vector<uint16_t> groups;
  size_t i = 0;
  for (const auto& [k, at] : content) {
    const Bytes none;
    const Bytes& succ = i + 1 < keys.size() ? keys[i + 1] : none;
    Error err;
    if (accounts != nullptr) {
      const Account& a = *(*accounts)[at];
      EXPECT_FALSE(hb.hash(a.CodeHash));
      EXPECT_FALSE(hb.hash(a.Root));
      GenStructStepAccountData d;
      d.FieldSet = AccountFieldSetContract;
      d.Nonce = a.Nonce;
      d.Balance = a.Balance;
      err = GenStructStep(hashOnly, keys[i], succ, hb, d, groups, false);
    } else {
      rlphacks::RlpEncodedBytes value(*c.inputs[at].value);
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
  const testing::Tally tally = testing::ForEachCase([](const testing::Case& c) {
    Hash want;
    want.SetBytes(c.root);
    EXPECT_EQ(RootFromSorted(c, nullptr), want);
    if (auto accounts = testing::AsAccounts(c)) {
      EXPECT_EQ(RootFromSorted(c, &*accounts), want);
    }
  });
  RecordProperty("checked", static_cast<int>(tally.checked));
  RecordProperty("prefixKeys", static_cast<int>(tally.prefixKeys));
  EXPECT_GT(tally.checked, 0u);
}

}  // namespace
}  // namespace state::trie
