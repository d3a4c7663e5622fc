/*
 * Checks the name conversion, the capture groups of the type pattern, the start-up constants and
 * the canonical text of a nested type. The tests do not depend on one another.
 */
#include "accounts/abi/type.h"

#include <gtest/gtest.h>

#include "common/math/big.h"

namespace state::accounts::abi {
namespace {

TEST(ToCamelCase, DropsEveryUnderscoreAndCapitalisesEachPiece) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"transfer", "Transfer"},
      {"balance_of", "BalanceOf"},
      {"_owner", "Owner"},
      {"a__b", "AB"},
      {"trailing_", "Trailing"},
      {"___", ""},
      {"already_Upper", "AlreadyUpper"},
      {"9lives_x", "9livesX"},
      {"\xc3\xa9t\xc3\xa9_b",
       "\xc3\xa9t\xc3\xa9"
       "B"},  // a piece starting outside ASCII keeps its byte
  };
  for (const auto& c : cases) EXPECT_EQ(ToCamelCase(c.in), c.want) << c.in;
}

// Groups 2 and 4 only wrap the optional parts, so the numbers sit in 3 and 5: "fixed128x18" gives
// 128 and 18.
TEST(TypeRegex, SplitsLettersSizeAndFixedPointSizes) {
  struct Case {
    std::string text, letters, size, fraction;
  } cases[] = {
      {"uint256", "uint", "256", ""},
      {"bytes32", "bytes", "32", ""},
      {"fixed128x18", "fixed", "128", "18"},
      {"address", "address", "", ""},
      {"int", "int", "", ""},
  };
  for (const auto& c : cases) {
    std::smatch m;
    // The match results hold iterators into c.text, so the string must outlive m.
    ASSERT_TRUE(std::regex_search(c.text, m, TypeRegex())) << c.text;
    EXPECT_EQ(m[1].str(), c.letters) << c.text;
    // A group that took no part in the match yields an empty string, as for "address".
    EXPECT_EQ(m[3].str(), c.size) << c.text;
    EXPECT_EQ(m[5].str(), c.fraction) << c.text;
  }
}

TEST(StartUpValues, BoundsAndErrors) {
  Init();
  EXPECT_EQ(MaxUint256(), common::math::BigInt(1).Lsh(256) - 1);
  EXPECT_EQ(MaxInt256(), common::math::BigInt(1).Lsh(255) - 1);
  // Equal addresses show that both calls return one object rather than equal copies.
  EXPECT_EQ(&MaxUint256(), &MaxUint256());
  EXPECT_EQ(common::errors::Error(errBadBool).Message(), "abi: improperly encoded boolean value");
  EXPECT_NE(bigT, derefbigT);
  EXPECT_NE(uint8T, int8T);
}

TEST(Type, StringIsTheCanonicalText) {
  auto addr = std::make_shared<const Type>(Type{.T = AddressTy, .stringKind = "address"});
  Type arr{.Elem = addr, .Size = 3, .T = ArrayTy, .stringKind = "address[3]"};
  EXPECT_EQ(arr.String(), "address[3]");
  EXPECT_EQ(arr.Elem->String(), "address");
}

}  // namespace
}  // namespace state::accounts::abi
