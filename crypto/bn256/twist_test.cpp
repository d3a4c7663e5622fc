// G2 points: the twist's constants, the subgroup check (a twist point outside
// the order-n subgroup, found by solving the twist equation, is refused until
// the cofactor is cleared), and the group laws of the arithmetic.
#include "crypto/bn256/twist.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;

bool SameAffine(twistPoint a, twistPoint b) {
  a.MakeAffine();
  b.MakeAffine();
  if (a.IsInfinity() || b.IsInfinity()) return a.IsInfinity() == b.IsInfinity();
  return a.x == b.x && a.y == b.y;
}

// A point of the twist with a random x, in general outside the subgroup.
twistPoint RandomTwistPoint(std::mt19937_64& rng) {
  Fp2 b = value(twistB);
  for (;;) {
    Fp2 x{randomBelow(rng), randomBelow(rng)};
    Fp2 rhs = mul(mul(x, x), x);
    rhs = {mod(rhs.x + b.x), mod(rhs.y + b.y)};
    Fp2 y;
    if (!sqrt(rhs, y)) continue;
    twistPoint t;
    t.x = element(x);
    t.y = element(y);
    t.z.SetOne();
    t.t.SetOne();
    return t;
  }
}

TEST(TwistTest, Constants) {
  // b * xi = 3
  EXPECT_EQ(mul(value(twistB), Fp2{1, 9}), (Fp2{0, 3}));
  twistPoint g = twistGen;
  EXPECT_TRUE(g.IsOnCurve());  // the equation and the subgroup
  twistPoint r;
  EXPECT_TRUE(r.Mul(twistGen, Order()).IsInfinity());
  EXPECT_FALSE(r.Mul(twistGen, Order() - BigInt(1)).IsInfinity());
}

TEST(TwistTest, PointsOutsideTheSubgroupAreRefused) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // The twist has n*(2p - n) points.
  BigInt cofactor = P() + P() - Order();
  for (int k = 0; k < 3; ++k) {
    twistPoint q = RandomTwistPoint(rng);
    twistPoint copy = q;
    EXPECT_FALSE(copy.IsOnCurve());
    twistPoint cleared;
    cleared.Mul(q, cofactor);
    EXPECT_FALSE(cleared.IsInfinity());
    EXPECT_TRUE(cleared.IsOnCurve());
  }
  // Off the twist altogether.
  twistPoint off = twistGen;
  gfpAdd(off.y.y, off.y.y, newGFp(1));
  EXPECT_FALSE(off.IsOnCurve());
}

TEST(TwistTest, GroupLaws) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 4; ++k) {
    BigInt a = big(randomBelow(rng, n())), b = big(randomBelow(rng, n()));
    twistPoint pa, pb, sum, want;
    pa.Mul(twistGen, a);
    pb.Mul(twistGen, b);
    sum.Add(pa, pb);
    want.Mul(twistGen, a + b);
    EXPECT_TRUE(SameAffine(sum, want));
    EXPECT_TRUE(SameAffine(sum.Add(pa, pa), want.Double(pa)));
    twistPoint neg;
    neg.Neg(pa);
    EXPECT_TRUE(sum.Add(pa, neg).IsInfinity());
    EXPECT_EQ(neg.t, gfP2{});
    // Written over an operand.
    twistPoint d = pa;
    d.Double(d);
    EXPECT_TRUE(SameAffine(d, want.Double(pa)));
    d = pa;
    d.Add(d, pb);
    EXPECT_TRUE(SameAffine(d, sum.Add(pa, pb)));
    EXPECT_TRUE(d.IsOnCurve());
  }
  twistPoint r;
  EXPECT_TRUE(r.Mul(twistGen, BigInt(0)).IsInfinity());
  EXPECT_TRUE(SameAffine(r.Mul(twistGen, Order() + BigInt(1)), twistGen));
  EXPECT_TRUE(r.Mul(twistGen, Order() * BigInt(5)).IsInfinity());
  twistPoint inf;
  inf.SetInfinity();
  EXPECT_TRUE(inf.IsOnCurve());
  EXPECT_TRUE(SameAffine(r.Add(inf, twistGen), twistGen));
}

TEST(TwistTest, String) {
  twistPoint inf;
  inf.SetInfinity();
  std::string zero(64, '0'), one = std::string(63, '0') + "1";
  EXPECT_EQ(inf.String(), "((" + zero + ", " + zero + "), (" + zero + ", " + one + "))");
}

}  // namespace
}  // namespace state::crypto::bn256
