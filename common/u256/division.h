// Division and the modular operations on words: DIV, SDIV, MOD, SMOD, ADDMOD
// and MULMOD. Operands in stack order (top first). A zero divisor or modulus
// gives 0; ADDMOD and MULMOD reduce the exact 257-bit sum and 512-bit product,
// so nothing wraps before the reduction.
//
// The long division is the classical normalised one on 64-bit limbs: the
// divisor is shifted until its top bit is set, and each quotient limb is
// estimated, multiplied back and subtracted, with the divisor added back when
// the estimate was one too large. The estimate divides the remainder's top
// three limbs by the divisor's top two with a precomputed reciprocal (Moeller
// and Granlund, "Improved division by invariant integers"), which already
// takes the second divisor limb into account, so it is either exact or one
// too large, and needs no hardware division per limb. One-limb divisors take
// a short path of hardware divisions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/u256/arithmetic.h"
#include "common/u256/uint256.h"

namespace state::common::u256 {

namespace detail {

// (hi * 2^64 + lo) / d with the remainder in rem. REQUIRES: hi < d, so the
// quotient fits in one limb.
constexpr uint64_t Div128By64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
  if (!std::is_constant_evaluated()) {
    // The compiler would call its generic 128-bit division here; the
    // instruction does 128 by 64 directly once hi < d is known.
    uint64_t q;
    asm("divq %[d]" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), [d] "r"(d));
    return q;
  }
#endif
  u128 n = (static_cast<u128>(hi) << 64) | lo;
  rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
}

// The reciprocal of a normalised limb d (top bit set): floor((2^128 - 1) / d)
// - 2^64, by one hardware division.
constexpr uint64_t Reciprocal(uint64_t d) {
  uint64_t rem;
  return Div128By64(~d, ~0ull, d, rem);
}

