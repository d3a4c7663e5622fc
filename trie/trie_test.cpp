// Reads and writes: node conversions and the exact events of each operation,
// reads blocked by hash nodes, the code rules, the code-write errors, binary
// keys and the fatal stops of writes through unloaded parts.
#include "trie/trie.h"

#include <gtest/gtest.h>

#include "ethdb/errors.h"
#include "trie/constants.h"
#include "trie/test_keys.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;
using Events = std::vector<std::string>;
using testing::RecordingObserver;

struct Fixture {
  Trie t{Hash()};
  RecordingObserver obs;
  Fixture() { t.AddObserver(&obs); }
};

Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// No account, with the given gotValue.
bool NoAccount(const std::pair<std::optional<Account>, bool>& r, bool gotValue) {
  return !r.first.has_value() && r.second == gotValue;
}

Hash SomeHash(uint8_t b) {
  Hash h;
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(b + i);
  return h;
}

TEST(TrieWrites, FirstUpdateMakesALeafRoot) {
  Fixture f;
  f.t.Update(Bytes{0x12, 0xab}, Bytes{0x01});
  auto* s = As<shortNode>(f.t.root.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Key, (Bytes{1, 2, 10, 11, 16}));
  EXPECT_TRUE(f.obs.events.empty());
  auto [v, ok] = f.t.Get(Bytes{0x12, 0xab});
  EXPECT_TRUE(ok);
  EXPECT_EQ(ToBytes(v), Bytes{0x01});
}

// The branch kinds that a growing account trie goes through, with the events
// of every step.
TEST(TrieWrites, BranchConversionsAndEvents) {
  Fixture f;
  struct Step {
    Bytes key;
    Events events;
    Kind rootKind;
  } steps[] = {
      {Key("10"), {}, Kind::Short},
      // A split at the first nibble: a duoNode root, created at the empty path.
      {Key("20"), {"Created "}, Kind::Duo},
      // A third child turns it into a fullNode without a new branch.
      {Key("30"), {"Touched "}, Kind::Full},
      // A split below the root, one nibble down.
      {Key("11"), {"Touched ", "Created 01"}, Kind::Full},
      // A split deeper in a leaf's key, below a short extension.
      {Key("1001"), {"Touched ", "Touched 01", "Created 010000"}, Kind::Full},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(common::Bytes2Hex(s.key));
    f.t.UpdateAccount(s.key, Acc(1));
    EXPECT_EQ(f.obs.Take(), s.events);
    ASSERT_NE(f.t.root, nullptr);
    EXPECT_EQ(f.t.root->kind(), s.rootKind);
  }
  // Below slot 1: a duo (nibbles 0 and 1), under 0 a short extension of one
  // nibble over the duo of nibbles 0 and 1.
  auto* root = As<fullNode>(f.t.root.get());
  auto* d1 = As<duoNode>(root->Children[1].get());
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->childrenIdx(), (std::pair<uint8_t, uint8_t>{0, 1}));
  auto* ext = As<shortNode>(d1->child1.get());
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Key, (Bytes{0}));
  auto* d2 = As<duoNode>(ext->Val.get());
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(d2->childrenIdx(), (std::pair<uint8_t, uint8_t>{0, 1}));
  EXPECT_EQ(testing::BranchRuleViolation(f.t.root.get(), true), "");

  for (const Step& s : steps) {
    auto [acc, ok] = f.t.GetAccount(s.key);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(acc.has_value());
    EXPECT_EQ(acc->Nonce, 1u);
  }
}

// Writing what is already there changes no node and no reference.
TEST(TrieWrites, IdempotentUpdates) {
  Fixture f;
  Bytes a = Key("10"), b = Key("20");
  Bytes sa = Slot(a, "05");
  f.t.UpdateAccount(a, Acc(1));
  f.t.UpdateAccount(b, Acc(2));
  f.t.Update(sa, Bytes{7});
  f.obs.Take();
  auto* root = As<duoNode>(f.t.root.get());
  ASSERT_NE(root, nullptr);
  root->ref.len = 32;
  auto* accA = As<accountNode>(As<shortNode>(root->child1.get())->Val.get());
  accA->rootCorrect = true;

  f.t.Update(sa, Bytes{7});
  EXPECT_EQ(f.obs.Take(), Events{"Touched "});
  EXPECT_EQ(root->ref.len, 32);
  EXPECT_TRUE(accA->rootCorrect);

  // An equal record still reports the code: none is loaded here.
  f.t.UpdateAccount(a, Acc(1));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "CodeDeleted " + PathOf(a, 64)}));
  EXPECT_EQ(root->ref.len, 32);
  EXPECT_EQ(f.t.root.get(), root);

  // A changed record keeps the node and its storage.
  f.t.UpdateAccount(a, Acc(5));
  EXPECT_EQ(root->ref.len, 0);
  EXPECT_EQ(As<accountNode>(As<shortNode>(root->child1.get())->Val.get()), accA);
  EXPECT_FALSE(accA->rootCorrect);
  EXPECT_EQ(accA->Nonce, 5u);
  EXPECT_EQ(ToBytes(f.t.Get(sa).first), Bytes{7});
}

