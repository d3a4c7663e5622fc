/*
 * Checks the URL-safe base64 codec against fixed pairs, refused texts and random round trips. Each
 * fixed pair is run both ways and also checks the length function, on which the encoder's buffer
 * depends. Refused texts must give the exact error offset and no bytes.
 */
#include "common/base64/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace state::common::base64 {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// The prefixes of "foobar" cover tails of one, two and no bytes. The bytes fb ff split into 62, 63
// and 60, so they reach both characters that differ from the standard alphabet.
TEST(RawURL, KnownTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {B("f"), "Zg"},
      {B("fo"), "Zm8"},
      {B("foo"), "Zm9v"},
      {B("foob"), "Zm9vYg"},
      {B("fooba"), "Zm9vYmE"},
      {B("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff}, "-_8"},  // the two URL-safe characters
      {{0xff, 0xff, 0xff}, "____"},
      {{0, 0, 0}, "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawURLEncode(c.bytes), c.text);
    EXPECT_EQ(RawURLEncodedLen(c.bytes.size()), std::string_view(c.text).size());
    auto [got, err] = RawURLDecode(c.text);
    EXPECT_FALSE(err) << c.text;
    EXPECT_EQ(got, c.bytes) << c.text;
  }
}

TEST(RawURL, RefusedTexts) {
  struct Case {
    const char* text;
    // Counted from 0. "Zg==" has a valid length and fails at its first '=', while "Zm9vY" has only
    // valid characters and fails at the fifth, which is left alone in its group.
    size_t offset;
  } cases[] = {
      {"Zg==", 2},    // padding is not part of this form
      {"Zm9v+A", 4},  // the standard alphabet's 62
      {"Zm9v/A", 4},  // and 63
      {"Zm9\nv", 3},  // no line breaks
      {"Z", 0},       // a lone character holds no byte
      {"Zm9vY", 4},  {" Zg", 0},
  };
  for (const Case& c : cases) {
    auto [got, err] = RawURLDecode(c.text);
    EXPECT_EQ(err.Message(), "invalid base64 data at input byte " + std::to_string(c.offset))
        << c.text;
    EXPECT_TRUE(got.empty());
  }
}

TEST(RawURL, RoundTripsRandomBytes) {
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int n = 0; n < 500; ++n) {
    // Lengths run from 0 to 69, so empty input, full groups and both tails can occur.
    std::vector<uint8_t> b(rng() % 70);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    std::string text = RawURLEncode(b);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto [back, err] = RawURLDecode(text);
    ASSERT_FALSE(err);
    EXPECT_EQ(back, b);
  }
}

}  // namespace
}  // namespace state::common::base64
