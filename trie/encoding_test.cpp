// Key encodings: the layouts fixed by example, the shared hex-prefix
// fixtures, random round trips, the packed and compressed forms, bit keys,
// the array writer and the fatal answers to inputs callers never pass.
#include "trie/encoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "common/bytes.h"
#include "rlp/rlp.h"
#include "testutil/fixtures.h"
#include "trie/utils.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(KeyEncoding, LayoutExamples) {
  EXPECT_EQ(keybytesToHex(Bytes{0x12, 0xab}), (Bytes{1, 2, 10, 11, 16}));
  EXPECT_EQ(keybytesToHex(Bytes{}), (Bytes{16}));

  // The last row has five nibbles and a terminator: the flags 0x20 and 0x10 join the first nibble
  // 15 in 0x3f, and 1 12 11 8 pack into 0x1c 0xb8. The row above it has a leading 0, so its count
  // is even and byte 0 carries flags alone.
  struct Case {
    Bytes hex, compact;
  } cases[] = {
      {{1, 2, 3, 16}, {0x31, 0x23}},
      {{1, 2, 3, 4}, {0x00, 0x12, 0x34}},
      {{16}, {0x20}},
      {{}, {0x00}},
      {{0, 15, 1, 12, 11, 8, 16}, {0x20, 0x0f, 0x1c, 0xb8}},
      {{15, 1, 12, 11, 8, 16}, {0x3f, 0x1c, 0xb8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(common::Bytes2Hex(c.hex));
    EXPECT_EQ(hexToCompact(c.hex), c.compact);
    if (!c.hex.empty()) {
      EXPECT_EQ(compactToHex(c.compact), c.hex);
    }
  }
  EXPECT_EQ(compactToHex(Bytes{}), Bytes{});
  // 0x00 alone is the empty key, and it expands to nothing.
  EXPECT_EQ(compactToHex(Bytes{0x00}), Bytes{});

  // Three nibbles take two bytes, so the low half of 0x30 is padding and Nibbles() is 2 * 2 - 1 =
  // 3. In the compact form everything shifts by half a byte, because nibble 1 moves up beside the
  // flags.
  Keybytes packed{{0x12, 0x30}, true, true};
  EXPECT_EQ(packed.ToCompact(), (Bytes{0x31, 0x23}));
  EXPECT_EQ(CompactToKeybytes(Bytes{0x31, 0x23}), packed);
  EXPECT_EQ(packed.ToHex(), (Bytes{1, 2, 3, 16}));
  EXPECT_EQ(packed.Nibbles(), 3);

  Bytes out;
  CompressNibbles(Bytes{1, 2, 10, 11}, out);
  EXPECT_EQ(out, (Bytes{0x12, 0xab}));

  // 5 is 0101 and the terminator adds a single element, so the length is 4 * 2 - 3 = 5; a lone 10
  // gives its four bits 1010.
  EXPECT_EQ(keyHexToBin(Bytes{5, 16}), (Bytes{0, 1, 0, 1, 16}));
  EXPECT_EQ(keyHexToBin(Bytes{10}), (Bytes{1, 0, 1, 0}));
}

// The shared hex-prefix cases: seq (plus the terminator when term) encodes to
// out, and out decodes back.
TEST(KeyEncoding, HexEncodeFixtures) {
  auto files = testutil::FixtureFiles("BasicTests");
  // Counted so that an absent or empty fixture file fails the test instead of passing with nothing
  // checked.
  int cases = 0;
  for (const auto& file : files) {
    if (file.filename() != "hexencodetest.json") continue;
    auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    for (const auto& [name, c] : doc.items()) {
      SCOPED_TRACE(name);
      Bytes hex = c.at("seq").get<Bytes>();
      if (c.at("term").get<bool>()) hex.push_back(16);
      Bytes compact = common::FromHex(c.at("out").get<std::string>());
      EXPECT_EQ(hexToCompact(hex), compact);
      EXPECT_EQ(compactToHex(compact), hex);
      ++cases;
    }
  }
  EXPECT_GT(cases, 0) << "hexencodetest.json not found among the BasicTests fixtures";
}

// Gives 0 to 39 nibbles, plus the terminator when term; the result can be empty only without term.
Bytes RandomHex(std::mt19937_64& rng, bool term) {
  Bytes hex(rng() % 40);
  for (auto& n : hex) n = rng() % 16;
  if (term) hex.push_back(16);
  return hex;
}

TEST(KeyEncoding, RandomRoundTrips) {
  // The seed changes on each run and is traced, so a failing sequence can be generated again.
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    Bytes hex = RandomHex(rng, i % 2 == 0);
    // hex.back() below needs at least one element.
    if (hex.empty()) continue;
    Bytes compact = hexToCompact(hex);
    ASSERT_EQ(compactToHex(compact), hex);

    Keybytes k = CompactToKeybytes(compact);
    ASSERT_EQ(k.ToCompact(), compact);
    ASSERT_EQ(k.ToHex(), hex);
    ASSERT_EQ(k.Nibbles(), static_cast<int>(hex.size() - (hex.back() == 16 ? 1 : 0)));
    ASSERT_EQ(k.Terminating, hex.back() == 16);
    // Keybytes compare by their whole Data, so a stray padding nibble would make two equal keys
    // differ.
    if (k.Odd) {
      ASSERT_EQ(k.Data.back() & 0x0f, 0) << "padding nibble";
    }

    auto [enc, err] = rlp::EncodeToBytes(k);
    ASSERT_FALSE(err);
    Keybytes back;
    ASSERT_FALSE(rlp::DecodeBytes(enc, &back));
    ASSERT_EQ(back, k);
  }
}

