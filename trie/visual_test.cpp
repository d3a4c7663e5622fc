/*
 * Checks the text that Visual writes and the nodes that Fold leaves behind. Most drawing tests
 * build a small trie in memory, draw it to a string and look for exact pieces of Graphviz text,
 * with node names that follow from the nibble paths. The folding test looks at the trie itself,
 * since folded nodes are replaced in place. The last test writes a whole graph to a temporary file
 * and runs the dot program on it, which must be installed for the test to pass.
 */
#include "trie/visual.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "trie/constants.h"
#include "trie/hasher.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

size_t CountOf(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
  return n;
}

std::string Draw(const Trie& t, const VisualOpts& o) {
  std::ostringstream w;
  Visual(t, w, o);
  return w.str();
}

const std::string kTable =
    " [label=<\n\t<table border=\"0\" color=\"#000000\" cellborder=\"1\" cellspacing=\"0\">\n\t";

// Only the first byte is set. Any non-zero b gives a hash that differs from the zero hash, which
// DrawAccount reads as no code or no storage.
common::Hash HashOf(uint8_t b) {
  common::Hash h;
  h[0] = b;
  return h;
}

TEST(TrieVisual, HashRootWithSameLevel) {
  // A non-zero hash gives a trie whose root is a single hash node, named n_ after its empty path;
  // the zero hash further down gives an empty trie.
  Trie t(HashOf(7));
  VisualOpts o;
  o.SameLevel = true;
  EXPECT_EQ(Draw(t, o),
            "n_ [label=\"hash\" shape=box margin=0.1 width=0 height=0 fillcolor=\"#FF6403\" "
            "style=filled];\n"
            "{rank = same;};\n\t   {rank = same;n_;};\n\t   \t\t");
  EXPECT_EQ(Draw(Trie(common::Hash()), o), "{rank = same;};\n\t   {rank = same;};\n\t   \t\t")
      << "an empty trie draws no node";
}

TEST(TrieVisual, AccountRecordOnly) {
  Trie t(common::Hash{});
  Account a;
  a.Initialised = true;
  a.Nonce = 7;
  a.Balance = *common::math::BigInt::FromString("1234500000000000000", 10);
  // 0x12 becomes path {1, 2, 16}: the record is named e_010210 after all three, while the key
  // table has rows for 1 and 2 only.
  t.UpdateAccount(Bytes{0x12}, a);
  EXPECT_EQ(Draw(t, VisualOpts{}),
            "\n\tn_" + kTable +
                "\t\t<tr><td bgcolor=\"#FBF305\"></td></tr>\n\t\t"
                "\t\t<tr><td bgcolor=\"#FF6403\"></td></tr>\n\t\t"
                "\n\t</table>\n\t>];\n\t"
                "e_010210 [label=\"7 Ξ1.234\" margin=0.05 shape=Mrecord fillcolor=\"#E0E0E0\" "
                "style=filled];\n\tn_ -> e_010210;\n");
}

TEST(TrieVisual, AccountCodeAndStorage) {
  Trie t(common::Hash{});
  Account a;
  a.Initialised = true;
  a.CodeHash = HashOf(1);
  a.Root = HashOf(2);
  t.UpdateAccount(Bytes{0xAB}, a);
  const std::string s = Draw(t, VisualOpts{});
  EXPECT_NE(s.find("c_0a0b10 [label=\"codeHash\""), std::string::npos);
  EXPECT_NE(s.find("e_0a0b10 -> c_0a0b10;\n\t\t\t\t"), std::string::npos);
  EXPECT_NE(s.find("n_0a0b [label=\"hash\""), std::string::npos) << "the unloaded storage";
  EXPECT_NE(s.find("e_0a0b10 -> n_0a0b;\n\t"), std::string::npos);
  auto* acc = As<accountNode>(As<shortNode>(t.root.get())->Val.get());
  ASSERT_NE(acc, nullptr);
  // Root keeps its value, so the drawer still knows there is storage but finds no node, which
  // leads to the storHash box.
  acc->storage.reset();
  EXPECT_NE(Draw(t, VisualOpts{}).find("n_0a0b [label=\"storHash\""), std::string::npos);
}

TEST(TrieVisual, ValuesAndSameLevel) {
  Trie t(common::Hash{});
  // The keys {1, 0, 16} and {2, 0, 16} part at the first nibble, so the root is a duoNode and the
  // leaves sit at 01 and 02.
  t.Update(Bytes{0x10}, Bytes{0xAB});
  t.Update(Bytes{0x20}, Bytes{0xCD});
  VisualOpts o;
  o.SameLevel = true;
  std::string off = Draw(t, o);
  EXPECT_EQ(off.find("e_"), std::string::npos) << "no value boxes";
  EXPECT_NE(off.find("{rank = same;};"), std::string::npos) << "the first group is empty";
  EXPECT_NE(off.find(" \n\t\t\t<td bgcolor=\"#FBF305\" port=\"h1\"></td>\n"), std::string::npos);
  EXPECT_NE(off.find("n_:h1 -> n_01;\n    n_:h2 -> n_02;\n"), std::string::npos);
  o.Values = true;
  std::string on = Draw(t, o);
  EXPECT_NE(on.find("\n\te_010010" + kTable), std::string::npos);
  EXPECT_NE(on.find("n_01 -> e_010010;\n\t"), std::string::npos);
  EXPECT_NE(on.find("{rank = same;n_01;n_02;};"), std::string::npos);
}

