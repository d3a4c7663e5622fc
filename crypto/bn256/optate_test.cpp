// The pairing's parts: the digits of 6u + 2, the line steps against the
// group law, the sparse line product against a full F_p^12 product, and the
// pairing e(P, Q) = finalExponentiation(miller(Q, P)) through its algebraic
// laws (bilinearity, non-degeneracy, order n) and the final exponentiation
// against a plain power with the exponent (p^12 - 1)/n.
#include "crypto/bn256/optate.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;

struct PairingRand : Rand {
  mpz_class scalar() { return randomBelow(rng, n()); }
  // Multiples of the generators, left in Jacobian form (z != 1).
  curvePoint g1() { return curvePoint().Mul(curveGen, big(scalar())); }
  twistPoint g2() { return twistPoint().Mul(twistGen, big(scalar())); }
};

bool SameAffine(twistPoint a, twistPoint b) {
  a.MakeAffine();
  b.MakeAffine();
  return a.x == b.x && a.y == b.y && a.IsInfinity() == b.IsInfinity();
}

template <class Point>
bool SameFields(const Point& a, const Point& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.t == b.t;
}

bool TIsZSquared(const twistPoint& a) { return a.t == gfP2().Square(a.z); }

gfP12 Pairing(const curvePoint& p, const twistPoint& q) {
  return finalExponentiation(miller(q, p));
}

TEST(OptateTest, NafDigitsSumToSixUPlusTwo) {
  mpz_class sum = 0;
  for (size_t i = sixuPlus2NAF.size(); i-- > 0;) {
    int d = sixuPlus2NAF[i];
    EXPECT_TRUE(d == -1 || d == 0 || d == 1) << i;
    sum = 2 * sum + d;
  }
  EXPECT_EQ(sum, 6 * u().mpz() + 2);
  EXPECT_EQ(sum, mpz_class("29793968203157093288"));
  // The loop's first step doubles without an addition before it: the top
  // digit must be the leading one.
  EXPECT_EQ(sixuPlus2NAF.back(), 1);
}

// Each step moves the running point as the group law does and leaves t =
// z^2 behind, also when it writes over its input.
TEST(OptateTest, LineStepsFollowTheGroupLaw) {
  PairingRand r;
  SEED_TRACE(r);
  curvePoint q = r.g1();
  q.MakeAffine();
  for (int k = 0; k < 8; ++k) {
    twistPoint run = r.g2(), p = r.g2();
    run.t.Square(run.z);
    p.MakeAffine();
    gfP2 r2, a, b, c, a2, b2, c2;
    r2.Square(p.y);

    twistPoint out, want;
    lineFunctionDouble(run, q, a, b, c, out);
    EXPECT_TRUE(SameAffine(out, want.Double(run)));
    EXPECT_TRUE(TIsZSquared(out));
    twistPoint same = run;
    lineFunctionDouble(same, q, a2, b2, c2, same);
    EXPECT_TRUE(SameFields(same, out));
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);

    lineFunctionAdd(run, p, q, r2, a, b, c, out);
    EXPECT_TRUE(SameAffine(out, want.Add(run, p)));
    EXPECT_TRUE(TIsZSquared(out));
    same = run;
    lineFunctionAdd(same, p, q, r2, a2, b2, c2, same);
    EXPECT_TRUE(SameFields(same, out));
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);
  }
}

TEST(OptateTest, MulLineIsAFullProductByTheLine) {
  PairingRand r;
  SEED_TRACE(r);
  for (int k = 0; k < 50; ++k) {
    gfP12 ret = r.e12();
    gfP2 a = r.e2(), b = r.e2(), c = r.e2();
    gfP12 line{{{}, a, b}, {{}, {}, c}};
    gfP12 want;
    want.Mul(ret, line);
    mulLine(ret, a, b, c);
    EXPECT_EQ(ret, want);
  }
}

TEST(OptateTest, FinalExponentiationIsThePowerByTheCofactorOfN) {
  PairingRand r;
  SEED_TRACE(r);
  mpz_class q = p();
  BigInt e = big((q * q * q * q * q * q * q * q * q * q * q * q - 1) / n());
  for (int k = 0; k < 2; ++k) {
    gfP12 x = r.e12();
    EXPECT_EQ(finalExponentiation(x), gfP12().Exp(x, e));
  }
  gfP12 one;
  one.SetOne();
  EXPECT_TRUE(finalExponentiation(one).IsOne());
}

TEST(OptateTest, PairingIsBilinearNonDegenerateOfOrderN) {
  PairingRand r;
  SEED_TRACE(r);
  gfP12 base = Pairing(curveGen, twistGen);
  EXPECT_FALSE(base.IsOne());
  EXPECT_TRUE(gfP12().Exp(base, Order()).IsOne());

  for (int k = 0; k < 3; ++k) {
    mpz_class a = r.scalar(), b = r.scalar();
    curvePoint pa = curvePoint().Mul(curveGen, big(a));
    twistPoint qb = twistPoint().Mul(twistGen, big(b));
    gfP12 e = Pairing(pa, qb);
    EXPECT_EQ(e, gfP12().Exp(base, big(mod(a * b, n()))));
    EXPECT_TRUE(gfP12().Exp(e, Order()).IsOne());

    // Additive in each argument on its own.
    curvePoint p2 = r.g1(), psum;
    psum.Add(pa, p2);
    EXPECT_EQ(Pairing(psum, qb), gfP12().Mul(e, Pairing(p2, qb)));
    twistPoint q2 = r.g2(), qsum;
    qsum.Add(qb, q2);
    EXPECT_EQ(Pairing(pa, qsum), gfP12().Mul(e, Pairing(pa, q2)));
  }
}

// miller makes its own affine copies: Jacobian inputs give the value of
// their affine forms, a negated affine point (t = 0) the inverse pairing,
// and the inputs stay as they were.
TEST(OptateTest, MillerNormalisesCopies) {
  PairingRand r;
  SEED_TRACE(r);
  curvePoint p = r.g1();
  twistPoint q = r.g2();
  const curvePoint p0 = p;
  const twistPoint q0 = q;
  gfP12 e = Pairing(p, q);
  EXPECT_TRUE(SameFields(p, p0));
  EXPECT_TRUE(SameFields(q, q0));

  curvePoint pa = p;
  pa.MakeAffine();
  twistPoint qa = q;
  qa.MakeAffine();
  EXPECT_EQ(Pairing(pa, qa), e);

  twistPoint negated;
  negated.Neg(qa);
  ASSERT_EQ(negated.t, gfP2{});
  EXPECT_TRUE(gfP12().Mul(e, Pairing(p, negated)).IsOne());
}

}  // namespace
}  // namespace state::crypto::bn256
