// Node kinds: branch indexes, the branch RLP forms, reference resets, the
// eviction size units and the text forms.
#include "trie/node.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rlp/rlp.h"
#include "trie/utils.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

NodePtr Value(Bytes v) { return MakeNode<valueNode>(std::move(v)); }
NodePtr Leaf(Bytes key, Bytes v) {
  return MakeNode<shortNode>(std::move(key), Value(std::move(v)));
}

// The account node owns the code node, so dropping the returned pointer frees both.
NodePtr AccountWithCode(Bytes code) {
  auto n = MakeNode<accountNode>(Account{});
  static_cast<accountNode*>(n.get())->code = std::make_unique<codeNode>(std::move(code));
  return n;
}

TEST(DuoNode, ChildrenIdx) {
  // A mask with one bit leaves the second index at 0, so bit 5 alone gives {5, 0}. With more than
  // two bits the lowest two win: bits 1, 2 and 4 give {1, 2}.
  struct Case {
    uint32_t mask;
    std::pair<uint8_t, uint8_t> want;
  } cases[] = {{(1u << 3) | (1u << 9), {3, 9}},
               {(1u << 0) | (1u << 16), {0, 16}},
               {1u << 5, {5, 0}},
               {0, {0, 0}},
               {(1u << 1) | (1u << 2) | (1u << 4), {1, 2}}};
  for (const Case& c : cases) {
    duoNode d;
    d.mask = c.mask;
    EXPECT_EQ(d.childrenIdx(), c.want) << std::hex << c.mask;
  }
}

// A duoNode writes the same list as a fullNode holding its two children,
// whatever the child kinds, into the encoder's buffer or any other writer.
TEST(BranchRLP, DuoEqualsFull) {
  // Builds a fresh set on each call, because the nodes are moved into the branch under test. Two
  // calls give equal but separate nodes, one set for the duo and one for the full node.
  auto makeChildren = [] {
    auto storageDuo =
        MakeNode<duoNode>((1u << 1) | (1u << 2), Leaf({3, 16}, {7}), Leaf({4, 16}, {8}));
    std::vector<NodePtr> kids;
    kids.push_back(MakeNode<hashNode>(Hash(std::array<uint8_t, 32>{0xaa, 0xbb})));
    kids.push_back(Leaf({1, 2, 16}, {0xab, 0xcd}));
    kids.push_back(std::move(storageDuo));
    kids.push_back(MakeNode<shortNode>(Bytes{5, 16}, MakeNode<accountNode>(Account{})));
    return kids;
  };
  const size_t kinds = makeChildren().size();
  // Every pair of kinds at indexes 3 and 9.
  for (size_t i = 0; i < kinds; ++i) {
    for (size_t j = 0; j < kinds; ++j) {
      // With equal indexes both slots of the duo would be filled from one element, which can be
      // handed over only once.
      if (i == j) continue;
      auto ka = makeChildren();
      auto kb = makeChildren();
      duoNode d((1u << 3) | (1u << 9), std::move(ka[i]), std::move(ka[j]));
      fullNode f;
      f.Children[3] = std::move(kb[i]);
      f.Children[9] = std::move(kb[j]);
      auto [de, derr] = rlp::EncodeToBytes(d);
      auto [fe, ferr] = rlp::EncodeToBytes(f);
      ASSERT_FALSE(derr);
      ASSERT_FALSE(ferr);
      EXPECT_EQ(de, fe) << i << "," << j;

      // Setup starts at position 0, so w.pos is the number of bytes written. The comparison takes
      // just that prefix and ignores the unused rest of the buffer.
      Bytes buf(600);
      ByteArrayWriter w;
      w.Setup(buf, 0);
      ASSERT_FALSE(d.EncodeRLP(w));
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + w.pos), de);
    }
  }
}