TEST(TrieVisual, HighlightEndingInsideAKey) {
  Trie t(common::Hash{});
  t.Update(Bytes{0x12, 0x34}, Bytes{0x01});
  t.Update(Bytes{0x52, 0x34}, Bytes{0x01});
  VisualOpts o;
  // Slot 1 takes the first digit and hands {2} down; against the leaf key {2, 3, 4, 16} that
  // matches one nibble. The leaf under slot 5 gets no highlight.
  o.Highlights = {{1, 2}};
  const std::string s = Draw(t, o);
  // The branch cell of nibble 1 shows its digit, then the leaf's key shows
  // one digit (2) and plain cells for 3, 4 and beyond.
  EXPECT_NE(s.find("port=\"h1\"><font color=\"#000000\">1</font>"), std::string::npos);
  EXPECT_NE(s.find("port=\"h5\"></td>"), std::string::npos);
  // Branch cells put a line break after the closing cell tag, so this counts only highlighted
  // digits in key tables.
  EXPECT_EQ(CountOf(s, "</font></td></tr>"), 1u);
  EXPECT_NE(s.find("<font color=\"#000000\">2</font></td></tr>"), std::string::npos);
}

TEST(TrieVisual, SlotSixteenUsesNibbleZeroColours) {
  Trie t(common::Hash{});
  auto f = MakeNode<fullNode>();
  auto* full = static_cast<fullNode*>(f.get());
  full->Children[3] = MakeNode<hashNode>(HashOf(3));
  full->Children[16] = MakeNode<hashNode>(HashOf(4));
  t.root = std::move(f);
  VisualOpts o;
  o.Highlights = {{16}};
  const std::string s = Draw(t, o);
  EXPECT_NE(s.find("\n\t\t\t<td bgcolor=\"#FFFFFF\" port=\"h16\"><font color=\"#000000\">[17]</font></td>\n"),
            std::string::npos);
  EXPECT_NE(s.find("\tn_:h16 -> n_10;\n"), std::string::npos);
  EXPECT_NE(s.find("n_10 [label=\"hash\""), std::string::npos);
}

TEST(TrieFold, SingleLeafOfTwo) {
  Trie t(common::Hash{});
  t.Update(Bytes{0x10}, Bytes{0xAB});
  t.Update(Bytes{0x20}, Bytes{0xCD});
  // The leaf's reference as the node hasher writes it (embedded: under 32
  // bytes, not forced).
  common::Hash leafRef;
  {
    HasherPtr h = newHasher(false);
    h->hash(As<duoNode>(t.root.get())->child1.get(), false,
            std::span<uint8_t>(leafRef.data(), leafRef.size()));
  }
  // {1, 0, 16} enters slot 1 as {0, 16}, which equals the leaf's key. Slot 2 gets no key, so the
  // branch cannot fold.
  t.Fold(std::vector<Bytes>{{0x10}});
  const auto* duo = As<duoNode>(t.root.get());
  ASSERT_NE(duo, nullptr) << "the branch stays";
  ASSERT_NE(As<hashNode>(duo->child1.get()), nullptr);
  EXPECT_EQ(As<hashNode>(duo->child1.get())->hash, leafRef);
  const auto* other = As<shortNode>(duo->child2.get());
  ASSERT_NE(other, nullptr) << "the other leaf is untouched";
  EXPECT_EQ(other->Key, (Bytes{0, 16}));
  // A hash node already there counts as unfolded, so the branch stays.
  t.Fold(std::vector<Bytes>{{0x10}, {0x20}});
  EXPECT_NE(As<duoNode>(t.root.get()), nullptr);
  // Both keys of a fresh trie fold everything into one hash node at the
  // root.
  Trie fresh(common::Hash{});
  fresh.Update(Bytes{0x10}, Bytes{0xAB});
  fresh.Update(Bytes{0x20}, Bytes{0xCD});
  fresh.Fold(std::vector<Bytes>{{0x10}, {0x20}});
  ASSERT_NE(As<hashNode>(fresh.root.get()), nullptr);
  EXPECT_NE(As<hashNode>(fresh.root.get())->hash, common::Hash{});
  // A key that ends inside a leaf's key goes on to the value, which never
  // folds: nothing changes.
  Trie partial(common::Hash{});
  partial.Update(Bytes{0x12, 0x34}, Bytes{0x01});
  partial.Fold(std::vector<Bytes>{{0x12}});
  EXPECT_NE(As<shortNode>(partial.root.get()), nullptr);
}

TEST(TrieVisual, DotAcceptsADrawing) {
  Trie t(common::Hash{});
  for (uint8_t i = 0; i < 40; ++i) {
    Account a;
    a.Initialised = true;
    a.Nonce = i;
    a.Balance = common::math::BigInt(static_cast<int>(i) * 1000);
    if (i % 3 == 0) a.CodeHash = HashOf(i);
    if (i % 4 == 0) a.Root = HashOf(i + 1);
    // 37 is odd, so the product modulo 256 gives 40 different first bytes spread over the
    // branches, such as 0x25 for i = 1 and 0x03 for i = 7.
    t.UpdateAccount(Bytes{static_cast<uint8_t>(i * 37), i}, a);
  }
  VisualOpts o;
  o.Highlights = {{2, 5, 1}};
  o.SameLevel = true;
  o.Values = true;
  o.CutTerminals = 1;
  const auto path = std::filesystem::temp_directory_path() /
                    ("trie_visual_" + std::to_string(::getpid()) + ".dot");
  {
    // The inner scope closes the file, so everything is flushed before dot reads it.
    std::ofstream f(path);
    visual::StartGraph(f, false);
    Visual(t, f, o);
    visual::EndGraph(f);
  }
  // Merging stderr into the pipe brings warnings into out, which the last check requires to be
  // empty.
  const std::string cmd = "dot -Tsvg -o /dev/null " + path.string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe has been read to its end by now, so dot cannot be stuck writing. A missing dot shows
  // up here as a non-zero status, since popen itself only starts a shell.
  const int rc = ::pclose(p);
  std::filesystem::remove(path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace state::trie
