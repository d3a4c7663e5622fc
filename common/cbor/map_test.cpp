// Map heads: their shortest forms, and the items a map head refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cbor/codec.h"

namespace state::common::cbor {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes each count, compares the bytes with the expected head, then decodes them again. The
// counts sit where the head changes width: 23 is the last to fit in the initial byte (0xa0 + 23 =
// 0xb7), 24 needs one byte after it and 256 needs two.
TEST(CborMap, HeadForms) {
  struct Case {
    uint64_t n;
    Bytes head;
  } cases[] = {
      {0, {0xa0}},
      {23, {0xb7}},
      {24, {0xb8, 24}},
      {256, {0xb9, 0x01, 0x00}},
      {0x100000000ull, {0xbb, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes out;
    VectorSink sink(out);
    Encoder enc(sink);
    ASSERT_FALSE(enc.EncodeMapHead(c.n));
    EXPECT_EQ(out, c.head);
    SpanSource src(out);
    Decoder dec(src);
    auto [got, err] = dec.DecodeMapHead();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got, c.n);
    // No pairs follow the head, so a count of 23 must decode without the decoder looking for its
    // items.
    EXPECT_EQ(src.Remaining(), 0u);
  }
}

// A map of one pair reads as its head and then its two items, in order.
TEST(CborMap, PairsFollowTheHead) {
  Bytes out;
  VectorSink sink(out);
  Encoder enc(sink);
  ASSERT_FALSE(enc.EncodeMapHead(1));
  ASSERT_FALSE(enc.EncodeText("a"));
  ASSERT_FALSE(enc.EncodeInt(-2));
  // 0xa1 is 0xa0 plus one pair, 0x61 a text of one byte. A negative v is stored as -1 - v, so -2
  // gives 1 and the byte 0x20 + 1 = 0x21.
  EXPECT_EQ(out, (Bytes{0xa1, 0x61, 'a', 0x21}));
  SpanSource src(out);
  Decoder dec(src);
  EXPECT_EQ(dec.DecodeMapHead().first, 1u);
  EXPECT_EQ(dec.DecodeText().first, "a");
  EXPECT_EQ(dec.DecodeInt().first, -2);
}

// The low five bits of the initial byte choose the form: 0xbf holds 31, the indefinite length, and
// 0xbc holds 28, a reserved value.
TEST(CborMap, HeadDecodingErrors) {
  struct Case {
    std::string name;
    Bytes in;
    std::string want;
  } cases[] = {
      {"empty", {}, "cbor: unexpected end of input"},
      {"cut count", {0xb9, 0x01}, "cbor: unexpected end of input"},
      {"indefinite", {0xbf}, "cbor: indefinite length is not allowed for map"},
      {"reserved length", {0xbc}, "cbor: invalid additional information 28 for map"},
      {"array", {0x80}, "cbor: cannot decode array into a map"},
      {"unsigned", {0x01}, "cbor: cannot decode positive integer into a map"},
      {"null", {0xf6}, "cbor: cannot decode primitive into a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpanSource src(c.in);
    Decoder dec(src);
    EXPECT_EQ(dec.DecodeMapHead().second.Message(), c.want);
  }
}

}  // namespace
}  // namespace state::common::cbor
