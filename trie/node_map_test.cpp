// The node-by-hash map follows the nodes: a node leaves it before its
// reference is reset, a removed sub-trie leaves it whole; the sub-trie walk
// announces and retires branches and accounts in pre-order.
#include <gtest/gtest.h>

#include "common/debug/get_node_data.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Events = std::vector<std::string>;

// Gives n a 32-byte reference and enters it in the map.
Hash Index(Trie& t, node* n, uint8_t tag) {
  nodeRef* ref = nullptr;
  if (auto* f = As<fullNode>(n)) ref = &f->ref;
  if (auto* d = As<duoNode>(n)) ref = &d->ref;
  if (auto* s = As<shortNode>(n)) ref = &s->ref;
  ref->len = 32;
  ref->data.fill(tag);
  Hash h(ref->data);
  t.hashMap[h] = n;
  return h;
}

TEST(NodeMap, WritesUnindexChangedNodes) {
  ASSERT_TRUE(common::debug::IsGetNodeData());
  Trie t{Hash()};
  for (const char* p : {"10", "20", "30"}) t.UpdateAccount(Key(p), Acc(1));
  auto* root = t.root.get();
  auto* leaf20 = As<fullNode>(root)->Children[2].get();
  auto* leaf30 = As<fullNode>(root)->Children[3].get();
  Index(t, root, 1);
  Hash h20 = Index(t, leaf20, 2);
  Index(t, leaf30, 3);

  // A new account below the root changes the root only.
  t.UpdateAccount(Key("40"), Acc(1));
  EXPECT_EQ(t.hashMap.size(), 2u);
  EXPECT_EQ(As<fullNode>(root)->ref.len, 0);

  // An unchanged record leaves the leaf indexed; a changed one does not.
  t.UpdateAccount(Key("20"), Acc(1));
  EXPECT_EQ(t.hashMap.count(h20), 1u);
  t.UpdateAccount(Key("20"), Acc(2));
  EXPECT_EQ(t.hashMap.count(h20), 0u);

  // A deleted leaf leaves the map with its node.
  t.Delete(Key("30"));
  EXPECT_TRUE(t.hashMap.empty());
}

TEST(NodeMap, TouchAllWalksInPreOrder) {
  Trie t{Hash()};
  testing::RecordingObserver obs;
  t.AddObserver(&obs);

  // A duo at 03 over a leaf and an account whose storage is a full branch.
  auto storage = MakeNode<fullNode>();
  auto* sf = static_cast<fullNode*>(storage.get());
  for (uint8_t i : {2, 5, 7})
    sf->Children[i] = MakeNode<shortNode>(Bytes{1, 16}, MakeNode<valueNode>(Bytes{i}));
  sf->Children[9] = MakeNode<hashNode>(Hash(std::array<uint8_t, 32>{9}));
  auto acc = MakeNode<accountNode>(Acc(1));
  static_cast<accountNode*>(acc.get())->Incarnation = 4;
  static_cast<accountNode*>(acc.get())->storage = std::move(storage);
  auto duo = MakeNode<duoNode>((1u << 0) | (1u << 6),
                               MakeNode<shortNode>(Bytes{1, 16}, MakeNode<valueNode>(Bytes{1})),
                               MakeNode<shortNode>(Bytes{8, 16}, std::move(acc)));
  Hash hd = Index(t, duo.get(), 0xd);
  Hash hs = Index(t, sf, 0xf);
  t.hashMap.clear();

  uint8_t at[] = {0, 3};
  t.touchAll(duo.get(), at, false, 0);
  EXPECT_EQ(obs.Take(), (Events{"Created 0003", "Loaded 0003 0", "CodeTouched 00030608",
                                "Created 00030608", "Loaded 00030608 4"}));
  // Hashed branches and the hash node below are entered under their hashes.
  EXPECT_EQ(t.hashMap.size(), 3u);
  EXPECT_EQ(t.hashMap[hd], duo.get());
  EXPECT_EQ(t.hashMap[hs], sf);
  EXPECT_EQ(t.hashMap.count(Hash(std::array<uint8_t, 32>{9})), 1u);

  t.touchAll(duo.get(), at, true, 0);
  EXPECT_EQ(obs.Take(), (Events{"Deleted 0003", "CodeDeleted 00030608", "Deleted 00030608"}));
  EXPECT_TRUE(t.hashMap.empty());
}

TEST(Constants, EmptyRootAndCodeHash) {
  uint8_t emptyString[] = {0x80};
  EXPECT_EQ(EmptyRoot, Hash(crypto::keccak::Keccak256(emptyString)));
  EXPECT_EQ(EmptyCodeHash, Hash(crypto::keccak::Keccak256()));
}

}  // namespace
}  // namespace state::trie
