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
  const unsigned s = n % 64;
  // Limb hi shifted left by s with the top bits of lo below it.
  auto f = [s](uint64_t hi, uint64_t lo) { return FunnelRight(hi, lo, 64 - s); };
  switch (n / 64) {
    case 0: return {x[0] << s, f(x[1], x[0]), f(x[2], x[1]), f(x[3], x[2])};
    case 1: return {0, x[0] << s, f(x[1], x[0]), f(x[2], x[1])};
    case 2: return {0, 0, x[0] << s, f(x[1], x[0])};
    default: return {0, 0, 0, x[0] << s};
  }
}

// x shifted right by n bits with fill's bits shifted in from above: 0 for a
// logical shift, all ones for an arithmetic shift of a negative word.
// REQUIRES: n < 256.
constexpr Uint256 ShiftRight(const Uint256& x, unsigned n, uint64_t fill) {
  const unsigned s = n % 64;
  auto f = [s](uint64_t hi, uint64_t lo) { return FunnelRight(hi, lo, s); };
  switch (n / 64) {
    case 0: return {f(x[1], x[0]), f(x[2], x[1]), f(x[3], x[2]), f(fill, x[3])};
    case 1: return {f(x[2], x[1]), f(x[3], x[2]), f(fill, x[3]), fill};
    case 2: return {f(x[3], x[2]), f(fill, x[3]), fill, fill};
    default: return {f(fill, x[3]), fill, fill, fill};
  }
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
  return n == 256 ? Uint256() : detail::ShiftRight(value, static_cast<unsigned>(n), 0);
}

// value >> shift on the signed reading, rounding toward minus infinity: a
// negative word shifts in ones, so -1 stays -1.
constexpr Uint256 Sar(const Uint256& shift, const Uint256& value) {
  const uint64_t fill = IsNegative(value) ? ~0ull : 0;
  const uint64_t n = detail::Clamp(shift, 256);
  if (n == 256) return {fill, fill, fill, fill};
  return detail::ShiftRight(value, static_cast<unsigned>(n), fill);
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
