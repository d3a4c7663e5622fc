// Bitwise word operations: AND, OR, XOR, NOT, BYTE, SHL, SHR, SAR and
// SIGNEXTEND. Operands in stack order (top first): the index or shift comes
// before the word it applies to. Shifts of 256 or more leave 0 (SAR: the sign
// in every bit); an index past the word leaves 0 (BYTE) or the word (SIGNEXTEND).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/u256/uint256.h"

namespace state::common::u256 {

constexpr Uint256 And(const Uint256& a, const Uint256& b) {
  return {a[0] & b[0], a[1] & b[1], a[2] & b[2], a[3] & b[3]};
}
constexpr Uint256 Or(const Uint256& a, const Uint256& b) {
  return {a[0] | b[0], a[1] | b[1], a[2] | b[2], a[3] | b[3]};
}
constexpr Uint256 Xor(const Uint256& a, const Uint256& b) {
  return {a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2], a[3] ^ b[3]};
}
constexpr Uint256 Not(const Uint256& a) { return {~a[0], ~a[1], ~a[2], ~a[3]}; }

namespace detail {

// The low limb of a when a < limit, otherwise limit; for indexes and shifts.
constexpr uint64_t Clamp(const Uint256& a, uint64_t limit) {
  if ((a[1] | a[2] | a[3]) != 0 || a[0] > limit) return limit;
  return a[0];
}

// x shifted left by n bits. REQUIRES: n < 256.
constexpr Uint256 ShiftLeft(const Uint256& x, unsigned n) {
  const unsigned k = n / 64;  // whole limbs
  const unsigned s = n % 64;
  Uint256 r;
  if (s == 0) {
    for (unsigned i = k; i < Uint256::kLimbs; ++i) r[i] = x[i - k];
  } else {
    for (unsigned i = Uint256::kLimbs - 1; i > k; --i) {
      r[i] = (x[i - k] << s) | (x[i - k - 1] >> (64 - s));
    }
    r[k] = x[0] << s;
  }
  return r;
}

// x shifted right by n bits, logically. REQUIRES: n < 256.
constexpr Uint256 ShiftRight(const Uint256& x, unsigned n) {
  const unsigned k = n / 64;
  const unsigned s = n % 64;
  const unsigned top = Uint256::kLimbs - 1 - k;  // highest limb of the result
  Uint256 r;
  if (s == 0) {
    for (unsigned i = 0; i <= top; ++i) r[i] = x[i + k];
  } else {
    for (unsigned i = 0; i < top; ++i) r[i] = (x[i + k] >> s) | (x[i + k + 1] << (64 - s));
    r[top] = x[Uint256::kLimbs - 1] >> s;
  }
  return r;
}

}  // namespace detail

// value << shift.
constexpr Uint256 Shl(const Uint256& shift, const Uint256& value) {
  const uint64_t n = detail::Clamp(shift, 256);
  return n == 256 ? Uint256() : detail::ShiftLeft(value, static_cast<unsigned>(n));
}

// value >> shift, filling with zeros.
constexpr Uint256 Shr(const Uint256& shift, const Uint256& value) {
  const uint64_t n = detail::Clamp(shift, 256);
  return n == 256 ? Uint256() : detail::ShiftRight(value, static_cast<unsigned>(n));
}

// value >> shift on the signed reading, rounding toward minus infinity: a
// negative word shifts in ones, so -1 stays -1.
constexpr Uint256 Sar(const Uint256& shift, const Uint256& value) {
  // For negative x, floor(x / 2^n) = NOT (NOT x >> n).
  const bool negative = IsNegative(value);
  const uint64_t n = detail::Clamp(shift, 256);
  if (n == 256) return negative ? Uint256::Max() : Uint256();
  if (!negative) return detail::ShiftRight(value, static_cast<unsigned>(n));
  return Not(detail::ShiftRight(Not(value), static_cast<unsigned>(n)));
}

// Byte number index of value's 32-byte big-endian form (0 = most significant);
// 0 when index >= 32.
constexpr Uint256 Byte(const Uint256& index, const Uint256& value) {
  const uint64_t i = detail::Clamp(index, 32);
  if (i == 32) return {};
  const uint64_t limb = value[Uint256::kLimbs - 1 - i / 8];
  return Uint256((limb >> (8 * (7 - i % 8))) & 0xff);
}

// value with bit 8 * index + 7 copied into every higher bit; index >= 31
// leaves value as it is.
constexpr Uint256 SignExtend(const Uint256& index, const Uint256& value) {
  const uint64_t i = detail::Clamp(index, 31);
  if (i == 31) return value;
  const unsigned bit = static_cast<unsigned>(8 * i + 7);
  const unsigned limb = bit / 64;
  const unsigned off = bit % 64;
  // Bits 0 .. off of the sign's limb. The sign is a limb's top bit for
  // indexes 7, 15 and 23, where 1 << (off + 1) would shift by 64.
  const uint64_t low = (off == 63) ? ~0ull : ((1ull << (off + 1)) - 1);
  const bool set = ((value[limb] >> off) & 1) != 0;
  Uint256 r = value;
  r[limb] = set ? (value[limb] | ~low) : (value[limb] & low);
  for (unsigned j = limb + 1; j < Uint256::kLimbs; ++j) r[j] = set ? ~0ull : 0;
  return r;
}

}  // namespace state::common::u256
