// G1 points and the scalar decomposition: addition, doubling and scalar
// multiplication against affine GMP arithmetic, the lattice's promises
// (k = k1 + k2*lambda, both parts positive and at most 129 bits), and the
// curve check.
#include "crypto/bn256/curve.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/bn256/lattice.h"
#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;

Affine ToAffine(curvePoint a) {
  a.MakeAffine();
  if (a.IsInfinity()) return {0, 0, true};
  return {value(a.x), value(a.y)};
}

curvePoint FromAffine(const Affine& a) {
  curvePoint c;
  if (a.inf) return c.SetInfinity();
  c.x = element(a.x);
  c.y = element(a.y);
  c.z = newGFp(1);
  c.t = newGFp(1);
  return c;
}

const Affine kGen{1, 2};

// The same Jacobian coordinates (t is not kept by Add and Double).
bool Same(const curvePoint& a, const curvePoint& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// lambda with w0 + w1*lambda = 0 (mod n) for the first basis vector.
mpz_class Lambda() {
  const auto& v = curveLattice().vectors[0];
  return mod(-v[0].mpz() * inv(mod(v[1].mpz(), n()), n()), n());
}

// The scalars that matter: 0, 1, n and its neighbours, multiples of n below
// 2^256, the top of the range, then random 256-bit values.
std::vector<mpz_class> Scalars(std::mt19937_64& rng, int random) {
  std::vector<mpz_class> v = {
      0, 1, 2, 3, n() - 1, n(), n() + 1, 5 * n(), 5 * n() + 7, R() - 1, mpz_class(1) << 128};
  for (int i = 0; i < random; ++i) v.push_back(oracle::random(rng));
  return v;
}

TEST(CurveTest, GeneratorAndCurveCheck) {
  EXPECT_EQ(ToAffine(curveGen), kGen);
  EXPECT_EQ(value(curveB), 3);
  struct Case {
    const char* name;
    Affine point;
    bool on;
  } cases[] = {
      {"generator", kGen, true},
      {"(1, 3)", {1, 3}, false},
      {"(1, -2)", {1, p() - 2}, true},
      {"(0, 1)", {0, 1}, false},
  };
  for (const Case& c : cases) {
    curvePoint pt = FromAffine(c.point);
    EXPECT_EQ(pt.IsOnCurve(), c.on) << c.name;
  }
  curvePoint inf;
  EXPECT_TRUE(inf.SetInfinity().IsOnCurve());
  // Jacobian (x*z^2, y*z^3, z) is the same point; the check normalises it.
  curvePoint g = curveGen, d;
  d.Double(g);
  EXPECT_TRUE(d.IsOnCurve());
  EXPECT_EQ(d.z, newGFp(1));
}

TEST(CurveTest, ScalarMultiplicationAgainstGmp) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  curvePoint base = FromAffine(mul(kGen, randomBelow(rng, n())));
  Affine baseA = ToAffine(base);
  for (const mpz_class& k : Scalars(rng, 30)) {
    curvePoint c;
    c.Mul(curveGen, big(k));
    EXPECT_EQ(ToAffine(c), mul(kGen, k)) << k;
    c.Mul(base, big(k));
    EXPECT_EQ(ToAffine(c), mul(baseA, k)) << k;
  }
  // Infinity times anything, and a Jacobian (z != 1) operand.
  curvePoint inf, c;
  inf.SetInfinity();
  EXPECT_TRUE(c.Mul(inf, BigInt(12345)).IsInfinity());
  curvePoint jac;
  jac.Double(base);
  EXPECT_EQ(ToAffine(c.Mul(jac, BigInt(77))), mul(baseA, 154));
}

TEST(CurveTest, AddAndDoubleAgainstGmp) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 20; ++k) {
    Affine A = mul(kGen, randomBelow(rng, n())), B = mul(kGen, randomBelow(rng, n()));
    curvePoint a = FromAffine(A), b = FromAffine(B), c;
    // Jacobian operands (z != 1) exercise the general formulas.
    curvePoint a2, b2;
    a2.Double(a);
    b2.Double(b);
    EXPECT_EQ(ToAffine(c.Add(a, b)), add(A, B));
    EXPECT_EQ(ToAffine(c.Add(a2, b2)), add(dbl(A), dbl(B)));
    EXPECT_EQ(ToAffine(c.Double(a2)), dbl(dbl(A)));
    // a + a takes the doubling branch, also between different Jacobian forms.
    curvePoint a4;
    a4.Double(a2);
    curvePoint a3;
    a3.Add(a2, a);
    EXPECT_EQ(ToAffine(c.Add(a3, a3)), ToAffine(curvePoint().Double(a3)));
    EXPECT_EQ(ToAffine(c.Add(a2, a2)), ToAffine(a4));
    curvePoint negA;
    negA.Neg(a2);
    EXPECT_TRUE(c.Add(a2, negA).IsInfinity());
    EXPECT_EQ(negA.t, gfP{});
    curvePoint inf;
    inf.SetInfinity();
    EXPECT_EQ(ToAffine(c.Add(inf, b)), B);
    EXPECT_EQ(ToAffine(c.Add(b, inf)), B);
    // Written over an operand.
    c = a2;
    c.Double(c);
    EXPECT_TRUE(Same(c, a4));
    c = a;
    c.Add(c, b);
    EXPECT_EQ(ToAffine(c), add(A, B));
    c = b;
    c.Add(a, c);
    EXPECT_EQ(ToAffine(c), add(A, B));
  }
}

