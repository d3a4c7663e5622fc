// Uint256: the virtual machine's 256-bit word as a plain value of four 64-bit
// limbs, least significant first, with its comparisons and lengths.
//
// The word operations live beside it: arithmetic.h (ADD ... EXP),
// division.h (DIV ... MULMOD), bitwise.h (AND ... SAR, BYTE, SIGNEXTEND),
// convert.h (bytes, Hash, Address, uint64_t, BigInt) and format.h ({fmt}).
//
// Every operation is total over all pairs of words, never allocates and never
// throws; results wrap at 2^256. Signed operations read a word of 2^255 or
// more as word - 2^256 and write results back in two's complement.
//
// Operand order: a function named after an instruction takes its operands in
// stack order, the top item first. Sub(a, b) is a - b, Div(a, b) is a / b,
// Lt(a, b) is a < b, Shl(shift, value), Byte(index, value),
// SignExtend(index, value), Exp(base, exponent), AddMod(a, b, modulus).
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace state::common::u256 {

namespace detail {

using u128 = unsigned __int128;

// a + b + carry with carry 0 or 1 in and out. The compiler makes poor carry
// chains of 128-bit sums, so at run time on x86-64 this is the add-with-carry
// instruction.
constexpr uint64_t AddLimb(uint64_t a, uint64_t b, uint8_t& carry) {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    unsigned long long s;
    carry = _addcarry_u64(carry, a, b, &s);
    return s;
  }
#endif
  u128 s = static_cast<u128>(a) + b + carry;
  carry = static_cast<uint8_t>(s >> 64);
  return static_cast<uint64_t>(s);
}

// a - b - borrow with borrow 0 or 1 in and out.
constexpr uint64_t SubLimb(uint64_t a, uint64_t b, uint8_t& borrow) {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    unsigned long long d;
    borrow = _subborrow_u64(borrow, a, b, &d);
    return d;
  }
#endif
  u128 d = static_cast<u128>(a) - b - borrow;
  borrow = static_cast<uint8_t>((d >> 64) & 1);
  return static_cast<uint64_t>(d);
}

// The low limb of hi:lo shifted right by s bits, 0 <= s <= 64: lo for s = 0,
// hi for s = 64, so shifts built on it need no case for a whole-limb shift.
constexpr uint64_t FunnelRight(uint64_t hi, uint64_t lo, unsigned s) {
  return static_cast<uint64_t>(((static_cast<u128>(hi) << 64) | lo) >> s);
}

}  // namespace detail

class Uint256 {
 public:
  static constexpr size_t kLimbs = 4;
  static constexpr size_t kBytes = 32;

  // Zero.
  constexpr Uint256() = default;
  constexpr explicit Uint256(uint64_t v) : limbs_{v, 0, 0, 0} {}
  // From limbs, least significant first.
  constexpr Uint256(uint64_t l0, uint64_t l1, uint64_t l2, uint64_t l3) : limbs_{l0, l1, l2, l3} {}

  // 2^256 - 1.
  static constexpr Uint256 Max() { return {~0ull, ~0ull, ~0ull, ~0ull}; }

  // Limb i (0 = least significant). REQUIRES: i < 4.
  constexpr uint64_t operator[](size_t i) const { return limbs_[i]; }
  constexpr uint64_t& operator[](size_t i) { return limbs_[i]; }
  // The four limbs in place, least significant first.
  const uint64_t* data() const { return limbs_.data(); }
  uint64_t* data() { return limbs_.data(); }

  friend constexpr bool operator==(const Uint256&, const Uint256&) = default;
  // Unsigned order.
  friend constexpr std::strong_ordering operator<=>(const Uint256& a, const Uint256& b) {
    for (size_t i = kLimbs; i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }

 private:
  std::array<uint64_t, kLimbs> limbs_{};
};

static_assert(sizeof(Uint256) == 32);
static_assert(std::is_trivially_copyable_v<Uint256>);

constexpr bool IsZero(const Uint256& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }
constexpr bool Eq(const Uint256& a, const Uint256& b) { return a == b; }

// a < b as unsigned values: the borrow out of a - b.
constexpr bool Lt(const Uint256& a, const Uint256& b) {
  uint8_t borrow = 0;
  for (size_t i = 0; i < Uint256::kLimbs; ++i) detail::SubLimb(a[i], b[i], borrow);
  return borrow != 0;
}
constexpr bool Gt(const Uint256& a, const Uint256& b) { return Lt(b, a); }

// a < b on the signed readings. Flipping both sign bits maps the signed order
// onto the unsigned one.
constexpr bool Slt(const Uint256& a, const Uint256& b) {
  constexpr uint64_t sign = 1ull << 63;
  return Lt(Uint256(a[0], a[1], a[2], a[3] ^ sign), Uint256(b[0], b[1], b[2], b[3] ^ sign));
}
constexpr bool Sgt(const Uint256& a, const Uint256& b) { return Slt(b, a); }

// True when the signed reading of a is negative (bit 255 is set).
constexpr bool IsNegative(const Uint256& a) { return (a[3] >> 63) != 0; }

// Number of significant bits (0 for zero); EXP's gas counts the exponent's bytes.
constexpr unsigned BitLen(const Uint256& a) {
  for (size_t i = Uint256::kLimbs; i-- > 0;) {
    if (a[i] != 0) return static_cast<unsigned>(64 * i + 64 - std::countl_zero(a[i]));
  }
  return 0;
}
constexpr unsigned ByteLen(const Uint256& a) { return (BitLen(a) + 7) / 8; }

}  // namespace state::common::u256
