// Reads allocate nothing; writes allocate only the nodes they add.
#include <gtest/gtest.h>

#include <random>

#include "testutil/alloc_counter.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/test_keys.h"
#include "trie/stream_hash.h"
#include "trie/stream_hash_testing.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

template <class T>
void Sink(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

using namespace testkeys;

TEST(TrieAllocations, ReadsAndWrites) {
  Trie t{Hash()};
  Bytes code{0x60, 0x01};
  for (const char* p : {"10", "20", "30", "40"}) t.UpdateAccount(Key(p), Acc(1, code));
  ASSERT_FALSE(t.UpdateAccountCode(Key("10"), code));
  Bytes slot = Slot(Key("10"), "05");
  t.Update(slot, Bytes{1});
  t.Update(Slot(Key("10"), "06"), Bytes{1});

  // Arguments are made outside the counted regions.
  const Bytes k10 = Key("10"), k20 = Key("20"), k40 = Key("40"), two{2};
  auto reads = testutil::CountAllocations([&] {
    Sink(t.Get(k20));
    Sink(t.Get(slot));
    Sink(t.GetAccountCode(k10));
    Sink(t.GetAccountCodeSize(k10));
  });
  EXPECT_EQ(reads.allocs, 0u);

  // A new value: the valueNode and its bytes.
  auto update = testutil::CountAllocations([&] { t.Update(slot, two); });
  EXPECT_EQ(update.allocs, 2u);
  // The same value again: only the value that is compared and dropped.
  auto same = testutil::CountAllocations([&] { t.Update(slot, two); });
  EXPECT_EQ(same.allocs, 2u);
  // A leaf removed from a branch that keeps three children: nothing new.
  auto del = testutil::CountAllocations([&] { t.Delete(k40); });
  EXPECT_EQ(del.allocs, 0u);
}

// Once calculations have grown the buffers, a root over a batch allocates
// nothing, however many items the walk meets.
TEST(TrieAllocations, RootAfterModifications) {
  Trie t{Hash()};
  for (int i = 0; i < 2000; ++i) {
    auto digest = crypto::keccak::Keccak256(Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    Bytes k(digest.begin(), digest.end());
    t.UpdateAccount(k, Acc(static_cast<uint64_t>(i), i % 3 == 0 ? Bytes{0x60} : Bytes{}));
    if (i % 5 == 0) t.Update(Slot(k, "01"), Bytes{1});
  }
  t.Hash();
  HashBuilder hb;
  auto batch = [&](int from) {
    testing::Batch b;
    for (int i = from; i < from + 50; ++i) {
      Bytes k(32);
      k[0] = static_cast<uint8_t>(i * 5);
      k[1] = static_cast<uint8_t>(i);
      Hash h;
      h.SetBytes(k);
      b.accounts[h] = Acc(1);
      common::StorageKey sk;
      sk.SetBytes(Slot(k, "02"));
      b.storage[sk] = {0x02};
    }
    b.Lists();
    return b;
  };
  testing::Batch first = batch(0), second = batch(50);
  Stream caller;
  auto run = [&](testing::Batch& b) {
    auto [h, err] = HashWithModifications(t, b.aKeys, b.aValues, b.sKeys, b.sValues, 32, &caller,
                                          hb, false);
    Sink(h);
    EXPECT_FALSE(err);
  };
  // Buffers grow to the deepest walk and the largest stacks met so far.
  run(first);
  run(second);
  auto again = testutil::CountAllocations([&] { run(first); });
  EXPECT_EQ(again.allocs, 0u);
  auto other = testutil::CountAllocations([&] { run(second); });
  EXPECT_EQ(other.allocs, 0u);
}

// Hash-only roots from sorted keys allocate nothing once the builder's stacks
// and groups have grown in a first trie.
TEST(HashBuilderAllocations, NoneAfterTheFirstTrie) {
  std::mt19937_64 rng(7);
  std::vector<Bytes> keys(2000), values(keys.size());
  std::vector<BigInt> balances(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Bytes k(32);
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    keys[i] = k;
    values[i] = Bytes(1 + rng() % 40, static_cast<uint8_t>(rng()));
    balances[i] = BigInt::FromBytes(Bytes(1 + rng() % 12, static_cast<uint8_t>(rng() | 1)));
  }
  std::sort(keys.begin(), keys.end(), BytesLess());
  std::vector<Bytes> hex;
  for (const auto& k : keys) hex.push_back(keybytesToHex(k));
  const Bytes none;
  const HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  HashBuilder hb;
  std::vector<uint16_t> groups;
  GenStructStepLeafData leaf;
  GenStructStepAccountData account;
  account.FieldSet = AccountFieldSetContract;
  const Hash code = Hash(crypto::keccak::Keccak256(values[0]));
  auto run = [&](bool accounts) {
    hb.Reset();
    for (size_t i = 0; i < hex.size(); ++i) {
      const Bytes& succ = i + 1 < hex.size() ? hex[i + 1] : none;
      Error err;
      if (accounts) {
        account.Nonce = i;
        account.Balance = balances[i];
        (void)hb.hash(code);
        (void)hb.hash(code);
        err = GenStructStep(hashOnly, hex[i], succ, hb, account, groups, false);
      } else {
        rlphacks::RlpSerializableBytes v(values[i]);
        leaf.Value = &v;
        err = GenStructStep(hashOnly, hex[i], succ, hb, leaf, groups, false);
      }
      if (err) std::abort();
    }
    Sink(hb.RootHash());
  };
  for (bool accounts : {false, true}) {
    SCOPED_TRACE(accounts ? "accounts" : "values");
    run(accounts);
    auto again = testutil::CountAllocations([&] { run(accounts); });
    EXPECT_EQ(again.allocs, 0u);
  }
}

}  // namespace
}  // namespace state::trie