TEST(TrieWrites, StorageWritesClearRootCorrect) {
  Fixture f;
  Bytes a = Key("10");
  f.t.UpdateAccount(a, Acc(1));
  auto* acc = As<accountNode>(As<shortNode>(f.t.root.get())->Val.get());
  ASSERT_NE(acc, nullptr);
  EXPECT_TRUE(acc->rootCorrect);
  EXPECT_EQ(acc->storage, nullptr);
  f.t.Update(Slot(a, "01"), Bytes{1});
  EXPECT_FALSE(acc->rootCorrect);
  f.t.Update(Slot(a, "02"), Bytes{2});
  // Storage paths continue the account's 64 nibbles.
  EXPECT_EQ(f.obs.Take(), (Events{"Created " + PathOf(a, 64) + "00"}));
  auto [v, ok] = f.t.Get(Slot(a, "02"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(ToBytes(v), Bytes{2});
}

TEST(TrieWrites, AccountStorageFromRoot) {
  Fixture f;
  Account withRoot = Acc(1);
  withRoot.Root = SomeHash(3);
  Account zeroRoot = Acc(1);
  zeroRoot.Root = Hash();
  f.t.UpdateAccount(Key("10"), withRoot);
  f.t.UpdateAccount(Key("20"), zeroRoot);
  auto* d = As<duoNode>(f.t.root.get());
  auto* a1 = As<accountNode>(As<shortNode>(d->child1.get())->Val.get());
  auto* a2 = As<accountNode>(As<shortNode>(d->child2.get())->Val.get());
  ASSERT_NE(As<hashNode>(a1->storage.get()), nullptr);
  EXPECT_EQ(As<hashNode>(a1->storage.get())->hash, SomeHash(3));
  EXPECT_EQ(a2->storage, nullptr);
  EXPECT_EQ(a1->codeSize, codeSizeUncached);
  EXPECT_EQ(a1->code, nullptr);
  EXPECT_TRUE(a1->rootCorrect);
}

TEST(TrieReads, EmptyTrie) {
  Trie t(EmptyRoot);
  EXPECT_EQ(t.root, nullptr);
  auto [v, ok] = t.Get(Key("10"));
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(NoAccount(t.GetAccount(Key("10")), true));
  EXPECT_FALSE(t.GetAccountCode(Key("10")).second);
  EXPECT_EQ(t.GetAccountCodeSize(Key("10")), (std::pair<int64_t, bool>{0, false}));
  // Code writes into an empty trie do nothing and report nothing.
  EXPECT_FALSE(t.UpdateAccountCode(Key("10"), Bytes{0x60}));
  EXPECT_EQ(t.root, nullptr);
}

// Reads stop at a hash node with gotValue false; Get hands out the hash.
TEST(TrieReads, UnderAHashNode) {
  Hash h = SomeHash(9);
  Trie unloaded(h);
  ASSERT_NE(As<hashNode>(unloaded.root.get()), nullptr);
  auto [v, ok] = unloaded.Get(Key("10"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(ToBytes(v), h.Bytes());
  EXPECT_TRUE(NoAccount(unloaded.GetAccount(Key("10")), false));
  EXPECT_EQ(unloaded.GetAccountCodeSize(Key("10")), (std::pair<int64_t, bool>{0, false}));

  Fixture f;
  Bytes a = Key("10");
  Account acc = Acc(1);
  acc.Root = SomeHash(4);
  f.t.UpdateAccount(a, acc);
  f.t.UpdateAccount(Key("20"), Acc(2));
  f.obs.Take();
  auto [sv, sok] = f.t.Get(Slot(a, "01"));
  EXPECT_FALSE(sok);
  EXPECT_EQ(ToBytes(sv), SomeHash(4).Bytes());
  EXPECT_EQ(f.obs.Take(), Events{"Touched "});
  // The account itself is in memory.
  EXPECT_TRUE(f.t.GetAccount(a).second);
  // A key that leaves the trie at a branch is proven absent.
  EXPECT_EQ(f.t.Get(Key("30")).second, true);
  EXPECT_TRUE(NoAccount(f.t.GetAccount(Key("1001")), true));
}

TEST(TrieCode, EventsAndRules) {
  Fixture f;
  Bytes code{0x60, 0x00, 0x60, 0x01};
  Bytes a = Key("10"), b = Key("20");
  std::string pa = PathOf(a, 64);
  f.t.UpdateAccount(a, Acc(1, code));
  f.t.UpdateAccount(b, Acc(2));
  f.obs.Take();

  EXPECT_EQ(f.t.GetAccountCode(a).second, false) << "code not loaded";
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "CodeTouched " + pa}));
  EXPECT_EQ(f.t.GetAccountCodeSize(a), (std::pair<int64_t, bool>{0, false}));
  f.obs.Take();

  ASSERT_FALSE(f.t.UpdateAccountCode(a, code));
  // The lookup's touch, the insertion's touch, then the code event.
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "Touched ", "CodeSize " + pa + " 4"}));
  auto [c, ok] = f.t.GetAccountCode(a);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ToBytes(c), code);
  EXPECT_EQ(f.t.GetAccountCodeSize(a), (std::pair<int64_t, bool>{4, true}));
  // An account without code: no code event on reads.
  f.obs.Take();
  EXPECT_EQ(f.t.GetAccountCode(b).second, true);
  EXPECT_EQ(f.obs.Take(), Events{"Touched "});

  ASSERT_FALSE(f.t.UpdateAccountCodeSize(a, 9));
  EXPECT_EQ(f.t.GetAccountCodeSize(a), (std::pair<int64_t, bool>{9, true}));
  f.obs.Take();

  // A new record with the same code hash keeps the code, the size becomes
  // unknown.
  f.t.UpdateAccount(a, Acc(3, code));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "CodeSize " + pa + " 4"}));
  EXPECT_EQ(ToBytes(f.t.GetAccountCode(a).first), code);
  EXPECT_EQ(f.t.GetAccountCodeSize(a), (std::pair<int64_t, bool>{0, false}));

  // Another code hash unloads the code.
  f.obs.Take();
  Bytes other{0x61};
  f.t.UpdateAccount(a, Acc(3, other));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "CodeDeleted " + pa}));
  EXPECT_FALSE(f.t.GetAccountCode(a).second);

  // Empty code is loaded but reported as no code.
  f.t.UpdateAccount(a, Acc(4));
  f.obs.Take();
  ASSERT_FALSE(f.t.UpdateAccountCode(a, Bytes{}));
  EXPECT_EQ(f.obs.Take(), (Events{"Touched ", "Touched ", "CodeDeleted " + pa}));
}

