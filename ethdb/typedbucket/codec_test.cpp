// The stored bytes of counters and the refusal of values that are not ones.
#include "ethdb/typedbucket/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace state::ethdb::typedbucket {
namespace {

using Bytes = std::vector<uint8_t>;

// The values sit where the form changes length: 23 is the last to fit in the head byte, 24 needs
// one more, 500 needs two (1 * 256 + 244), and 2^32 is the first to need eight. Each goes through
// encoding and decoding.
TEST(CounterCodec, StoredForms) {
  struct Case {
    int64_t v;
    Bytes want;
  } cases[] = {
      {0, {0x00}},
      {23, {0x17}},
      {24, {0x18, 0x18}},
      {500, {0x19, 0x01, 0xf4}},
      {-1, {0x20}},
      {-25, {0x38, 0x18}},
      {1LL << 32, {0x1b, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  const Bytes key = {0x6b};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(EncodeInt(c.v), c.want);
    EXPECT_EQ(DecodeInt(key, ByteView(c.want)).first, c.v);
    // Values from zero up must have the same bytes in both counter types, so they are checked
    // through the unsigned pair as well.
    if (c.v >= 0) {
      EXPECT_EQ(EncodeUint64(static_cast<uint64_t>(c.v)), c.want);
      auto [u, err] = DecodeUint64(key, ByteView(c.want));
      EXPECT_FALSE(err);
      EXPECT_EQ(u, static_cast<uint64_t>(c.v));
    }
  }
}

// Whole messages are compared, so the key, the value's bytes and the counter type must all be
// named. The empty value leaves two spaces in its message, as its hex text is empty.
TEST(CounterCodec, ValuesThatAreNotCounters) {
  const Bytes key = {0xab, 0x01};
  struct Case {
    std::string name;
    std::optional<Bytes> value;
    // Selects the decoder, and with it the type named in the message.
    bool as_signed;
    std::string want;
  } cases[] = {
      {"empty", Bytes{}, false,
       "typedbucket: key ab01: value  is not a uint64 counter: cbor: unexpected end of input"},
      {"negative in unsigned", Bytes{0x20}, false,
       "typedbucket: key ab01: value 20 is not a uint64 counter: cbor: cannot decode negative "
       "integer into an unsigned integer"},
      {"byte string", Bytes{0x41, 0x07}, true,
       "typedbucket: key ab01: value 4107 is not a int counter: cbor: cannot decode byte string "
       "into a signed integer"},
      {"trailing bytes", Bytes{0x01, 0x02}, true,
       "typedbucket: key ab01: value 0102 is not a int counter: 1 bytes after the item"},
      {"nested bucket", std::nullopt, false,
       "typedbucket: key ab01: a nested bucket, not a uint64 counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays nullopt for the nested bucket, whereas empty Bytes become a view that is present with
    // size 0. The two must give different errors.
    std::optional<ByteView> v;
    if (c.value) v = ByteView(*c.value);
    Error err = c.as_signed ? DecodeInt(key, v).second : DecodeUint64(key, v).second;
    EXPECT_EQ(err.Message(), c.want);
  }
}

}  // namespace
}  // namespace state::ethdb::typedbucket
