#include "crypto/bn256/optate.h"

namespace state::crypto::bn256 {

void lineFunctionAdd(const twistPoint& r, const twistPoint& p, const curvePoint& q, const gfP2& r2,
                     gfP2& a, gfP2& b, gfP2& c, twistPoint& rOut) {
  gfP2 B, D, H, I, E, J, L1, V, t;
  B.Mul(p.x, r.t);

  D.Add(p.y, r.z).Square(D).Sub(D, r2).Sub(D, r.t).Mul(D, r.t);

  H.Sub(B, r.x);
  I.Square(H);
  E.Add(I, I).Add(E, E);
  J.Mul(H, E);

  L1.Sub(D, r.y).Sub(L1, r.y);
  V.Mul(r.x, E);

  // The new point is built aside: r may be rOut.
  twistPoint out;
  out.x.Square(L1).Sub(out.x, J).Sub(out.x, V).Sub(out.x, V);
  out.z.Add(r.z, H).Square(out.z).Sub(out.z, r.t).Sub(out.z, I);
  t.Sub(V, out.x);
  out.y.Mul(t, L1);
  t.Mul(r.y, J).Add(t, t);
  out.y.Sub(out.y, t);
  out.t.Square(out.z);

  t.Add(p.y, out.z).Square(t).Sub(t, r2).Sub(t, out.t);
  a.Mul(L1, p.x).Add(a, a).Sub(a, t);

  b.MulScalar(L1, q.x).Add(b, b).Neg(b);

  c.MulScalar(out.z, q.y).Add(c, c);

  rOut = out;
}

void lineFunctionDouble(const twistPoint& r, const curvePoint& q, gfP2& a, gfP2& b, gfP2& c,
                        twistPoint& rOut) {
  gfP2 A, B, C, D, E, G, t;
  A.Square(r.x);
  B.Square(r.y);
  C.Square(B);

  D.Add(r.x, B).Square(D).Sub(D, A).Sub(D, C).Add(D, D);
  E.Add(A, A).Add(E, A);
  G.Square(E);

  twistPoint out;
  out.x.Sub(G, D).Sub(out.x, D);
  out.z.Add(r.y, r.z).Square(out.z).Sub(out.z, B).Sub(out.z, r.t);
  out.y.Sub(D, out.x).Mul(out.y, E);
  t.Add(C, C).Add(t, t).Add(t, t);
  out.y.Sub(out.y, t);
  out.t.Square(out.z);

  t.Mul(E, r.t).Add(t, t);
  b.Neg(t).MulScalar(b, q.x);

  t.Add(B, B).Add(t, t);
  a.Add(r.x, E).Square(a).Sub(a, A).Sub(a, G).Sub(a, t);

  c.Mul(out.z, r.t).Add(c, c).MulScalar(c, q.y);

  rOut = out;
}

void mulLine(gfP12& ret, const gfP2& a, const gfP2& b, const gfP2& c) {
  gfP6 a2{{}, a, b}, t3, t;
  a2.Mul(a2, ret.x);
  t3.MulScalar(ret.y, c);

  t.x.SetZero();
  t.y = a;
  t.z.Add(b, c);
  ret.x.Add(ret.x, ret.y).Mul(ret.x, t).Sub(ret.x, a2).Sub(ret.x, t3);
  ret.y.MulTau(a2).Add(ret.y, t3);
}

gfP12 miller(const twistPoint& q, const curvePoint& p) {
  gfP12 ret;
  ret.SetOne();

  twistPoint A = q;
  A.MakeAffine();
  curvePoint P = p;
  P.MakeAffine();

  twistPoint minusA;
  minusA.Neg(A);
  twistPoint r = A;
  gfP2 r2, a, b, c;
  r2.Square(A.y);

  for (size_t i = sixuPlus2NAF.size() - 1; i > 0; --i) {
    lineFunctionDouble(r, P, a, b, c, r);
    if (i != sixuPlus2NAF.size() - 1) ret.Square(ret);
    mulLine(ret, a, b, c);

    switch (sixuPlus2NAF[i - 1]) {
      case 1:
        lineFunctionAdd(r, A, P, r2, a, b, c, r);
        mulLine(ret, a, b, c);
        break;
      case -1:
        // -A has the same y^2.
        lineFunctionAdd(r, minusA, P, r2, a, b, c, r);
        mulLine(ret, a, b, c);
        break;
      default:
        break;
    }
  }

  // The closing steps add the p-th power of A and subtract its p^2-th power,
  // both carried through the twist: Q1 = (conj(x)*xi^((p-1)/3),
  // conj(y)*xi^((p-1)/2)), and -Q2 = (x*xi^((p^2-1)/3), y), whose y is the
  // negation of the p^2-th power's.
  twistPoint q1;
  q1.x.Conjugate(A.x).Mul(q1.x, xiToPMinus1Over3);
  q1.y.Conjugate(A.y).Mul(q1.y, xiToPMinus1Over2);
  q1.z.SetOne();
  q1.t.SetOne();

  twistPoint minusQ2;
  minusQ2.x.MulScalar(A.x, xiToPSquaredMinus1Over3);
  minusQ2.y = A.y;
  minusQ2.z.SetOne();
  minusQ2.t.SetOne();

  r2.Square(q1.y);
  lineFunctionAdd(r, q1, P, r2, a, b, c, r);
  mulLine(ret, a, b, c);

  r2.Square(minusQ2.y);
  lineFunctionAdd(r, minusQ2, P, r2, a, b, c, r);
  mulLine(ret, a, b, c);

  return ret;
}

gfP12 finalExponentiation(const gfP12& in) {
  // Easy part: in^(p^6 - 1), then to the p^2 + 1.
  gfP12 t1, inv;
  t1.Conjugate(in);
  inv.Invert(in);
  t1.Mul(t1, inv);

  gfP12 t2;
  t2.FrobeniusP2(t1);
  t1.Mul(t1, t2);

  // Hard part: (p^4 - p^2 + 1)/n written in base p with coefficients
  // polynomial in u.
  gfP12 fp, fp2, fp3;
  fp.Frobenius(t1);
  fp2.FrobeniusP2(t1);
  fp3.Frobenius(fp2);

  gfP12 fu, fu2, fu3;
  fu.Exp(t1, u());
  fu2.Exp(fu, u());
  fu3.Exp(fu2, u());

  gfP12 y3, fu2p, fu3p, y2;
  y3.Frobenius(fu);
  fu2p.Frobenius(fu2);
  fu3p.Frobenius(fu3);
  y2.FrobeniusP2(fu2);

  gfP12 y0;
  y0.Mul(fp, fp2).Mul(y0, fp3);

  // After the easy part the value lies in the cyclotomic subgroup, where
  // the conjugate is the inverse.
  gfP12 y1, y4, y5, y6;
  y1.Conjugate(t1);
  y5.Conjugate(fu2);
  y3.Conjugate(y3);
  y4.Mul(fu, fu2p).Conjugate(y4);
  y6.Mul(fu3, fu3p).Conjugate(y6);

  gfP12 t0;
  t0.Square(y6).Mul(t0, y4).Mul(t0, y5);
  t1.Mul(y3, y5).Mul(t1, t0);
  t0.Mul(t0, y2);
  t1.Square(t1).Mul(t1, t0).Square(t1);
  t0.Mul(t1, y1);
  t1.Mul(t1, y0);
  t0.Square(t0).Mul(t0, t1);
  return t0;
}

}  // namespace state::crypto::bn256
