// The diff printer and HashOfHexKey.
#include "trie/print.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/bytes.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/witness.h"

namespace state::trie {
namespace {

using namespace testkeys;

std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

std::string Diff(Trie& a, Trie& b) {
  a.Hash();
  b.Hash();
  std::ostringstream out;
  a.PrintDiff(b, out);
  return out.str();
}

void Fill(Trie& t, std::initializer_list<std::pair<Bytes, Bytes>> kv) {
  for (const auto& [k, v] : kv) t.Update(k, v);
}

// The reference a child of the root (slot i of a branch root) cached.
std::string ChildRef(Trie& t, uint8_t i) { return Hex(t.getNode(Bytes{i}, false).n->reference()); }

TEST(PrintDiff, IdenticalTriesPrintOnlyTheRootReference) {
  Trie a{Hash()}, b{Hash()};
  for (Trie* t : {&a, &b}) {
    t->UpdateAccount(Key("10"), Acc(1));
    t->UpdateAccount(Key("20"), Acc(2));
    t->Update(Slot(Key("20"), "05"), Bytes{9});
  }
  std::string got = Diff(a, b);
  EXPECT_EQ(got, "hash(" + Hex(a.root->reference()) + ")");
}

TEST(PrintDiff, LeavesAndBranches) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<Bytes, Bytes>> left, right;
    // Placeholders: {r1} .. {r4} the references of the right trie's root
    // children, {l3} that of the left one's slot 3, {L} / {R} those of the
    // two roots.
    std::string want;
  } cases[] = {
      // The terminator of the spelled key shows as '['.
      {"value", {{{0x1a}, {1}}}, {{{0x1a}, {2}}}, "short(1a[:value(0x1a[ 01/02)\n)\n"},
      {"short keys",
       {{{0x1a}, {1}}},
       {{{0x1b}, {1}}},
       "short(010a10:(/010b10)\n:LEFT\nshort {L}(1a[:value(0x1a[ 01)\n)\n"
       "\nRIGHT\nshort {R}(1b[:value(0x1b[ 01)\n)\n)\n"},
      {"full slots",
       {{{0x10}, {1}}, {{0x20}, {1}}, {{0x30}, {1}}},
       {{{0x10}, {1}}, {{0x20}, {1}}, {{0x40}, {1}}},
       "full(\n1:hash({r1})\n2:hash({r2})\n3:(shortNode/nil)\n"
       "short {l3}(0[:value(0x30[ 01)\n)\n4:(nil/{r4} shortNode)\n)\n"},
      {"duo slots",
       {{{0x10}, {1}}, {{0x20}, {1}}},
       {{{0x10}, {2}}, {{0x30}, {1}}},
       "duo(\n1:short(0[:value(0x10[ 01/02)\n  )\n\n2:(/3))\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trie l{Hash()}, r{Hash()};
    Fill(l, c.left);
    Fill(r, c.right);
    std::string got = Diff(l, r);
    std::string want = c.want;
    auto put = [&](const std::string& what, const std::string& ref) {
      for (size_t at; (at = want.find(what)) != std::string::npos;) want.replace(at, what.size(), ref);
    };
    put("{L}", Hex(l.root->reference()));
    put("{R}", Hex(r.root->reference()));
    if (want.find("{r") != std::string::npos) {
      for (uint8_t i : {1, 2, 4}) put(fmt::format("{{r{}}}", i), ChildRef(r, i));
      put("{l3}", ChildRef(l, 3));
    }
    EXPECT_EQ(got, want);
  }
}

// A writer that refuses every write.
class FailingWriter final : public common::io::Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t>) override {
    return {0, common::errors::New("disk full")};
  }
};

