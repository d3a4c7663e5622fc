// The witness key packing: the documented forms and a round trip of every
// length with and without the terminator.
#include "trie/witness_key.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks packing against fixed byte strings, then unpacking with stray flag bits, then random keys
// in a round trip. The table rows run both ways and also pin PackedKeySize, which sizes the buffer
// that PackKey fills.
TEST(WitnessKey, PackedForms) {
  struct Case {
    Bytes nibbles;
    Bytes packed;
  } cases[] = {
      {{}, {}},
      {{7}, {0x07}},
      {{16}, {0x10}},
      {{1, 2}, {0x00, 0x12}},
      {{1, 2, 3}, {0x01, 0x12, 0x30}},
      {{1, 2, 3, 16}, {0x03, 0x12, 0x30}},
      {{5, 16}, {0x03, 0x50}},
      {{1, 2, 16}, {0x02, 0x12}},
      {{0, 0, 0, 0}, {0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.nibbles));
    EXPECT_EQ(keyNibblesToBytes(c.nibbles), c.packed);
    EXPECT_EQ(PackedKeySize(c.nibbles), c.packed.size());
    EXPECT_EQ(keyBytesToNibbles(c.packed), c.nibbles);
  }
}

TEST(WitnessKey, UnpackingIgnoresOtherFlagBits) {
  // 0xf1 has flag 1 set and flag 2 clear: one nibble, 10, and the low half 11 is dropped.
  EXPECT_EQ(keyBytesToNibbles(Bytes{0xf1, 0xab}), (Bytes{10}));
  EXPECT_EQ(keyBytesToNibbles(Bytes{0xfc, 0xab}), (Bytes{10, 11}));
  EXPECT_EQ(keyBytesToNibbles(Bytes{0x01, 0x50}), (Bytes{5}));
  EXPECT_EQ(keyBytesToNibbles(Bytes{0x03, 0x50}), (Bytes{5, 16}));
}

TEST(WitnessKey, RoundTripOfEveryLength) {
  // The seed is drawn anew on each run; the trace prints it so that a failing key can be made
  // again.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (size_t len = 0; len <= 130; ++len) {
    for (bool terminated : {false, true}) {
      Bytes key(len);
      // Staying below 16 keeps the terminator value out of the key's body.
      for (auto& n : key) n = static_cast<uint8_t>(rng() % 16);
      if (terminated) key.push_back(16);
      Bytes packed = keyNibblesToBytes(key);
      ASSERT_EQ(keyBytesToNibbles(packed), key) << len << (terminated ? " terminated" : "");
    }
  }
}

}  // namespace
}  // namespace state::trie