// 1 and 2 fill the first byte; 3 replaces only the high half of the second 0xff, giving 0x3f. The
// 16 is not counted, so two bytes are enough.
TEST(KeyEncoding, DecodeNibblesKeepsTheLowHalfOfAnOddLastByte) {
  Bytes bytes{0xff, 0xff};
  decodeNibbles(Bytes{1, 2, 3, 16}, bytes);
  EXPECT_EQ(bytes, (Bytes{0x12, 0x3f}));
}

TEST(Keybytes, EvenCompactKeyIsCopied) {
  Bytes compact{0x00, 0x12, 0x34};
  Keybytes k = CompactToKeybytes(compact);
  // Changes the byte that became Data[0]; if Data shared the input's storage, the check below
  // would see 0x99.
  compact[1] = 0x99;
  EXPECT_EQ(k.Data, (Bytes{0x12, 0x34}));
  EXPECT_FALSE(k.Odd);
  EXPECT_FALSE(k.Terminating);
}

TEST(Keybytes, DecodingAListReturnsTheStreamError) {
  Keybytes k{{0xab}, false, true};
  // 0xc2 opens an RLP list with a two-byte payload, where DecodeRLP expects a string.
  Bytes list{0xc2, 0x01, 0x02};
  Error err = rlp::DecodeBytes(list, &k);
  EXPECT_TRUE(common::errors::Is(err, rlp::ErrExpectedString)) << err.Message();
  EXPECT_EQ(k, (Keybytes{{0xab}, false, true}));
}

TEST(NibbleCompression, ReusesTheOutputStorage) {
  Bytes out;
  // Enough room for every step below, so a changed data() pointer at the end would mean the
  // storage was given up.
  out.reserve(64);
  const uint8_t* storage = out.data();
  DecompressNibbles(Bytes{0x12, 0xab}, out);
  EXPECT_EQ(out, (Bytes{1, 2, 10, 11}));
  // The input must be a copy: CompressNibbles empties out before it appends, so out cannot also be
  // its source.
  Bytes nibbles = out;
  CompressNibbles(nibbles, out);
  EXPECT_EQ(out, (Bytes{0x12, 0xab}));
  CompressNibbles(Bytes{}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.data(), storage);
}

