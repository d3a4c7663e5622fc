// F_p^6 = F_p^2[tau]/(tau^3 - xi), xi = i + 9. An element is
// x*tau^2 + y*tau + z. Every operation writes its receiver, returns it, and is
// correct when the receiver is also an operand.
#pragma once

#include <string>

#include "crypto/bn256/gfp2.h"

namespace state::crypto::bn256 {

struct gfP6 {
  gfP2 x, y, z;

  gfP6& Set(const gfP6& a) {
    *this = a;
    return *this;
  }
  gfP6& SetZero();
  gfP6& SetOne();
  bool IsZero() const;
  bool IsOne() const;

  gfP6& Neg(const gfP6& a);
  gfP6& Add(const gfP6& a, const gfP6& b);
  gfP6& Sub(const gfP6& a, const gfP6& b);
  gfP6& Mul(const gfP6& a, const gfP6& b);
  gfP6& MulScalar(const gfP6& a, const gfP2& b);
  gfP6& MulGFP(const gfP6& a, const gfP& b);
  gfP6& MulTau(const gfP6& a);  // (x, y, z)*tau = (y, z, xi*x)
  gfP6& Square(const gfP6& a);
  gfP6& Invert(const gfP6& a);  // the inverse of zero is zero

  // The p-th, p^2-th and p^4-th powers.
  gfP6& Frobenius(const gfP6& a);
  gfP6& FrobeniusP2(const gfP6& a);
  gfP6& FrobeniusP4(const gfP6& a);

  // "(" x ", " y ", " z ")" with the gfP2 texts.
  std::string String() const;

  friend bool operator==(const gfP6&, const gfP6&) = default;
};

}  // namespace state::crypto::bn256
