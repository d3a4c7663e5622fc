/*
 * Checks BigInt's byte, text and 64-bit conversions and its two kinds of division. The cases sit
 * at the edges: zero, leading zero bytes, negative values and the top of the unsigned 64-bit
 * range. Sign matters throughout, since byte access drops it while text and Int64 keep it.
 */
#include "common/math/bigint.h"

#include <gtest/gtest.h>

namespace state::common::math {
namespace {

TEST(BigInt, BytesRoundTripIsMinimalBigEndian) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> minimal;
    std::string dec;
  } cases[] = {
      {{}, {}, "0"},
      {{0, 0}, {}, "0"},
      {{0, 1}, {1}, "1"},
      {{1, 0}, {1, 0}, "256"},
      {std::vector<uint8_t>(33, 0xff), std::vector<uint8_t>(33, 0xff),
       "29642774844752946028434172162224104410437116074403984394101141506025761187823615"},
  };
  for (const auto& c : cases) {
    BigInt v = BigInt::FromBytes(c.in);
    EXPECT_EQ(v.Bytes(), c.minimal);
    EXPECT_EQ(v.String(), c.dec);
  }
}

// Both paths of FillBytes are tried: 258 needs two bytes, so one byte keeps just the low 2, and
// the four 9s show that the left is cleared.
TEST(BigInt, SignIgnoredByBytesAndFillKeepsLowOrder) {
  BigInt v = BigInt(-258);
  EXPECT_EQ(v.Bytes(), (std::vector<uint8_t>{1, 2}));
  std::array<uint8_t, 1> one{};
  v.FillBytes(one);
  EXPECT_EQ(one[0], 2);
  std::array<uint8_t, 4> four{9, 9, 9, 9};
  v.FillBytes(four);
  EXPECT_EQ(four, (std::array<uint8_t, 4>{0, 0, 1, 2}));
}

TEST(BigInt, HexPrefixedForm) {
  EXPECT_EQ(BigInt(0).HexPrefixed(), "0x0");
  EXPECT_EQ(BigInt(255).HexPrefixed(), "0xff");
  EXPECT_EQ(BigInt(-255).HexPrefixed(), "-0xff");
}

// -7 by 2 truncates to -3 with remainder -1, while the Euclidean form needs a remainder of at
// least 0 and so gives -4 and 1.
TEST(BigInt, DivisionKinds) {
  // Truncated against Euclidean, on the sign combinations where they differ.
  struct Case {
    long a, b, quo, rem, div, mod;
  } cases[] = {
      {7, 2, 3, 1, 3, 1},
      {-7, 2, -3, -1, -4, 1},
      {7, -2, -3, 1, -3, 1},
      {-7, -2, 3, -1, 4, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BigInt(c.a).Quo(c.b), BigInt(c.quo)) << c.a << "/" << c.b;
    EXPECT_EQ(BigInt(c.a).Rem(c.b), BigInt(c.rem)) << c.a << "/" << c.b;
    EXPECT_EQ(BigInt(c.a).Div(c.b), BigInt(c.div)) << c.a << "/" << c.b;
    EXPECT_EQ(BigInt(c.a).Mod(c.b), BigInt(c.mod)) << c.a << "/" << c.b;
  }
}

TEST(BigInt, Uint64AndInt64Limits) {
  BigInt max = BigInt::FromBytes(std::vector<uint8_t>(8, 0xff));
  EXPECT_TRUE(max.IsUint64());
  EXPECT_EQ(max.Uint64(), UINT64_MAX);
  // 2^64 - 1 plus 1 needs 65 bits, one more than IsUint64 allows.
  EXPECT_FALSE((max + 1).IsUint64());
  EXPECT_FALSE(BigInt(-1).IsUint64());
  EXPECT_EQ(BigInt(-5).Int64(), -5);
  EXPECT_FALSE(max.IsInt64());
}

TEST(BigInt, FromStringRejectsMalformed) {
  EXPECT_EQ(BigInt::FromString("ff", 16)->String(), "255");
  EXPECT_EQ(BigInt::FromString("-10", 10)->String(), "-10");
  EXPECT_FALSE(BigInt::FromString("", 10));
  EXPECT_FALSE(BigInt::FromString("12x", 10));
}

}  // namespace
}  // namespace state::common::math
