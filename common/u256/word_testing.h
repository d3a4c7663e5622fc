// Test support for words: a GMP model of every word operation (shared by the
// differential test and the fuzz target), boundary operands, and text helpers.
//
// The model works on BigInt with the common::math word helpers where they fit
// and plain GMP arithmetic elsewhere; words cross into it limb by limb with
// GMP arithmetic, not through the conversions under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/math/big.h"
#include "common/math/bigint.h"
#include "common/u256/uint256.h"

namespace state::common::u256 {

// Lower-case hexadecimal digits, so gtest messages show the value.
void PrintTo(const Uint256& x, std::ostream* os);

namespace testing {

// The word of up to 64 hexadecimal digits (no prefix).
Uint256 Hex(std::string_view digits);
// 2^n for n < 256.
Uint256 Pow2(unsigned n);
// The two's-complement word of -n.
Uint256 Neg(uint64_t n);

math::BigInt ModelOf(const Uint256& x);
// x mod 2^256 as a word (a negative x wraps to two's complement).
Uint256 WordOf(const math::BigInt& x);

// One operation under test and its model. Unused operands are ignored.
struct Op {
  const char* name;
  int arity;
  Uint256 (*ours)(const Uint256& a, const Uint256& b, const Uint256& c);
  math::BigInt (*model)(const math::BigInt& a, const math::BigInt& b, const math::BigInt& c);
};

// Every word operation: arithmetic, division, comparison, bitwise, shifts,
// BYTE, SIGNEXTEND, and the bit and byte lengths.
const std::vector<Op>& Ops();

// 0, 1, 2^63, 2^64 - 1, 2^64, 2^127, 2^128, 2^255 - 1, 2^255, 2^256 - 2,
// 2^256 - 1, small negative readings and small shift or index amounts.
const std::vector<Uint256>& Boundaries();

}  // namespace testing
}  // namespace state::common::u256
