// Curve arithmetic: known multiples of the base point, the refused scalars,
// the point encoding, and scalar multiplication against a double-and-add
// model built from Add and Double.
#include "crypto/secp256k1/curve.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace state::crypto::secp256k1 {
namespace {

// Checks the curve object against itself by independent routes. Multiples of the base point from
// ScalarBaseMult are compared with results built from Add and Double, and random scalars go
// through a bit-by-bit model of the same multiplication. Other tests pin the inputs that give no
// point, those that end the process, and the byte layout of Marshal and readBits. Expected values
// come from the curve's own parameters, so apart from small literals no outside test vectors are
// needed.
const BitCurve& C() { return TheCurve(); }

std::vector<uint8_t> Bytes32(const BigInt& v) {
  std::vector<uint8_t> out(32);
  v.FillBytes(out);
  return out;
}

Point G() { return {C().Gx, C().Gy}; }

TEST(CurveTest, OnCurve) {
  EXPECT_TRUE(C().IsOnCurve(C().Gx, C().Gy));
  EXPECT_FALSE(C().IsOnCurve(C().Gx, C().Gy + 1));
  // Coordinates are taken modulo P.
  EXPECT_TRUE(C().IsOnCurve(C().Gx + C().P, C().Gy));
}

TEST(CurveTest, ParamsIsAFreshCopy) {
  CurveParams p = C().Params();
  EXPECT_EQ(p.P, C().P);
  EXPECT_EQ(p.N, C().N);
  EXPECT_EQ(p.B, BigInt(7));
  EXPECT_EQ(p.Gx, C().Gx);
  EXPECT_EQ(p.Gy, C().Gy);
  EXPECT_EQ(p.BitSize, 256);
  EXPECT_EQ(p.Name, "");
  // Changing the returned record must not reach the shared curve, which a later call to Params
  // then confirms.
  p.P = BigInt(1);
  EXPECT_NE(C().Params().P, BigInt(1));
}

TEST(CurveTest, KnownMultiplesOfTheBasePoint) {
  Point g = G();
  auto two = C().Double(g.X, g.Y);
  ASSERT_TRUE(two);
  auto three = C().Add(g.X, g.Y, two->X, two->Y);
  ASSERT_TRUE(three);
  // N times the base point is infinity, so N-1 times it is its negation: the same x with y
  // replaced by P - Gy. The two rows for three show that leading zero bytes do not change a
  // scalar.
  struct Case {
    const char* name;
    std::vector<uint8_t> scalar;
    Point want;
  } cases[] = {
      {"one", {1}, g},
      {"N-1", Bytes32(C().N - 1), {C().Gx, C().P - C().Gy}},
      {"two", {2}, *two},
      {"three", {3}, *three},
      {"three in 32 bytes", Bytes32(BigInt(3)), *three},
  };
  for (const auto& c : cases) {
    auto got = C().ScalarBaseMult(c.scalar);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_TRUE(C().IsOnCurve(got->X, got->Y)) << c.name;
  }
}

// Scalars are not reduced modulo N. N+1 would otherwise act as 1 and give the base point, but it
// is refused like zero.
TEST(CurveTest, RefusedScalarsGiveNoPoint) {
  struct Case {
    const char* name;
    std::vector<uint8_t> scalar;
  } cases[] = {
      {"empty", {}},
      {"one zero byte", {0}},
      {"32 zero bytes", std::vector<uint8_t>(32, 0)},
      {"N", Bytes32(C().N)},
      {"N+1", Bytes32(C().N + 1)},
      {"all ones", std::vector<uint8_t>(32, 0xff)},
  };
  for (const auto& c : cases) EXPECT_FALSE(C().ScalarBaseMult(c.scalar)) << c.name;
}

TEST(CurveDeathTest, ScalarsLongerThan32BytesStop) {
  // The value is just 1, so this case proves that the stop depends on the length and not on the
  // size of the number.
  std::vector<uint8_t> zero_led(33, 0);
  zero_led[32] = 1;
  // EXPECT_EXIT runs the statement in a child process and matches its stderr, so the test program
  // itself survives the stop.
  EXPECT_EXIT(C().ScalarBaseMult(zero_led), testing::ExitedWithCode(1),
              "can't handle scalars > 256 bits");
  EXPECT_EXIT(C().ScalarBaseMult(std::vector<uint8_t>(33, 0x11)), testing::ExitedWithCode(1),
              "can't handle scalars > 256 bits");
}

TEST(CurveTest, ScalarMultRefusesPointsOffTheCurve) {
  EXPECT_FALSE(C().ScalarMult(C().Gx, C().Gy + 1, std::vector<uint8_t>{2}));
  // A coordinate not below P is not reduced first.
  EXPECT_FALSE(C().ScalarMult(C().Gx + C().P, C().Gy, std::vector<uint8_t>{2}));
}

TEST(CurveTest, NoAffineResultForInfinity) {
  Point g = G();
  // Both sums have equal x coordinates, so h is 0 in addJacobian and the resulting Z cannot be
  // inverted. Doubling a point needs Double.
  EXPECT_FALSE(C().Add(g.X, g.Y, g.X, g.Y)) << "a point added to itself";
  EXPECT_FALSE(C().Add(g.X, g.Y, g.X, C().P - g.Y)) << "a point added to its negation";
  // (5, 0) is not on the curve, but Double does not test that; the result depends only on Z =
  // 2*y*z being 0.
  EXPECT_FALSE(C().Double(BigInt(5), BigInt(0))) << "doubling with y = 0";
  EXPECT_FALSE(C().Add(BigInt(0), BigInt(0), BigInt(0), BigInt(0)));
}

// Scalar multiplication on the library side against double-and-add with the
// BigInt formulas, for random scalars and a point other than the base point.
TEST(CurveTest, ScalarMultMatchesDoubleAndAdd) {
  const unsigned seed = std::random_device{}();
  // Puts the seed into every failure message, so a failing run can be repeated by fixing seed to
  // that value.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto base = C().ScalarBaseMult(std::vector<uint8_t>{0x2a});
  ASSERT_TRUE(base);
  for (int iter = 0; iter < 16; ++iter) {
    std::vector<uint8_t> k(1 + rng() % 32);
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    // An odd first byte keeps k non-zero; a clear top bit keeps 32 bytes below N.
    k[0] |= 1;
    if (k.size() == 32) k[0] &= 0x7f;
    // Empty stands for infinity, which has no affine form, until the first set bit copies base.
    // For the byte 5 (binary 101) the steps are base, double, double, add: 5 times base.
    std::optional<Point> acc;
    for (uint8_t byte : k) {
      for (int bit = 7; bit >= 0; --bit) {
        if (acc) acc = C().Double(acc->X, acc->Y);
        // After the doubling acc is m times base with m even and m + 1 not above k, which is below
        // N. It therefore never equals base or its negation, the two inputs for which Add gives no
        // point.
        if ((byte >> bit) & 1) acc = acc ? C().Add(acc->X, acc->Y, base->X, base->Y) : base;
        ASSERT_TRUE(!acc || C().IsOnCurve(acc->X, acc->Y));
      }
    }
    auto got = C().ScalarMult(base->X, base->Y, k);
    ASSERT_TRUE(got && acc);
    EXPECT_EQ(*got, *acc) << "scalar length " << k.size();
  }
}

TEST(CurveTest, MarshalAndUnmarshal) {
  std::vector<uint8_t> m = C().Marshal(BigInt(0x0102), C().Gy);
  ASSERT_EQ(m.size(), 65u);
  EXPECT_EQ(m[0], 4);
  // The value takes only two of the 32 bytes of x, so bytes 1 to 30 must be zero padding after the
  // prefix.
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(m[i], 0) << i;
  EXPECT_EQ(m[31], 0x01);
  EXPECT_EQ(m[32], 0x02);
  auto back = C().Unmarshal(m);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Point{BigInt(0x0102), C().Gy}));

  // Only the low 256 bits of a coordinate are kept.
  std::vector<uint8_t> wide = C().Marshal(BigInt(1).Lsh(256) + 5, BigInt(1));
  EXPECT_EQ(wide[32], 5);

  // Every byte is 4, so the prefix is right and only the length can cause the refusal.
  EXPECT_FALSE(C().Unmarshal(std::vector<uint8_t>(64, 4)));
  EXPECT_FALSE(C().Unmarshal(std::vector<uint8_t>(66, 4)));
  std::vector<uint8_t> compressed_prefix = m;
  compressed_prefix[0] = 2;
  EXPECT_FALSE(C().Unmarshal(compressed_prefix));
  // No curve test: an off-curve point still decodes.
  EXPECT_TRUE(C().Unmarshal(C().Marshal(BigInt(1), BigInt(1))));
}

TEST(CurveTest, ReadBits) {
  uint8_t buf[4] = {9, 9, 9, 9};
  readBits(BigInt(0x0102), buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{9, 9, 1, 2}));
  readBits(BigInt(0x0a0b0c0d0e), buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x0b, 0x0c, 0x0d, 0x0e}));
  // buf carries over between the calls: 0x0b and 0x0c are left from the previous write, because
  // this value covers just two bytes. The sign is dropped and only the magnitude is written.
  readBits(BigInt(-0x0304), buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x0b, 0x0c, 3, 4}));
}

}  // namespace
}  // namespace state::crypto::secp256k1
