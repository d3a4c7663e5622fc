// Byte strings, text strings and null: their forms, the absent/empty
// distinction, decoding errors, and agreement with an independent encoder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/cbor/codec.h"

namespace state::common::cbor {
namespace {

using Bytes = std::vector<uint8_t>;

// Lengths on both sides of each change of head width, checked in both directions. Up to 23 the
// length is part of the initial byte (0x40 + 23 = 0x57); after that 0x58, 0x59 and 0x5a announce
// one, two and four big-endian length bytes, so 200000 is 00 03 0d 40.
TEST(CborString, ByteStringLengthForms) {
  struct Case {
    size_t len;
    Bytes head;
  } cases[] = {
      {0, {0x40}},
      {23, {0x57}},
      {24, {0x58, 24}},
      {255, {0x58, 0xff}},
      {256, {0x59, 0x01, 0x00}},
      {65535, {0x59, 0xff, 0xff}},
      {65536, {0x5a, 0x00, 0x01, 0x00, 0x00}},
      {200000, {0x5a, 0x00, 0x03, 0x0d, 0x40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const Bytes content(c.len, 0xab);
    Bytes out;
    VectorSink sink(out);
    Encoder enc(sink);
    ASSERT_FALSE(enc.EncodeBytes(content));
    Bytes want = c.head;
    want.insert(want.end(), content.begin(), content.end());
    EXPECT_EQ(out, want);
    SpanSource src(out);
    Decoder dec(src);
    auto [got, err] = dec.DecodeBytes();
    ASSERT_FALSE(err) << err.Message();
    // DecodeBytes returns an empty optional for null, so even the string of length 0 must come
    // back as a present value.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, content);
    EXPECT_EQ(src.Remaining(), 0u);
  }
}

// Writes six items into one buffer and reads them back in the same order through one decoder. An
// absent value is written as null (0xf6) and a present but empty one as 0x40, and decoding must
// keep the two apart.
TEST(CborString, NullAgainstEmpty) {
  Bytes out;
  VectorSink sink(out);
  Encoder enc(sink);
  ASSERT_FALSE(enc.EncodeBytesOrNull(std::nullopt));
  ASSERT_FALSE(enc.EncodeBytesOrNull(Bytes{}));
  ASSERT_FALSE(enc.EncodeBytesOrNull(Bytes{7}));
  ASSERT_FALSE(enc.EncodeNull());
  ASSERT_FALSE(enc.EncodeText(""));
  ASSERT_FALSE(enc.EncodeText("hi"));
  EXPECT_EQ(out, (Bytes{0xf6, 0x40, 0x41, 7, 0xf6, 0x60, 0x62, 'h', 'i'}));

  SpanSource src(out);
  Decoder dec(src);
  auto [absent, e1] = dec.DecodeBytes();
  EXPECT_FALSE(e1);
  EXPECT_FALSE(absent.has_value());
  auto [empty, e2] = dec.DecodeBytes();
  EXPECT_FALSE(e2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Into a buffer that already holds bytes: they are replaced, not kept.
  Bytes reused = {1, 2, 3};
  auto [present, e3] = dec.DecodeBytesInto(reused);
  EXPECT_FALSE(e3);
  EXPECT_TRUE(present);
  EXPECT_EQ(reused, Bytes{7});
  // DecodeNull returns just an error, so false here means that a null was read.
  EXPECT_FALSE(dec.DecodeNull());
  EXPECT_EQ(dec.DecodeText().first, "");
  EXPECT_EQ(dec.DecodeText().first, "hi");
  EXPECT_EQ(src.Remaining(), 0u);
}

// Each input goes to the one decoder call its into field selects, and the exact message is
// compared. The messages name both what was found and what was wanted, so a change of wording in
// the codec shows up here.
TEST(CborString, DecodingErrors) {
  enum Into { kBytes, kText, kNull, kUint32 };
  struct Case {
    std::string name;
    Bytes in;
    Into into;
    std::string want;
  } cases[] = {
      {"cut content", {0x43, 1, 2}, kBytes, "cbor: unexpected end of input"},
      {"cut length", {0x59, 0x01}, kBytes, "cbor: unexpected end of input"},
      // A forged 2^64-1 length with no content fails on the missing bytes.
      {"huge length", {0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2}, kBytes,
       "cbor: string length 18446744073709551615 is too large"},
      {"4 GiB length, 3 bytes", {0x5a, 0xff, 0xff, 0xff, 0xff, 1, 2, 3}, kBytes,
       "cbor: unexpected end of input"},
      {"text into bytes", {0x61, 'a'}, kBytes, "cbor: cannot decode UTF-8 text string into a byte string"},
      {"integer into bytes", {0x01}, kBytes, "cbor: cannot decode positive integer into a byte string"},
      {"indefinite bytes", {0x5f, 0x41, 1, 0xff}, kBytes,
       "cbor: indefinite length is not allowed for byte string"},
      {"tag", {0xc2, 0x41, 1}, kBytes, "cbor: cannot decode tag into a byte string"},
      {"float", {0xf9, 0x3c, 0x00}, kBytes, "cbor: cannot decode primitive into a byte string"},
      {"undefined", {0xf7}, kBytes, "cbor: cannot decode primitive into a byte string"},
      // Argument 22 outside the initial byte is a float or a simple value, not null.
      {"float with argument 22", {0xfa, 0, 0, 0, 22}, kBytes,
       "cbor: cannot decode primitive into a byte string"},
      {"simple value 22 in two bytes", {0xf8, 22}, kNull, "cbor: expected null, got primitive"},
      {"bytes into text", {0x41, 'a'}, kText, "cbor: cannot decode byte string into a text string"},
      {"cut text", {0x65, 'a'}, kText, "cbor: unexpected end of input"},
      {"false is not null", {0xf4}, kNull, "cbor: expected null, got primitive"},
      {"null into uint32", {0xf6}, kUint32, "cbor: cannot decode primitive into an unsigned integer"},
      {"uint32 overflow", {0x1a + 1, 0, 0, 0, 1, 0, 0, 0, 0}, kUint32,
       "cbor: 4294967296 overflows a 32-bit unsigned integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpanSource src(c.in);
    Decoder dec(src);
    Error err;
    // Only the error is kept; the value that comes with it is ignored.
    switch (c.into) {
      case kBytes: err = dec.DecodeBytes().second; break;
      case kText: err = dec.DecodeText().second; break;
      case kNull: err = dec.DecodeNull(); break;
      case kUint32: err = dec.DecodeUint32().second; break;
    }
    EXPECT_EQ(err.Message(), c.want);
  }
  // The largest value that still fits in 32 bits must be accepted; the table above has the next
  // one, 4294967296, refused.
  const Bytes top = {0x1a, 0xff, 0xff, 0xff, 0xff};
  SpanSource max(top);
  EXPECT_EQ(Decoder(max).DecodeUint32().first, std::numeric_limits<uint32_t>::max());
}

// The same values through nlohmann-json's CBOR writer: every byte must agree.
TEST(CborString, EncodingsEqualAnIndependentWriter) {
  // The seed differs on each run, and the trace prints it with a failure so that the same values
  // can be generated again.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // Fixed values at the edges of the head widths, so that these are tested whatever the random
  // ones turn out to be.
  std::vector<uint64_t> uints = {0,          23,          24,          255,
                                 256,        65535,       65536,       0xffffffffu,
                                 1ull << 32, ~0ull};
  // These mirror the unsigned edges through -1 - v: -24 stores 23 and fits in the initial byte,
  // while -25 stores 24 and needs a second one.
  std::vector<int64_t> ints = {-1, -24, -25, -256, -257, -65536, -65537,
                               -(1ll << 32), -(1ll << 32) - 1, std::numeric_limits<int64_t>::min()};
  std::vector<size_t> lens = {0, 1, 23, 24, 255, 256, 65535, 65536, 70000};
  for (int i = 0; i < 200; ++i) {
    // The random shift spreads the values over all magnitudes. Unshifted 64-bit numbers would
    // nearly all take the longest form.
    uints.push_back(rng() >> (rng() % 64));
    // Shifting by at least 1 keeps the number within 2^63 - 1, so the cast stays non-negative and
    // the subtraction cannot go below the smallest int64_t.
    ints.push_back(-1 - static_cast<int64_t>(rng() >> (1 + rng() % 63)));
    lens.push_back(rng() % 300);
  }
  // Runs one encoder call into a fresh vector and compares the result with the library's bytes for
  // the same value. A failed assertion returns from this lambda only, so the remaining values are
  // still checked.
  auto check = [](const nlohmann::json& j, auto encode) {
    Bytes ours;
    VectorSink sink(ours);
    Encoder enc(sink);
    ASSERT_FALSE(encode(enc));
    EXPECT_EQ(ours, nlohmann::json::to_cbor(j)) << j.dump();
  };
  for (uint64_t v : uints) check(v, [&](Encoder& e) { return e.EncodeUint(v); });
  for (int64_t v : ints) check(v, [&](Encoder& e) { return e.EncodeInt(v); });
  for (size_t n : lens) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // The binary wrapper makes the library write a byte string; a plain vector would become a JSON
    // array of numbers.
    check(nlohmann::json::binary(b), [&](Encoder& e) { return e.EncodeBytes(b); });
    std::string s(n, 'x');
    // Lowercase ASCII letters take one byte each in UTF-8, so the text is valid and its encoded
    // length is exactly n.
    for (auto& x : s) x = static_cast<char>('a' + rng() % 26);
    check(s, [&](Encoder& e) { return e.EncodeText(s); });
  }
  // A null pointer converts to the JSON null, which has a single form and needs no random values.
  check(nullptr, [](Encoder& e) { return e.EncodeNull(); });
}

}  // namespace
}  // namespace state::common::cbor
