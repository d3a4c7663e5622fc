// The point arithmetic that G1 and G2 share: Jacobian coordinates (the affine
// point is (x/z^2, y/z^3), z = 0 is infinity) over F_p or F_p^2, with the
// formulas for curves y^2 = x^3 + b known as add-2007-bl and dbl-2009-l.
//
// jacobianPoint<Point, F> is the base of curvePoint (F = gfP) and twistPoint
// (F = gfP2); the formulas reach the field through the overloads in fieldops.
// Every operation writes its receiver and is correct when the receiver is
// also an operand.
#pragma once

#include <type_traits>

#include "crypto/bn256/gfp2.h"

namespace state::crypto::bn256 {
namespace fieldops {

inline void add(gfP& c, const gfP& a, const gfP& b) { gfpAdd(c, a, b); }
inline void sub(gfP& c, const gfP& a, const gfP& b) { gfpSub(c, a, b); }
inline void mul(gfP& c, const gfP& a, const gfP& b) { gfpMul(c, a, b); }
inline void neg(gfP& c, const gfP& a) { gfpNeg(c, a); }
inline void invert(gfP& c, const gfP& a) { c.Invert(a); }
inline bool isZero(const gfP& a) { return a == gfP{}; }
inline void setOne(gfP& c) { c = newGFp(1); }

inline void add(gfP2& c, const gfP2& a, const gfP2& b) { c.Add(a, b); }
inline void sub(gfP2& c, const gfP2& a, const gfP2& b) { c.Sub(a, b); }
inline void mul(gfP2& c, const gfP2& a, const gfP2& b) { c.Mul(a, b); }
inline void neg(gfP2& c, const gfP2& a) { c.Neg(a); }
inline void invert(gfP2& c, const gfP2& a) { c.Invert(a); }
inline bool isZero(const gfP2& a) { return a.IsZero(); }
inline void setOne(gfP2& c) { c.SetOne(); }

template <class F>
void square(F& c, const F& a) {
  if constexpr (std::is_same_v<F, gfP2>) {
    c.Square(a);
  } else {
    mul(c, a, a);
  }
}

}  // namespace fieldops

template <class Point, class F>
struct jacobianPoint {
  F x{}, y{}, z{}, t{};

  Point& self() { return static_cast<Point&>(*this); }

  Point& Set(const Point& a) {
    self() = a;
    return self();
  }

  // (0, 1, 0) with t = 0.
  Point& SetInfinity() {
    x = F{};
    fieldops::setOne(y);
    z = F{};
    t = F{};
    return self();
  }

  bool IsInfinity() const { return fieldops::isZero(z); }

  // c = a + b. t is left as it was.
  Point& Add(const Point& a, const Point& b) {
    using namespace fieldops;
    if (a.IsInfinity()) return Set(b);
    if (b.IsInfinity()) return Set(a);
    F z12, z22, u1, u2, s1, s2, tmp;
    square(z12, a.z);
    square(z22, b.z);
    mul(u1, a.x, z22);
    mul(u2, b.x, z12);
    mul(tmp, b.z, z22);
    mul(s1, a.y, tmp);
    mul(tmp, a.z, z12);
    mul(s2, b.y, tmp);

    F h, i, j, r;
    sub(h, u2, u1);
    sub(r, s2, s1);
    // The formulas divide by h; equal points need the doubling formulas.
    // (h = 0 alone is a + (-a), which they take to z = 0.)
    if (isZero(h) && isZero(r)) return Double(a);
    add(tmp, h, h);
    square(i, tmp);
    mul(j, h, i);
    add(r, r, r);

    F v, nx, ny, nz, t4;
    mul(v, u1, i);
    square(t4, r);
    add(tmp, v, v);
    sub(nx, t4, j);
    sub(nx, nx, tmp);

    sub(tmp, v, nx);
    mul(ny, r, tmp);
    mul(t4, s1, j);
    add(t4, t4, t4);
    sub(ny, ny, t4);

    add(tmp, a.z, b.z);
    square(nz, tmp);
    sub(nz, nz, z12);
    sub(nz, nz, z22);
    mul(nz, nz, h);

    x = nx;
    y = ny;
    z = nz;
    return self();
  }

  // c = 2a. t is left as it was.
  Point& Double(const Point& a) {
    using namespace fieldops;
    F A, B, C, D, E, Fsq, tmp, nx, ny, nz;
    square(A, a.x);
    square(B, a.y);
    square(C, B);
    add(tmp, a.x, B);
    square(D, tmp);
    sub(D, D, A);
    sub(D, D, C);
    add(D, D, D);
    add(E, A, A);
    add(E, E, A);
    square(Fsq, E);

    add(tmp, D, D);
    sub(nx, Fsq, tmp);

    sub(tmp, D, nx);
    mul(ny, E, tmp);
    add(tmp, C, C);
    add(tmp, tmp, tmp);
    add(tmp, tmp, tmp);
    sub(ny, ny, tmp);

    mul(nz, a.y, a.z);
    add(nz, nz, nz);

    x = nx;
    y = ny;
    z = nz;
    return self();
  }

  // c = -a: (x, -y, z) with t = 0.
  Point& Neg(const Point& a) {
    x = a.x;
    fieldops::neg(y, a.y);
    z = a.z;
    t = F{};
    return self();
  }

  // Brings the point to z = 1 (t = 1), or to (0, 1, 0) with t = 0 at infinity.
  void MakeAffine() {
    using namespace fieldops;
    F one;
    setOne(one);
    if (z == one) {
      // A negated affine point has t = 0; the line functions read t as z^2.
      t = one;
      return;
    }
    if (isZero(z)) {
      x = F{};
      y = one;
      t = F{};
      return;
    }
    F zInv, zInv2, tmp;
    invert(zInv, z);
    mul(tmp, y, zInv);
    square(zInv2, zInv);
    mul(x, x, zInv2);
    mul(y, tmp, zInv2);
    z = one;
    t = one;
  }
};

}  // namespace state::crypto::bn256
