/*
 * Checks XORBytes for its result, its returned length and the bytes it must leave alone. The first
 * test sweeps lengths and buffer offsets over random data; the others use small fixed inputs for
 * unequal lengths, in-place use and a short destination.
 */
#include "common/bitutil/xor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace state::common::bitutil {
namespace {

TEST(XORBytes, LengthsAndOffsetsAgainstByteLoop) {
  // Every length around the word boundaries and every misalignment of the
  // three buffers, compared with a plain byte loop.
  uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::vector<uint8_t> a(64 + 8), b(64 + 8);
  for (auto& x : a) x = static_cast<uint8_t>(rng());
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  for (size_t la = 0; la <= 40; ++la) {
    for (size_t lb : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, la}) {
      for (size_t off = 0; off < 8; ++off) {
        // The filler shows any write outside the n result bytes, before the start as well as after
        // the end.
        std::vector<uint8_t> dst(64 + 8, 0xcc);
        size_t n = std::min(la, lb);
        // The offsets off and 7 - off add up to 7 and so always differ, which means a and b are
        // never aligned alike. The window of 48 bytes exceeds the longest n, 40, so dst has spare
        // room that must stay untouched.
        size_t got = XORBytes(std::span(dst).subspan(off, 48), std::span(a).subspan(off, la),
                              std::span(b).subspan(7 - off, lb));
        ASSERT_EQ(got, n);
        for (size_t i = 0; i < dst.size(); ++i) {
          uint8_t want = (i >= off && i < off + n) ? (a[i] ^ b[7 - off + (i - off)]) : 0xcc;
          ASSERT_EQ(dst[i], want) << "la=" << la << " lb=" << lb << " off=" << off << " i=" << i;
        }
      }
    }
  }
}

TEST(XORBytes, ShorterInputDecides) {
  std::vector<uint8_t> a(10, 0xf0), b{0x0f, 0xff, 0x00}, dst(3, 0);
  EXPECT_EQ(XORBytes(dst, a, b), 3u);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xff, 0x0f, 0xf0}));
  // With n = 0 even an empty destination is long enough.
  EXPECT_EQ(XORBytes({}, a, {}), 0u);
}

// Nine bytes exercise both paths in place: one 8-byte word and one single byte.
TEST(XORBytes, InPlace) {
  std::vector<uint8_t> a{1, 2, 3, 4, 5, 6, 7, 8, 9}, b(9, 0xff);
  EXPECT_EQ(XORBytes(a, a, b), 9u);
  EXPECT_EQ(a, (std::vector<uint8_t>{0xfe, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0xf7, 0xf6}));
}

TEST(XORBytesDeathTest, ShortDestinationStopsInsteadOfOverwriting) {
  std::vector<uint8_t> a(16, 1), b(16, 2), dst(15);
  EXPECT_DEATH(XORBytes(dst, a, b), "shorter than 16");
}

}  // namespace
}  // namespace state::common::bitutil
