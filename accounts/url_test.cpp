/*
 * Checks URLs as plain values: parsing and printing, the shortened terminal form, JSON and order.
 * Most tests run a table of rows through one method and compare with values written out by hand.
 * Parsing, printing and JSON are also checked as round trips, which a URL without a scheme does
 * not survive.
 */
#include "accounts/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace state::accounts {
namespace {

TEST(URLTest, ParseAndPrint) {
  struct Case {
    std::string input;
    std::string scheme, path;  // both empty: must fail
  };
  const Case cases[] = {
      {"keystore:///home/u/ks/UTC--x", "keystore", "/home/u/ks/UTC--x"},
      {"https://ethereum.org", "https", "ethereum.org"},
      {"a://", "a", ""},
      {"ledger://0/1", "ledger", "0/1"},
      {"ethereum.org", "", ""},
      {"://path", "", ""},
      {"a://b://c", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [u, err] = parseURL(c.input);
    if (c.scheme.empty()) {
      EXPECT_EQ(err, errProtocolSchemeMissing) << c.input;
      continue;
    }
    ASSERT_FALSE(err) << c.input;
    EXPECT_EQ(u.Scheme, c.scheme);
    EXPECT_EQ(u.Path, c.path);
    EXPECT_EQ(u.String(), c.input);
  }
  // Kept out of the table because this text would not parse.
  EXPECT_EQ((URL{"", "/bare/path"}).String(), "/bare/path");
}

TEST(URLTest, TerminalStringCutsAt32Bytes) {
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"", "keystore://"},
      {std::string(21, 'a'), "keystore://" + std::string(21, 'a')},  // 32 bytes: unchanged
      {std::string(22, 'a'), "keystore://" + std::string(20, 'a') + ellipsis},
      // The cut counts bytes and may split a character.
      {std::string(19, 'a') + "\u00e9\u00e9", "keystore://" + std::string(19, 'a') + "\xc3" + ellipsis},
  };
  for (const Case& c : cases) EXPECT_EQ((URL{"keystore", c.path}).TerminalString(), c.want) << c.path;
}

TEST(URLTest, JSON) {
  URL u{"keystore", "/k/\"quoted\"/\u00e9"};
  EXPECT_EQ(u.MarshalJSON(), "\"keystore:///k/\\\"quoted\\\"/\u00e9\"");
  URL back;
  ASSERT_FALSE(back.UnmarshalJSON(u.MarshalJSON()));
  EXPECT_EQ(back, u);

  // A URL without a scheme prints but does not read back; failures keep the URL.
  URL bare{"", "/bare"};
  EXPECT_EQ(bare.MarshalJSON(), "\"/bare\"");
  EXPECT_EQ(back.UnmarshalJSON(bare.MarshalJSON()), errProtocolSchemeMissing);
  EXPECT_TRUE(back.UnmarshalJSON("7"));
  // The closing quote is missing, so this fails as JSON before the URL is parsed.
  EXPECT_TRUE(back.UnmarshalJSON("\"x://"));
  EXPECT_EQ(back, u);
}

TEST(URLTest, CmpOrdersBySchemeThenPathInByteOrder) {
  struct Case {
    URL a, b;
    int want;
  };
  // A path sorts before its own extensions, and the last row shows that the scheme decides even
  // when the paths would order the other way.
  const Case cases[] = {
      {{"keystore", "/a"}, {"keystore", "/a"}, 0},
      {{"keystore", "/B"}, {"keystore", "/a"}, -1},  // upper case first
      {{"keystore", "/a"}, {"keystore", "/a/b"}, -1},
      {{"ledger", "/a"}, {"keystore", "/z"}, +1},
      {{"", "/z"}, {"a", "/a"}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Cmp(c.b), c.want) << c.a.String() << " " << c.b.String();
    // Swapping the sides must flip the sign; 0 stays 0.
    EXPECT_EQ(c.b.Cmp(c.a), -c.want);
  }
}

}  // namespace
}  // namespace state::accounts
