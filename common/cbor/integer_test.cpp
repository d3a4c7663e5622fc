// Byte forms of CBOR integers, decoding errors, and the one-item-per-call
// reading that interleaved raw input depends on.
#include "common/cbor/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace state::common::cbor {
namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which does not
// compile in a function that returns one.
Bytes EncodeU(uint64_t v) {
  Bytes out;
  VectorSink sink(out);
  Encoder enc(sink);
  EXPECT_FALSE(enc.EncodeUint(v));
  return out;
}

Bytes EncodeI(int64_t v) {
  Bytes out;
  VectorSink sink(out);
  Encoder enc(sink);
  EXPECT_FALSE(enc.EncodeInt(v));
  return out;
}

TEST(CborInteger, ShortestForms) {
  // The values sit on both sides of each change of head size: 23 and 24, 255 and 256, 65535 and
  // 65536. Negative values change one further from zero, since -24 has the argument 23 and -256
  // the argument 255.
  struct Case {
    int64_t v;
    Bytes want;
  } cases[] = {
      {0, {0x00}},
      {23, {0x17}},
      {24, {0x18, 0x18}},
      {255, {0x18, 0xff}},
      {256, {0x19, 0x01, 0x00}},
      {500, {0x19, 0x01, 0xf4}},
      {65535, {0x19, 0xff, 0xff}},
      {65536, {0x1a, 0x00, 0x01, 0x00, 0x00}},
      {0xffffffffLL, {0x1a, 0xff, 0xff, 0xff, 0xff}},
      {0x100000000LL, {0x1b, 0, 0, 0, 1, 0, 0, 0, 0}},
      {std::numeric_limits<int64_t>::max(), {0x1b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {-1, {0x20}},
      {-24, {0x37}},
      {-25, {0x38, 0x18}},
      {-256, {0x38, 0xff}},
      {-257, {0x39, 0x01, 0x00}},
      {-65537, {0x3a, 0x00, 0x01, 0x00, 0x00}},
      {-0x100000001LL, {0x3b, 0, 0, 0, 1, 0, 0, 0, 0}},
      {std::numeric_limits<int64_t>::min(), {0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(EncodeI(c.v), c.want);
    // A non-negative value must give the same bytes through both encoders. Negative ones are left
    // out because the cast would turn them into large unsigned numbers.
    if (c.v >= 0) {
      EXPECT_EQ(EncodeU(static_cast<uint64_t>(c.v)), c.want);
    }
    SpanSource src(c.want);
    Decoder dec(src);
    auto [got, err] = dec.DecodeInt();
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(got, c.v);
    EXPECT_EQ(src.Remaining(), 0u);
  }
  // This value does not fit the table's int64_t, so the unsigned encoder's upper end is checked
  // apart.
  EXPECT_EQ(EncodeU(std::numeric_limits<uint64_t>::max()),
            (Bytes{0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

TEST(CborInteger, DecodingErrors) {
  // Whole messages are compared, so changing the decoder's wording, or a kind's name, means
  // changing these strings as well.
  struct Case {
    std::string name;
    Bytes in;
    bool as_signed;
    std::string want;
  } cases[] = {
      {"empty", {}, false, "cbor: unexpected end of input"},
      {"cut argument", {0x19, 0x01}, false, "cbor: unexpected end of input"},
      {"cut 8-byte argument", {0x3b, 0, 0, 0}, true, "cbor: unexpected end of input"},
      {"negative into unsigned",
       {0x20},
       false,
       "cbor: cannot decode negative integer into an unsigned integer"},
      {"byte string",
       {0x41, 0x00},
       false,
       "cbor: cannot decode byte string into an unsigned integer"},
      {"text into signed",
       {0x60},
       true,
       "cbor: cannot decode UTF-8 text string into a signed integer"},
      {"null", {0xf6}, true, "cbor: cannot decode primitive into a signed integer"},
      {"reserved length",
       {0x1c},
       false,
       "cbor: invalid additional information 28 for positive integer"},
      {"indefinite", {0x1f}, true, "cbor: indefinite length is not allowed for positive integer"},
      {"positive overflow",
       {0x1b, 0x80, 0, 0, 0, 0, 0, 0, 0},
       true,
       "cbor: 9223372036854775808 overflows a signed integer"},
      {"negative overflow",
       {0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0},
       true,
       "cbor: -1-9223372036854775808 overflows a signed integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own source and decoder, because the position after an error cannot be
    // relied on.
    SpanSource src(c.in);
    Decoder dec(src);
    Error err = c.as_signed ? dec.DecodeInt().second : dec.DecodeUint().second;
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(CborInteger, LongerFormsDecodeToo) {
  // Only the encoder is bound to the shortest form; stored values written by
  // another encoder still read back.
  const Bytes in = {0x18, 0x05, 0x1b, 0, 0, 0, 0, 0, 0, 0, 0x07};
  // The input holds 5 in two bytes and 7 in nine, where the encoder would write one byte for each.
  SpanSource src(in);
  Decoder dec(src);
  EXPECT_EQ(dec.DecodeUint().first, 5u);
  EXPECT_EQ(dec.DecodeUint().first, 7u);
}

TEST(CborInteger, ReadsOneItemAndNoMore) {
  // 500 and -1 with one raw byte between them. Read as an item head, 0xBB would start a map with
  // an 8-byte count, so the last DecodeInt can succeed only after the raw byte has been taken out.
  const Bytes in = {0x19, 0x01, 0xf4, 0xBB, 0x20};
  SpanSource src(in);
  Decoder dec(src);
  auto [v, err] = dec.DecodeUint();
  ASSERT_FALSE(err);
  EXPECT_EQ(v, 500u);
  EXPECT_EQ(src.Remaining(), 2u);  // the raw 0xBB is still there for its reader
  uint8_t raw;
  ASSERT_FALSE(src.ReadFull(std::span<uint8_t>(&raw, 1)));
  EXPECT_EQ(raw, 0xBB);
  EXPECT_EQ(dec.DecodeInt().first, -1);
}

TEST(CborInteger, RandomRoundTrip) {
  // The seed differs from run to run; the trace prints it with a failure so that the same values
  // can be produced again.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    // Spread over every head length, not just the 8-byte one.
    const uint64_t v = rng() >> (rng() % 64);
    // Shifting a negative number right keeps its sign, so small negative values occur as often as
    // small positive ones. The remainder keeps the shift at 63 or less, as a 64-bit operand
    // requires.
    const int64_t s = static_cast<int64_t>(rng()) >> (rng() % 64);
    Bytes u = EncodeU(v), si = EncodeI(s);
    SpanSource su(u), ss(si);
    Decoder du(su), ds(ss);
    ASSERT_EQ(du.DecodeUint().first, v);
    ASSERT_EQ(ds.DecodeInt().first, s);
    ASSERT_EQ(su.Remaining() + ss.Remaining(), 0u);
  }
}

}  // namespace
}  // namespace state::common::cbor
