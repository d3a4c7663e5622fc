// The extension tower: F_p^2 against GMP, the Frobenius constants against
// powers of xi computed with GMP, the ring laws, inverses and Frobenius maps
// of F_p^6 and F_p^12 checked against each other and against Exp, and every
// operation with its receiver as an operand.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "crypto/bn256/gfp12.h"
#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;

// Operands are drawn as plain integers and turned into Montgomery limbs; value() turns each result
// back, so the expected side never passes through the package's own multiplication or reduction.
TEST(TowerTest, Fp2AgainstGmp) {
  Rand r;
  SEED_TRACE(r);
  // Fp2 lists the coefficient of i first, so this is xi = i + 9. Multiplying i by it gives 9i - 1,
  // stored as (9, p-1).
  const Fp2 xi{1, 9};
  for (int k = 0; k < 200; ++k) {
    gfP2 a = r.e2(), b = r.e2(), c;
    Fp2 A = value(a), B = value(b);
    EXPECT_EQ(value(c.Mul(a, b)), mul(A, B));
    EXPECT_EQ(value(c.Square(a)), mul(A, A));
    EXPECT_EQ(value(c.MulXi(a)), mul(A, xi));
    EXPECT_EQ(value(c.MulScalar(a, b.y)), mul(A, Fp2{0, B.y}));
    // mod brings the negated coefficient back into [0, p), the range value() returns; a bare -A.x
    // would compare unequal.
    EXPECT_EQ(value(c.Conjugate(a)), (Fp2{mod(-A.x), A.y}));
    EXPECT_EQ(value(c.Add(a, b)), (Fp2{mod(A.x + B.x), mod(A.y + B.y)}));
    EXPECT_EQ(value(c.Sub(a, b)), (Fp2{mod(A.x - B.x), mod(A.y - B.y)}));
    // The inverse is checked by multiplying back, which needs a != 0; a random element is zero
    // only with negligible probability.
    EXPECT_EQ(mul(value(c.Invert(a)), A), (Fp2{0, 1}));
    // Decoding strips the Montgomery factor but still returns limbs, so the expected side uses
    // toLimbs on the plain integers and not element(), which would put the factor back.
    EXPECT_EQ(gfP2Decode(a), (gfP2{toLimbs(A.x), toLimbs(A.y)}));
  }
}

// The divisions in the exponents are exact because p = 1 (mod 6).
TEST(TowerTest, FrobeniusConstantsArePowersOfXi) {
  const Fp2 xi{1, 9};
  const mpz_class& q = p();
  EXPECT_EQ(value(xiToPMinus1Over6), pow(xi, (q - 1) / 6));
  EXPECT_EQ(value(xiToPMinus1Over3), pow(xi, (q - 1) / 3));
  EXPECT_EQ(value(xiToPMinus1Over2), pow(xi, (q - 1) / 2));
  EXPECT_EQ(value(xiTo2PMinus2Over3), pow(xi, (2 * q - 2) / 3));
  // The constants with p^2 in the exponent are single F_p values. Raising such a power of xi to p
  // - 1 gives 1, so it lies in F_p; the 0 in the first place checks that the coefficient of i
  // really vanishes.
  EXPECT_EQ((Fp2{0, value(xiToPSquaredMinus1Over3)}), pow(xi, (q * q - 1) / 3));
  EXPECT_EQ((Fp2{0, value(xiTo2PSquaredMinus2Over3)}), pow(xi, (2 * q * q - 2) / 3));
  EXPECT_EQ((Fp2{0, value(xiToPSquaredMinus1Over6)}), pow(xi, (q * q - 1) / 6));
  // The G1 endomorphism needs a primitive cube root of unity.
  mpz_class beta = value(xiTo2PSquaredMinus2Over3);
  // Needed beside the cube check, which 1 would pass as well. As 3 is prime, a value other than 1
  // whose cube is 1 has order exactly 3.
  EXPECT_NE(beta, 1);
  EXPECT_EQ(powm(beta, 3), 1);
}

