/*
 * Checks the base32 codec with fixed pairs in both directions, with texts that must be refused at
 * a given offset, and with random round trips. The fixed pairs pin the alphabet and bit order,
 * which a round trip alone would not notice if both directions changed together.
 */
#include "common/base32/base32.h"

#include <gtest/gtest.h>

#include <random>

namespace state::common::base32 {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// The growing prefixes of "foobar" leave 1, 2, 3, 4, 0 and 1 bytes after the last full group of
// five, so each possible tail length occurs.
TEST(RawStd, KnownTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {B("f"), "MY"},
      {B("fo"), "MZXQ"},
      {B("foo"), "MZXW6"},
      {B("foob"), "MZXW6YQ"},
      {B("fooba"), "MZXW6YTB"},
      {B("foobar"), "MZXW6YTBOI"},
      {{0, 0}, "AAAA"},
      {{0xff, 0xff, 0xff, 0xff, 0xff}, "77777777"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawStdEncode(c.bytes), c.text);
    EXPECT_EQ(RawStdEncodedLen(c.bytes.size()), std::string_view(c.text).size());
    auto [got, err] = RawStdDecode(c.text);
    EXPECT_FALSE(err) << c.text;
    EXPECT_EQ(got, c.bytes) << c.text;
  }
}

TEST(RawStd, RefusedTexts) {
  struct Case {
    const char* text;
    size_t offset;
  } cases[] = {
      {"MY======", 2},  // padding is not part of this form
      {"mzxq", 0},      // lower case is not the alphabet
      {"MZX1", 3},      // neither are 0, 1, 8 and 9
      {"MZ\nXQ", 2},    // no line breaks
      {"M", 0},         // lengths no byte count gives
      {"MZX", 2},      {"MZXW6Y", 5},
  };
  for (const Case& c : cases) {
    auto [got, err] = RawStdDecode(c.text);
    EXPECT_EQ(err.Message(), "invalid base32 data at input byte " + std::to_string(c.offset))
        << c.text;
    // Partial output must be dropped: in "MZX1" the first two characters already complete a byte
    // before the '1' fails.
    EXPECT_TRUE(got.empty());
  }
}

TEST(RawStd, RoundTripsRandomBytes) {
  uint32_t seed = std::random_device{}();
  // The seed differs on each run; the trace prints it with a failure so that the same bytes can be
  // generated again.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> b(rng() % 64);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    auto [got, err] = RawStdDecode(RawStdEncode(b));
    ASSERT_FALSE(err);
    ASSERT_EQ(got, b);
  }
}

}  // namespace
}  // namespace state::common::base32
