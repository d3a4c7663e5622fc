// F_p^12 = F_p^6[omega]/(omega^2 - tau), so omega^6 = xi. An element is
// x*omega + y. Every operation writes its receiver, returns it, and is correct
// when the receiver is also an operand.
#pragma once

#include <string>

#include "common/math/bigint.h"
#include "crypto/bn256/gfp6.h"

namespace state::crypto::bn256 {

struct gfP12 {
  gfP6 x, y;

  gfP12& Set(const gfP12& a) {
    *this = a;
    return *this;
  }
  gfP12& SetZero();
  gfP12& SetOne();
  bool IsZero() const;
  bool IsOne() const;

  gfP12& Conjugate(const gfP12& a);  // -x*omega + y, the p^6-th power
  gfP12& Neg(const gfP12& a);
  gfP12& Add(const gfP12& a, const gfP12& b);
  gfP12& Sub(const gfP12& a, const gfP12& b);
  gfP12& Mul(const gfP12& a, const gfP12& b);
  gfP12& MulScalar(const gfP12& a, const gfP6& b);
  // a^power. REQUIRES: power >= 0.
  gfP12& Exp(const gfP12& a, const BigInt& power);
  gfP12& Square(const gfP12& a);
  gfP12& Invert(const gfP12& a);  // the inverse of zero is zero

  // The p-th, p^2-th and p^4-th powers.
  gfP12& Frobenius(const gfP12& a);
  gfP12& FrobeniusP2(const gfP12& a);
  gfP12& FrobeniusP4(const gfP12& a);

  // "(" x "," y ")" with the gfP6 texts (no blank after the comma).
  std::string String() const;

  friend bool operator==(const gfP12&, const gfP12&) = default;
};

}  // namespace state::crypto::bn256
