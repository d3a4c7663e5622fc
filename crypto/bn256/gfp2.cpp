/*
 * Carries out F_p^2 arithmetic as short sequences of the F_p primitives on the two coefficients,
 * with i^2 = -1. Inputs and results stay fully reduced and in Montgomery form, so comparing limbs
 * compares elements; gfP2Decode is the one step that leaves that form. Mul, MulXi and Square
 * finish both coefficients in locals before they touch the receiver.
 */
#include "crypto/bn256/gfp2.h"

#include <fmt/format.h>

namespace state::crypto::bn256 {

gfP2& gfP2::SetZero() {
  x = gfP{};
  y = gfP{};
  return *this;
}

gfP2& gfP2::SetOne() {
  x = gfP{};
  y = newGFp(1);
  return *this;
}

bool gfP2::IsZero() const { return x == gfP{} && y == gfP{}; }

bool gfP2::IsOne() const { return x == gfP{} && y == newGFp(1); }

// Also the p-th power: p = 3 mod 4 gives i^p = -i, and y^p = y in F_p.
gfP2& gfP2::Conjugate(const gfP2& a) {
  y = a.y;
  gfpNeg(x, a.x);
  return *this;
}

gfP2& gfP2::Neg(const gfP2& a) {
  gfpNeg(x, a.x);
  gfpNeg(y, a.y);
  return *this;
}

gfP2& gfP2::Add(const gfP2& a, const gfP2& b) {
  gfpAdd(x, a.x, b.x);
  gfpAdd(y, a.y, b.y);
  return *this;
}

gfP2& gfP2::Sub(const gfP2& a, const gfP2& b) {
  gfpSub(x, a.x, b.x);
  gfpSub(y, a.y, b.y);
  return *this;
}

gfP2& gfP2::Mul(const gfP2& a, const gfP2& b) {
  gfP tx, ty, t;
  gfpMul(tx, a.x, b.y);
  gfpMul(t, b.x, a.y);
  gfpAdd(tx, tx, t);
  gfpMul(ty, a.y, b.y);
  gfpMul(t, a.x, b.x);
  gfpSub(ty, ty, t);
  x = tx;
  y = ty;
  return *this;
}

gfP2& gfP2::MulScalar(const gfP2& a, const gfP& b) {
  gfpMul(x, a.x, b);
  gfpMul(y, a.y, b);
  return *this;
}

namespace {

// c = 9a as ((2a)*2)*2 + a.
void times9(gfP& c, const gfP& a) {
  gfP t;
  gfpAdd(t, a, a);
  gfpAdd(t, t, t);
  gfpAdd(t, t, t);
  gfpAdd(c, t, a);
}

}  // namespace

gfP2& gfP2::MulXi(const gfP2& a) {
  // (x*i + y)(i + 9) = (9x + y)*i + (9y - x), by additions only.
  gfP tx, ty;
  // Both sums need the old x and y. For i + 2: tx = 9 + 2 = 11, ty = 18 - 1 = 17.
  times9(tx, a.x);
  gfpAdd(tx, tx, a.y);
  times9(ty, a.y);
  gfpSub(ty, ty, a.x);
  x = tx;
  y = ty;
  return *this;
}

gfP2& gfP2::Square(const gfP2& a) {
  // x' = 2xy, y' = (y - x)(y + x): two products instead of three.
  gfP tx, ty;
  gfpSub(tx, a.y, a.x);
  gfpAdd(ty, a.x, a.y);
  gfpMul(ty, tx, ty);
  // The difference y - x is used up by now, so tx can take xy.
  gfpMul(tx, a.x, a.y);
  gfpAdd(tx, tx, tx);
  x = tx;
  y = ty;
  return *this;
}

// The norm x^2 + y^2 is zero only for zero itself, since -1 has no square root mod p; zero then
// passes through gfP::Invert as zero.
gfP2& gfP2::Invert(const gfP2& a) {
  // (x*i + y)(-x*i + y) = x^2 + y^2, which lies in F_p.
  gfP t1, t2;
  gfpMul(t1, a.x, a.x);
  gfpMul(t2, a.y, a.y);
  gfpAdd(t1, t1, t2);
  gfP inv;
  inv.Invert(t1);
  gfpNeg(t1, a.x);
  gfpMul(x, t1, inv);
  gfpMul(y, a.y, inv);
  return *this;
}

std::string gfP2::String() const { return fmt::format("({}, {})", x.String(), y.String()); }

gfP2 gfP2Decode(const gfP2& in) {
  gfP2 out;
  montDecode(out.x, in.x);
  montDecode(out.y, in.y);
  return out;
}

}  // namespace state::crypto::bn256
