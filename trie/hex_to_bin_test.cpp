// Copying a hexary trie into a binary one.
#include "trie/hex_to_bin.h"

#include <gtest/gtest.h>

#include <random>

#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie_testing.h"

namespace state::trie {
namespace {

using namespace testkeys;

// The bit path of the first n nibbles of a byte key.
Bytes BitPath(const Bytes& key, size_t n) {
  Bytes hex = keybytesToHex(key);
  hex.resize(n);
  return keyHexToBin(hex);
}

TEST(HexToBin, EmptySourceGivesEmptyTarget) {
  Trie t{Hash()};
  auto bin = HexToBin(t);
  EXPECT_EQ(bin->root, nullptr);
  EXPECT_TRUE(bin->binary);
}

// The reference model: the same items inserted into a binary trie through
// its byte-keyed writes, which convert with keyHexToBin themselves.
TEST(HexToBin, MatchesTheSameItemsWrittenIntoABinaryTrie) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 20; ++round) {
    Trie hex{Hash()};
    BinaryTrie want{Hash()};
    int accounts = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < accounts; ++i) {
      Bytes key(32);
      for (auto& b : key) b = static_cast<uint8_t>(rng());
      Bytes code;
      if (rng() % 3 == 0) code = {0x60, static_cast<uint8_t>(rng()), 0x00};
      Account a = Acc(rng() % 100, code);
      for (Trie* t : {static_cast<Trie*>(&hex), static_cast<Trie*>(&want)}) {
        t->UpdateAccount(key, a);
        if (!code.empty()) {
          ASSERT_FALSE(t->UpdateAccountCode(key, code));
        }
      }
      int slots = static_cast<int>(rng() % 4);
      for (int s = 0; s < slots; ++s) {
        Bytes slot = key;
        for (int j = 0; j < 32; ++j) slot.push_back(static_cast<uint8_t>(rng()));
        Bytes v{static_cast<uint8_t>(1 + rng() % 255)};
        hex.Update(slot, v);
        want.Update(slot, v);
      }
    }
    auto bin = HexToBin(hex);
    ASSERT_EQ(testing::ShapeDiff(bin->root.get(), want.root.get()), "") << "round " << round;
  }
}

TEST(HexToBin, UnloadedPartsBecomeHashNodesAtTheirBitPaths) {
  Trie t{Hash()};
  Bytes a = Key("10"), b = Key("11"), c = Key("20");
  Account withStorage = Acc(1);
  withStorage.Root = Hash(crypto::keccak::Keccak256(Bytes{7}));
  t.UpdateAccount(a, withStorage);  // storage: a hashNode of Root
  t.UpdateAccount(b, Acc(2));
  t.UpdateAccount(c, Acc(3));
  t.Hash();
  // The branch at nibble path 1 (holding a and b) is unloaded.
  Bytes branchPath{1};
  t.EvictNode(branchPath);
  Hash branchHash = static_cast<const hashNode*>(t.getNode(branchPath, false).n)->hash;

  auto bin = HexToBin(t);
  auto got = bin->getNode(BitPath(a, 1), false);
  ASSERT_TRUE(got.found);
  auto* h = As<hashNode>(got.n);
  ASSERT_NE(h, nullptr) << KindName(got.n);
  EXPECT_EQ(h->hash, branchHash);

  // Loaded again, a's storage root comes across as a hashNode below the copy.
  Trie t2{Hash()};
  t2.UpdateAccount(a, withStorage);
  auto bin2 = HexToBin(t2);
  auto [acc, ok] = bin2->getAccount(bin2->root.get(), keyHexToBin(keybytesToHex(a)), 0);
  ASSERT_TRUE(ok);
  ASSERT_NE(acc, nullptr);
  auto* storage = As<hashNode>(acc->storage.get());
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->hash, withStorage.Root);
}

// Limited by a block's touches, the copy is the same whatever the source
// holds in memory: untouched branches, untouched storage and code not read
// go over as what an unloaded source would give.
TEST(HexToBin, TouchedCopyIsTheSameWhateverTheSourceHolds) {
  const Bytes code = {0x60, 0x01, 0x00};
  // a and b under the branch at nibble 1, contract c with three slots.
  const Bytes a = Key("10"), b = Key("11"), c = Key("20");
  auto build = [&](Trie& t, bool load) {
    t.UpdateAccount(a, Acc(1));
    t.UpdateAccount(b, Acc(2));
    t.UpdateAccount(c, Acc(3, code));
    if (load) {
      EXPECT_FALSE(t.UpdateAccountCode(c, code));
    }
    for (const char* slot : {"55", "56", "a0"}) t.Update(Slot(c, slot), Bytes{7});
    t.DeepHash(c);
    t.Hash();
    if (!load) {
      Bytes storagePath = keybytesToHex(c);
      storagePath.pop_back();
      t.EvictNode(storagePath);
      t.EvictNode(Bytes{1});
    }
  };
  Trie held{Hash()}, bare{Hash()};
  build(held, true);
  build(bare, false);
  ASSERT_EQ(held.Hash(), bare.Hash());
  ASSERT_NE(HexToBin(held)->Hash(), HexToBin(bare)->Hash()) << "unlimited copies differ";

  ResolveSet touched = NewResolveSet(0), touched2 = NewResolveSet(0);
  for (ResolveSet* rs : {&touched, &touched2}) rs->AddKey(c);
  auto fromHeld = HexToBin(held, &touched);
  auto fromBare = HexToBin(bare, &touched2);
  EXPECT_EQ(testing::ShapeDiff(fromHeld->root.get(), fromBare->root.get()), "");
  EXPECT_EQ(fromHeld->Hash(), fromBare->Hash());
  auto [acc, ok] = fromHeld->getAccount(fromHeld->root.get(), keyHexToBin(keybytesToHex(c)), 0);
  ASSERT_TRUE(ok && acc != nullptr);
  EXPECT_EQ(acc->code, nullptr) << "code not read stays behind";
  EXPECT_NE(As<hashNode>(acc->storage.get()), nullptr) << "untouched storage is its root";

  ResolveSet reading = NewResolveSet(0);
  reading.AddKey(c);
  reading.AddCodeTouch(c);
  auto withCode = HexToBin(held, &reading);
  auto [acc2, ok2] = withCode->getAccount(withCode->root.get(), keyHexToBin(keybytesToHex(c)), 0);
  ASSERT_TRUE(ok2 && acc2 != nullptr);
  ASSERT_NE(acc2->code, nullptr) << "code read goes over";
  EXPECT_EQ(acc2->code->code, code);
}

