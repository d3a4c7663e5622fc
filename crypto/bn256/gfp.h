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

// c = t when keep, else s; keep is a mask of all ones or all zeros.
inline void select(gfP& c, const limb t[4], const limb s[4], limb keep) {
  for (int i = 0; i < 4; ++i) c[i] = (t[i] & keep) | (s[i] & ~keep);
}

// c = t - p when the 257-bit value (top, t) is at least p, else t.
inline void reduceOnce(gfP& c, const limb t[4], limb top) {
  limb s[4];
  unsigned char borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = _subborrow_u64(borrow, t[i], p2[i], &s[i]);
  limb rest;
  borrow = _subborrow_u64(borrow, top, 0, &rest);
  select(c, t, s, 0 - static_cast<limb>(borrow));
}

}  // namespace detail

// c = -a mod p: p - a, then p subtracted once more unless that is below p
// (so that -0 is 0).
inline void gfpNeg(gfP& c, const gfP& a) {
  detail::limb t[4];
  unsigned char borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = _subborrow_u64(borrow, p2[i], a[i], &t[i]);
  detail::reduceOnce(c, t, 0);
}

// c = a + b mod p.
inline void gfpAdd(gfP& c, const gfP& a, const gfP& b) {
  detail::limb t[4];
  unsigned char carry = 0;
  for (int i = 0; i < 4; ++i) carry = _addcarry_u64(carry, a[i], b[i], &t[i]);
  detail::reduceOnce(c, t, carry);
}

// c = a - b mod p.
inline void gfpSub(gfP& c, const gfP& a, const gfP& b) {
  detail::limb t[4];
  unsigned char borrow = 0;
  for (int i = 0; i < 4; ++i) borrow = _subborrow_u64(borrow, a[i], b[i], &t[i]);
  detail::limb mask = 0 - static_cast<detail::limb>(borrow);
  unsigned char carry = 0;
  for (int i = 0; i < 4; ++i) {
    detail::limb r;
    carry = _addcarry_u64(carry, t[i], p2[i] & mask, &r);
    c[i] = r;
  }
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
