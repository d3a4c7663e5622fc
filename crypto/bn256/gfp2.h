// F_p^2 = F_p[i]/(i^2 + 1). An element is x*i + y; the coefficient of i comes
// first. Every operation writes its receiver, returns it, and is correct when
// the receiver is also an operand.
#pragma once

#include <string>

#include "crypto/bn256/gfp.h"

namespace state::crypto::bn256 {

struct gfP2 {
  gfP x, y;

  gfP2& Set(const gfP2& a) {
    *this = a;
    return *this;
  }
  gfP2& SetZero();
  gfP2& SetOne();
  bool IsZero() const;
  bool IsOne() const;

  gfP2& Conjugate(const gfP2& a);  // -x*i + y
  gfP2& Neg(const gfP2& a);
  gfP2& Add(const gfP2& a, const gfP2& b);
  gfP2& Sub(const gfP2& a, const gfP2& b);
  gfP2& Mul(const gfP2& a, const gfP2& b);
  gfP2& MulScalar(const gfP2& a, const gfP& b);
  gfP2& MulXi(const gfP2& a);  // times xi = i + 9, by additions only
  gfP2& Square(const gfP2& a);
  gfP2& Invert(const gfP2& a);  // the inverse of zero is zero

  // "(" x ", " y ")" with the stored Montgomery limbs.
  std::string String() const;

  friend bool operator==(const gfP2&, const gfP2&) = default;
};

// A new element whose two coefficients are montDecode of those of in.
gfP2 gfP2Decode(const gfP2& in);

}  // namespace state::crypto::bn256