TEST(BitKeys, LengthsAndNibbles) {
  struct Case {
    Bytes hex;
    size_t len;
  } cases[] = {{{16}, 1}, {{0}, 4}, {{15, 16}, 5}, {{1, 2, 3}, 12}, {{1, 2, 3, 16}, 13}};
  for (const Case& c : cases) {
    Bytes bin = keyHexToBin(c.hex);
    ASSERT_EQ(bin.size(), c.len);
    // Reading the bits back in fours gives the nibbles again.
    for (size_t i = 0; i + 1 < c.hex.size() || (i < c.hex.size() && c.hex[i] != 16); ++i) {
      // The first element weighs 8 and the last 1: 0 1 1 0 gives 4 + 2 = 6. The loop stops before
      // a trailing 16, which has no four bits to read.
      uint8_t n = bin[4 * i] << 3 | bin[4 * i + 1] << 2 | bin[4 * i + 2] << 1 | bin[4 * i + 3];
      EXPECT_EQ(n, c.hex[i]);
    }
  }
  // The 9s are filler that shows which elements a call leaves alone.
  uint8_t buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(writeHexNibbleToBinary(buf, 16), 1u);
  EXPECT_EQ(buf[0], 16);
  EXPECT_EQ(buf[1], 9);
  EXPECT_EQ(writeHexNibbleToBinary(buf, 6), 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 1, 1, 0}));
}

TEST(ByteArrayWriter, CountsWhatDoesNotFit) {
  Bytes dest(33, 0);
  Bytes data(40);
  // Values 1 to 40 are distinct and never 0, so a byte that was not copied or went to the wrong
  // place stands out in dest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  ByteArrayWriter w;
  w.Setup(dest, 0);
  auto [n, err] = w.Write(data);
  EXPECT_EQ(n, 40u);
  EXPECT_FALSE(err);
  EXPECT_EQ(w.pos, 40u);
  EXPECT_EQ(dest, Bytes(data.begin(), data.begin() + 33));
  // Past the end nothing is copied, but the position still moves.
  auto [n2, err2] = w.Write(data);
  EXPECT_EQ(n2, 40u);
  EXPECT_EQ(w.pos, 80u);
  EXPECT_EQ(dest, Bytes(data.begin(), data.begin() + 33));
}

TEST(Sortable, BytewiseWithPrefixesFirst) {
  // {0xff} must come last, which holds only if bytes compare as unsigned; {1} must precede {1, 0},
  // as a prefix does.
  sortable s{{2}, {1, 2}, {1}, {0xff}, {1, 0}, {}};
  // A plain insertion sort through the three operations.
  for (size_t i = 1; i < s.Len(); ++i) {
    for (size_t j = i; j > 0 && s.Less(j, j - 1); --j) s.Swap(j, j - 1);
  }
  EXPECT_EQ(s, (sortable{{}, {1}, {1, 0}, {1, 2}, {2}, {0xff}}));
}

TEST(KeyEncodingDeathTest, InputsCallersNeverPass) {
  EXPECT_DEATH(
      {
        Bytes out;
        CompressNibbles(Bytes{1, 2, 3}, out);
      },
      "CompressNibbles: odd number of nibbles \\(3\\)");
  EXPECT_DEATH(keyHexToBin(Bytes{}), "keyHexToBin: empty key");
  EXPECT_DEATH(CompactToKeybytes(Bytes{}), "CompactToKeybytes: empty compact key");
  // 0x80 is the RLP empty string: it decodes without a stream error, and the empty content then
  // reaches CompactToKeybytes.
  EXPECT_DEATH(
      {
        Keybytes k;
        Bytes empty{0x80};
        (void)rlp::DecodeBytes(empty, &k);
      },
      "CompactToKeybytes: empty compact key");
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_DEATH((Keybytes{{}, true, false}.ToCompact()), "odd key without data");
}

}  // namespace
}  // namespace state::trie
