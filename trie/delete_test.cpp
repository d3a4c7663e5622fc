// Deletions: the collapsing of branches with the exact events, storage and
// whole-subtree removal, and the fatal stop at unloaded parts.
#include <gtest/gtest.h>

#include <algorithm>

#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Events = std::vector<std::string>;
using testing::RecordingObserver;
using testing::ShapeDiff;

// Event text writes each path element as two hex digits, so the branch below nibbles 1 0 is
// "0100".
std::string P(const Bytes& key) { return PathOf(key, 64); }

std::unique_ptr<Trie> Accounts(const std::vector<Bytes>& keys) {
  auto t = Trie::New(Hash());
  for (const Bytes& k : keys) t->UpdateAccount(k, Acc(1));
  return t;
}

// Each case deletes one key and compares the trie with one that never held it, so a deletion must
// leave the same shape as fresh insertion. In the deep case 1000 and 1010 part after nibbles 1 0;
// without 1000 that branch has one child and goes ("Deleted 0100"), while the root keeps children
// 1, 2 and 3 and is only touched.
TEST(TrieDelete, BranchCollapseAndEvents) {
  struct Case {
    const char* name;
    std::vector<Bytes> keys;
    Bytes del;
    // Deepest branch first. An absent key still touches a full root, which walks into its empty
    // slot, but a duo without that index returns at once with no event.
    Events events;
    Kind rootKind;
  } cases[] = {
      {"duo root to short",
       {Key("10"), Key("20")},
       Key("20"),
       {"CodeDeleted " + P(Key("20")), "Deleted "},
       Kind::Short},
      {"full of three to duo",
       {Key("10"), Key("20"), Key("30")},
       Key("20"),
       {"CodeDeleted " + P(Key("20")), "Touched "},
       Kind::Duo},
      {"full of four stays full",
       {Key("10"), Key("20"), Key("30"), Key("40")},
       Key("20"),
       {"CodeDeleted " + P(Key("20")), "Touched "},
       Kind::Full},
      {"extension merges with the new short node",
       {Key("1000"), Key("1010")},
       Key("1010"),
       {"CodeDeleted " + P(Key("1010")), "Deleted 0100"},
       Kind::Short},
      {"deep duo under full",
       {Key("1000"), Key("1010"), Key("20"), Key("30")},
       Key("1000"),
       {"CodeDeleted " + P(Key("1000")), "Deleted 0100", "Touched "},
       Kind::Full},
      {"absent behind a full slot",
       {Key("10"), Key("20"), Key("30")},
       Key("40"),
       {"Touched "},
       Kind::Full},
      {"absent inside a leaf key",
       {Key("10"), Key("20"), Key("30")},
       Key("11"),
       {"Touched "},
       Kind::Full},
      {"absent at a duo index", {Key("10"), Key("20")}, Key("30"), {}, Kind::Duo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Accounts(c.keys);
    RecordingObserver obs;
    t->AddObserver(&obs);
    t->Delete(c.del);
    EXPECT_EQ(obs.events, c.events);
    ASSERT_NE(t->root, nullptr);
    EXPECT_EQ(t->root->kind(), c.rootKind);
    std::vector<Bytes> rest;
    std::copy_if(c.keys.begin(), c.keys.end(), std::back_inserter(rest),
                 [&](const Bytes& k) { return k != c.del; });
    EXPECT_EQ(ShapeDiff(t->root.get(), Accounts(rest)->root.get()), "");
    EXPECT_EQ(testing::BranchRuleViolation(t->root.get(), true), "");
  }
}

// The root is a single short node, so no branch event follows and the root slot itself is emptied.
TEST(TrieDelete, OnlyKeyLeavesTheEmptyTrie) {
  auto t = Accounts({Key("10")});
  RecordingObserver obs;
  t->AddObserver(&obs);
  t->Delete(Key("10"));
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(obs.events, Events{"CodeDeleted " + P(Key("10"))});
}

// An absent key changes nothing, not even a cached reference.
TEST(TrieDelete, AbsentKeyKeepsReferences) {
  auto t = Accounts({Key("10"), Key("20"), Key("30")});
  auto* root = As<fullNode>(t->root.get());
  // Marks the root as if it were hashed; a removal on this path would set the length back to 0.
  root->ref.len = 32;
  // Key 1001 enters the leaf under slot 1 and differs inside its short key, so false comes back up
  // to the root.
  t->Delete(Key("1001"));
  EXPECT_EQ(t->root.get(), root);
  EXPECT_EQ(root->ref.len, 32);
}

// The account's storage sub-trie goes with it: its branches after the
// account's code event, then the branch above.
TEST(TrieDelete, AccountWithLoadedStorage) {
  Bytes a = Key("10"), b = Key("20");
  auto t = Accounts({a, b});
  t->Update(Slot(a, "01"), Bytes{1});
  t->Update(Slot(a, "02"), Bytes{2});
  RecordingObserver obs;
  t->AddObserver(&obs);
  t->Delete(a);
  // The slots 01 and 02 part after a nibble 0, so the storage branch lies at the account's path
  // plus "00"; the root then has one child left and goes.
  EXPECT_EQ(obs.events, (Events{"CodeDeleted " + P(a), "Deleted " + P(a) + "00", "Deleted "}));
  auto* s = As<shortNode>(t->root.get());
  ASSERT_NE(s, nullptr);
  Bytes want = keybytesToHex(b);
  EXPECT_EQ(s->Key, want);
}

TEST(TrieDelete, OneOfTwoStorageValues) {
  Bytes a = Key("10");
  auto t = Accounts({a});
  t->Update(Slot(a, "01"), Bytes{1});
  t->Update(Slot(a, "02"), Bytes{2});
  // The pointer stays good over the deletion, which changes the account node in place.
  auto* acc = As<accountNode>(As<shortNode>(t->root.get())->Val.get());
  // Set by hand so that the deletion can be seen clearing it.
  acc->rootCorrect = true;
  RecordingObserver obs;
  t->AddObserver(&obs);
  t->Delete(Slot(a, "01"));
  EXPECT_EQ(obs.events, Events{"Deleted " + P(a) + "00"});
  auto* leaf = As<shortNode>(acc->storage.get());
  ASSERT_NE(leaf, nullptr);
  // Two merges happen: the duo's index 2 goes before the leaf's key, then the short node with
  // nibble 0 above takes in the result.
  EXPECT_EQ(leaf->Key, keybytesToHex(Key("02")));
  EXPECT_FALSE(acc->rootCorrect);
  auto [gone, goneOk] = t->Get(Slot(a, "01"));
  EXPECT_TRUE(gone.empty());
  EXPECT_TRUE(goneOk);
  EXPECT_EQ(t->Get(Slot(a, "02")).first[0], 2);
}

TEST(TrieDeleteSubtree, AccountKeepsItsNode) {
  Bytes code{0x60, 0x01, 0x60, 0x02};
  Bytes a = Key("10"), b = Key("20");
  auto t = Trie::New(Hash());
  t->UpdateAccount(a, Acc(7, code));
  t->UpdateAccount(b, Acc(1));
  ASSERT_FALSE(t->UpdateAccountCode(a, code));
  t->Update(Slot(a, "01"), Bytes{1});
  t->Update(Slot(a, "02"), Bytes{2});
  RecordingObserver obs;
  t->AddObserver(&obs);
  t->DeleteSubtree(a);
  // The storage event precedes the code event here, the reverse of Delete, since the account node
  // reports its code itself after the storage is walked.
  EXPECT_EQ(obs.events, (Events{"Deleted " + P(a) + "00", "CodeDeleted " + P(a), "Touched "}));
  auto* acc = As<accountNode>(As<shortNode>(As<duoNode>(t->root.get())->child1.get())->Val.get());
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->storage, nullptr);
  EXPECT_EQ(acc->code, nullptr);
  // Only the code bytes are dropped; the size stays.
  EXPECT_EQ(acc->codeSize, 4);
  EXPECT_EQ(acc->Root, EmptyRoot);
  EXPECT_TRUE(acc->rootCorrect);
  EXPECT_EQ(acc->Nonce, 7u);
  EXPECT_EQ(t->Get(Slot(a, "02")).first.size(), 0u);

  // Unloaded storage goes the same way, without events of its own.
  Bytes c = Key("30");
  // A root other than the empty one makes the storage an unloaded node.
  Account unloaded = Acc(1);
  unloaded.Root = Hash(std::array<uint8_t, 32>{1, 2, 3});
  t->UpdateAccount(c, unloaded);
  obs.Take();
  t->DeleteSubtree(c);
  EXPECT_EQ(obs.events, (Events{"CodeDeleted " + P(c), "Touched "}));
  auto* accC =
      As<accountNode>(As<shortNode>(As<fullNode>(t->root.get())->Children[3].get())->Val.get());
  ASSERT_NE(accC, nullptr);
  EXPECT_EQ(accC->storage, nullptr);
  EXPECT_EQ(accC->Root, EmptyRoot);
}