TEST(TrieCode, WriteErrorsLeaveTheTrieUnchanged) {
  Fixture f;
  Bytes code{0x60, 0x00};
  Bytes a = Key("10");
  f.t.UpdateAccount(a, Acc(1, code));
  auto* acc = As<accountNode>(As<shortNode>(f.t.root.get())->Val.get());

  Error err = f.t.UpdateAccountCode(a, Bytes{0x61});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            fmt::format("inserted code mismatch account hash (acc.CodeHash={:x} codeHash={:x})",
                        Hash(crypto::keccak::Keccak256(code)),
                        Hash(crypto::keccak::Keccak256(Bytes{0x61}))));
  EXPECT_EQ(acc->code, nullptr);
  EXPECT_EQ(acc->codeSize, codeSizeUncached);

  Bytes missing = Key("20");
  for (Error e : {f.t.UpdateAccountCode(missing, code), f.t.UpdateAccountCodeSize(missing, 3)}) {
    EXPECT_EQ(e.Message(),
              "account not found with key: " + common::Bytes2Hex(missing) + ": db: key not found");
    EXPECT_TRUE(common::errors::Is(e, ethdb::ErrKeyNotFound));
  }

  // An account hidden by a hash node is not found either.
  Trie unloaded(SomeHash(1));
  EXPECT_TRUE(common::errors::Is(unloaded.UpdateAccountCode(a, code), ethdb::ErrKeyNotFound));
  EXPECT_NE(As<hashNode>(unloaded.root.get()), nullptr);
}

TEST(BinaryTrie, KeysInBitForm) {
  BinaryTrie t{Hash()};
  t.Update(Bytes{0xa5}, Bytes{1});
  auto* s = As<shortNode>(t.root.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Key, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 16}));
  // 0xa4 leaves 0xa5 at the last bit: an extension of seven bits over a duo.
  t.Update(Bytes{0xa4}, Bytes{2});
  s = As<shortNode>(t.root.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Key, (Bytes{1, 0, 1, 0, 0, 1, 0}));
  auto* d = As<duoNode>(s->Val.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mask, 3u);
  EXPECT_EQ(ToBytes(t.Get(Bytes{0xa5}).first), Bytes{1});
  EXPECT_EQ(ToBytes(t.Get(Bytes{0xa4}).first), Bytes{2});
}

TEST(TrieDeathTest, WritesThroughUnloadedParts) {
  EXPECT_DEATH(
      {
        Trie t(SomeHash(1));
        t.Update(Bytes{0x12}, Bytes{1});
      },
      ": invalid node: <0102.*> \\. Searched by: key=010210, pos=0");
  EXPECT_DEATH(
      {
        Trie t{Hash()};
        Account acc = Acc(1);
        acc.Root = SomeHash(1);
        t.UpdateAccount(Key("10"), acc);
        t.Update(Slot(Key("10"), "01"), Bytes{1});
      },
      ": invalid node: <0102.*> \\. Searched by: key=0100.*, pos=64");
  // A value read as an account.
  EXPECT_DEATH(
      {
        Trie t{Hash()};
        t.Update(Key("10"), Bytes{1});
        t.GetAccount(Key("10"));
      },
      ": invalid node: 01 ");
  EXPECT_DEATH(
      {
        Trie t{Hash()};
        t.root = MakeNode<codeNode>(Bytes{0x60});
        t.Get(Key("10"));
      },
      ": invalid node: code: 60 ");
}

}  // namespace
}  // namespace state::trie