TEST(BranchRLP, Layout) {
  fullNode f;
  f.Children[3] = Value({0x01});
  f.Children[16] = Leaf({1, 16}, {0x80});
  auto [enc, err] = rlp::EncodeToBytes(f);
  ASSERT_FALSE(err);
  // The list header is 0xc0 plus the payload length: three empty slots, one value byte, twelve
  // empty slots and the six-byte leaf make 22, hence 0xd6. The value 0x01 is below 0x80 and so
  // encodes as itself, while 0x80 in the leaf needs the prefix 0x81.
  Bytes want{0xd6, 0x80, 0x80, 0x80, 0x01};
  for (int i = 4; i < 16; ++i) want.push_back(0x80);
  // [[0x01 0x10], 0x81 0x80]: the key one byte per nibble, the value a string.
  Bytes leaf{0xc5, 0x82, 0x01, 0x10, 0x81, 0x80};
  want.insert(want.end(), leaf.begin(), leaf.end());
  EXPECT_EQ(enc, want);
}

// Gives the reference a full length and a marker byte, so a reference that was kept can be told
// from one that was reset to length 0.
void SetRef(nodeRef& r) {
  r.len = 32;
  r.data[0] = 0x42;
}

TEST(ResetRefs, StopsAtAccounts) {
  auto storage = MakeNode<duoNode>((1u << 1) | (1u << 2), Leaf({3, 16}, {7}), Leaf({4, 16}, {8}));
  // The raw pointers are taken before the owners are moved into the parent nodes. Moving an owner
  // leaves the node where it is, so they can still be used for the checks at the end.
  auto* storageDuo = static_cast<duoNode*>(storage.get());
  auto* storageLeaf = static_cast<shortNode*>(storageDuo->child1.get());
  SetRef(storageDuo->ref);
  SetRef(storageLeaf->ref);
  auto acc = MakeNode<accountNode>(Account{});
  static_cast<accountNode*>(acc.get())->storage = std::move(storage);
  auto accLeaf = MakeNode<shortNode>(Bytes{5, 16}, std::move(acc));
  auto* accLeafP = static_cast<shortNode*>(accLeaf.get());
  SetRef(accLeafP->ref);

  fullNode root;
  SetRef(root.ref);
  root.Children[5] = std::move(accLeaf);
  root.Children[7] = MakeNode<duoNode>((1u << 0) | (1u << 1), Leaf({16}, {1}), Leaf({16}, {2}));
  auto* duo = static_cast<duoNode*>(root.Children[7].get());
  SetRef(duo->ref);
  SetRef(static_cast<shortNode*>(duo->child2.get())->ref);

  // The reset passes through the short node at slot 5 and the duo at slot 7, but does not go below
  // the account. The storage nodes therefore keep their 32 bytes.
  resetRefs(&root);
  EXPECT_EQ(root.ref.len, 0);
  EXPECT_EQ(accLeafP->ref.len, 0);
  EXPECT_EQ(duo->ref.len, 0);
  EXPECT_EQ(static_cast<shortNode*>(duo->child2.get())->ref.len, 0);
  EXPECT_EQ(storageDuo->ref.len, 32);
  EXPECT_EQ(storageLeaf->ref.len, 32);
  EXPECT_TRUE(root.reference().empty());
  EXPECT_EQ(storageDuo->reference().size(), 32u);
  EXPECT_EQ(storageDuo->reference()[0], 0x42);
}

// Each full or duo node adds 1 to the size and 1 to the node count. Code held by an account adds
// its length to the size and 1 to the count. A duo over codes of 2 and 3 bytes has size 1 + 2 + 3
// = 6 and 3 nodes. Hash nodes, values and a code node standing alone count as nothing.
TEST(SubtreeAccounting, SizeAndNodes) {
  struct Case {
    const char* name;
    NodePtr n;
    int64_t size, nodes;
  };
  auto codeLeaf = [](size_t len) {
    return MakeNode<shortNode>(Bytes{1, 16}, AccountWithCode(Bytes(len, 0x60)));
  };
  auto storageAccount = [&] {
    auto acc = AccountWithCode(Bytes(10, 1));
    // The storage duo adds 1 to the 10 bytes of code, which gives size 11 and 2 nodes.
    static_cast<accountNode*>(acc.get())->storage =
        MakeNode<duoNode>(3u, Leaf({16}, {1}), Leaf({16}, {2}));
    return acc;
  };
  auto full = MakeNode<fullNode>();
  static_cast<fullNode*>(full.get())->Children[0] = codeLeaf(4);
  static_cast<fullNode*>(full.get())->Children[5] = Leaf({16}, {1});
  static_cast<fullNode*>(full.get())->Children[9] = MakeNode<hashNode>();
  std::vector<Case> cases;
  cases.push_back({"absent", nullptr, 0, 0});
  cases.push_back({"hash", MakeNode<hashNode>(), 0, 0});
  cases.push_back({"value", Value({1, 2}), 0, 0});
  cases.push_back({"code", MakeNode<codeNode>(Bytes(7)), 0, 0});
  cases.push_back({"account leaf with code", codeLeaf(5), 5, 1});
  cases.push_back({"account without code", MakeNode<accountNode>(Account{}), 0, 0});
  cases.push_back(
      {"duo of two code leaves", MakeNode<duoNode>(3u, codeLeaf(2), codeLeaf(3)), 6, 3});
  cases.push_back({"full", std::move(full), 5, 2});
  cases.push_back({"account with storage", storageAccount(), 11, 2});
  for (const Case& c : cases) {
    EXPECT_EQ(calcSubtreeSize(c.n.get()), c.size) << c.name;
    EXPECT_EQ(calcSubtreeNodes(c.n.get()), c.nodes) << c.name;
  }
}

