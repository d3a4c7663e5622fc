/*
 * Implements the cubic layer of the tower: F_p^6 arithmetic on three F_p^2 coefficients, where
 * powers of tau from the third up are folded back with MulXi. Mul and Square share one scheme,
 * three products of like coefficients plus three of sums from which the cross terms are recovered.
 * Invert needs a single F_p^2 inversion, and the Frobenius maps only scale coefficients by
 * constants, after conjugation for the p-th power.
 */
#include "crypto/bn256/gfp6.h"

#include <fmt/format.h>

namespace state::crypto::bn256 {

gfP6& gfP6::SetZero() {
  x.SetZero();
  y.SetZero();
  z.SetZero();
  return *this;
}

gfP6& gfP6::SetOne() {
  x.SetZero();
  y.SetZero();
  z.SetOne();
  return *this;
}

bool gfP6::IsZero() const { return x.IsZero() && y.IsZero() && z.IsZero(); }

bool gfP6::IsOne() const { return x.IsZero() && y.IsZero() && z.IsOne(); }

gfP6& gfP6::Neg(const gfP6& a) {
  x.Neg(a.x);
  y.Neg(a.y);
  z.Neg(a.z);
  return *this;
}

gfP6& gfP6::Add(const gfP6& a, const gfP6& b) {
  x.Add(a.x, b.x);
  y.Add(a.y, b.y);
  z.Add(a.z, b.z);
  return *this;
}

gfP6& gfP6::Sub(const gfP6& a, const gfP6& b) {
  x.Sub(a.x, b.x);
  y.Sub(a.y, b.y);
  z.Sub(a.z, b.z);
  return *this;
}

gfP6& gfP6::Mul(const gfP6& a, const gfP6& b) {
  // Three-term Karatsuba: six F_p^2 products.
  gfP2 m0, m1, m2, s, t, tx, ty, tz;
  m0.Mul(a.z, b.z);
  m1.Mul(a.y, b.y);
  m2.Mul(a.x, b.x);

  s.Add(a.x, a.y);
  t.Add(b.x, b.y);
  // Leaves x1*y2 + y1*x2, the tau^3 term, which times xi joins the constant term m0.
  tz.Mul(s, t).Sub(tz, m1).Sub(tz, m2).MulXi(tz).Add(tz, m0);

  s.Add(a.y, a.z);
  t.Add(b.y, b.z);
  // t is reused for xi*m2, the folded tau^4 term. That is sound because C++ evaluates the object
  // of a call before its arguments, so Mul(s, t) has read the old t by then.
  ty.Mul(s, t).Sub(ty, m0).Sub(ty, m1).Add(ty, t.MulXi(m2));

  s.Add(a.x, a.z);
  t.Add(b.x, b.z);
  tx.Mul(s, t).Sub(tx, m0).Add(tx, m1).Sub(tx, m2);

  x = tx;
  y = ty;
  z = tz;
  return *this;
}

gfP6& gfP6::MulScalar(const gfP6& a, const gfP2& b) {
  x.Mul(a.x, b);
  y.Mul(a.y, b);
  z.Mul(a.z, b);
  return *this;
}

// b is read for all three coefficients, so it must not lie inside the receiver.
gfP6& gfP6::MulGFP(const gfP6& a, const gfP& b) {
  x.MulScalar(a.x, b);
  y.MulScalar(a.y, b);
  z.MulScalar(a.z, b);
  return *this;
}

// When the receiver is a, y = a.z destroys a.y, hence the copy in ty; z is written last because y
// still needs the old a.z.
gfP6& gfP6::MulTau(const gfP6& a) {
  gfP2 tz;
  tz.MulXi(a.x);
  gfP2 ty = a.y;
  y = a.z;
  x = ty;
  z = tz;
  return *this;
}

// Mul's scheme with squarings: (x + y)^2 - y^2 - x^2 leaves 2xy, and likewise for the other two
// pairs.
gfP6& gfP6::Square(const gfP6& a) {
  gfP2 m0, m1, m2, t, tx, ty, tz;
  m0.Square(a.z);
  m1.Square(a.y);
  m2.Square(a.x);

  tz.Add(a.x, a.y).Square(tz).Sub(tz, m1).Sub(tz, m2).MulXi(tz).Add(tz, m0);

  t.MulXi(m2);
  ty.Add(a.y, a.z).Square(ty).Sub(ty, m0).Sub(ty, m1).Add(ty, t);

  tx.Add(a.x, a.z).Square(tx).Sub(tx, m0).Add(tx, m1).Sub(tx, m2);

  x = tx;
  y = ty;
  z = tz;
  return *this;
}

gfP6& gfP6::Invert(const gfP6& a) {
  // A = z^2 - xi*x*y, B = xi*x^2 - y*z, C = y^2 - x*z and
  // F = xi*C*y + A*z + xi*B*x; the inverse is (C, B, A)/F.
  gfP2 A, B, C, F, t;
  t.Mul(a.x, a.y).MulXi(t);
  A.Square(a.z).Sub(A, t);

  t.Mul(a.y, a.z);
  B.Square(a.x).MulXi(B).Sub(B, t);

  t.Mul(a.x, a.z);
  C.Square(a.y).Sub(C, t);

  F.Mul(C, a.y).MulXi(F);
  t.Mul(A, a.z);
  F.Add(F, t);
  t.Mul(B, a.x).MulXi(t);
  F.Add(F, t);

  // F lies in F_p^2 because the tau and tau^2 terms of (C, B, A)*(x, y, z) cancel. For zero, F and
  // its inverse are zero, and so is the result.
  F.Invert(F);

  x.Mul(C, F);
  y.Mul(B, F);
  z.Mul(A, F);
  return *this;
}

gfP6& gfP6::Frobenius(const gfP6& a) {
  // tau^p = tau*xi^((p-1)/3), and conjugation is the p-th power on F_p^2.
  x.Conjugate(a.x).Mul(x, xiTo2PMinus2Over3);
  y.Conjugate(a.y).Mul(y, xiToPMinus1Over3);
  z.Conjugate(a.z);
  return *this;
}

gfP6& gfP6::FrobeniusP2(const gfP6& a) {
  x.MulScalar(a.x, xiTo2PSquaredMinus2Over3);
  y.MulScalar(a.y, xiToPSquaredMinus1Over3);
  z = a.z;
  return *this;
}

// With w = xi^((p^2-1)/3), a cube root of one, y is scaled by w^2 and x by w^4 = w, so the two
// constants of FrobeniusP2 trade places.
gfP6& gfP6::FrobeniusP4(const gfP6& a) {
  x.MulScalar(a.x, xiToPSquaredMinus1Over3);
  y.MulScalar(a.y, xiTo2PSquaredMinus2Over3);
  z = a.z;
  return *this;
}

std::string gfP6::String() const {
  return fmt::format("({}, {}, {})", x.String(), y.String(), z.String());
}

}  // namespace state::crypto::bn256
