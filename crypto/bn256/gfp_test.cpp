// F_p against GMP: the constants, the four primitives on both multiplication
// paths for random and boundary operands (also written over an operand), the
// Montgomery conversions, inversion and the byte and text forms.
#include "crypto/bn256/gfp.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;

// GoogleTest calls this SetUp before the first test, so test bodies can rely on Init() having run.
class Bn256Env : public ::testing::Environment {
 public:
  void SetUp() override { Init(); }
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Bn256Env);

TEST(GfpTest, Constants) {
  mpz_class uu = u().mpz();
  EXPECT_EQ(p(), 36 * uu * uu * uu * uu + 36 * uu * uu * uu + 24 * uu * uu + 6 * uu + 1);
  EXPECT_EQ(n(), 36 * uu * uu * uu * uu + 36 * uu * uu * uu + 18 * uu * uu + 6 * uu + 1);
  EXPECT_EQ(limbs(p2), p());
  // montMul reads only the low limb np[0]; this checks the other three as well.
  EXPECT_EQ(mod(limbs(np) * p(), R()), R() - 1);  // np = -p^-1 mod R, all 256 bits
  EXPECT_EQ(limbs(rN1), inv(R()));
  // montEncode multiplies by r2: a*R^2*R^-1 = a*R.
  EXPECT_EQ(limbs(r2), mod(R() * R()));
  // gfP::Invert ends with a product by r3, which turns its a^(p-2)*R^-1 into a^(p-2)*R.
  EXPECT_EQ(limbs(r3), mod(R() * R() * R()));
  // Makes the exponents (p-1)/6 and (p-1)/3 of the Frobenius constants whole numbers.
  EXPECT_EQ(mod(p(), 6), 1);
}

// Operands: the boundaries of the field, then random values.
std::vector<mpz_class> Operands(std::mt19937_64& rng, int random) {
  // The values are all below p, as the primitives require. The halves sit on either side of the
  // reduction: doubling (p-1)/2 gives p - 1, which stays, and doubling (p+1)/2 gives p + 1, which
  // must become 1. R mod p is the Montgomery form of 1.
  std::vector<mpz_class> v = {0,
                              1,
                              2,
                              p() - 1,
                              p() - 2,
                              (p() - 1) / 2,
                              (p() + 1) / 2,
                              mod(R()),
                              mod(mpz_class(1) << 255),
                              inv(R())};
  for (int i = 0; i < random; ++i) v.push_back(randomBelow(rng));
  return v;
}

// Runs each test on the multiplication path named by the parameter. ForceBMI2ForTest returns the
// path really in use, so a mismatch arises only when BMI2 is asked for and the processor lacks it;
// the test is then skipped.
class GfpPathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (ForceBMI2ForTest(GetParam()) != GetParam()) GTEST_SKIP() << "no BMI2 on this processor";
  }
  // hasBMI2 outlives the test, so BMI2 is selected again where the processor has it.
  void TearDown() override { ForceBMI2ForTest(true); }
};

TEST_P(GfpPathTest, PrimitivesAgainstGmp) {
  uint64_t seed = std::random_device{}();
  // Puts the seed into every failure message, so that a failing random run can be repeated.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  std::vector<mpz_class> ops = Operands(rng, 300);
  for (size_t i = 0; i < ops.size(); ++i) {
    const mpz_class& a = ops[i];
    for (size_t k = 0; k < 12; ++k) {
      // Pairs each operand with 12 partners spread over the list, 310 * 12 = 3720 pairs instead of
      // all 96100. For i = 3, k = 2 the partner is 21 + 62 = 83.
      const mpz_class& b = ops[(i * 7 + k * 31) % ops.size()];
      // Raw limbs, not Montgomery forms, so the product expected below keeps its factor R^-1.
      gfP A = toLimbs(a), B = toLimbs(b), c;
      gfpMul(c, A, B);
      ASSERT_EQ(limbs(c), mod(a * b * inv(R()))) << a << " * " << b;
      gfpAdd(c, A, B);
      ASSERT_EQ(limbs(c), mod(a + b)) << a << " + " << b;
      gfpSub(c, A, B);
      ASSERT_EQ(limbs(c), mod(a - b)) << a << " - " << b;
    }
    gfP A = toLimbs(a), c;
    gfpNeg(c, A);
    ASSERT_EQ(limbs(c), mod(-a)) << a;
    // Results written over an operand.
    c = A;
    // Result and both operands are one object here; c is reloaded from A before each primitive
    // because the previous one overwrote it.
    gfpMul(c, c, c);
    ASSERT_EQ(limbs(c), mod(a * a * inv(R()))) << a;
    c = A;
    gfpAdd(c, c, c);
    ASSERT_EQ(limbs(c), mod(a + a)) << a;
    c = A;
    gfpSub(c, c, c);
    ASSERT_EQ(limbs(c), 0) << a;
    c = A;
    gfpNeg(c, c);
    ASSERT_EQ(limbs(c), mod(-a)) << a;
    // Conversions.
    montEncode(c, A);
    ASSERT_EQ(c, element(a)) << a;
    montDecode(c, c);
    ASSERT_EQ(limbs(c), a) << a;
  }
}

