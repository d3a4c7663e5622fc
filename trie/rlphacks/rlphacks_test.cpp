// The in-place writers agree with the RLP encoder on every length class, and
// the length each one announces is the length it writes.
#include <gtest/gtest.h>

#include <vector>

#include "rlp/encode.h"
#include "trie/rlphacks/bytes.h"
#include "trie/rlphacks/prefix.h"

namespace state::trie::rlphacks {
namespace {

using Bytes = std::vector<uint8_t>;

class Collect final : public rlp::Writer {
 public:
  Bytes out;
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {b.size(), Error()};
  }
};

Bytes Rlp(const Bytes& b) {
  auto [enc, err] = rlp::EncodeToBytes(b);
  EXPECT_FALSE(err);
  return enc;
}

// Strings on both sides of every prefix boundary, filled so that no length
// class is hidden behind a one-byte special case.
std::vector<Bytes> Samples() {
  std::vector<Bytes> out{{}, {0x00}, {0x7f}, {0x80}, {0xff}};
  for (size_t n : {2, 54, 55, 56, 253, 254, 255, 256, 65532, 65533, 65535, 65536, 70000})
    out.push_back(Bytes(n, 0xab));
  return out;
}

TEST(Rlphacks, ValueFormsMatchTheEncoder) {
  uint8_t prefix[8];
  for (const Bytes& v : Samples()) {
    SCOPED_TRACE(v.size());
    // Empty and one byte below 0x80 go out bare; everything else is encoded.
    Bytes once = WrittenBare(v) ? v : Rlp(v);
    Bytes twice = WrittenBare(v) ? v : Rlp(once);

    Collect w;
    ASSERT_FALSE(RlpSerializableBytes(v).ToDoubleRLP(w, prefix));
    EXPECT_EQ(w.out, twice);
    EXPECT_EQ(RlpSerializableBytes(v).DoubleRLPLen(), twice.size());

    Collect e;
    ASSERT_FALSE(RlpEncodedBytes(v).ToDoubleRLP(e, prefix));
    EXPECT_EQ(e.out, once);
    EXPECT_EQ(RlpEncodedBytes(v).DoubleRLPLen(), once.size());
    EXPECT_EQ(RlpEncodedBytes(v).RawBytes().data(), v.data());

    Collect a;
    auto [n, err] = EncodeByteArrayAsRlp(v, a, prefix);
    ASSERT_FALSE(err);
    EXPECT_EQ(a.out, Rlp(v)) << "a plain string, the empty one included";
    EXPECT_EQ(n, a.out.size());
  }
  // The forms a leaf test pins down byte for byte.
  Collect w;
  ASSERT_FALSE(RlpSerializableBytes(Bytes{0x80}).ToDoubleRLP(w, prefix));
  EXPECT_EQ(w.out, (Bytes{0x82, 0x81, 0x80}));
}

TEST(Rlphacks, PrefixesAtTheirBoundaries) {
  struct Case {
    size_t length;
    Bytes list, string, twice;
  };
  const Case cases[] = {
      {0, {0xc0}, {0x80}, {0x81, 0x80}},
      {55, {0xf7}, {0xb7}, {0xb8, 56, 0xb7}},
      {56, {0xf8, 56}, {0xb8, 56}, {0xb8, 58, 0xb8, 56}},
      {253, {0xf8, 253}, {0xb8, 253}, {0xb8, 255, 0xb8, 253}},
      {254, {0xf8, 254}, {0xb8, 254}, {0xb9, 1, 0, 0xb8, 254}},
      {65532, {0xf9, 0xff, 0xfc}, {0xb9, 0xff, 0xfc}, {0xb9, 0xff, 0xff, 0xb9, 0xff, 0xfc}},
      {65533, {0xf9, 0xff, 0xfd}, {0xb9, 0xff, 0xfd}, {0xba, 1, 0, 0, 0xb9, 0xff, 0xfd}},
      {kMaxPrefixedLength - 4,
       {0xfa, 0xff, 0xff, 0xfb},
       {0xba, 0xff, 0xff, 0xfb},
       {0xba, 0xff, 0xff, 0xff, 0xba, 0xff, 0xff, 0xfb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t buf[12] = {};
    size_t n = GenerateStructLen(buf, c.length);
    EXPECT_EQ(Bytes(buf, buf + n), c.list);
    n = generateByteArrayLen(buf, 1, c.length);
    EXPECT_EQ(Bytes(buf + 1, buf + n), c.string);
    EXPECT_EQ(ByteArrayPrefixLen(c.length), c.string.size());
    n = generateByteArrayLenDouble(buf, 2, c.length);
    EXPECT_EQ(Bytes(buf + 2, buf + n), c.twice);
  }
}

TEST(RlphacksDeathTest, LengthsBeyondThreeLengthBytesAreFatal) {
  uint8_t buf[8];
  EXPECT_DEATH(GenerateStructLen(buf, kMaxPrefixedLength + 1), "length 16777216");
  EXPECT_DEATH(generateByteArrayLen(buf, 0, kMaxPrefixedLength + 1), "length 16777216");
  // The outer prefix of a double form counts the inner one too.
  EXPECT_DEATH(generateByteArrayLenDouble(buf, 0, kMaxPrefixedLength - 2), "length 16777217");
}

}  // namespace
}  // namespace state::trie::rlphacks
