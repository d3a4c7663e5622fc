#include "common/random.h"

#include <gtest/gtest.h>

#include <array>

namespace state::common {
namespace {

// Two 32-byte draws agree, or stay all zero, only by a failure.
TEST(ReadRandom, FillsTheWholeBuffer) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_FALSE(ReadRandom(a));
  ASSERT_FALSE(ReadRandom(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 32>{}));
  EXPECT_FALSE(ReadRandom({}));
}

}  // namespace
}  // namespace state::common
