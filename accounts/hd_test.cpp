/*
 * Exercises derivation paths in both directions: text to indices, indices to text, and the JSON
 * form built on the two. The parsing tests are tables of input and expected indices or exact error
 * message. A round-trip test then ties printing to parsing, and the JSON test checks what a failed
 * read leaves in the path.
 */
#include "accounts/hd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace state::accounts {
namespace {

// Added to an index to mark it hardened: H + 44 is what "44'" parses to.
constexpr uint32_t H = kHardenedOffset;

TEST(ParseDerivationPathTest, Valid) {
  struct Case {
    std::string input;
    std::vector<uint32_t> want;
  };
  // The hardened mark only adds the offset, so different texts can give one index: "2147483647'"
  // is 0x7fffffff + 0x80000000 = 0xffffffff, the same as plain "4294967295". In "0_7" the leading
  // zero selects octal and also counts as a prefix, which is why the underscore may follow it.
  const Case cases[] = {
      // Absolute paths.
      {"m/44'/60'/0'/0", {H + 44, H + 60, H + 0, 0}},
      {"m/0", {0}},
      {"m/4294967295", {0xffffffff}},
      {"m/2147483647'", {0xffffffff}},
      {"m/2147483648", {0x80000000}},
      // Relative paths go below the default root.
      {"0", {H + 44, H + 60, H + 0, 0, 0}},
      {"128", {H + 44, H + 60, H + 0, 0, 128}},
      {"0'", {H + 44, H + 60, H + 0, 0, H + 0}},
      {"1/2'", {H + 44, H + 60, H + 0, 0, 1, H + 2}},
      // White space around components and before the mark.
      {" m / 44 ' / 1 ", {H + 44, 1}},
      {"\tm/44\t'\n/1", {H + 44, 1}},
      {"\u00a0m/\u30001\u2003", {1}},
      // Bases, signs and digit separators.
      {"m/0x2c'", {H + 44}},
      {"m/0X2C/0b101/0o17/017/0", {44, 5, 15, 15, 0}},
      {"m/+7", {7}},
      {"m/-0", {0}},
      {"m/1_000/0x_ff/0_7/0b1_0", {1000, 255, 7, 2}},
  };
  for (const Case& c : cases) {
    auto [path, err] = ParseDerivationPath(c.input);
    ASSERT_FALSE(err) << c.input << ": " << err.Message();
    // The indices are copied into a plain vector because the expected value is one, not a
    // DerivationPath.
    EXPECT_EQ(std::vector<uint32_t>(path.begin(), path.end()), c.want) << c.input;
  }
}

TEST(ParseDerivationPathTest, Errors) {
  struct Case {
    std::string input;
    std::string want;
  };
  const std::string ambiguous =
      "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones";
  // Syntax is checked before range, so "-1" parses and fails only on its limit, while "+-1" is no
  // integer at all. "08" fails because the leading zero selects octal. One mark is stripped per
  // component, leaving "44'" from "44''". A first component other than "m" starts a relative path,
  // so "mm" is read as an integer and refused.
  const Case cases[] = {
      {"", ambiguous},
      {"/44'/0", ambiguous},
      {"  /1", ambiguous},
      {"m", "empty derivation path"},
      {" m ", "empty derivation path"},
      {"m/", "invalid component: "},
      {"m//1", "invalid component: "},
      {"m/44''", "invalid component: 44'"},
      {"m/ 4 4", "invalid component: 4 4"},
      {"m/x", "invalid component: x"},
      {"m/0x", "invalid component: 0x"},
      {"m/08", "invalid component: 08"},
      {"m/0b2", "invalid component: 0b2"},
      {"m/_1", "invalid component: _1"},
      {"m/1_", "invalid component: 1_"},
      {"m/1__0", "invalid component: 1__0"},
      {"m/0_", "invalid component: 0_"},
      {"m/+-1", "invalid component: +-1"},
      {"m/1.5", "invalid component: 1.5"},
      {"m/'", "invalid component: "},
      {"mm/1", "invalid component: mm"},
      {"m/2147483648'", "component 2147483648 out of allowed hardened range [0, 2147483647]"},
      {"m/4294967296", "component 4294967296 out of allowed range [0, 4294967295]"},
      {"m/0x1_0000_0000", "component 4294967296 out of allowed range [0, 4294967295]"},
      {"m/-1", "component -1 out of allowed range [0, 4294967295]"},
      {"m/-1'", "component -1 out of allowed hardened range [0, 2147483647]"},
      {"m/99999999999999999999999999",
       "component 99999999999999999999999999 out of allowed range [0, 4294967295]"},
      {"1/x", "invalid component: x"},
  };
  for (const Case& c : cases) {
    auto [path, err] = ParseDerivationPath(c.input);
    ASSERT_TRUE(err) << c.input;
    EXPECT_EQ(err.Message(), c.want) << c.input;
    // Holds even for "1/x", where the default root and the index 1 were already collected when "x"
    // failed.
    EXPECT_TRUE(path.empty()) << c.input;
  }
}

TEST(DerivationPathTest, String) {
  struct Case {
    DerivationPath path;
    std::string want;
  };
  // The offset is removed before printing, so 0xffffffff and 0x7fffffff show the same number and
  // differ only in the mark.
  const Case cases[] = {
      {{}, "m"},
      {{H}, "m/0'"},
      {{H + 44, H + 60, H + 0, 0, 7}, "m/44'/60'/0'/0/7"},
      {{0xffffffff, 0x7fffffff}, "m/2147483647'/2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.String(), c.want);
  EXPECT_EQ(DefaultRootDerivationPath().String(), "m/44'/60'/0'/0");
}

TEST(DerivationPathTest, EveryPrintedPathParsesBack) {
  // The empty path is left out because it prints "m", which the parser refuses.
  const DerivationPath paths[] = {{0}, {H}, {H + 44, H + 60, H + 0, 0, 1}, {0xffffffff, 0}};
  for (const DerivationPath& p : paths) {
    auto [back, err] = ParseDerivationPath(p.String());
    ASSERT_FALSE(err) << p.String();
    EXPECT_EQ(back, p);
  }
}

TEST(DerivationPathTest, JSON) {
  DerivationPath p{H + 44, 3};
  EXPECT_EQ(p.MarshalJSON(), "\"m/44'/3\"");

  DerivationPath read{9};
  ASSERT_FALSE(read.UnmarshalJSON("\"m/1/2'\""));
  EXPECT_EQ(read, (DerivationPath{1, H + 2}));

  // A JSON error keeps the path; a parse error empties it.
  read = {9};
  // A number is valid JSON but not a string, so reading stops before the path is touched; the
  // unterminated string below fails at the same stage.
  EXPECT_TRUE(read.UnmarshalJSON("12"));
  EXPECT_EQ(read, DerivationPath{9});
  EXPECT_TRUE(read.UnmarshalJSON("\"m/1"));
  EXPECT_EQ(read, DerivationPath{9});
  // The JSON string itself is fine here, so the failure comes from the path parser, whose empty
  // result has already replaced the old path.
  Error err = read.UnmarshalJSON("\"m\"");
  EXPECT_EQ(err.Message(), "empty derivation path");
  EXPECT_TRUE(read.empty());
  // An empty path can be written as JSON but not read back, since its text is "m".
  EXPECT_TRUE(DerivationPath().UnmarshalJSON(DerivationPath().MarshalJSON()));
}

}  // namespace
}  // namespace state::accounts
