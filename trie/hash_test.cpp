// The trie's hashing entry points, unloading and the node-by-hash map.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/debug/get_node_data.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Events = std::vector<std::string>;

Hash Keccak(std::span<const uint8_t> b) { return Hash(crypto::keccak::Keccak256(b)); }

TEST(TrieHash, RootsOfEmptyAndUnloadedTries) {
  Hash h = Keccak(Bytes{1, 2, 3});
  struct Case {
    Hash made;
    Hash want;
  } cases[] = {{Hash(), EmptyRoot}, {EmptyRoot, EmptyRoot}, {h, h}};
  for (const Case& c : cases) {
    Trie t{c.made};
    EXPECT_EQ(t.Hash(), c.want);
    EXPECT_EQ(t.Root(), c.want.Bytes());
  }
}

TEST(TrieHash, SmallRootIsTheHashOfItsEncoding) {
  Trie t{Hash()};
  t.Update(Bytes{0x01}, Bytes{0x02});
  // Key nibbles 0 1 16: compact 0x20 0x01, a two-byte string; value 0x02.
  EXPECT_EQ(t.Hash(), Keccak(Bytes{0xc4, 0x82, 0x20, 0x01, 0x02}));
}

struct Fixture {
  Trie t{Hash()};
  testing::RecordingObserver obs;
  Fixture() { t.AddObserver(&obs); }
};

TEST(TrieHash, DeepHash) {
  Fixture f;
  Bytes a = Key("10"), b = Key("20");
  f.t.UpdateAccount(a, Acc(1));
  f.t.UpdateAccount(b, Acc(1));
  // Without storage: EmptyRoot, and the account remembers it.
  auto [found, root] = f.t.DeepHash(a);
  EXPECT_TRUE(found);
  EXPECT_EQ(root, EmptyRoot);

  f.t.Update(Slot(b, "01"), Bytes{0x05});
  f.t.Update(Slot(b, "02"), Bytes{0x06});
  Trie storage{Hash()};
  storage.Update(Key("01"), Bytes{0x05});
  storage.Update(Key("02"), Bytes{0x06});
  auto [found2, root2] = f.t.DeepHash(b);
  EXPECT_TRUE(found2);
  EXPECT_EQ(root2, storage.Hash());
  auto [acc, ok] = f.t.GetAccount(b);
  EXPECT_EQ(acc->Root, storage.Hash());

  // A change below is seen by the next call (rootCorrect stays clear).
  f.t.Update(Slot(b, "03"), Bytes{0x07});
  storage.Update(Key("03"), Bytes{0x07});
  EXPECT_EQ(f.t.DeepHash(b).second, storage.Hash());

  // Missing, and hidden by a hash node.
  EXPECT_EQ(f.t.DeepHash(Key("30")), std::make_pair(false, Hash()));
  Trie unloaded{Keccak(Bytes{9})};
  EXPECT_EQ(unloaded.DeepHash(a), std::make_pair(false, Hash()));
}

TEST(TrieHash, ResetRehashesTheSame) {
  Trie t{Hash()};
  for (const char* k : {"10", "11", "20", "30"}) t.UpdateAccount(Key(k), Acc(2));
  t.Update(Slot(Key("20"), "05"), Bytes{0x01});
  Hash before = t.Hash();
  t.Reset();
  EXPECT_EQ(t.root->reference().size(), 0u);
  EXPECT_EQ(t.Hash(), before);
}

TEST(TrieEvict, BranchBecomesItsHash) {
  Fixture f;
  // Distinct records, so that no two leaves share a hash in the map.
  uint64_t nonce = 0;
  for (const char* k : {"10", "11", "20"}) f.t.UpdateAccount(Key(k), Acc(++nonce));
  Hash root = f.t.Hash();
  f.obs.Take();
  // The duo at path 1 (accounts 10 and 11 part at their second nibble).
  auto* top = As<duoNode>(f.t.root.get());
  ASSERT_NE(top, nullptr);
  auto* at1 = As<duoNode>(top->child1.get());
  ASSERT_NE(at1, nullptr);
  Bytes ref(at1->ref.bytes().begin(), at1->ref.bytes().end());
  ASSERT_EQ(ref.size(), 32u);
  size_t mapBefore = f.t.HashMapSize();

  uint8_t path[] = {1};
  f.t.EvictNode(path);
  auto* h = As<hashNode>(top->child1.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hash.Bytes(), ref);
  EXPECT_EQ(f.obs.Take(), (Events{"WillUnload 01 " + common::Bytes2Hex(ref) + " 0"}));
  EXPECT_EQ(f.t.Hash(), root);
  // The branch and its two leaves left the map.
  EXPECT_EQ(f.t.HashMapSize(), mapBefore - 3);

  // Unloading again finds a hash node and does nothing.
  f.t.EvictNode(path);
  EXPECT_TRUE(f.obs.events.empty());
}

