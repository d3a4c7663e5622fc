// Key constructors, the bucket table and the block-number encoding.
#include "common/dbutils/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/types.h"

namespace state::common::dbutils {
namespace {

// Pins the exact bytes of the keys, the order of the bucket table and the block-number encoding,
// since a changed byte would no longer match stored keys. Expected values are spelled as hex text,
// with blanks allowed between digits, and compared with what the constructors return. The encoding
// is checked against a table first, then for order and round trip on boundary and random numbers.
// Inputs that stop the process run under EXPECT_EXIT, which confines the exit to a child process.
Bytes Hex(std::string_view h) {
  Bytes out;
  std::string digits;
  for (char c : h)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Filled(size_t n, uint8_t b) { return Bytes(n, b); }

TEST(Buckets, TableOrderWithoutDbInfo) {
  const char* want[] = {"CST",
                        "hAT",
                        "hST",
                        "CODE",
                        "contractCode",
                        "ACS",
                        "SCS",
                        "iTh",
                        "DatabaseVersion",
                        "LastHeader",
                        "LastBlock",
                        "LastFast",
                        "TrieSync",
                        "h",
                        "t",
                        "n",
                        "H",
                        "b",
                        "r",
                        "l",
                        "B",
                        "secure-key-",
                        "ethereum-config-",
                        "iB",
                        "LastPrunedBlock"};
  // Stops the test on a size mismatch, so the loop below can't index past the end of want.
  ASSERT_EQ(Buckets.size(), std::size(want));
  for (size_t i = 0; i < Buckets.size(); ++i) {
    EXPECT_EQ(Buckets[i], want[i]) << i;
    EXPECT_NE(Buckets[i], DatabaseInfoBucket);
  }
}

TEST(Keys, ChainKeys) {
  const Bytes hash = Filled(32, 0xab);
  EXPECT_EQ(HeaderHashKey(1), Hex("00 00 00 00 00 00 00 01 6e"));
  // Eight different bytes, so a swapped or dropped byte shows up.
  EXPECT_EQ(EncodeBlockNumber(0x0102030405060708), Hex("0102030405060708"));

  Bytes hk = HeaderKey(0x0102, hash);
  Bytes want = Hex("0000000000000102");
  want.insert(want.end(), hash.begin(), hash.end());
  EXPECT_EQ(hk, want);
  EXPECT_EQ(BlockBodyKey(0x0102, hash), want);
  EXPECT_EQ(BlockReceiptsKey(0x0102, hash), want);
  Bytes td = HeaderTDKey(0x0102, hash);
  // Extends the 40-byte expectation to the 41-byte one; the comparisons with the plain layout must
  // come before this.
  want.push_back('t');
  EXPECT_EQ(td, want);

  EXPECT_TRUE(IsHeaderHashKey(HeaderHashKey(1)));
  EXPECT_FALSE(IsHeaderKey(HeaderHashKey(1)));
  EXPECT_TRUE(IsHeaderKey(hk));
  EXPECT_FALSE(IsHeaderKey(td));
  // Nine bytes but ending in 6f, not 6e ('n'): the right length alone is not enough.
  EXPECT_FALSE(IsHeaderHashKey(Hex("00000000000000016f")));
  // An empty key must be rejected before its last byte is looked at.
  EXPECT_FALSE(IsHeaderHashKey({}));
}

TEST(Keys, StorageKeysInvertIncarnation) {
  const Bytes addr = Filled(32, 0x11), slot = Filled(32, 0x22);
  struct Case {
    uint64_t inc;
    const char* tail;
  } cases[] = {{1, "fffffffffffffffe"},
               {0, "ffffffffffffffff"},
               {2, "fffffffffffffffd"},
               {0xfffffffffffffffe, "0000000000000001"}};
  for (const auto& c : cases) {
    Bytes p = GenerateStoragePrefix(addr, c.inc);
    Bytes want = addr;
    Bytes tail = Hex(c.tail);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(p, want) << c.inc;
    EXPECT_EQ(ReadInvertedIncarnation(std::span(p).subspan(32)), c.inc);
    Bytes full = GenerateCompositeStorageKey(addr, c.inc, slot);
    want.insert(want.end(), slot.begin(), slot.end());
    EXPECT_EQ(full, want);
  }
  // A higher incarnation sorts first.
  EXPECT_LT(GenerateStoragePrefix(addr, 2), GenerateStoragePrefix(addr, 1));

  Bytes trie = GenerateCompositeTrieKey(addr, slot);
  ASSERT_EQ(trie.size(), 64u);
  EXPECT_EQ(Bytes(trie.begin(), trie.begin() + 32), addr);
  EXPECT_EQ(Bytes(trie.begin() + 32, trie.end()), slot);
}

TEST(Keys, TakeHashValues) {
  common::Hash addr, slot;
  addr[0] = 0x01;
  slot[31] = 0x02;
  // Passes the hash objects themselves, which convert through BytesArg's kLength and data()
  // constructor; the key must equal the one built from their bytes.
  const Bytes k = GenerateCompositeStorageKey(addr, 1, slot);
  EXPECT_EQ(k, GenerateCompositeStorageKey(addr.Bytes(), 1, slot.Bytes()));
  EXPECT_EQ(HeaderKey(7, addr).size(), 40u);
}

TEST(Keys, CompositeStoragePrefixTakesAnyLengths) {
  // A short address hash is zero-filled, a long one cut to 32 bytes.
  Bytes k = GenerateCompositeStoragePrefix(Hex("aabb"), 1, Hex("0102"));
  // 32 + 8 + 2 bytes: the short address hash still takes its full 32.
  ASSERT_EQ(k.size(), 42u);
  EXPECT_EQ(k[0], 0xaa);
  EXPECT_EQ(k[1], 0xbb);
  EXPECT_EQ(k[31], 0x00);
  EXPECT_EQ(Bytes(k.begin() + 32, k.begin() + 40), Hex("fffffffffffffffe"));
  EXPECT_EQ(Bytes(k.begin() + 40, k.end()), Hex("0102"));
  // The 40-byte hash is cut to 32 and the empty prefix adds nothing, leaving 32 + 8.
  EXPECT_EQ(GenerateCompositeStoragePrefix(Filled(40, 7), 0, {}).size(), 40u);
}

TEST(Keys, CompositeKeySuffix) {
  // 32 is the smallest number needing two bytes, as a single byte has 5 bits for it: 2 << 5 gives
  // 40, then 20 holds the number.
  auto [key, ts] = CompositeKeySuffix(Hex("aa"), 32);
  EXPECT_EQ(ts, Hex("4020"));
  EXPECT_EQ(key, Hex("aa4020"));
}

TEST(Keys, ChangeSetByIndexBucket) {
  EXPECT_EQ(ChangeSetByIndexBucket("hAT"), "ACS");
  EXPECT_EQ(ChangeSetByIndexBucket("hST"), "SCS");
  // CST is in the bucket table but is not a history bucket, so it has no change set.
  EXPECT_EXIT(ChangeSetByIndexBucket("CST"), testing::ExitedWithCode(1), "wrong bucket");
}

TEST(Keys, WrongHashLengthIsFatal) {
  EXPECT_EXIT(HeaderKey(1, Filled(31, 0)), testing::ExitedWithCode(1), "32-byte hash");
}

// Most rows sit on either side of a length change: 31 fits the 5 bits of one byte, 32 needs two.
// For 4000000, which is 3d0900 in hex, three bytes offer only 21 bits, so k is 4 and the first
// byte is 4 << 5 = 80.
TEST(Timestamp, Table) {
  struct Case {
    uint64_t n;
    const char* hex;
  } cases[] = {
      {0, "20"},
      {31, "3f"},
      {32, "4020"},
      {8191, "5fff"},
      {8192, "602000"},
      {4000000, "803d0900"},
      {536870911, "9fffffff"},
      {536870912, "a020000000"},
      {(uint64_t{1} << 37) - 1, "bfffffffff"},
      {uint64_t{1} << 37, "c02000000000"},
      {uint64_t{1} << 45, "e0200000000000"},
      {kMaxTimestamp, "ffffffffffffff"},
  };
  for (const auto& c : cases) {
    const Bytes enc = EncodeTimestamp(c.n);
    EXPECT_EQ(enc, Hex(c.hex)) << c.n;
    auto [dec, err] = DecodeTimestamp(enc);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(dec.number, c.n);
    EXPECT_TRUE(dec.rest.empty());
  }
}

TEST(Timestamp, RestIsTheTrailingBytes) {
  Bytes key = EncodeTimestamp(4000000);
  key.push_back(0xee);
  key.push_back(0xff);
  auto [dec, err] = DecodeTimestamp(key);
  ASSERT_FALSE(err);
  EXPECT_EQ(dec.number, 4000000u);
  EXPECT_EQ(Bytes(dec.rest.begin(), dec.rest.end()), Hex("eeff"));
}

TEST(Timestamp, OrderAndRoundTripAcrossByteCountBoundaries) {
  std::vector<uint64_t> ns;
  for (int k = 1; k <= 7; ++k) {
    // The first number that needs k + 1 bytes. For k = 7 it is 2^53, past the limit, so the filter
    // below keeps just the two values under it.
    const uint64_t edge = uint64_t{1} << (8 * k - 3);
    for (uint64_t d : {edge - 2, edge - 1, edge, edge + 1})
      if (d <= kMaxTimestamp) ns.push_back(d);
  }
  // A fresh seed on each run; the failure messages print it so that a failing sequence can be
  // repeated.
  const unsigned seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  // Shifts of 11 to 63 leave between 53 and 1 bits, so no value exceeds kMaxTimestamp and short
  // encodings turn up as well as long ones.
  for (int i = 0; i < 2000; ++i) ns.push_back(rng() >> (11 + rng() % 53));
  std::sort(ns.begin(), ns.end());
  Bytes prev;
  for (size_t i = 0; i < ns.size(); ++i) {
    const Bytes enc = EncodeTimestamp(ns[i]);
    auto [dec, err] = DecodeTimestamp(enc);
    ASSERT_FALSE(err) << "seed " << seed;
    ASSERT_EQ(dec.number, ns[i]) << "seed " << seed;
    // Random values can repeat, and equal numbers have equal encodings, which the strict
    // comparison would reject.
    if (i > 0 && ns[i] != ns[i - 1]) {
      ASSERT_LT(prev, enc) << ns[i] << " seed " << seed;
    }
    prev = enc;
  }
}

// The count is the top 3 bits of the first byte: 1f gives 0, 40 gives 2 and ff gives 7.
TEST(Timestamp, DecodeRejectsShortOrCountlessInput) {
  struct Case {
    const char* hex;
    const char* msg;
  } cases[] = {
      {"", "empty input"},
      {"1f", "byte count 0"},
      {"00ffff", "byte count 0"},
      {"40", "2 bytes needed, got 1"},
      {"ffffffffffff", "7 bytes needed, got 6"},
  };
  for (const auto& c : cases) {
    auto [dec, err] = DecodeTimestamp(Hex(c.hex));
    ASSERT_TRUE(err) << c.hex;
    EXPECT_NE(err.Message().find(c.msg), std::string::npos) << err.Message();
  }
}

TEST(Timestamp, EncodeBeyondTheLimitIsFatal) {
  // The expected text is 2^53, the rejected number itself; the limit in the same message ends in
  // 1, so it can't match instead.
  EXPECT_EXIT(EncodeTimestamp(kMaxTimestamp + 1), testing::ExitedWithCode(1), "9007199254740992");
}

}  // namespace
}  // namespace state::common::dbutils