TEST(NodeText, PrintForms) {
  std::string w;
  Leaf({1, 2, 16}, {0xab})->print(w);
  // The key is printed as two hex digits per nibble byte, terminator included, so {1, 2, 16}
  // becomes 010210.
  EXPECT_EQ(w, "s(010210:v(ab))");

  fullNode f;
  f.Children[3] = Value({0x01});
  f.Children[16] = Value({0x02});
  // The string is emptied between cases so that each expectation sees the text of one node alone.
  w.clear();
  f.print(w);
  // Empty slots are left out, and slot numbers are decimal, so the last slot reads 16.
  EXPECT_EQ(w, "f(3:v(01)16:v(02))");

  duoNode d(1u << 2 | 1u << 10, MakeNode<hashNode>(), MakeNode<codeNode>(Bytes{0x60}));
  w.clear();
  d.print(w);
  EXPECT_EQ(w, fmt::format("d(2:h({:064})10:code(60))", 0));

  w.clear();
  MakeNode<accountNode>(Account{})->print(w);
  // The hashing encoding: [0, 0, empty root, empty code hash].
  EXPECT_TRUE(w.starts_with("v(f8448080a056e81f")) << w;
}

TEST(NodeText, StringForms) {
  EXPECT_EQ(MakeNode<valueNode>(Bytes{0xab, 0x01})->String(), "ab01 ");
  EXPECT_EQ(MakeNode<codeNode>(Bytes{0x60})->String(), "code: 60 ");
  EXPECT_EQ(MakeNode<hashNode>()->String(), fmt::format("<{:064}> ", 0));
  EXPECT_EQ(Leaf({1, 16}, {0xab})->String(), "{0110: ab } ");

  fullNode f;
  f.Children[1] = Value({0x01});
  f.Children[16] = Value({0x02});
  std::string s = f.String();
  // Unlike print, this form lists all 17 slots, shows an empty one as <nil>, and labels slot 16 as
  // [17].
  EXPECT_EQ(s,
            "full\n  0: <nil> 1: 01 2: <nil> 3: <nil> 4: <nil> 5: <nil> 6: <nil> 7: <nil> 8: <nil> "
            "9: <nil> a: <nil> b: <nil> c: <nil> d: <nil> e: <nil> f: <nil> [17]: 02 \n] ");

  duoNode d(1u << 1 | 1u << 16, Value({0x01}), Value({0x02}));
  // The argument is the indent of the node itself: its children sit two spaces deeper, at four,
  // and the closing bracket returns to two.
  EXPECT_EQ(d.fstring("  "), "duo[\n    1: 01 [17]: 02 \n  ] ");

  auto acc = MakeNode<accountNode>(Account{});
  std::string plain = acc->String();
  EXPECT_EQ(plain.find(' '), std::string::npos);
  static_cast<accountNode*>(acc.get())->storage = Value({0x05});
  // Storage is appended after a space, and the value's text brings its own trailing space.
  EXPECT_EQ(acc->String(), plain + " 05 ");

  EXPECT_EQ(KindName(nullptr), "<nil>");
}

}  // namespace
}  // namespace state::trie