// Fixes which field holds which power: in gfP6, z is the constant term and y the coefficient of
// tau; in gfP12, y is the constant term and x the coefficient of omega. The relations tau^3 = xi
// and omega^2 = tau then define the tower.
TEST(TowerTest, Generators) {
  gfP2 one2;
  one2.SetOne();
  EXPECT_EQ(value(gfP2().MulXi(one2)), (Fp2{1, 9}));

  gfP6 tau{}, t;
  tau.y = one2;
  gfP6 one6;
  one6.SetOne();
  EXPECT_EQ(t.MulTau(one6), tau);
  // tau^3 = xi
  gfP6 xi6{};
  xi6.z.MulXi(one2);
  EXPECT_EQ(t.Mul(tau, tau).Mul(t, tau), xi6);

  gfP12 omega{}, w;
  omega.x = one6;
  gfP12 tau12{};
  tau12.y = tau;
  EXPECT_EQ(w.Square(omega), tau12);
  EXPECT_EQ(w.Mul(omega, omega), tau12);
}

TEST(TowerTest, InversesAndZero) {
  Rand r;
  SEED_TRACE(r);
  for (int k = 0; k < 20; ++k) {
    gfP2 a2 = r.e2(), c2;
    EXPECT_TRUE(c2.Invert(a2).Mul(c2, a2).IsOne());
    gfP6 a6 = r.e6(), c6;
    EXPECT_TRUE(c6.Invert(a6).Mul(c6, a6).IsOne());
    gfP12 a12 = r.e12(), c12;
    EXPECT_TRUE(c12.Invert(a12).Mul(c12, a12).IsOne());
  }
  // Zero has no inverse; Invert must answer with zero, here also when it writes over its own
  // input.
  gfP2 z2{};
  EXPECT_TRUE(z2.Invert(z2).IsZero());
  gfP6 z6{};
  EXPECT_TRUE(z6.Invert(z6).IsZero());
  gfP12 z12{};
  EXPECT_TRUE(z12.Invert(z12).IsZero());
}

// The two sides of a comparison write to different receivers, l and r, because both calls finish
// before the values are compared; a shared receiver would be compared with itself.
template <class T>
void ExpectRingLaws(const T& a, const T& b, const T& c) {
  T l, r, t;
  EXPECT_EQ(l.Square(a), r.Mul(a, a));
  EXPECT_EQ(l.Mul(a, b), r.Mul(b, a));
  EXPECT_EQ(l.Mul(a, b).Mul(l, c), r.Mul(b, c).Mul(a, r));
  // t holds a*c while r still holds a*b; writing the second product into r would lose the first.
  EXPECT_EQ(l.Add(b, c).Mul(a, l), r.Mul(a, b).Add(r, t.Mul(a, c)));
  EXPECT_EQ(l.Sub(a, b).Add(l, b), a);
  EXPECT_TRUE(l.Neg(a).Add(l, a).IsZero());
}

TEST(TowerTest, RingLaws) {
  Rand r;
  SEED_TRACE(r);
  for (int k = 0; k < 10; ++k) {
    ExpectRingLaws(r.e6(), r.e6(), r.e6());
    ExpectRingLaws(r.e12(), r.e12(), r.e12());
  }
  // The scalar products agree with the full products by embedded elements.
  gfP6 a = r.e6(), l, m;
  gfP2 b = r.e2();
  EXPECT_EQ(l.MulScalar(a, b), m.Mul(a, gfP6{{}, {}, b}));
  // Each scalar product is tied to the next wider one: MulGFP to MulScalar here, and MulScalar to
  // the full Mul above. The scalar sits in the constant term, the last field.
  EXPECT_EQ(l.MulGFP(a, b.y), m.MulScalar(a, gfP2{{}, b.y}));
  gfP12 a12 = r.e12(), l12, m12;
  EXPECT_EQ(l12.MulScalar(a12, a), m12.Mul(a12, gfP12{{}, a}));
}

