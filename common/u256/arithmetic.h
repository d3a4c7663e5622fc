// Wrapping arithmetic on words: ADD, SUB, MUL and EXP, and the two's-complement
// negation the signed operations build on. Operands in stack order (top
// first); every result is taken modulo 2^256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/u256/uint256.h"

namespace state::common::u256 {

namespace detail {

// a + b into out; returns the carry out of bit 255.
constexpr uint8_t AddCarry(const Uint256& a, const Uint256& b, Uint256& out) {
  uint8_t carry = 0;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) out[i] = AddLimb(a[i], b[i], carry);
  return carry;
}

constexpr uint64_t Lo(u128 x) { return static_cast<uint64_t>(x); }
constexpr uint64_t Hi(u128 x) { return static_cast<uint64_t>(x >> 64); }

// The exact 512-bit product, limbs least significant first.
constexpr std::array<uint64_t, 8> MulFull(const Uint256& a, const Uint256& b) {
  std::array<uint64_t, 8> r{};
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < Uint256::kLimbs; ++j) {
      // (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1: the sum never overflows.
      u128 t = static_cast<u128>(a[j]) * b[i] + r[i + j] + carry;
      r[i + j] = Lo(t);
      carry = Hi(t);
    }
    r[i + Uint256::kLimbs] = carry;
  }
  return r;
}

// The low 256 bits of a * a: each cross product once, doubled, so six limb
// products where a multiplication needs ten.
constexpr Uint256 Square(const Uint256& a) {
  const u128 p01 = static_cast<u128>(a[0]) * a[1];
  const u128 p02 = static_cast<u128>(a[0]) * a[2];
  // The cross products' sum at limbs 1, 2 and 3.
  uint64_t c1 = Lo(p01);
  u128 t = static_cast<u128>(Hi(p01)) + Lo(p02);
  uint64_t c2 = Lo(t);
  uint64_t c3 = Hi(p02) + Hi(t) + a[0] * a[3] + a[1] * a[2];
  c3 = (c3 << 1) | (c2 >> 63);
  c2 = (c2 << 1) | (c1 >> 63);
  c1 <<= 1;
  // Plus the squares of limbs 0 and 1.
  const u128 p00 = static_cast<u128>(a[0]) * a[0];
  const u128 p11 = static_cast<u128>(a[1]) * a[1];
  t = static_cast<u128>(Hi(p00)) + c1;
  const uint64_t r1 = Lo(t);
  t = static_cast<u128>(Lo(p11)) + c2 + Hi(t);
  const uint64_t r2 = Lo(t);
  const uint64_t r3 = Hi(p11) + c3 + Hi(t);
  return {Lo(p00), r1, r2, r3};
}

}  // namespace detail

constexpr Uint256 Add(const Uint256& a, const Uint256& b) {
  Uint256 r;
  detail::AddCarry(a, b, r);
  return r;
}

// a - b (top minus second).
constexpr Uint256 Sub(const Uint256& a, const Uint256& b) {
  Uint256 r;
  uint8_t borrow = 0;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) r[i] = detail::SubLimb(a[i], b[i], borrow);
  return r;
}

// 2^256 - a (0 for 0): the word of the negated signed reading.
constexpr Uint256 Negate(const Uint256& a) { return Sub(Uint256(), a); }

// The low 256 bits of a * b, row by row: a * b[0] over four limbs, a * b[1]
// over three, and so on, so only the ten limb products that reach them.
constexpr Uint256 Mul(const Uint256& a, const Uint256& b) {
  using detail::Hi;
  using detail::Lo;
  using detail::u128;
  u128 t = static_cast<u128>(a[0]) * b[0];
  const uint64_t r0 = Lo(t);
  t = static_cast<u128>(a[1]) * b[0] + Hi(t);
  uint64_t r1 = Lo(t);
  t = static_cast<u128>(a[2]) * b[0] + Hi(t);
  uint64_t r2 = Lo(t);
  uint64_t r3 = a[3] * b[0] + Hi(t);
  t = static_cast<u128>(a[0]) * b[1] + r1;
  r1 = Lo(t);
  t = static_cast<u128>(a[1]) * b[1] + r2 + Hi(t);
  r2 = Lo(t);
  r3 += a[2] * b[1] + Hi(t);
  t = static_cast<u128>(a[0]) * b[2] + r2;
  r2 = Lo(t);
  r3 += a[1] * b[2] + Hi(t) + a[0] * b[3];
  return {r0, r1, r2, r3};
}

// base^exponent mod 2^256 by square-and-multiply from the lowest exponent bit;
// 0^0 is 1.
constexpr Uint256 Exp(Uint256 base, const Uint256& exponent) {
  const Uint256 e = exponent;  // a local copy: the result may not alias it
  Uint256 result(1);
  const unsigned bits = BitLen(e);
  for (unsigned i = 0; i < bits; ++i) {
    if ((e[i / 64] >> (i % 64)) & 1) result = Mul(result, base);
    if (i + 1 < bits) base = detail::Square(base);
  }
  return result;
}

}  // namespace state::common::u256
