// The trie iterator over a resolve set.
#include "trie/iterator.h"

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;

std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

std::string Item(int kind, std::span<const uint8_t> path, const std::string& extra = "") {
  return extra.empty() ? fmt::format("{} {}", kind, Hex(path))
                       : fmt::format("{} {} {}", kind, Hex(path), extra);
}

// Every item up to NoItem as "kind path[ hash or value]"; an account shows
// its nonce.
std::vector<std::string> Walk(Trie& t, ResolveSet& rs) {
  Iterator it(t, rs, false);
  std::vector<std::string> out;
  for (StreamEntry e = it.Next(); e.itemType != NoItem; e = it.Next()) {
    std::string extra = e.aValue != nullptr ? fmt::format("n{}", e.aValue->Nonce)
                        : !e.hash.empty()   ? Hex(e.hash)
                                            : Hex(e.value);
    out.push_back(Item(static_cast<int>(e.itemType), e.hex, extra));
  }
  // The end repeats.
  EXPECT_EQ(it.Next().itemType, NoItem);
  EXPECT_EQ(it.Next().itemType, NoItem);
  return out;
}

// The 130-nibble stream path of a storage key (the account's terminator kept).
Bytes StoragePath(const Bytes& account, const Bytes& slotKey) {
  Bytes p = keybytesToHex(account);
  Bytes s = keybytesToHex(Bytes(slotKey.begin() + 32, slotKey.end()));
  p.insert(p.end(), s.begin(), s.end());
  return p;
}

TEST(Iterator, EmptyAndUnloadedRoots) {
  ResolveSet rs(0);
  Trie empty{Hash()};
  EXPECT_TRUE(Walk(empty, rs).empty());
  Hash h(crypto::keccak::Keccak256(Bytes{1}));
  Trie unloaded{h};
  ResolveSet rs2(0);
  EXPECT_EQ(Walk(unloaded, rs2), std::vector<std::string>{Item(3, Bytes{}, Hex(h.View()))});
}

TEST(Iterator, AccountStorageIsEnteredOnlyWhenMarked) {
  Bytes a = Key("10");
  Bytes s1 = Slot(a, "10"), s2 = Slot(a, "20"), s3 = Slot(a, "21");
  auto build = [&](Trie& t) {
    t.UpdateAccount(a, Acc(7));
    for (const Bytes& s : {s1, s2, s3}) t.Update(s, Bytes{0x05});
    t.Hash();
    t.DeepHash(a);
  };
  std::string acc = Item(1, keybytesToHex(a), "n7");
  {
    Trie t{Hash()};
    build(t);
    ResolveSet rs(0);
    rs.AddHex(keybytesToHex(a));
    EXPECT_EQ(Walk(t, rs), std::vector<std::string>{acc});
  }
  {
    // Marking s1 walks the storage: s1 in full, the branch of s2 and s3 (at
    // storage nibble 2) as one storage hash with its cached reference.
    Trie t{Hash()};
    build(t);
    ResolveSet rs(0);
    rs.AddHex(keybytesToHex(a));
    rs.AddHex(StoragePath(a, s1));
    Bytes branchPath = keybytesToHex(a);
    branchPath.push_back(2);
    Bytes nodePath = keybytesToHex(a);
    nodePath.push_back(2);  // getNode's storage paths start after the account's 65
    auto ref = t.getNode(nodePath, false).n->reference();
    ASSERT_EQ(ref.size(), 32u);
    std::vector<std::string> want = {acc, Item(2, StoragePath(a, s1), "05"),
                                     Item(4, branchPath, Hex(ref))};
    EXPECT_EQ(Walk(t, rs), want);
  }
}

TEST(Iterator, UnmarkedBranchesAreOneHashLeavesAlwaysInFull) {
  Trie t{Hash()};
  Bytes a = Key("10"), b = Key("11"), c = Key("20");
  for (const Bytes& k : {a, b, c}) t.UpdateAccount(k, Acc(k[0]));
  t.Hash();
  auto ref = t.getNode(Bytes{1}, false).n->reference();
  ResolveSet rs(0);
  rs.AddHex(keybytesToHex(Key("30")));  // marks nothing that exists
  // The root is entered; the branch at 1 is summarised, c (a leaf) is whole.
  std::vector<std::string> want = {Item(3, Bytes{1}, Hex(ref)), Item(1, keybytesToHex(c), "n32")};
  EXPECT_EQ(Walk(t, rs), want);

  ResolveSet rsB(0);
  rsB.AddHex(keybytesToHex(b));
  want = {Item(1, keybytesToHex(a), "n16"), Item(1, keybytesToHex(b), "n17"),
          Item(1, keybytesToHex(c), "n32")};
  EXPECT_EQ(Walk(t, rsB), want);
}

TEST(Iterator, ValueSlotComesLast) {
  Trie t{Hash()};
  auto root = MakeNode<fullNode>();
  auto* f = static_cast<fullNode*>(root.get());
  f->Children[16] = MakeNode<valueNode>(Bytes{0xee});
  f->Children[3] = MakeNode<shortNode>(Bytes{5, 16}, MakeNode<valueNode>(Bytes{0x35}));
  f->Children[9] = MakeNode<hashNode>(Hash(crypto::keccak::Keccak256(Bytes{9})));
  t.root = std::move(root);
  ResolveSet rs(0);
  std::vector<std::string> want = {
      "2 030510 35", Item(3, Bytes{9}, Hex(crypto::keccak::Keccak256(Bytes{9}))), "2 10 ee"};
  EXPECT_EQ(Walk(t, rs), want);
}

TEST(Iterator, BranchWithoutAHashIsFatal) {
  Trie t{Hash()};
  for (const Bytes& k : {Key("10"), Key("11"), Key("20")}) t.UpdateAccount(k, Acc(1));
  // Never hashed: the branch at 1 has no cached reference to stand for it.
  ResolveSet rs(0);
  Iterator it(t, rs, false);
  EXPECT_DEATH(it.Next(), "duoNode at path 01 has a cached reference of 0 bytes");
}

TEST(Iterator, ResetStartsAgain) {
  Trie t{Hash()};
  for (const Bytes& k : {Key("10"), Key("20")}) t.UpdateAccount(k, Acc(1));
  ResolveSet rs(0);
  Iterator it(t, rs, false);
  while (it.Next().itemType != NoItem) {
  }
  Trie t2{Hash()};
  t2.UpdateAccount(Key("30"), Acc(3));
  ResolveSet rs2(0);
  it.Reset(t2, rs2, false);
  StreamEntry e = it.Next();
  EXPECT_EQ(e.itemType, AccountStreamItem);
  EXPECT_EQ(Hex(e.hex), Hex(keybytesToHex(Key("30"))));
  EXPECT_EQ(it.Next().itemType, NoItem);
}

}  // namespace
}  // namespace state::trie
