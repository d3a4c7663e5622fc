/*
 * Tests 64-bit text parsing, the HexOrDecimal64 text forms and the overflow flags of SafeAdd and
 * SafeMul. Many rows gather around 2^64 - 1, kMax here, where one step more must be refused or
 * flagged. The arithmetic results are compared as pairs, so the wrapped value counts as well as
 * the flag.
 */
#include "common/math/integer.h"

#include <gtest/gtest.h>

#include <limits>

namespace state::common::math {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Length alone decides nothing: a long run of leading zeros still gives 42, while twenty nines
// overflow.
TEST(ParseUint64, Table) {
  struct Case {
    std::string in;
    std::optional<uint64_t> want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"000000000000000000000000000042", 42},
      {"0xffffffffffffffff", kMax},
      {"0XFFFFFFFFFFFFFFFF", kMax},
      {"0x10000000000000000", std::nullopt},
      {"0x", std::nullopt},
      {"0X", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"0x-1", std::nullopt},
      {"abc", std::nullopt},
      {"0xabc", 0xabc},
      {"1 ", std::nullopt},
      {"1_0", std::nullopt},
      {"x1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUint64(c.in), c.want) << "input " << c.in;
  }
}

TEST(HexOrDecimal64, TextForms) {
  EXPECT_EQ(HexOrDecimal64{0}.MarshalText(), "0x0");
  EXPECT_EQ(HexOrDecimal64{255}.MarshalText(), "0xff");
  EXPECT_EQ(HexOrDecimal64{kMax}.MarshalText(), "0xffffffffffffffff");

  // The same h carries through: "0x10" sets it to 16, and the refused "abc" must leave 16 in
  // place.
  HexOrDecimal64 h{7};
  ASSERT_FALSE(h.UnmarshalText("0x10"));
  EXPECT_EQ(h.value, 16u);
  errors::Error err = h.UnmarshalText("abc");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(invalid hex or decimal integer "abc")");
  EXPECT_EQ(h.value, 16u) << "unchanged on failure";
}

// (2^32 - 1) * (2^32 + 1) is 2^64 - 1 and just fits, while kMax * kMax wraps to 1, so a small
// product doesn't rule out overflow.
TEST(SafeArithmetic, OverflowFlags) {
  struct Case {
    uint64_t x, y;
    uint64_t sum;
    bool add_overflow;
    uint64_t product;
    bool mul_overflow;
  } cases[] = {
      {kMax, 1, 0, true, kMax, false},
      {kMax - 1, 1, kMax, false, kMax - 1, false},
      {kMax, kMax, kMax - 1, true, 1, true},
      {1ull << 32, 1ull << 32, 1ull << 33, false, 0, true},
      {(1ull << 32) - 1, (1ull << 32) + 1, 1ull << 33, false, kMax, false},
      {0, kMax, kMax, false, 0, false},
      {kMax, 0, kMax, false, 0, false},
      {1ull << 63, 2, 2 + (1ull << 63), false, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeAdd(c.x, c.y), std::make_pair(c.sum, c.add_overflow)) << c.x << "+" << c.y;
    EXPECT_EQ(SafeMul(c.x, c.y), std::make_pair(c.product, c.mul_overflow)) << c.x << "*" << c.y;
  }
}

}  // namespace
}  // namespace state::common::math