TEST(CurveTest, MakeAffine) {
  curvePoint inf;
  inf.SetInfinity();
  inf.x = newGFp(5);
  inf.MakeAffine();
  EXPECT_EQ(inf.x, gfP{});
  EXPECT_EQ(inf.y, newGFp(1));
  EXPECT_EQ(inf.z, gfP{});
  EXPECT_EQ(inf.t, gfP{});
  curvePoint d;
  d.Double(curveGen);
  d.MakeAffine();
  EXPECT_EQ(d.z, newGFp(1));
  EXPECT_EQ(d.t, newGFp(1));
  EXPECT_EQ(ToAffine(d), dbl(kGen));
}

TEST(LatticeTest, Constants) {
  const lattice& l = curveLattice();
  EXPECT_EQ(l.det.mpz(), 2 * n());
  EXPECT_EQ(half().mpz(), n() / 2);
  // Both basis vectors lie in the lattice of the same lambda.
  mpz_class lambda = Lambda();
  for (const auto& v : l.vectors) EXPECT_EQ(mod(v[0].mpz() + v[1].mpz() * lambda, n()), 0);
  // lambda is the scalar of (x, y) -> (beta*x, y) on G1.
  Affine phi{mod(value(xiTo2PSquaredMinus2Over3) * kGen.x), kGen.y};
  EXPECT_EQ(mul(kGen, lambda), phi);
}

TEST(LatticeTest, Decomposition) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  mpz_class lambda = Lambda();
  std::vector<mpz_class> ks = Scalars(rng, 2000);
  for (const mpz_class& k : ks) {
    std::vector<BigInt> parts = curveLattice().decompose(big(k));
    ASSERT_EQ(parts.size(), 2u);
    for (const BigInt& part : parts) {
      EXPECT_GT(part.Sign(), 0) << k;
      EXPECT_LE(part.BitLen(), 129u) << k;
    }
    EXPECT_EQ(mod(parts[0].mpz() + parts[1].mpz() * lambda, n()), mod(k, n())) << k;
    // The digits hold the parts' bits.
    std::vector<uint8_t> digits = curveLattice().Multi(big(k));
    mpz_class k1 = 0, k2 = 0;
    for (size_t i = digits.size(); i-- > 0;) {
      ASSERT_LE(digits[i], 3);
      k1 = 2 * k1 + (digits[i] & 1);
      k2 = 2 * k2 + (digits[i] >> 1);
    }
    EXPECT_EQ(k1, parts[0].mpz());
    EXPECT_EQ(k2, parts[1].mpz());
    EXPECT_EQ(digits.size(), std::max(parts[0].BitLen(), parts[1].BitLen()));
  }
}

TEST(LatticeTest, RoundThresholdIsHalfOfN) {
  const BigInt& det = curveLattice().det;
  struct Case {
    BigInt num;
    BigInt want;
  } cases[] = {
      {BigInt(0), BigInt(0)},
      {det * BigInt(7) + half(), BigInt(7)},
      {det * BigInt(7) + half() + BigInt(1), BigInt(8)},  // a quarter of det, not a half
      {det * BigInt(7) + det - BigInt(1), BigInt(8)},
  };
  for (Case& c : cases) {
    BigInt num = c.num;
    round(num, det);
    EXPECT_EQ(num, c.want) << c.num.String();
  }
}

TEST(LatticeTest, PrecomputeOrder) {
  std::vector<std::pair<size_t, size_t>> calls;
  curveLattice().Precompute([&](size_t i, size_t j) { calls.emplace_back(i, j); });
  std::vector<std::pair<size_t, size_t>> want = {{0, 1}, {0, 3}, {1, 2}, {1, 3}};
  EXPECT_EQ(calls, want);
}

}  // namespace
}  // namespace state::crypto::bn256