TEST(HexToBin, TwoAccountsBranchAtTheirFirstDifferentBit) {
  Trie t{Hash()};
  // First nibbles 0x4 = 0100 and 0x6 = 0110: they part at bit 2.
  t.UpdateAccount(Key("40"), Acc(1));
  t.UpdateAccount(Key("60"), Acc(2));
  auto bin = HexToBin(t);
  auto* s = As<shortNode>(bin->root.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Key, (Bytes{0, 1}));
  auto* d = As<duoNode>(s->Val.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mask, 0b11u);
}

std::vector<Bytes>* seenKeys = nullptr;

Bytes RecordingTransform(std::span<const uint8_t> hex) {
  seenKeys->emplace_back(hex.begin(), hex.end());
  return Bytes(hex.begin(), hex.end());
}

TEST(HexToBin, ItemsGoInDepthFirstOrderAccountsBeforeTheirStorage) {
  // A fullNode with children in slots 2 and 10 (and 7 in between).
  fullNode f;
  f.Children[10] = MakeNode<shortNode>(Bytes{1, 16}, MakeNode<valueNode>(Bytes{0xa}));
  f.Children[2] = MakeNode<shortNode>(Bytes{3, 16}, MakeNode<valueNode>(Bytes{0x2}));
  auto acc = MakeNode<accountNode>(Acc(1));
  static_cast<accountNode*>(acc.get())->storage =
      MakeNode<shortNode>(Bytes{5, 16}, MakeNode<valueNode>(Bytes{0x5}));
  f.Children[7] = MakeNode<shortNode>(Bytes{4, 16}, std::move(acc));

  std::vector<Bytes> seen;
  seenKeys = &seen;
  Trie target{Hash()};
  transformSubTrie(&f, Bytes{9}, target, RecordingTransform);
  seenKeys = nullptr;
  std::vector<Bytes> want = {
      {9, 2, 3, 16},
      {9, 7, 4, 16},
      {9, 7, 4, 5, 16},  // storage continues below the account, its terminator dropped
      {9, 10, 1, 16},
  };
  EXPECT_EQ(seen, want);
}

TEST(HexToBin, TheCopyOwnsItsBytes) {
  Trie t{Hash()};
  Bytes key = Key("ab"), code{0x60, 0x01};
  t.UpdateAccount(key, Acc(1, code));
  ASSERT_FALSE(t.UpdateAccountCode(key, code));
  t.Update(Slot(key, "01"), Bytes{0x42});
  auto bin = HexToBin(t);

  auto [src, ok1] = t.getAccount(t.root.get(), keybytesToHex(key), 0);
  auto [dst, ok2] = bin->getAccount(bin->root.get(), keyHexToBin(keybytesToHex(key)), 0);
  ASSERT_TRUE(ok1 && ok2 && src && dst);
  ASSERT_NE(dst, src);
  ASSERT_TRUE(dst->code);
  EXPECT_NE(dst->code.get(), src->code.get());
  EXPECT_EQ(dst->code->code, code);
  EXPECT_EQ(dst->codeSize, src->codeSize);
  // Changing the copy leaves the source as it was.
  dst->code->code[0] = 0;
  dst->Nonce = 99;
  EXPECT_EQ(src->code->code, code);
  EXPECT_EQ(src->Nonce, 1u);
  auto [val, ok3] = bin->Get(Slot(key, "01"));
  ASSERT_TRUE(ok3);
  EXPECT_EQ(Bytes(val.begin(), val.end()), Bytes{0x42});
  EXPECT_NE(val.data(), t.Get(Slot(key, "01")).first.data());
}

TEST(HexToBin, RootsWithoutAPath) {
  Hash h(crypto::keccak::Keccak256(Bytes{1}));
  Trie unloaded{h};
  auto bin = HexToBin(unloaded);
  auto* r = As<hashNode>(bin->root.get());
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, unloaded.root.get());
  EXPECT_EQ(r->hash, h);
  EXPECT_EQ(bin->Hash(), h);

  Trie bare{Hash()};
  bare.root = MakeNode<valueNode>(Bytes{1});
  EXPECT_DEATH(HexToBin(bare), "HexToBin: the root is a valueNode");
  Trie withCode{Hash()};
  withCode.root = MakeNode<shortNode>(Bytes{1, 16}, MakeNode<codeNode>(Bytes{0x60}));
  EXPECT_DEATH(HexToBin(withCode), "");
}

}  // namespace
}  // namespace state::trie
