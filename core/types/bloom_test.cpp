/*
 * Checks the bloom filter by separate routes to the same bits: indexes worked out by hand, a full
 * Keccak-256 digest, and the integer form. The log and receipt helpers fill in only the address,
 * topics and logs, which is all that CreateBloom reads. Other tests cover byte placement, the
 * length limit, items with leading zero bytes, and the text form with its failures.
 */
#include "core/types/bloom.h"

#include <gtest/gtest.h>

#include <random>

#include "core/types/receipt.h"
#include "crypto/keccak/keccak.h"

namespace state::core::types {
namespace {

std::shared_ptr<Log> MakeLog(const common::Address& a, std::vector<common::Hash> topics) {
  auto l = std::make_shared<Log>();
  l->Address = a;
  l->Topics = std::move(topics);
  return l;
}

std::shared_ptr<Receipt> WithLogs(std::vector<std::shared_ptr<Log>> logs) {
  auto r = std::make_shared<Receipt>();
  r->Logs = std::move(logs);
  return r;
}

// The bits of an item computed the long way: from a whole Keccak-256 digest.
std::vector<unsigned> OracleBits(std::span<const uint8_t> item) {
  // Hashes in one call instead of through a reused sponge, so a missing reset or a wrong partial
  // read in the real code would show as a difference.
  auto d = crypto::keccak::Keccak256(item);
  std::vector<unsigned> bits;
  for (int i = 0; i < 6; i += 2) bits.push_back(((d[i] << 8) | d[i + 1]) & 2047);
  return bits;
}

TEST(Bloom, BitIndexesAndPlacement) {
  // First row: 0x07ff is 2047, 0x0800 is 2048 and wraps to 0, 0xffff is cut to 2047. Third row:
  // 0xf80a loses its top five bits and leaves 10. Its first bit, 9, lies in byte 255 - 1 = 254
  // with mask 1 << 1 = 0x02.
  struct Case {
    std::array<uint8_t, 6> out;
    std::array<unsigned, 3> bits;
    size_t byte;  // where the first bit lands
    uint8_t mask;
  } cases[] = {
      {{0x07, 0xff, 0x08, 0x00, 0xff, 0xff}, {2047, 0, 2047}, 0, 0x80},
      {{0x08, 0x00, 0x00, 0x01, 0x00, 0x08}, {0, 1, 8}, 255, 0x01},
      {{0x00, 0x09, 0xf8, 0x0a, 0x04, 0x00}, {9, 10, 1024}, 254, 0x02},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bloomBits(c.out), c.bits);
    Bloom b;
    // The byte is written directly, not by adding an item, so Bit and Big are held against a
    // position worked out by hand.
    b[c.byte] = c.mask;
    EXPECT_TRUE(b.Bit(c.bits[0]));
    EXPECT_EQ(b.Big(), BigInt(1).Lsh(c.bits[0]));
  }
}

TEST(Bloom, BytesToBloomIsRightAligned) {
  Bloom three = BytesToBloom(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(three[253], 1);
  EXPECT_EQ(three[254], 2);
  EXPECT_EQ(three[255], 3);
  EXPECT_EQ(three.Big(), BigInt(0x010203));

  std::vector<uint8_t> full(256);
  // 7 is odd, so the 256 values i * 7 mod 256 are all different and a shifted or swapped byte
  // can't go unnoticed.
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(BytesToBloom(full).Bytes(), full);

  Bloom kept = BytesToBloom(full);
  kept.SetBytes(std::vector<uint8_t>{0xaa});
  EXPECT_EQ(kept[254], full[254]);  // only the last byte changes
  EXPECT_EQ(kept[255], 0xaa);
}

// 257 is the first length refused. EXPECT_EXIT runs the statement in a child process, so the exit
// does not end the test run.
TEST(BloomDeathTest, MoreThan256BytesStops) {
  std::vector<uint8_t> big(257);
  EXPECT_EXIT(BytesToBloom(big), ::testing::ExitedWithCode(1), "bloom bytes too big 256 257");
  Bloom b;
  EXPECT_EXIT(b.SetBytes(big), ::testing::ExitedWithCode(1), "bloom bytes too big 256 257");
}

TEST(Bloom, ItemsSetTheirThreeBits) {
  // The fixed seed makes each run use the same items, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 50; ++n) {
    // Lengths run from 0 to 39, which takes in items shorter and longer than an address or a
    // topic.
    std::vector<uint8_t> item(rng() % 40);
    for (auto& x : item) x = static_cast<uint8_t>(rng());
    Bloom b;
    b.AddBytes(item);
    BigInt want;
    for (unsigned k : OracleBits(item)) {
      EXPECT_TRUE(b.Bit(k));
      want = want | BigInt(1).Lsh(k);
    }
    // Comparing the whole number also shows that no bit beyond the item's own was set.
    EXPECT_EQ(b.Big(), want);
    EXPECT_EQ(Bloom9(item), want);
    EXPECT_TRUE(b.TestBytes(item));
  }
}

TEST(Bloom, CreateBloomIsTheOrOfEveryAddressAndTopic) {
  EXPECT_EQ(CreateBloom(Receipts{}), Bloom());
  EXPECT_EQ(CreateBloom(Receipts{WithLogs({}), WithLogs({})}), Bloom());

  common::Address a = common::HexToAddress("0x00aa000000000000000000000000000000000001");
  common::Address c = common::HexToAddress("0x1234567890123456789012345678901234567890");
  common::Hash t1 = common::HexToHash("0x01"), t2 = common::HexToHash("0xfeed");
  Receipts rs{WithLogs({MakeLog(a, {}), MakeLog(a, {})}), WithLogs({MakeLog(c, {t1, t2})})};
  Bloom got = CreateBloom(rs);

  // The integer form, log by log, as a second route to the same bits.
  uint8_t buf[6];
  crypto::keccak::Sponge state = crypto::keccak::NewKeccak256();
  BigInt want;
  for (const auto& r : rs) want = want | logsBloom(r->Logs, buf, state);
  EXPECT_EQ(got.Big(), want);

  Bloom onlyA = CreateBloom(Receipts{WithLogs({MakeLog(a, {})})});
  // Logging an address again sets the same bits, so the bloom does not change.
  EXPECT_EQ(CreateBloom(Receipts{WithLogs({MakeLog(a, {}), MakeLog(a, {})})}), onlyA);
  EXPECT_LE(onlyA.Big().Bytes().size(), 256u);

  for (const auto& item : {a.Bytes(), c.Bytes(), t1.Bytes(), t2.Bytes()}) {
    EXPECT_TRUE(got.TestBytes(item));
  }
  // Every item needs at least one bit, so an empty bloom contains none.
  EXPECT_FALSE(Bloom().TestBytes(a.Bytes()));
}

// An address that begins with a zero byte is found as given; the integer
// query keeps the integer's minimal bytes.
TEST(Bloom, TestBytesKeepsLeadingZeros) {
  common::Address a = common::HexToAddress("0x00aa000000000000000000000000000000000001");
  Bloom b = CreateBloom(Receipts{WithLogs({MakeLog(a, {})})});
  EXPECT_TRUE(b.TestBytes(a.View()));

  BigInt asInt = BigInt::FromBytes(a.View());
  Bloom viaInt;
  viaInt.Add(asInt);  // 19 bytes hashed
  EXPECT_TRUE(viaInt.Test(asInt));
  EXPECT_TRUE(BloomLookup(viaInt, asInt));
  EXPECT_EQ(viaInt.Big(), Bloom9(asInt.Bytes()));
  // The 20 bytes of the address and the 19 of the integer hash differently. That they also differ
  // in their bits is a property of this address, not a rule for all inputs.
  EXPECT_NE(viaInt, b);
}

TEST(Bloom, TextForm) {
  EXPECT_EQ(Bloom().MarshalText(), "0x" + std::string(512, '0'));
  Bloom b;
  b[0] = 0xab;
  b[255] = 0x01;
  Bloom back;
  ASSERT_FALSE(back.UnmarshalText(b.MarshalText()));
  EXPECT_EQ(back, b);

  // The three failures are wrong length, missing prefix and bad digit. The last has exactly 512
  // characters, so it gets past the length check.
  struct Case {
    std::string text;
    std::string error;
  } bad[] = {
      {"0x" + std::string(510, '0'), "hex string has length 510, want 512 for Bloom"},
      {std::string(512, '0'), "hex string without 0x prefix"},
      {"0x" + std::string(511, '0') + "g", "invalid hex string"},
  };
  for (const auto& c : bad) {
    // Starts from a bloom that isn't zero. The rejected texts are nearly all zeros, so digits
    // written before the error was found would wipe its first byte.
    Bloom keep = b;
    Error err = keep.UnmarshalText(c.text);
    EXPECT_EQ(fmt::format("{}", err), c.error);
    EXPECT_EQ(keep, b);
  }
}

}  // namespace
}  // namespace state::core::types
