/*
 * Checks the text forms of an ID against one fixed example, then the accepted and rejected inputs
 * of UnmarshalText.
 */
#include "p2p/enode/id.h"

#include <gtest/gtest.h>

namespace state::p2p::enode {
namespace {

const std::string kHex = "a448f24c6d18e575453db13171562b71999873db5b286df957af199ec94617f7";

ID Example() {
  ID id;
  EXPECT_FALSE(id.UnmarshalText(kHex));
  return id;
}

TEST(ID, TextForms) {
  ID id = Example();
  EXPECT_EQ(id.String(), kHex);
  EXPECT_EQ(id.MarshalText(), kHex);
  // 8 bytes make 16 digits.
  EXPECT_EQ(id.TerminalString(), "a448f24c6d18e575");
  EXPECT_EQ(id.GoString(), "enode.HexID(\"" + kHex + "\")");
  EXPECT_EQ(fmt::format("{}", id), kHex);
  EXPECT_EQ(id.Bytes().size(), 32u);
  EXPECT_EQ(id.Bytes()[0], 0xa4);
}

TEST(ID, UnmarshalText) {
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Some inputs break two rules, and the expected message shows which check comes first:
  // kHex.substr(1) has 63 digits, both odd and too short, and reports the odd length. The "zz"
  // case has the right length, so only its digits can fail.
  struct Case {
    std::string text;
    const char* err;  // null: reads the example
  } cases[] = {
      {kHex, nullptr},
      {"0x" + kHex, nullptr},
      {upper, nullptr},
      {"0X" + kHex, "invalid hex string"},  // only a lower-case prefix is stripped
      {kHex.substr(2), "wrong length, want 64 hex chars"},
      {kHex + "00", "wrong length, want 64 hex chars"},
      {"", "wrong length, want 64 hex chars"},
      {kHex.substr(1), "hex string of odd length"},
      {kHex.substr(2) + "zz", "invalid hex string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ID id;
    // A non-zero pattern makes even a partial write visible in the failing cases, where the ID
    // must still equal it afterwards.
    id.fill(0x11);
    Error err = id.UnmarshalText(c.text);
    if (c.err == nullptr) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(id, Example());
    } else {
      EXPECT_EQ(err.Message(), c.err);
      ID unchanged;
      unchanged.fill(0x11);
      EXPECT_EQ(id, unchanged);
    }
  }
}

}  // namespace
}  // namespace state::p2p::enode
