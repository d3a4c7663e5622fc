/*
 * Pins down which bytes a ByteBuffer shows after its length changes: old ones within the capacity,
 * zeros beyond it. Contents are compared as vectors, so those checks cover the length as well.
 */
#include "common/pool/byte_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace state::common::pool {
namespace {

std::vector<uint8_t> Content(const ByteBuffer& b) { return {b.begin(), b.end()}; }

TEST(ByteBuffer, NewIsEmptyAndZero) {
  ByteBuffer b(16);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 16u);
  b.Resize(16);
  EXPECT_EQ(Content(b), std::vector<uint8_t>(16, 0));
  ByteBuffer none;
  EXPECT_EQ(none.capacity(), 0u);
  // There is no array here; Resize(0) fits the capacity of 0 and touches no memory.
  none.Resize(0);
  EXPECT_TRUE(none.empty());
}

TEST(ByteBuffer, ResizeWithinCapacityKeepsBytes) {
  ByteBuffer b(8);
  b.Append(std::vector<uint8_t>{1, 2, 3, 4, 5});
  b.Resize(2);
  EXPECT_EQ(Content(b), (std::vector<uint8_t>{1, 2}));
  b.Resize(6);  // the old bytes come back, the sixth was never written
  EXPECT_EQ(Content(b), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(b.capacity(), 8u);
}

TEST(ByteBuffer, GrowingKeepsTheWholeCapacityAndZeroesTheRest) {
  ByteBuffer b(4);
  // Filling the whole capacity with nonzero bytes makes the three hidden by Resize(1)
  // distinguishable from fresh zeros.
  b.Append(std::vector<uint8_t>{9, 9, 9, 9});
  b.Resize(1);
  b.Resize(10);  // the length first becomes the capacity, then zeros follow
  EXPECT_EQ(Content(b), (std::vector<uint8_t>{9, 9, 9, 9, 0, 0, 0, 0, 0, 0}));
  EXPECT_GE(b.capacity(), 10u);

  ByteBuffer c;
  // Starting from capacity 0, these appends grow the array through 1, 2, 4 and so on to 128, and
  // each move must keep the earlier bytes.
  for (uint8_t i = 0; i < 100; ++i) c.Append(std::vector<uint8_t>{i});
  ASSERT_EQ(c.size(), 100u);
  for (uint8_t i = 0; i < 100; ++i) ASSERT_EQ(c[i], i);
  // 103 fits in 128, so this clears bytes in place without growing.
  c.AppendZeros(3);
  EXPECT_EQ(c.size(), 103u);
  EXPECT_EQ(c[102], 0);
}

}  // namespace
}  // namespace state::common::pool