TEST(TrieEvict, CodeKeyUnloadsOnlyCode) {
  Fixture f;
  Bytes code{0x60, 0x01};
  Bytes a = Key("10");
  f.t.UpdateAccount(a, Acc(1, code));
  f.t.UpdateAccount(Key("20"), Acc(1));
  ASSERT_FALSE(f.t.UpdateAccountCode(a, code));
  f.t.Update(Slot(a, "01"), Bytes{0x05});
  f.t.Hash();
  f.obs.Take();

  Bytes hex = keybytesToHex(a);
  hex.back() = 0xC0;
  hex.push_back(0xDE);
  f.t.EvictNode(hex);
  EXPECT_TRUE(f.obs.events.empty());
  auto [c, gotCode] = f.t.GetAccountCode(a);
  EXPECT_FALSE(gotCode);
  auto [size, gotSize] = f.t.GetAccountCodeSize(a);
  EXPECT_TRUE(gotSize);
  EXPECT_EQ(size, 2);
  auto [v, gotValue] = f.t.Get(Slot(a, "01"));
  EXPECT_TRUE(gotValue) << "storage stays loaded";
}

TEST(TrieEvict, MissingNodeIsReported) {
  Fixture f;
  for (const char* k : {"10", "20", "30"}) f.t.UpdateAccount(Key(k), Acc(1));
  f.t.Hash();
  f.obs.Take();
  // An empty slot of the root branch.
  uint8_t path[] = {5};
  ::testing::internal::CaptureStdout();
  f.t.EvictNode(path);
  // Not found at all: nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The path of an account without storage ends at its absent storage.
  Bytes hex = keybytesToHex(Key("10"));
  hex.pop_back();
  ::testing::internal::CaptureStdout();
  f.t.EvictNode(hex);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "nd == nil, hex " + common::Bytes2Hex(hex) + ", parent node: accountNode\n");
  EXPECT_TRUE(f.obs.events.empty());
}

TEST(TrieEvict, UnhashedBranchIsHashedFirst) {
  Trie t{Hash()};
  for (const char* k : {"10", "11", "20"}) t.UpdateAccount(Key(k), Acc(1));
  Hash root = t.Hash();
  t.UpdateAccount(Key("12"), Acc(5));
  Trie expect{Hash()};
  for (const char* k : {"10", "11", "20"}) expect.UpdateAccount(Key(k), Acc(1));
  expect.UpdateAccount(Key("12"), Acc(5));
  // The branch at 1 lost its cache with the write; unloading it must not
  // put a stale or zero hash in its place.
  uint8_t path[] = {1};
  t.EvictNode(path);
  EXPECT_NE(t.Hash(), root);
  EXPECT_EQ(t.Hash(), expect.Hash());
}

TEST(NodeByHash, ServesLoadedNodes) {
  Trie t{Hash()};
  for (const char* k : {"10", "11", "20", "30"}) t.UpdateAccount(Key(k), Acc(1));
  Hash root = t.Hash();
  ASSERT_GT(t.HashMapSize(), 0u);
  for (const auto& [h, n] : t.hashMap) EXPECT_EQ(Keccak(t.GetNodeByHash(h)), h);
  EXPECT_FALSE(t.GetNodeByHash(root).empty());
  EXPECT_TRUE(t.GetNodeByHash(Keccak(Bytes{7})).empty());
}

TEST(NodeByHash, DisabledKeepsTheMapEmpty) {
  setenv("DISABLE_GET_NODE_DATA", "", 1);
  common::debug::RestoreGetNodeData();
  Trie t{Hash()};
  for (const char* k : {"10", "11", "20"}) t.UpdateAccount(Key(k), Acc(1));
  Hash root = t.Hash();
  EXPECT_EQ(t.HashMapSize(), 0u);
  EXPECT_TRUE(t.GetNodeByHash(root).empty());
  unsetenv("DISABLE_GET_NODE_DATA");
  common::debug::RestoreGetNodeData();
  ASSERT_TRUE(common::debug::IsGetNodeData());
}

}  // namespace
}  // namespace state::trie
