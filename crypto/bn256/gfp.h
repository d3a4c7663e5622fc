// F_p, the base field of alt_bn128, in Montgomery form.
//
// A gfP holds a*R mod p for the element a (R = 2^256), as four 64-bit limbs,
// least significant first, always fully reduced into [0, p). Zero is all-zero
// limbs; one is R mod p.
//
// The four primitives below are the only code that does arithmetic on limbs.
// They take their operands by reference, allow the result to be one of the
// operands, allocate nothing and make their final reductions without
// data-dependent branches (masks from the borrow of a trial subtraction).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/errors/error.h"
#include "crypto/bn256/constants.h"

namespace state::crypto::bn256 {

using common::errors::Error;

struct gfP {
  uint64_t v[4];

  uint64_t& operator[](size_t i) { return v[i]; }
  const uint64_t& operator[](size_t i) const { return v[i]; }
  friend bool operator==(const gfP&, const gfP&) = default;

  gfP& Set(const gfP& f) {
    *this = f;
    return *this;
  }
  // e = f^-1, by Fermat's little theorem; the inverse of zero is zero.
  gfP& Invert(const gfP& f);
  // The stored limbs as 32 big-endian bytes; no Montgomery conversion, so
  // callers decode first.
  void Marshal(std::span<uint8_t, 32> out) const;
  // Reads 32 big-endian bytes into the limbs (callers encode afterwards).
  // Fails with "bn256: coordinate exceeds modulus" or "bn256: coordinate
  // equals modulus" when the value is not below p; the limbs hold the value
  // read either way.
  Error Unmarshal(std::span<const uint8_t, 32> in);
  // The stored limbs, most significant first, 16 hex digits each.
  std::string String() const;
};

// The two multiplication paths; gfpMul picks one per call.
void gfpMulBMI2(gfP& c, const gfP& a, const gfP& b);
void gfpMulPortable(gfP& c, const gfP& a, const gfP& b);

// Test hook: selects the BMI2 path (when on and the processor has BMI2) or
// the ordinary one. Returns whether the BMI2 path is now in use.
bool ForceBMI2ForTest(bool on);

#ifdef STATE_BN256_COUNT_MULS
// Calls of gfpMul on this thread, counted only in the instrumented build that
// sizes the benchmarks' peer loops.
inline thread_local uint64_t gfpMulCalls = 0;
#endif

namespace detail {

using limb = unsigned long long;  // the limb type of the carry intrinsics

// c = t - p when the 257-bit value (top, t) is at least p, else t; the choice
// by a mask from the borrow of the trial subtraction. Limbs are passed as
// scalars so that they stay in registers.
inline void reduceOnce(gfP& c, limb t0, limb t1, limb t2, limb t3, limb top) {
  limb s0, s1, s2, s3, rest;
  unsigned char borrow = _subborrow_u64(0, t0, p2[0], &s0);
  borrow = _subborrow_u64(borrow, t1, p2[1], &s1);
  borrow = _subborrow_u64(borrow, t2, p2[2], &s2);
  borrow = _subborrow_u64(borrow, t3, p2[3], &s3);
  borrow = _subborrow_u64(borrow, top, 0, &rest);
  limb keep = 0 - static_cast<limb>(borrow);
  c[0] = (t0 & keep) | (s0 & ~keep);
  c[1] = (t1 & keep) | (s1 & ~keep);
  c[2] = (t2 & keep) | (s2 & ~keep);
  c[3] = (t3 & keep) | (s3 & ~keep);
}

}  // namespace detail

// c = -a mod p: p - a, then p subtracted once more unless that is below p
// (so that -0 is 0).
inline void gfpNeg(gfP& c, const gfP& a) {
  detail::limb t0, t1, t2, t3;
  unsigned char borrow = _subborrow_u64(0, p2[0], a[0], &t0);
  borrow = _subborrow_u64(borrow, p2[1], a[1], &t1);
  borrow = _subborrow_u64(borrow, p2[2], a[2], &t2);
  _subborrow_u64(borrow, p2[3], a[3], &t3);
  detail::reduceOnce(c, t0, t1, t2, t3, 0);
}

// c = a + b mod p.
inline void gfpAdd(gfP& c, const gfP& a, const gfP& b) {
  detail::limb t0, t1, t2, t3;
  unsigned char carry = _addcarry_u64(0, a[0], b[0], &t0);
  carry = _addcarry_u64(carry, a[1], b[1], &t1);
  carry = _addcarry_u64(carry, a[2], b[2], &t2);
  carry = _addcarry_u64(carry, a[3], b[3], &t3);
  detail::reduceOnce(c, t0, t1, t2, t3, carry);
}

// c = a - b mod p: p added back, masked by the borrow.
inline void gfpSub(gfP& c, const gfP& a, const gfP& b) {
  detail::limb t0, t1, t2, t3, r0, r1, r2, r3;
  unsigned char borrow = _subborrow_u64(0, a[0], b[0], &t0);
  borrow = _subborrow_u64(borrow, a[1], b[1], &t1);
  borrow = _subborrow_u64(borrow, a[2], b[2], &t2);
  borrow = _subborrow_u64(borrow, a[3], b[3], &t3);
  detail::limb mask = 0 - static_cast<detail::limb>(borrow);
  unsigned char carry = _addcarry_u64(0, t0, p2[0] & mask, &r0);
  carry = _addcarry_u64(carry, t1, p2[1] & mask, &r1);
  carry = _addcarry_u64(carry, t2, p2[2] & mask, &r2);
  _addcarry_u64(carry, t3, p2[3] & mask, &r3);
  c[0] = r0;
  c[1] = r1;
  c[2] = r2;
  c[3] = r3;
}

// c = a*b*R^-1 mod p, the Montgomery product.
inline void gfpMul(gfP& c, const gfP& a, const gfP& b) {
#ifdef STATE_BN256_COUNT_MULS
  ++gfpMulCalls;
#endif
  if (hasBMI2) {
    gfpMulBMI2(c, a, b);
  } else {
    gfpMulPortable(c, a, b);
  }
}

// To and from Montgomery form.
inline void montEncode(gfP& c, const gfP& a) { gfpMul(c, a, r2); }
inline void montDecode(gfP& c, const gfP& a) {
  static constexpr gfP kOne{{1, 0, 0, 0}};
  gfpMul(c, a, kOne);
}

// The element x (Montgomery form).
gfP newGFp(int64_t x);

}  // namespace state::crypto::bn256
