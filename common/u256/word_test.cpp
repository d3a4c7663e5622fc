// The word operations' edge cases, one table; the GMP comparison over many
// operands is in differential_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/division.h"
#include "common/u256/uint256.h"
#include "common/u256/word_testing.h"

namespace state::common::u256 {
namespace {

using testing::Hex;
using testing::Neg;
using testing::Pow2;

// Constructor arguments are limbs of 64 bits, lowest first, and a default-built word is zero. As a
// signed reading kMax is -1, which is why the table uses it for both 2^256 - 1 and -1.
const Uint256 kMax = Uint256::Max();
const Uint256 kZero;
const Uint256 kOne(1);

// The whole machine is built on these being usable at compile time as well
// (the division's constant path differs from its run-time one).
static_assert(Sub(Uint256(), Uint256(1)) == Uint256::Max());
// The dividend is 2^192 and the divisor 2^191 + 1, so the quotient is 1 with a remainder of 2^191
// - 1. The divisor spans three limbs, so this takes a true multi-limb division during constant
// evaluation.
static_assert(Div(Uint256(0, 0, 0, 1), Uint256(1, 0, 0x8000000000000000, 0)) == Uint256(1));
// 2^3 leaves 1 modulo 7 and 192 is a multiple of 3, so 2^192 leaves 1 as well.
static_assert(Mod(Uint256(0, 0, 0, 1), Uint256(7)) == Uint256(1));
// The modulus is 2^128, under which the largest word is congruent to -1, and -1 squared is 1. A
// product cut to 256 bits would also give 1 here; the table's modulus 12 case tells the two apart.
static_assert(MulMod(Uint256::Max(), Uint256::Max(), Uint256(0, 0, 1, 0)) == Uint256(1));
static_assert(Exp(Uint256(3), Uint256(5)) == Uint256(243));

// Each row calls one operation with its operands in stack order, so the shift amount, byte index
// or sign byte index comes before the value it acts on. Comparison results are bool and are turned
// into the word 1 or 0 to fit the same columns.
TEST(Word, EdgeCases) {
  // This word is its own negation, as 2^256 - 2^255 is 2^255 again. That makes its division by -1
  // the one signed quotient that overflows, and the row expects the same word back.
  const Uint256 min_signed = Pow2(255);  // -2^255
  struct Case {
    std::string name;
    // Some worked values: for MULMOD by 12, 2^256 leaves 4, so the largest word leaves 3 and its
    // square 9. For ADDMOD by 2^256 - 2, each operand leaves 1, hence 2. SIGNEXTEND 30 reads its
    // sign from bit 8 * 30 + 7 = 247, so bits 247 to 255 become ones, the digits ff8.
    Uint256 got;
    Uint256 want;
  } cases[] = {
      {"SUB 0 - 1 wraps", Sub(kZero, kOne), kMax},
      {"SUB is top minus second", Sub(Uint256(5), Uint256(3)), Uint256(2)},
      {"ADD wraps", Add(kMax, Uint256(2)), kOne},
      {"MUL keeps the low 256 bits", Mul(Pow2(128), Pow2(128)), kZero},
      {"MUL of -1 by -1", Mul(kMax, kMax), kOne},

      {"DIV by 0", Div(Uint256(7), kZero), kZero},
      {"DIV is top over second", Div(Uint256(7), Uint256(2)), Uint256(3)},
      {"MOD by 0", Mod(Uint256(7), kZero), kZero},
      {"SDIV -2^255 / -1", SDiv(min_signed, Neg(1)), min_signed},
      {"SDIV -7 / 2 truncates", SDiv(Neg(7), Uint256(2)), Neg(3)},
      {"SDIV 7 / -2 truncates", SDiv(Uint256(7), Neg(2)), Neg(3)},
      {"SDIV -7 / -2", SDiv(Neg(7), Neg(2)), Uint256(3)},
      {"SDIV by 0", SDiv(Neg(7), kZero), kZero},
      {"SMOD -8 % 3 takes the dividend's sign", SMod(Neg(8), Uint256(3)), Neg(2)},
      {"SMOD 8 % -3 takes the dividend's sign", SMod(Uint256(8), Neg(3)), Uint256(2)},
      {"SMOD -2^255 % -1", SMod(min_signed, Neg(1)), kZero},
      {"SMOD by 0", SMod(Neg(8), kZero), kZero},

      {"ADDMOD reduces the 257-bit sum", AddMod(kMax, kMax, Sub(kMax, kOne)), Uint256(2)},
      {"ADDMOD modulus 0", AddMod(Uint256(1), Uint256(2), kZero), kZero},
      {"MULMOD reduces the 512-bit product", MulMod(kMax, kMax, Uint256(12)), Uint256(9)},
      {"MULMOD modulus 0", MulMod(Uint256(3), Uint256(4), kZero), kZero},

      {"EXP exponent 0", Exp(Uint256(5), kZero), kOne},
      {"EXP 0^0", Exp(kZero, kZero), kOne},
      {"EXP base 0", Exp(kZero, Uint256(5)), kZero},
      {"EXP 2^256 wraps to 0", Exp(Uint256(2), Uint256(256)), kZero},
      {"EXP 2^255", Exp(Uint256(2), Uint256(255)), Pow2(255)},
      {"EXP (-1)^odd", Exp(kMax, kMax), kMax},

      {"SIGNEXTEND 0 of 0xff", SignExtend(kZero, Uint256(0xff)), kMax},
      {"SIGNEXTEND 0 of 0x7f", SignExtend(kZero, Uint256(0x7f)), Uint256(0x7f)},
      {"SIGNEXTEND 0 clears above bit 7", SignExtend(kZero, Hex("ff7f")), Uint256(0x7f)},
      {"SIGNEXTEND 7 of a limb's top bit", SignExtend(Uint256(7), Uint256(1ull << 63)),
       Uint256(1ull << 63, ~0ull, ~0ull, ~0ull)},
      {"SIGNEXTEND 30", SignExtend(Uint256(30), Pow2(247)), Hex("ff8" + std::string(61, '0'))},
      {"SIGNEXTEND 31 leaves the word", SignExtend(Uint256(31), Uint256(0xff)), Uint256(0xff)},
      {"SIGNEXTEND huge index", SignExtend(Pow2(200), Uint256(0x80)), Uint256(0x80)},

      {"BYTE 0 is the most significant", Byte(kZero, Pow2(248)), kOne},
      {"BYTE 31 is the lowest", Byte(Uint256(31), Hex("1234")), Uint256(0x34)},
      {"BYTE 32", Byte(Uint256(32), kMax), kZero},
      {"BYTE huge index", Byte(Pow2(64), kMax), kZero},

      {"SHL by 256", Shl(Uint256(256), kOne), kZero},
      {"SHL by 255", Shl(Uint256(255), Uint256(3)), Pow2(255)},
      {"SHL across limbs", Shl(Uint256(68), Uint256(0xff)), Hex("ff00000000000000000")},
      {"SHR by 256", Shr(Uint256(256), kMax), kZero},
      {"SHR by 2^64 (low limb 0)", Shr(Pow2(64), kMax), kZero},
      {"SHR by 255", Shr(Uint256(255), kMax), kOne},
      {"SAR negative by 256", Sar(Uint256(256), Neg(5)), kMax},
      {"SAR -1 by 1", Sar(kOne, kMax), kMax},
      {"SAR -1 by a huge amount", Sar(Pow2(200), kMax), kMax},
      {"SAR rounds toward minus infinity", Sar(kOne, Neg(3)), Neg(2)},
      {"SAR -2^255 by 255", Sar(Uint256(255), min_signed), kMax},
      {"SAR positive by 256", Sar(Uint256(256), Pow2(254)), kZero},
      {"SAR positive", Sar(Uint256(4), Pow2(254)), Pow2(250)},

      {"SLT -2^255 < 0", Uint256(Slt(min_signed, kZero)), kOne},
      {"SLT 0 < -2^255", Uint256(Slt(kZero, min_signed)), kZero},
      {"SGT 0 > -1", Uint256(Sgt(kZero, kMax)), kOne},
      {"SGT -1 > 0", Uint256(Sgt(kMax, kZero)), kZero},
      {"LT 0 < 2^256 - 1", Uint256(Lt(kZero, kMax)), kOne},
      {"GT across the top limb", Uint256(Gt(Pow2(192), Uint256(~0ull, ~0ull, ~0ull, 0))), kOne},
  };
  // All results are computed while the table is built, before the first comparison. EXPECT lets
  // the remaining rows run after a mismatch, and the row's name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace state::common::u256
