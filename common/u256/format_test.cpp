/*
 * Pins the text of a formatted word with fixed cases around the 19-digit chunk size, then compares
 * random words with the model's digits, and last checks that unknown verbs throw.
 */
#include "common/u256/format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/u256/arithmetic.h"
#include "common/u256/word_testing.h"

namespace state::common::u256 {
namespace {

using testing::ModelOf;
using testing::Pow2;

TEST(Format, DecimalAndHex) {
  // Equals the chunk divisor in FormatDecimal: the first pass leaves remainder 0 and quotient 1,
  // so it must write 19 zeros before the final 1.
  const Uint256 ten19(10'000'000'000'000'000'000ull);
  struct Case {
    Uint256 in;
    std::string dec;
    std::string hex;
  } cases[] = {
      {Uint256(), "0", "0"},
      {Uint256(255), "255", "ff"},
      {Pow2(64), "18446744073709551616", "10000000000000000"},
      // The 19-digit chunks: a zero chunk inside the number keeps its zeros.
      {ten19, "10000000000000000000", "8ac7230489e80000"},
      {Sub(ten19, Uint256(1)), "9999999999999999999", "8ac7230489e7ffff"},
      {Mul(ten19, ten19), "1" + std::string(38, '0'), "4b3b4ca85a86c47a098a224000000000"},
      {Uint256::Max(),
       "115792089237316195423570985008687907853269984665640564039457584007913129639935",
       std::string(64, 'f')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.in), c.dec);
    EXPECT_EQ(fmt::format("{:d}", c.in), c.dec);
    EXPECT_EQ(fmt::format("{:x}", c.in), c.hex);
  }
}

TEST(Format, AgreesWithGmp) {
  uint64_t seed = std::random_device()();
  // The seed is new on each run, so a failure has to print it to be repeatable.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    Uint256 x(rng(), rng(), rng(), rng());
    x[rng() % 4] = 0;  // inner zero limbs
    // Varies the length; the count stays at 0 to 63 because shifting a limb by 64 is undefined.
    x = Uint256(x[0], x[1], x[2], x[3] >> (rng() % 64));
    EXPECT_EQ(fmt::format("{}", x), ModelOf(x).String());
    EXPECT_EQ(fmt::format("{:x}", x), ModelOf(x).Text(16));
  }
}

TEST(Format, RefusesOtherVerbs) {
  // fmt::runtime defers parsing to run time; a plain literal would fail to compile instead of
  // throwing.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:X}"), Uint256(1)), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:s}"), Uint256(1)), fmt::format_error);
}

}  // namespace
}  // namespace state::common::u256
