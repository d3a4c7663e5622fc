// Kind names and the header size functions at their boundaries.
#include "rlp/raw.h"

#include <gtest/gtest.h>

#include "rlp/test_helpers.h"

namespace state::rlp {
namespace {

using testing::ToHex;

TEST(RawTest, KindText) {
  EXPECT_EQ(String(Kind::Byte), "Byte");
  EXPECT_EQ(String(Kind::String), "String");
  EXPECT_EQ(String(Kind::List), "List");
  // A value outside the enumerators, such as the stream's internal -1, falls past the switch and
  // is printed as a number.
  EXPECT_EQ(String(static_cast<Kind>(-1)), "Unknown(-1)");
  EXPECT_EQ(fmt::format("{}", Kind::List), "List");
}

TEST(RawTest, SizeFunctions) {
  struct Case {
    uint64_t size;
    unsigned intsize, headsize;
  };
  // The cases sit on both sides of each step: 55/56, where size bytes start to follow the tag, and
  // 255/256, where a second one is needed. For UINT64_MAX both sides of the ListSize check wrap
  // around to 8.
  for (const Case& c : {Case{0, 1, 1}, Case{55, 1, 1}, Case{56, 1, 2}, Case{255, 1, 2},
                        Case{256, 2, 3}, Case{1024, 2, 3}, Case{UINT64_MAX, 8, 9}}) {
    EXPECT_EQ(IntSize(c.size), c.intsize) << c.size;
    EXPECT_EQ(HeadSize(c.size), c.headsize) << c.size;
    EXPECT_EQ(ListSize(c.size), c.size + c.headsize) << c.size;
  }
}

TEST(RawTest, PutHead) {
  struct Case {
    uint8_t small, large;
    uint64_t size;
    const char* want;
  };
  // For 1024 two size bytes are needed, so the tag is 0xB7 + 2 = 0xB9, followed by 04 00.
  for (const Case& c :
       {Case{0x80, 0xB7, 0, "80"}, Case{0x80, 0xB7, 55, "b7"}, Case{0x80, 0xB7, 56, "b838"},
        Case{0x80, 0xB7, 1024, "b90400"}, Case{0xC0, 0xF7, 55, "f7"}, Case{0xC0, 0xF7, 56, "f838"},
        Case{0xC0, 0xF7, UINT64_MAX, "ffffffffffffffffff"}}) {
    uint8_t buf[9];
    unsigned n = PutHead(buf, c.small, c.large, c.size);
    EXPECT_EQ(ToHex(std::span<const uint8_t>(buf, n)), c.want) << c.size;
  }
}

}  // namespace
}  // namespace state::rlp
