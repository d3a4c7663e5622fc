/*
 * Checks the list root from two sides: the visiting order and key encoding are compared with
 * tables and with byte order, and the final root with the one an ordinary trie gives for the same
 * keys and items. RawList stands in for real lists, so the same encodings can be fed to deriveSha
 * directly, through Transactions or Receipts, and to TrieRoot.
 */
#include "core/types/derive_sha.h"

#include <gtest/gtest.h>

#include <random>

#include "core/types/block.h"
#include "trie/constants.h"
#include "trie/hasher.h"
#include "trie/trie.h"

namespace state::core::types {
namespace {

// A list of ready encodings.
struct RawList {
  std::vector<std::vector<uint8_t>> items;
  size_t Len() const { return items.size(); }
  std::vector<uint8_t> GetRlp(size_t i) const { return items[i]; }
};

// Records the index pairs in call order, so that a test can compare the whole walk at once.
std::vector<std::pair<int64_t, int64_t>> Visits(int64_t n) {
  std::vector<std::pair<int64_t, int64_t>> v;
  traverseInLexOrder(n, [&](int64_t i, int64_t next) { v.emplace_back(i, next); });
  return v;
}

TEST(DeriveSha, VisitsInKeyOrder) {
  using V = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(Visits(1), (V{{-1, 0}, {0, -1}}));
  EXPECT_EQ(Visits(3), (V{{-1, 1}, {1, 2}, {2, 0}, {0, -1}}));
  // With n = 0 the walk may make no call or a single one with -1 on both sides; deriveSha returns
  // before walking in that case.
  EXPECT_TRUE(Visits(0).empty() || Visits(0) == (V{{-1, -1}}));

  // 129 items: 1 ... 127, then 0, then 128.
  V want{{-1, 1}};
  for (int64_t i = 1; i < 127; ++i) want.emplace_back(i, i + 1);
  want.emplace_back(127, 0);
  want.emplace_back(0, 128);
  want.emplace_back(128, -1);
  EXPECT_EQ(Visits(129), want);

  // The order is the byte order of the keys.
  for (int64_t n : {2, 127, 128, 129, 300}) {
    std::vector<std::vector<uint8_t>> keys;
    for (auto [i, next] : Visits(n)) {
      if (i < 0) continue;
      std::vector<uint8_t> k;
      hexWriter w(k);
      ASSERT_FALSE(encodeUint(static_cast<uint64_t>(i), w));
      keys.push_back(k);
    }
    ASSERT_EQ(keys.size(), static_cast<size_t>(n));
    // Comparing nibble vectors gives the same order as comparing the key bytes, because each byte
    // is written as two nibbles, high one first.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << n;
    // In a sorted list equal keys would be neighbours, so this also proves that no index is
    // visited twice.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << n;
  }
}

TEST(DeriveSha, KeysAsNibbles) {
  struct Case {
    uint64_t i;
    std::vector<uint8_t> nibbles;
    unsigned size;
  } cases[] = {
      {0, {8, 0, 16}, 1},
      {1, {0, 1, 16}, 1},
      {127, {7, 15, 16}, 1},
      {128, {8, 1, 8, 0, 16}, 1},
      {255, {8, 1, 15, 15, 16}, 1},
      {256, {8, 2, 0, 1, 0, 0, 16}, 2},
      {65536, {8, 3, 0, 1, 0, 0, 0, 0, 16}, 3},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> k;
    hexWriter w(k);
    ASSERT_FALSE(encodeUint(c.i, w));
    w.Commit();
    EXPECT_EQ(k, c.nibbles) << c.i;
    EXPECT_EQ(intsize(c.i), c.size) << c.i;
  }
}

// The root of a trie that holds RLP(i) -> item i.
common::Hash TrieRoot(const RawList& list) {
  trie::Trie t(trie::EmptyRoot);
  t.newHasherFunc = [] { return trie::newHasher(true); };
  for (size_t i = 0; i < list.Len(); ++i) {
    // The key comes from the general RLP coder and not from encodeUint, which keeps the expected
    // root independent of the code under test.
    auto [key, err] = rlp::EncodeToBytes(uint64_t{i});
    EXPECT_FALSE(err);
    t.Update(key, list.items[i]);
  }
  return t.Hash();
}

// Items of 32 bytes or more, as transactions and receipts always are.
RawList RandomList(std::mt19937_64& rng, size_t n) {
  RawList l;
  for (size_t i = 0; i < n; ++i) {
    // Lengths run from 32 to 231 bytes.
    std::vector<uint8_t> item(32 + rng() % 200);
    for (auto& b : item) b = static_cast<uint8_t>(rng());
    l.items.push_back(std::move(item));
  }
  return l;
}

TEST(DeriveSha, EqualsTheTrieRoot) {
  EXPECT_EQ(DeriveSha(RawList{}), EmptyRootHash);
  EXPECT_EQ(DeriveSha(Transactions{}), EmptyRootHash);
  const uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  // The fixed sizes sit around the places where the key order changes, at 127 and 128 items; the
  // random ones range from 0 to 300.
  std::vector<size_t> sizes{1, 2, 127, 128, 129, 256};
  for (int k = 0; k < 30; ++k) sizes.push_back(rng() % 301);
  for (size_t n : sizes) {
    RawList l = RandomList(rng, n);
    EXPECT_EQ(DeriveSha(l), TrieRoot(l)) << "seed " << seed << " n " << n;
  }
}

TEST(DeriveSha, DependsOnlyOnTheEncodings) {
  Transactions txs;
  RawList raw;
  // 140 items reach past index 127, so one-byte and two-byte keys both occur.
  for (uint64_t i = 0; i < 140; ++i) {
    txdata d;
    d.AccountNonce = i;
    d.Price = BigInt(1000 + i);
    d.GasLimit = 21000;
    d.Payload.assign(i % 40, static_cast<uint8_t>(i));
    d.V = 27;
    d.R = BigInt(i + 1);
    d.S = BigInt(i + 2);
    txs.push_back(std::make_shared<Transaction>(std::move(d)));
    raw.items.push_back(txs.GetRlp(i));
  }
  EXPECT_EQ(DeriveSha(txs), DeriveSha(raw));
  EXPECT_EQ(DeriveSha(txs), TrieRoot(raw));

  Receipts rs;
  RawList rawReceipts;
  for (uint64_t i = 0; i < 3; ++i) {
    rs.push_back(NewReceipt(i == 1, 21000 * (i + 1)));
    rawReceipts.items.push_back(rs.GetRlp(i));
  }
  EXPECT_EQ(DeriveSha(rs), TrieRoot(rawReceipts));
  // The same encodings in other positions must give another root; items 0 and 1 differ at least in
  // their nonce.
  std::swap(raw.items[0], raw.items[1]);
  EXPECT_NE(DeriveSha(txs), DeriveSha(raw));
}

}  // namespace
}  // namespace state::core::types