TEST(TowerTest, FrobeniusMaps) {
  Rand r;
  SEED_TRACE(r);
  for (int k = 0; k < 3; ++k) {
    gfP12 a = r.e12(), f, t;
    EXPECT_EQ(f.Frobenius(a), t.Exp(a, P()));
    f = a;
    std::vector<gfP12> steps;
    // steps[i] is a^(p^(i+1)), so index 1 is the p^2 map, 3 the p^4 map, 5 the p^6 map, which
    // equals conjugation, and 11 the identity, as a^(p^12) = a in this field. The vector keeps
    // copies, so later rounds leave earlier entries alone.
    for (int i = 0; i < 12; ++i) steps.push_back(f.Frobenius(f));
    EXPECT_EQ(steps[11], a);
    EXPECT_EQ(t.FrobeniusP2(a), steps[1]);
    EXPECT_EQ(t.FrobeniusP4(a), steps[3]);
    EXPECT_EQ(t.Conjugate(a), steps[5]);

    gfP6 b = r.e6(), g, s;
    g = b;
    std::vector<gfP6> steps6;
    for (int i = 0; i < 6; ++i) steps6.push_back(g.Frobenius(g));
    // F_p^6 has degree 6, so here six steps already lead back to b.
    EXPECT_EQ(steps6[5], b);
    EXPECT_EQ(s.FrobeniusP2(b), steps6[1]);
    EXPECT_EQ(s.FrobeniusP4(b), steps6[3]);
  }
}

TEST(TowerTest, Exp) {
  Rand r;
  SEED_TRACE(r);
  gfP12 a = r.e12(), e, want;
  EXPECT_TRUE(e.Exp(a, BigInt(0)).IsOne());
  EXPECT_EQ(e.Exp(a, BigInt(1)), a);
  // 6 is 110 in binary, so the exponent has set and clear bits; the expected value is (a^2 * a)^2.
  EXPECT_EQ(e.Exp(a, BigInt(6)), want.Square(a).Mul(want, a).Square(want));
  // a^(p^12 - 1) = 1 for a != 0.
  BigInt p12 = P();
  // p12 starts as p, so eleven more factors make p^12.
  for (int i = 1; i < 12; ++i) p12 = p12 * P();
  EXPECT_TRUE(e.Exp(a, p12 - BigInt(1)).IsOne());
}

// Each operation into a fresh value and written over each operand.
template <class T>
using Op = std::function<void(T&, const T&, const T&)>;

// want comes from a fresh receiver; the same operation is then repeated with c as first operand,
// as second operand and as both. This catches code that stores one coordinate of the result and
// afterwards reads the old one from an operand. For operations that ignore b, the second case
// instead shows that stale contents of the receiver do not leak into the result.
template <class T>
void ExpectReceiverSafe(const std::vector<std::pair<const char*, Op<T>>>& ops, const T& a,
                        const T& b) {
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    T want, c;
    op(want, a, b);
    c = a;
    op(c, c, b);
    EXPECT_EQ(c, want);
    c = b;
    op(c, a, c);
    EXPECT_EQ(c, want);
    // With both operands the same object the result is a op a, so the expected value has to be
    // computed anew.
    op(want, a, a);
    c = a;
    op(c, c, c);
    EXPECT_EQ(c, want);
  }
}