// The reciprocal of a normalised two-limb divisor d1:d0: floor((2^192 - 1) /
// (d1 * 2^64 + d0)) - 2^64, from the one-limb reciprocal of d1 with its two
// corrections for d0.
constexpr uint64_t Reciprocal3By2(uint64_t d1, uint64_t d0) {
  uint64_t v = Reciprocal(d1);
  uint64_t p = d1 * v + d0;
  if (p < d0) {  // the addition carried
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128 t = static_cast<u128>(v) * d0;
  const uint64_t t1 = static_cast<uint64_t>(t >> 64);
  const uint64_t t0 = static_cast<uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// (u2:u1:u0) / (d1:d0) with the two-limb remainder in r, by the reciprocal v.
// REQUIRES: d1 normalised, u2:u1 < d1:d0 (so the quotient fits in a limb),
// v = Reciprocal3By2(d1, d0).
constexpr uint64_t Div3By2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0,
                           uint64_t v, u128& r) {
  const u128 d = (static_cast<u128>(d1) << 64) | d0;
  const u128 est = static_cast<u128>(v) * u2 + ((static_cast<u128>(u2) << 64) | u1);
  uint64_t q = static_cast<uint64_t>(est >> 64);
  const uint64_t q0 = static_cast<uint64_t>(est);
  const uint64_t r1 = u1 - q * d1;
  // All of this is modulo 2^128: the candidate remainder for q + 1.
  r = ((static_cast<u128>(r1) << 64) | u0) - static_cast<u128>(d0) * q - d;
  ++q;
  if (static_cast<uint64_t>(r >> 64) >= q0) {
    --q;
    r += d;
  }
  if (r >= d) [[unlikely]] {
    ++q;
    r -= d;
  }
  return q;
}

// Number of limbs up to the most significant non-zero one.
template <size_t N>
constexpr size_t SignificantLimbs(const uint64_t (&x)[N]) {
  size_t n = N;
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// u mod v, and u / v into q when q is not null, for a divisor of exactly M
// limbs, 2 <= M <= 4, and a dividend of n significant limbs, n >= M. The
// divisor's length is a template argument so that every loop over it unrolls.
template <size_t N, size_t M>
constexpr Uint256 LongDivision(const uint64_t (&u)[N], size_t n, const Uint256& v, uint64_t* q) {
  // Normalise: shift both left until the divisor's top limb has its top bit
  // set. The funnels take s = 0 without a shift by 64.
  const unsigned s = static_cast<unsigned>(std::countl_zero(v[M - 1]));
  uint64_t vn[M];
  for (size_t i = M - 1; i > 0; --i) vn[i] = FunnelRight(v[i], v[i - 1], 64 - s);
  vn[0] = v[0] << s;
  uint64_t un[N + 1];
  un[N] = FunnelRight(0, u[N - 1], 64 - s);
  for (size_t i = N - 1; i > 0; --i) un[i] = FunnelRight(u[i], u[i - 1], 64 - s);
  un[0] = u[0] << s;

  const uint64_t d1 = vn[M - 1];
  const uint64_t d0 = vn[M - 2];
  const uint64_t recip = Reciprocal3By2(d1, d0);
  for (size_t j = n - M + 1; j-- > 0;) {
    // The running remainder un[j .. j+M] is below vn * 2^64, so its top two
    // limbs are at most d1:d0.
    const uint64_t u2 = un[j + M];
    const uint64_t u1 = un[j + M - 1];
    uint64_t qhat;
    if (u2 == d1 && u1 == d0) [[unlikely]] {
      // The quotient limb is then exactly 2^64 - 1, and the subtraction of
      // qhat * vn clears the top limb.
      qhat = ~0ull;
      uint64_t carry = 0;
      uint8_t borrow = 0;
      for (size_t i = 0; i <= M; ++i) {
        const u128 p = static_cast<u128>(qhat) * (i < M ? vn[i] : 0) + carry;
        carry = static_cast<uint64_t>(p >> 64);
        un[j + i] = SubLimb(un[j + i], static_cast<uint64_t>(p), borrow);
      }
    } else {
      u128 r;
      qhat = Div3By2(u2, u1, un[j + M - 2], d1, d0, recip, r);
      uint64_t r0 = static_cast<uint64_t>(r);
      uint64_t r1 = static_cast<uint64_t>(r >> 64);
      if constexpr (M > 2) {
        // Subtract qhat times the divisor's lower limbs: their product's
        // top limb comes off the two-limb remainder.
        uint64_t carry = 0;
        uint8_t borrow = 0;
        for (size_t i = 0; i < M - 2; ++i) {
          const u128 p = static_cast<u128>(qhat) * vn[i] + carry;
          carry = static_cast<uint64_t>(p >> 64);
          un[j + i] = SubLimb(un[j + i], static_cast<uint64_t>(p), borrow);
        }
        r0 = SubLimb(r0, carry, borrow);
        r1 = SubLimb(r1, 0, borrow);
        if (borrow != 0) {
          // One too many: add the divisor back; the carry out cancels the borrow.
          --qhat;
          uint8_t c = 0;
          for (size_t i = 0; i < M - 2; ++i) un[j + i] = AddLimb(un[j + i], vn[i], c);
          r0 = AddLimb(r0, d0, c);
          r1 = AddLimb(r1, d1, c);
        }
      }
      un[j + M - 2] = r0;
      un[j + M - 1] = r1;
      un[j + M] = 0;
    }
    if (q != nullptr) q[j] = qhat;
  }

  Uint256 r;
  for (size_t i = 0; i < M; ++i) r[i] = FunnelRight(un[i + 1], un[i], s);
  return r;
}

// u mod v, and u / v into q when q is not null (N limbs, the higher ones
// zero). REQUIRES: v != 0.
template <size_t N>
constexpr Uint256 DivRem(const uint64_t (&u)[N], const Uint256& v, uint64_t* q) {
  size_t m = Uint256::kLimbs;
  while (v[m - 1] == 0) --m;
  const size_t n = SignificantLimbs(u);
  if (q != nullptr) {
    for (size_t i = 0; i < N; ++i) q[i] = 0;
  }
  if (n < m) {  // u < v: also covers u = 0
    Uint256 r;
    for (size_t i = 0; i < n; ++i) r[i] = u[i];
    return r;
  }
  switch (m) {
    case 1: {
      const uint64_t d = v[0];
      uint64_t rem = 0;
      for (size_t i = n; i-- > 0;) {
        const uint64_t digit = Div128By64(rem, u[i], d, rem);
        if (q != nullptr) q[i] = digit;
      }
      return Uint256(rem);
    }
    case 2: return LongDivision<N, 2>(u, n, v, q);
    case 3: return LongDivision<N, 3>(u, n, v, q);
    default: return LongDivision<N, 4>(u, n, v, q);
  }
}

}  // namespace detail

// a / b rounded down; 0 when b is 0.
constexpr Uint256 Div(const Uint256& a, const Uint256& b) {
  if (IsZero(b)) return {};
  const uint64_t u[4] = {a[0], a[1], a[2], a[3]};
  uint64_t q[4];
  detail::DivRem(u, b, q);
  return {q[0], q[1], q[2], q[3]};
}

// a mod b; 0 when b is 0.
constexpr Uint256 Mod(const Uint256& a, const Uint256& b) {
  if (IsZero(b)) return {};
  const uint64_t u[4] = {a[0], a[1], a[2], a[3]};
  return detail::DivRem(u, b, nullptr);
}

// Signed a / b truncated toward zero; 0 when b is 0. -2^255 / -1 is -2^255
// (the only quotient that does not fit, wrapped back onto itself).
constexpr Uint256 SDiv(const Uint256& a, const Uint256& b) {
  const bool na = IsNegative(a);
  const bool nb = IsNegative(b);
  Uint256 q = Div(na ? Negate(a) : a, nb ? Negate(b) : b);
  return na != nb ? Negate(q) : q;
}

// Signed a mod b with the sign of the dividend a; 0 when b is 0.
constexpr Uint256 SMod(const Uint256& a, const Uint256& b) {
  const bool na = IsNegative(a);
  Uint256 r = Mod(na ? Negate(a) : a, IsNegative(b) ? Negate(b) : b);
  return na ? Negate(r) : r;
}

// (a + b) mod m on the exact sum; 0 when m is 0.
constexpr Uint256 AddMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  if (IsZero(m)) return {};
  Uint256 s;
  const uint64_t carry = detail::AddCarry(a, b, s);
  const uint64_t u[5] = {s[0], s[1], s[2], s[3], carry};
  return detail::DivRem(u, m, nullptr);
}

// (a * b) mod m on the exact product; 0 when m is 0.
constexpr Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  if (IsZero(m)) return {};
  const std::array<uint64_t, 8> p = detail::MulFull(a, b);
  const uint64_t u[8] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
  return detail::DivRem(u, m, nullptr);
}

}  // namespace state::common::u256
