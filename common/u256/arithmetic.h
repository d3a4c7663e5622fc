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

using u128 = unsigned __int128;

// a + b + carry_in into out; returns the carry out of bit 255.
constexpr uint64_t AddCarry(const Uint256& a, const Uint256& b, Uint256& out,
                            uint64_t carry_in = 0) {
  uint64_t carry = carry_in;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    out[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  return carry;
}

// The exact 512-bit product, limbs least significant first.
constexpr std::array<uint64_t, 8> MulFull(const Uint256& a, const Uint256& b) {
  std::array<uint64_t, 8> r{};
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < Uint256::kLimbs; ++j) {
      // (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1: the sum never overflows.
      u128 t = static_cast<u128>(a[j]) * b[i] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    r[i + Uint256::kLimbs] = carry;
  }
  return r;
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
  uint64_t borrow = 0;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    detail::u128 d = static_cast<detail::u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return r;
}

// 2^256 - a (0 for 0): the word of the negated signed reading.
constexpr Uint256 Negate(const Uint256& a) { return Sub(Uint256(), a); }

// The low 256 bits of a * b: only the ten limb products that reach them.
constexpr Uint256 Mul(const Uint256& a, const Uint256& b) {
  Uint256 r;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; i + j < Uint256::kLimbs - 1; ++j) {
      detail::u128 t = static_cast<detail::u128>(a[j]) * b[i] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    r[Uint256::kLimbs - 1] += a[Uint256::kLimbs - 1 - i] * b[i] + carry;
  }
  return r;
}

// base^exponent mod 2^256 by square-and-multiply from the lowest exponent bit;
// 0^0 is 1.
constexpr Uint256 Exp(Uint256 base, const Uint256& exponent) {
  Uint256 result(1);
  unsigned bits = BitLen(exponent);
  for (unsigned i = 0; i < bits; ++i) {
    if ((exponent[i / 64] >> (i % 64)) & 1) result = Mul(result, base);
    if (i + 1 < bits) base = Mul(base, base);
  }
  return result;
}

}  // namespace state::common::u256
