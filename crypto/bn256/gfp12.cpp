/*
 * Builds F_p^12 arithmetic from F_p^6 calls on the two coefficients, folding omega^2 back in as
 * tau through MulTau. Sums, negation and conjugation work coefficient by coefficient, while Mul
 * and Square collect their results in locals before the receiver is written. Exp runs on Square
 * and Mul, and Invert comes down to a single F_p^6 inversion.
 */
#include "crypto/bn256/gfp12.h"

#include <fmt/format.h>

namespace state::crypto::bn256 {

gfP12& gfP12::SetZero() {
  x.SetZero();
  y.SetZero();
  return *this;
}

gfP12& gfP12::SetOne() {
  x.SetZero();
  y.SetOne();
  return *this;
}

bool gfP12::IsZero() const { return x.IsZero() && y.IsZero(); }

bool gfP12::IsOne() const { return x.IsZero() && y.IsOne(); }

gfP12& gfP12::Conjugate(const gfP12& a) {
  x.Neg(a.x);
  y = a.y;
  return *this;
}

gfP12& gfP12::Neg(const gfP12& a) {
  x.Neg(a.x);
  y.Neg(a.y);
  return *this;
}

gfP12& gfP12::Add(const gfP12& a, const gfP12& b) {
  x.Add(a.x, b.x);
  y.Add(a.y, b.y);
  return *this;
}

gfP12& gfP12::Sub(const gfP12& a, const gfP12& b) {
  x.Sub(a.x, b.x);
  y.Sub(a.y, b.y);
  return *this;
}

// Four F_p^6 products: x = x1*y2 + x2*y1, y = y1*y2 + tau*x1*x2.
gfP12& gfP12::Mul(const gfP12& a, const gfP12& b) {
  gfP6 tx, ty, t;
  tx.Mul(a.x, b.y);
  t.Mul(b.x, a.y);
  tx.Add(tx, t);
  ty.Mul(a.y, b.y);
  t.Mul(a.x, b.x).MulTau(t);
  x = tx;
  y.Add(ty, t);
  return *this;
}

// b is read again after x is written, so it must not be the receiver's own x.
gfP12& gfP12::MulScalar(const gfP12& a, const gfP6& b) {
  x.Mul(a.x, b);
  y.Mul(a.y, b);
  return *this;
}

// Square and multiply from the top bit: for power 5 (binary 101) sum runs 1, a, a^2, a^5. a is
// read until the loop ends, so the result stays in sum until then.
gfP12& gfP12::Exp(const gfP12& a, const BigInt& power) {
  gfP12 sum, t;
  sum.SetOne();
  for (size_t i = power.BitLen(); i-- > 0;) {
    t.Square(sum);
    if (power.Bit(i)) {
      sum.Mul(t, a);
    } else {
      sum = t;
    }
  }
  *this = sum;
  return *this;
}

gfP12& gfP12::Square(const gfP12& a) {
  // (x*omega + y)^2 = 2xy*omega + (y^2 + tau*x^2), the second term from
  // (x + y)(tau*x + y) - xy - tau*xy: two F_p^6 products.
  gfP6 m0, t, ty;
  m0.Mul(a.x, a.y);
  t.MulTau(a.x).Add(t, a.y);
  ty.Add(a.x, a.y).Mul(ty, t).Sub(ty, m0);
  t.MulTau(m0);
  ty.Sub(ty, t);
  x.Add(m0, m0);
  y = ty;
  return *this;
}

gfP12& gfP12::Invert(const gfP12& a) {
  // (x*omega + y)(-x*omega + y) = y^2 - tau*x^2, which lies in F_p^6.
  gfP6 t1, t2;
  t1.Square(a.x).MulTau(t1);
  t2.Square(a.y).Sub(t2, t1);
  t2.Invert(t2);
  x.Neg(a.x);
  y = a.y;
  MulScalar(*this, t2);
  return *this;
}

gfP12& gfP12::Frobenius(const gfP12& a) {
  // omega^p = omega*xi^((p-1)/6).
  x.Frobenius(a.x).MulScalar(x, xiToPMinus1Over6);
  y.Frobenius(a.y);
  return *this;
}

gfP12& gfP12::FrobeniusP2(const gfP12& a) {
  x.FrobeniusP2(a.x).MulGFP(x, xiToPSquaredMinus1Over6);
  y.FrobeniusP2(a.y);
  return *this;
}

// With c = xi^((p^2-1)/6) in F_p, omega^(p^4) = omega*c^(p^2+1) = omega*c^2, hence the divisor 3
// here and 6 in FrobeniusP2.
gfP12& gfP12::FrobeniusP4(const gfP12& a) {
  x.FrobeniusP4(a.x).MulGFP(x, xiToPSquaredMinus1Over3);
  y.FrobeniusP4(a.y);
  return *this;
}

std::string gfP12::String() const { return fmt::format("({},{})", x.String(), y.String()); }

}  // namespace state::crypto::bn256