// The prefix uses up nibbles 1 0 and stops at the branch that parts 1000 from 1010, which returns
// false without an event; k3 makes nibble 1 a branch too, so the two branches above report a
// touch.
TEST(TrieDeleteSubtree, PrefixEndingAtABranchRemovesNothing) {
  Bytes k1 = Key("1000"), k2 = Key("1010"), k3 = Key("11"), k4 = Key("20");
  auto t = Accounts({k1, k2, k3, k4});
  RecordingObserver obs;
  t->AddObserver(&obs);
  t->DeleteSubtree(Bytes{0x10});
  EXPECT_EQ(obs.events, (Events{"Touched 01", "Touched "}));
  EXPECT_EQ(ShapeDiff(t->root.get(), Accounts({k1, k2, k3, k4})->root.get()), "");
}

// Branches from other builders are fullNodes of any count: one left with no
// child goes, and says so, like one left with a single child.
TEST(TrieDelete, FullNodesOfOtherBuilders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> slots;
  } cases[] = {{"one child", {1}}, {"two children", {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trie t{Hash()};
    auto full = MakeNode<fullNode>();
    for (uint8_t s : c.slots) {
      Bytes rest = keybytesToHex(Key(s == 1 ? "10" : "20"));
      // The slot stands for the first nibble, so the leaf's key starts with the second.
      rest.erase(rest.begin());
      static_cast<fullNode*>(full.get())->Children[s] =
          MakeNode<shortNode>(rest, MakeNode<valueNode>(Bytes{s}));
    }
    t.root = std::move(full);
    RecordingObserver obs;
    t.AddObserver(&obs);
    t.Delete(Key("10"));
    // Bare values have no events of their own, so the root's is the only one.
    EXPECT_EQ(obs.events, Events{"Deleted "});
    if (c.slots.size() == 1) {
      EXPECT_EQ(t.root, nullptr);
    } else {
      ASSERT_NE(As<shortNode>(t.root.get()), nullptr);
      EXPECT_EQ(As<shortNode>(t.root.get())->Key, keybytesToHex(Key("20")));
    }
  }
}

// The walk ends the process at a node known only by its hash, and the message prints the path used
// up to there: empty at the root, the account's nibbles when the node is its storage.
TEST(TrieDeleteDeathTest, ThroughUnloadedParts) {
  EXPECT_DEATH(
      {
        Trie t(Hash(std::array<uint8_t, 32>{0xab}));
        t.Delete(Key("10"));
      },
      ": invalid node: <ab0+>  \\(\\[\\]\\)");
  EXPECT_DEATH(
      {
        Trie t{Hash()};
        Account acc = Acc(1);
        acc.Root = Hash(std::array<uint8_t, 32>{0xcd});
        t.UpdateAccount(Key("10"), acc);
        t.Delete(Slot(Key("10"), "01"));
      },
      ": invalid node: <cd0+>  \\(\\[1 0 0 0 .* 0\\]\\)");
}

}  // namespace
}  // namespace state::trie
