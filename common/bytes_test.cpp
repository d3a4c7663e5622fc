/*
 * Checks the hex, copy and padding helpers on small literal inputs, comparing data pointers as
 * well as contents where it matters whether storage is fresh or passed through.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

namespace state::common {
namespace {

using B = std::vector<uint8_t>;

TEST(FromHex, Lenient) {
  // An odd digit count reads as if a zero stood in front, so "abc" gives 0a bc. Pairs before the
  // first bad one are kept: "0x12zz" gives 12, "0xzz12" nothing.
  const std::pair<std::string_view, B> cases[] = {
      {"", {}},           {"0x", {}},
      {"0", {0x00}},      {"0x1", {0x01}},
      {"0X0102", {1, 2}}, {"abc", {0x0a, 0xbc}},
      {"0xzz12", {}},     {"0x12zz", {0x12}},
      {"x", {}},          {"0x123", {0x01, 0x23}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FromHex(in), want) << in;
}

TEST(Hex2Bytes, StopsAtFirstBadPair) {
  EXPECT_EQ(Hex2Bytes("0102"), (B{1, 2}));
  EXPECT_EQ(Hex2Bytes("01g203"), (B{1}));
  EXPECT_EQ(Hex2Bytes("010"), (B{1}));  // odd last character ignored
  EXPECT_EQ(Hex2Bytes("0x01"), B{});
  EXPECT_EQ(Bytes2Hex(B{0, 0xab, 0xff}), "00abff");
  EXPECT_EQ(Bytes2Hex(B{}), "");
}

TEST(CopyBytes, AbsentStaysAbsent) {
  EXPECT_FALSE(CopyBytes(std::nullopt).has_value());
  B empty;
  auto e = CopyBytes(std::span<const uint8_t>(empty));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->empty());
  B src{1, 2};
  auto c = CopyBytes(src);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, src);
  EXPECT_NE(c->data(), src.data());
}

TEST(PadBytes, PadsOrKeepsStorage) {
  B b{1, 2};
  EXPECT_EQ(LeftPadBytes(b, 4), (B{0, 0, 1, 2}));
  EXPECT_EQ(RightPadBytes(b, 4), (B{1, 2, 0, 0}));
  EXPECT_EQ(LeftPadBytes(b, 1), b);
  EXPECT_EQ(RightPadBytes(B{}, 2), (B{0, 0}));

  B owned{1, 2, 3};
  const uint8_t* storage = owned.data();
  B same = LeftPadBytes(std::move(owned), 3);
  EXPECT_EQ(same.data(), storage);
  // Asking for 2 bytes of a 3-byte vector neither truncates nor reallocates, so the last check
  // still has 1, 2, 3 to pad.
  B same2 = RightPadBytes(std::move(same), 2);
  EXPECT_EQ(same2.data(), storage);
  EXPECT_EQ(LeftPadBytes(std::move(same2), 5), (B{0, 0, 1, 2, 3}));
}

}  // namespace
}  // namespace state::common