// The pairing depends on this property, for example in ret.Square(ret) and y3.Conjugate(y3). The
// scalars k, k2 and k6 are fixed for the whole test, so that want and c are computed with the same
// one.
TEST(TowerTest, ReceiverAsOperand) {
  Rand r;
  SEED_TRACE(r);
  const gfP k = r.e2().x;
  const gfP2 k2 = r.e2();
  const gfP6 k6 = r.e6();
  ExpectReceiverSafe<gfP2>(
      {
          {"Add", [](gfP2& c, const gfP2& a, const gfP2& b) { c.Add(a, b); }},
          {"Sub", [](gfP2& c, const gfP2& a, const gfP2& b) { c.Sub(a, b); }},
          {"Mul", [](gfP2& c, const gfP2& a, const gfP2& b) { c.Mul(a, b); }},
          {"MulScalar", [&](gfP2& c, const gfP2& a, const gfP2&) { c.MulScalar(a, k); }},
          {"MulXi", [](gfP2& c, const gfP2& a, const gfP2&) { c.MulXi(a); }},
          {"Square", [](gfP2& c, const gfP2& a, const gfP2&) { c.Square(a); }},
          {"Invert", [](gfP2& c, const gfP2& a, const gfP2&) { c.Invert(a); }},
          {"Conjugate", [](gfP2& c, const gfP2& a, const gfP2&) { c.Conjugate(a); }},
          {"Neg", [](gfP2& c, const gfP2& a, const gfP2&) { c.Neg(a); }},
      },
      r.e2(), r.e2());
  ExpectReceiverSafe<gfP6>(
      {
          {"Add", [](gfP6& c, const gfP6& a, const gfP6& b) { c.Add(a, b); }},
          {"Sub", [](gfP6& c, const gfP6& a, const gfP6& b) { c.Sub(a, b); }},
          {"Mul", [](gfP6& c, const gfP6& a, const gfP6& b) { c.Mul(a, b); }},
          {"MulScalar", [&](gfP6& c, const gfP6& a, const gfP6&) { c.MulScalar(a, k2); }},
          {"MulGFP", [&](gfP6& c, const gfP6& a, const gfP6&) { c.MulGFP(a, k); }},
          {"MulTau", [](gfP6& c, const gfP6& a, const gfP6&) { c.MulTau(a); }},
          {"Square", [](gfP6& c, const gfP6& a, const gfP6&) { c.Square(a); }},
          {"Invert", [](gfP6& c, const gfP6& a, const gfP6&) { c.Invert(a); }},
          {"Neg", [](gfP6& c, const gfP6& a, const gfP6&) { c.Neg(a); }},
          {"Frobenius", [](gfP6& c, const gfP6& a, const gfP6&) { c.Frobenius(a); }},
          {"FrobeniusP2", [](gfP6& c, const gfP6& a, const gfP6&) { c.FrobeniusP2(a); }},
          {"FrobeniusP4", [](gfP6& c, const gfP6& a, const gfP6&) { c.FrobeniusP4(a); }},
      },
      r.e6(), r.e6());
  ExpectReceiverSafe<gfP12>(
      {
          {"Add", [](gfP12& c, const gfP12& a, const gfP12& b) { c.Add(a, b); }},
          {"Sub", [](gfP12& c, const gfP12& a, const gfP12& b) { c.Sub(a, b); }},
          {"Mul", [](gfP12& c, const gfP12& a, const gfP12& b) { c.Mul(a, b); }},
          {"MulScalar", [&](gfP12& c, const gfP12& a, const gfP12&) { c.MulScalar(a, k6); }},
          {"Exp", [](gfP12& c, const gfP12& a, const gfP12&) { c.Exp(a, BigInt(0x1234567)); }},
          {"Square", [](gfP12& c, const gfP12& a, const gfP12&) { c.Square(a); }},
          {"Invert", [](gfP12& c, const gfP12& a, const gfP12&) { c.Invert(a); }},
          {"Conjugate", [](gfP12& c, const gfP12& a, const gfP12&) { c.Conjugate(a); }},
          {"Neg", [](gfP12& c, const gfP12& a, const gfP12&) { c.Neg(a); }},
          {"Frobenius", [](gfP12& c, const gfP12& a, const gfP12&) { c.Frobenius(a); }},
          {"FrobeniusP2", [](gfP12& c, const gfP12& a, const gfP12&) { c.FrobeniusP2(a); }},
          {"FrobeniusP4", [](gfP12& c, const gfP12& a, const gfP12&) { c.FrobeniusP4(a); }},
      },
      r.e12(), r.e12());
}

// The expected texts are put together from gfP::String, so only the nesting, order and separators
// are tested, not how a single gfP is printed.
TEST(TowerTest, Strings) {
  gfP2 a{{{1, 0, 0, 0}}, {{2, 0, 0, 0}}};
  std::string one = gfP{{1, 0, 0, 0}}.String(), two = gfP{{2, 0, 0, 0}}.String();
  std::string s2 = "(" + one + ", " + two + ")";
  EXPECT_EQ(a.String(), s2);
  gfP6 b{a, a, a};
  std::string s6 = "(" + s2 + ", " + s2 + ", " + s2 + ")";
  EXPECT_EQ(b.String(), s6);
  // The gfP12 text joins its halves with a bare comma, while the gfP2 and gfP6 texts use a comma
  // and a space.
  EXPECT_EQ((gfP12{b, b}).String(), "(" + s6 + "," + s6 + ")");
}

}  // namespace
}  // namespace state::crypto::bn256
