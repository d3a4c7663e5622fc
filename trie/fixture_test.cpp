// Root hashes of the trie fixtures: every file of the family is enumerated,
// and each case is either checked or left out for its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testutil/fixture_names.h"
#include "trie/trie.h"
#include "trie/trie_fixtures_testing.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace testing;

// Generic tries: their values already are the leaf's item.
HasherPtr RlpEncodedValues() { return newHasher(true); }

// The root after the inputs, in the file's order or reversed; with
// accounts, values go in as account records.
Hash RootOf(const Case& c, bool reversed, const std::vector<std::optional<Account>>* accounts) {
  Trie t{Hash()};
  if (accounts == nullptr) t.newHasherFunc = RlpEncodedValues;
  const size_t n = c.inputs.size();
  for (size_t step = 0; step < n; ++step) {
    const size_t i = reversed ? n - 1 - step : step;
    const Input& in = c.inputs[i];
    if (!in.value)
      t.Delete(in.key);
    else if (accounts != nullptr)
      t.UpdateAccount(in.key, *(*accounts)[i]);
    else
      t.Update(in.key, *in.value);
  }
  return t.Hash();
}

TEST(TrieFixtures, Roots) {
  const Tally tally = ForEachCase([](const Case& c) {
    Hash want;
    want.SetBytes(c.root);
    EXPECT_EQ(RootOf(c, false, nullptr), want);
    // Another order of an "anyorder" file gives the same root.
    if (c.kind.anyOrder) {
      EXPECT_EQ(RootOf(c, true, nullptr), want);
    }
    if (auto accounts = AsAccounts(c)) {
      EXPECT_EQ(RootOf(c, false, &*accounts), want);
    }
  });
  RecordProperty("checked", static_cast<int>(tally.checked));
  RecordProperty("prefixKeys", static_cast<int>(tally.prefixKeys));
  EXPECT_GT(tally.checked, 0u);
}

TEST(TrieFixtures, FileKindsFromNameParts) {
  struct Case {
    const char* name;
    bool known, anyOrder, secure, hexEncoded, nextPrev;
  };
  for (const Case& c : {
           Case{"trietest.json", true, false, false, false, false},
           Case{"trieanyorder.json", true, true, false, false, false},
           Case{"trietest_secureTrie.json", true, false, true, false, false},
           Case{"trieanyorder_secureTrie.json", true, true, true, false, false},
           Case{"trietest_secureTrie_x.json", true, false, true, false, false},
           Case{"hex_encoded_securetrie_test.json", true, false, true, true, false},
           Case{"hex_encoded_SECURETRIE_test2.json", true, false, true, true, false},
           Case{"trietestnextprev.json", true, false, false, false, true},
           Case{"trie.json", false, false, false, false, false},
           Case{"random.json", false, false, false, false, false},
       }) {
    SCOPED_TRACE(c.name);
    const auto k = testutil::TrieFileKindOf(c.name);
    ASSERT_EQ(k.has_value(), c.known);
    if (!k) continue;
    EXPECT_EQ(k->anyOrder, c.anyOrder);
    EXPECT_EQ(k->secure, c.secure);
    EXPECT_EQ(k->hexEncoded, c.hexEncoded);
    EXPECT_EQ(k->nextPrev, c.nextPrev);
  }
}

}  // namespace
}  // namespace state::trie
