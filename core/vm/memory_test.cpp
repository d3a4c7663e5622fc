/*
 * Pins down the edges of Memory and Stack: which ranges are accepted, which come back empty, which
 * stop the process, and the exact text of both Print methods. Memory is sized with Resize before
 * each write, as its methods require, and the death tests go one step past that size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/u256/word_testing.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {
namespace {

TEST(Memory, SetCopiesWithinTheSizedRange) {
  Memory m;
  m.Resize(64);
  EXPECT_EQ(m.Len(), 64u);
  m.Resize(32);  // never shrinks
  EXPECT_EQ(m.Len(), 64u);

  m.Set(0, 4, std::vector<uint8_t>{1, 2, 3, 4});
  // A shorter value writes what it has; the rest keeps its content.
  m.Set(2, 4, std::vector<uint8_t>{9});
  // The 9 replaces the 3 at offset 2. The 4 after it survives although the size given was 4.
  EXPECT_EQ(m.GetCopy(0, 6), (std::vector<uint8_t>{1, 2, 9, 4, 0, 0}));
  m.Set(1000, 0, {});  // size 0 at any offset

  m.Set32(32, Uint256(0x0102));
  std::vector<uint8_t> want(32);
  want[30] = 1;
  want[31] = 2;
  EXPECT_EQ(m.GetCopy(32, 32), want);

  EXPECT_TRUE(m.GetCopy(0, 0).empty());
  // An offset equal to the length gives an empty result, not a stop.
  EXPECT_TRUE(m.GetCopy(64, 1).empty());
  EXPECT_TRUE(m.GetPtr(100, 4).empty());
  // 60 + 4 = 64 ends exactly at the length, the last range that fits.
  EXPECT_EQ(m.GetPtr(60, 4).size(), 4u);
}

TEST(MemoryDeath, WritesPastTheLengthStop) {
  Memory m;
  m.Resize(32);
  EXPECT_DEATH(m.Set(30, 4, std::vector<uint8_t>(4)), "invalid memory: store empty");
  // UINT64_MAX + 2 wraps round to 1, so a bounds check that added the two would accept this range.
  EXPECT_DEATH(m.Set(UINT64_MAX, 2, std::vector<uint8_t>(2)), "invalid memory: store empty");
  EXPECT_DEATH(m.Set32(1, Uint256()), "invalid memory: store empty");
  EXPECT_DEATH(m.GetCopy(30, 4), "invalid memory: read past the end");
}

TEST(Memory, PrintGolden) {
  Memory m;
  ::testing::internal::CaptureStdout();
  m.Print();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### mem 0 bytes ###\n-- empty --\n####################\n");

  m.Resize(64);
  m.Set(0, 2, std::vector<uint8_t>{0xab, 0x01});
  // Byte 63 is the last of the second row, which is labelled 001: the label counts rows, not
  // bytes.
  m.Set(63, 1, std::vector<uint8_t>{0xff});
  ::testing::internal::CaptureStdout();
  m.Print();
  const std::string zeros30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += " 00";
    return s;
  }();
  const std::string zeros31 = "00" + zeros30;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### mem 64 bytes ###\n000: ab 01" + zeros30 + "\n001: " + zeros31 + " ff\n" +
                "####################\n");
}

TEST(Stack, OperationsAndPrintGolden) {
  // Held on the heap because the object contains all 1024 words in itself.
  auto s = std::make_unique<Stack>();
  ::testing::internal::CaptureStdout();
  s->Print();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### stack ###\n-- empty --\n#############\n");

  for (uint64_t v : {1, 2, 3}) s->push(Uint256(v));
  s->swap(2);  // 3 <-> 1
  // Bottom first, the items are now 3, 2, 1.
  EXPECT_EQ(s->peek(), Uint256(1));
  EXPECT_EQ(s->Back(2), Uint256(3));
  s->dup(3);  // copies the bottom
  EXPECT_EQ(s->len(), 4u);
  EXPECT_EQ(s->peek(), Uint256(3));
  // Writes through the reference, so only the new top changes and the 3 it was copied from stays.
  // The value is 2^128 - 1, wider than one 64-bit limb.
  s->peek() = common::u256::testing::Hex("ffffffffffffffffffffffffffffffff");
  ::testing::internal::CaptureStdout();
  s->Print();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### stack ###\n0    3\n1    2\n2    1\n3    340282366920938463463374607431768211455\n"
            "#############\n");
  EXPECT_EQ(s->pop(), common::u256::testing::Hex("ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(s->Data().size(), 3u);
}

}  // namespace
}  // namespace state::core::vm