// Few random operands, as one inversion costs more than 256 gfpMul calls. The boundary list adds
// zero, and e is inverted in place.
TEST_P(GfpPathTest, InvertAgainstGmp) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (const mpz_class& a : Operands(rng, 20)) {
    gfP e = element(a);
    e.Invert(e);
    EXPECT_EQ(value(e), inv(a)) << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, GfpPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BMI2" : "Ordinary"; });

TEST(GfpTest, Boundaries) {
  // one is the limb value 1, not the field's one, so pm1 + one is exactly p and must reduce to
  // zero.
  gfP c, zero{}, one{{1, 0, 0, 0}}, pm1 = toLimbs(p() - 1);
  gfpNeg(c, zero);
  EXPECT_EQ(c, zero);
  gfpAdd(c, pm1, one);
  EXPECT_EQ(c, zero);
  gfpSub(c, zero, one);
  EXPECT_EQ(c, pm1);
  EXPECT_EQ(newGFp(1), toLimbs(mod(R())));
  EXPECT_EQ(newGFp(-1), element(p() - 1));
  // The magnitude of INT64_MIN, 2^63, does not fit in int64_t; newGFp has to form it in unsigned
  // arithmetic.
  for (int64_t x : {int64_t{0}, int64_t{3}, int64_t{-3}, int64_t{INT64_MAX}, int64_t{INT64_MIN}}) {
    EXPECT_EQ(value(newGFp(x)), mod(mpz_class(std::to_string(x)))) << x;
  }
  EXPECT_EQ(c.Invert(zero), zero);
  EXPECT_EQ(c.Invert(newGFp(1)), newGFp(1));
}

TEST(GfpTest, Unmarshal) {
  // Unmarshal compares limbs from the top down: p + 1 is decided only at the lowest limb, and p
  // itself passes the whole loop without a decision.
  struct Case {
    const char* name;
    mpz_class value;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {"zero", 0, nullptr},
      {"p - 1", p() - 1, nullptr},
      {"p", p(), "bn256: coordinate equals modulus"},
      {"p + 1", p() + 1, "bn256: coordinate exceeds modulus"},
      {"p + 2^192 (top limb equal, next above)", p() + (mpz_class(1) << 192),
       "bn256: coordinate exceeds modulus"},
      {"2^256 - 1", R() - 1, "bn256: coordinate exceeds modulus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 32> in{};
    // Writes the value big-endian and right-aligned, leaving leading zeros in place. For zero, GMP
    // exports no bytes and the buffer stays as initialised.
    mpz_export(in.data() + 32 - (mpz_sizeinbase(c.value.get_mpz_t(), 256)), nullptr, 1, 1, 1, 0,
               c.value.get_mpz_t());
    gfP e;
    Error err = e.Unmarshal(in);
    EXPECT_EQ(err.Message(), c.err ? c.err : "");
    EXPECT_EQ(limbs(e), c.value);  // the value read, accepted or not
    if (!err) {
      std::array<uint8_t, 32> out;
      e.Marshal(out);
      EXPECT_EQ(out, in);
    }
  }
}

TEST(GfpTest, MarshalAndString) {
  gfP one;
  // Marshal does no conversion, so the element is decoded first to get the limbs of plain 1.
  montDecode(one, newGFp(1));
  std::array<uint8_t, 32> out;
  one.Marshal(out);
  std::array<uint8_t, 32> want{};
  want[31] = 1;
  EXPECT_EQ(out, want);
  // The stored limbs of one are R mod p, not the value 1.
  EXPECT_EQ(newGFp(1).String(),
            mod(R()).get_str(16).insert(0, 64 - mod(R()).get_str(16).size(), '0'));
  // Limb v[3] is printed first, and each limb is padded to 16 digits so that inner zeros are kept.
  EXPECT_EQ((gfP{{1, 2, 3, 0xabc}}).String(),
            "0000000000000abc000000000000000300000000000000020000000000000001");
}

}  // namespace
}  // namespace state::crypto::bn256