TEST(PrintTrie, WritesTheWitnessAsHex) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<Bytes, Bytes>> items;
  } cases[] = {{"empty", {}}, {"two leaves", {{{0x10}, {1}}, {{0x20}, {2}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trie t{Hash()};
    Fill(t, c.items);
    auto [w, err] = t.ExtractWitness(1, false, nullptr);
    ASSERT_FALSE(err);
    std::vector<uint8_t> want;
    common::io::VectorWriter vw(want);
    ASSERT_FALSE(w.WriteTo(vw).second);
    ::testing::internal::CaptureStdout();
    t.PrintTrie();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "trie:0x" + Hex(want) + "\n");
  }
  Trie t{Hash()};
  Fill(t, {{{0x10}, {1}}});
  FailingWriter fw;
  EXPECT_DEATH(t.Print(fw), "disk full");
}

TEST(HashOfHexKey, FindsReferences) {
  Trie empty{Hash()};
  auto [zero, err0] = empty.HashOfHexKey({});
  EXPECT_FALSE(err0);
  EXPECT_EQ(zero, Hash());

  Trie t{Hash()};
  Bytes a = Key("10"), b = Key("20");
  t.UpdateAccount(a, Acc(1));
  t.UpdateAccount(b, Acc(2));
  t.Update(Slot(b, "05"), Bytes{9});
  t.Update(Slot(b, "06"), Bytes{8});
  Hash root = t.Hash();
  auto [found, storageRoot] = t.DeepHash(b);
  ASSERT_TRUE(found);

  auto [got, err] = t.HashOfHexKey({});
  EXPECT_FALSE(err);
  EXPECT_EQ(got, root);
  // A full account path leads to the storage root, not to the leaf.
  std::tie(got, err) = t.HashOfHexKey(keybytesToHex(b));
  EXPECT_FALSE(err);
  EXPECT_EQ(got, storageRoot);

  // Below the empty path nothing is forced: a small branch comes back as its
  // encoding, left-aligned.
  Trie small{Hash()};
  small.Update(Bytes{0x10}, Bytes{1});
  small.Update(Bytes{0x11}, Bytes{2});
  small.Hash();
  std::tie(got, err) = small.HashOfHexKey(Bytes{1});
  EXPECT_FALSE(err);
  std::span<const uint8_t> ref = small.getNode(Bytes{1}, false).n->reference();
  ASSERT_LT(ref.size(), 32u);
  Bytes want(32, 0);
  std::copy(ref.begin(), ref.end(), want.begin());
  EXPECT_EQ(got.Bytes(), want);
}

TEST(HashOfHexKey, Errors) {
  Trie t{Hash()};
  Bytes a = Key("10"), b = Key("11"), c = Key("20"), d = Key("30");
  for (const Bytes& k : {a, b, c, d}) t.UpdateAccount(k, Acc(1));
  t.Update(Bytes{0x40}, Bytes{1});  // a value leaf at path 4 0 16
  t.Hash();
  Bytes accPath = keybytesToHex(c);
  Bytes pastAccount = accPath;
  pastAccount.push_back(3);
  struct Case {
    Bytes path;
    std::string want;
  } cases[] = {
      {{5}, "nil entry in the fullNode: pos 0, hexKey 05"},
      // Below the root, a and b part under a duoNode at path 1.
      {{1, 5}, "nil entry in the duoNode: pos 1, hexKey 0105"},
      {{4, 0, 16, 1}, "premature valueNode: pos 3, hexKey 04001001"},
      {pastAccount, fmt::format("premature nil: pos 65, hexKey {}", Hex(pastAccount))},
  };
  for (const Case& x : cases) {
    auto [h, err] = t.HashOfHexKey(x.path);
    EXPECT_EQ(fmt::format("{}", err), x.want);
    EXPECT_EQ(h, Hash());
  }
  // A short node whose key the path leaves: the text ends with its fstring.
  Bytes off = keybytesToHex(c);
  off[5] = 7;
  auto [h, err] = t.HashOfHexKey(off);
  EXPECT_EQ(fmt::format("{}", err).rfind("too long shortNode key: pos 1, hexKey " + Hex(off) + ": {", 0),
            0u)
      << fmt::format("{}", err);
  EXPECT_EQ(h, Hash());

  Trie unloaded{Hash(crypto::keccak::Keccak256(Bytes{1}))};
  auto [h2, err2] = unloaded.HashOfHexKey(Bytes{1});
  EXPECT_EQ(fmt::format("{}", err2), "premature hashNode: pos 0, hexKey 01");
  // The hash of an unloaded root itself.
  auto [h3, err3] = unloaded.HashOfHexKey({});
  EXPECT_FALSE(err3);
  EXPECT_EQ(h3, unloaded.Hash());
}

}  // namespace
}  // namespace state::trie
