/*
 * Checks the conversions between 256-bit words and bytes, Hash, Address, uint64_t and BigInt,
 * mostly by comparing each result with a BigInt value or with a round trip back to the word.
 * Boundary words drive the round trips, and small tables cover cropping, wrapping and overflow.
 * The last test counts heap allocations instead of comparing values.
 */
#include "common/u256/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/u256/bitwise.h"
#include "common/u256/word_testing.h"
#include "testutil/alloc_counter.h"

namespace state::common::u256 {
namespace {

using math::BigInt;
using testing::Boundaries;
using testing::Hex;
using testing::ModelOf;
using testing::Pow2;

TEST(Convert, RoundTrips) {
  const Uint256 low160 = Sub(Pow2(160), Uint256(1));
  for (const Uint256& x : Boundaries()) {
    SCOPED_TRACE(::testing::PrintToString(x));
    std::array<uint8_t, 32> b = ToBytes(x);
    EXPECT_EQ(FromBytes(b), x);
    EXPECT_EQ(BigInt::FromBytes(b), ModelOf(x));  // big-endian, byte 0 the top

    EXPECT_EQ(FromHash(ToHash(x)), x);
    EXPECT_EQ(ToHash(x).Big(), ModelOf(x));

    // An address holds 160 bits, so the round trip returns the word with its top 96 bits cleared.
    EXPECT_EQ(FromAddress(ToAddress(x)), And(x, low160));
    EXPECT_EQ(ToAddress(x), BigToAddress(ModelOf(x)));

    Uint64Result u = ToUint64(x);
    EXPECT_EQ(u.overflow, !ModelOf(x).IsUint64());
    EXPECT_EQ(u.value, x[0]);

    BigInt big = ToBig(x);
    EXPECT_EQ(big, ModelOf(x));
    EXPECT_EQ(FromBig(big), x);
    // The temporary view lives until the full expression ends, so its pointer stays valid during
    // the comparison.
    EXPECT_EQ(mpz_cmp(MpzView(x).get(), big.mpz().get_mpz_t()), 0);
  }
}

TEST(Convert, FromBytesRightAligns) {
  // At 33 bytes the input takes the direct load at offset 1; the shorter cases go through the
  // zero-padded buffer.
  std::vector<uint8_t> long_input(33, 0);
  long_input[0] = 0xee;  // dropped
  long_input[32] = 0x05;
  struct Case {
    std::vector<uint8_t> in;
    Uint256 want;
  } cases[] = {
      {{}, Uint256()},
      {{0x01}, Uint256(1)},
      {{0x01, 0x02}, Uint256(0x0102)},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, Pow2(64)},
      {long_input, Uint256(5)},
  };
  for (const Case& c : cases) EXPECT_EQ(FromBytes(c.in), c.want) << c.in.size() << " bytes";
}

TEST(Convert, FromBigMasksTo256Bits) {
  // Bit 300 lies in the fifth limb, which FromBig never copies. For a negative input the magnitude
  // is cropped first and then negated: -2^65 has limbs 0, 2, 0, 0 and becomes 0, 2^64 - 2 and two
  // limbs of all ones.
  const BigInt two256 = math::tt256();
  struct Case {
    BigInt in;
    Uint256 want;
  } cases[] = {
      {BigInt(0), Uint256()},
      {two256 + BigInt(5), Uint256(5)},
      {BigInt(1).Lsh(300) + BigInt(7).Lsh(64), Uint256(0, 7, 0, 0)},
      {BigInt(-1), Uint256::Max()},
      {BigInt(-2).Lsh(64), Uint256(0, ~0ull - 1, ~0ull, ~0ull)},
      {-two256, Uint256()},
      {-(two256 + BigInt(1)), Uint256::Max()},
      {-BigInt(1).Lsh(255), Pow2(255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromBig(c.in), c.want) << c.in.String();
    EXPECT_EQ(FromBig(c.in), testing::WordOf(c.in)) << c.in.String();
  }
}

TEST(Convert, ToBigOverwritesAnyPreviousValue) {
  // The old values include a negative one and one of seven limbs, so a leftover sign or high limb
  // would show. Among the new words, zero and 2^160 need their high zero limbs dropped.
  for (const BigInt& before : {BigInt(-12345), BigInt(1).Lsh(400), BigInt(0), BigInt(3)}) {
    for (const Uint256& x : {Uint256(), Uint256(9), Uint256::Max(), Hex("1" + std::string(40, '0'))}) {
      BigInt out = before;
      ToBig(x, out);
      EXPECT_EQ(out, ModelOf(x)) << before.String();
    }
  }
}

// The value is still the low limb when overflow is set: 2^128 + 5 gives 5.
TEST(Convert, Uint64Overflow) {
  struct Case {
    Uint256 in;
    uint64_t value;
    bool overflow;
  } cases[] = {
      {Uint256(~0ull), ~0ull, false},
      {Pow2(64), 0, true},
      {Add(Pow2(128), Uint256(5)), 5, true},
      {Pow2(255), 0, true},
  };
  for (const Case& c : cases) {
    Uint64Result r = ToUint64(c.in);
    EXPECT_EQ(r.value, c.value) << ::testing::PrintToString(c.in);
    EXPECT_EQ(r.overflow, c.overflow) << ::testing::PrintToString(c.in);
  }
}

TEST(Convert, NoAllocation) {
  const Uint256 x = Uint256::Max();
  // This first conversion may allocate, so it stays outside the counted block. Storing 1 later
  // shrinks the number but keeps its storage, so writing x again needs no new limbs.
  BigInt big = ToBig(x);  // holds four limbs from here on
  BigInt negative = -big;
  Uint256 sink;
  testutil::AllocStats s = testutil::CountAllocations([&] {
    sink = FromBig(big);
    sink = Add(sink, FromBig(negative));
    ToBig(Uint256(1), big);
    ToBig(x, big);
    sink = FromHash(ToHash(sink));
    sink = Add(sink, FromAddress(ToAddress(sink)));
    sink = FromBytes(ToBytes(sink));
  });
  EXPECT_EQ(s.allocs, 0u);
}

}  // namespace
}  // namespace state::common::u256
