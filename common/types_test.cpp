/*
 * Exercises the fixed-size byte types Hash, Address, UnprefixedAddress and StorageKey, from
 * construction through printing and parsing to ordering. The construction tests cover the lenient
 * functions, which crop, pad or cut their input short, while the read tests cover the strict ones,
 * which return an Error. Seq supplies input whose byte values count upward, so an expected start
 * value shows how many leading bytes were dropped. CheckReads runs tables of ReadCase through a
 * caller-supplied read function and compares the exact error text.
 */
#include "common/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "common/bytes.h"
#include "common/hexutil/errors.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"

namespace state::common {
namespace {

// The values wrap modulo 256: Seq(20, 250) is 250 to 255 followed by 0 to 13. A tail of one
// sequence is another sequence, so the last 20 bytes of Seq(25) equal Seq(20, 6).
std::vector<uint8_t> Seq(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST(Construct, LenientHexAndAlignment) {
  Hash one;
  one[31] = 1;
  EXPECT_EQ(HexToHash("0x1"), one);
  EXPECT_EQ(HexToHash(""), Hash());
  EXPECT_EQ(HexToHash("0x"), Hash());

  // Decoding keeps the digit pairs in front of the first bad one: none in "0xzz12", and 0x12 in
  // "0x12zz".
  EXPECT_EQ(HexToAddress("0xzz12"), Address());
  Address a12;
  a12[19] = 0x12;
  EXPECT_EQ(HexToAddress("0x12zz"), a12);

  // The input holds 1 to 40. The hash keeps its last 32 bytes, 9 to 40, and the address made from
  // that hash keeps 21 to 40.
  auto forty = Seq(40);
  Hash h = BytesToHash(forty);
  EXPECT_EQ(h.Bytes(), std::vector<uint8_t>(forty.begin() + 8, forty.end()));
  Address a = BytesToAddress(h.View());
  EXPECT_EQ(a.Bytes(), std::vector<uint8_t>(forty.begin() + 20, forty.end()));

  // Short input is right-aligned: a0 a1 a2 fill indexes 29 to 31 and index 28 stays zero.
  auto three = Seq(3, 0xa0);
  Hash padded = BytesToHash(three);
  EXPECT_EQ(padded[28], 0);
  EXPECT_EQ(padded[29], 0xa0);
  EXPECT_EQ(padded[31], 0xa2);
}

TEST(Construct, SetBytesKeepsBytesLeftOfShortInput) {
  Hash h;
  // The 0xff filler tells bytes that SetBytes left alone from bytes it cleared; over a zero hash
  // the two would look the same.
  std::fill(h.data(), h.data() + h.size(), 0xff);
  const uint8_t two[] = {1, 2};
  h.SetBytes(two);
  EXPECT_EQ(h[29], 0xff);
  EXPECT_EQ(h[30], 1);
  EXPECT_EQ(h[31], 2);

  Address a;
  a.SetBytes(Seq(25));
  EXPECT_EQ(a.Bytes(), Seq(20, 6));
}

TEST(Construct, FromIntegers) {
  math::BigInt x = math::BigInt::FromBytes(Seq(5));
  // The sign is ignored and only the magnitude is stored, unlike u256::FromBig, which gives the
  // two's-complement word.
  EXPECT_EQ(BigToHash(x.Neg()), BigToHash(x));
  EXPECT_EQ(BigToHash(0), Hash());
  EXPECT_EQ(BigToHash(x).Big(), x);
  // Above 32 bytes only the low-order bytes remain.
  math::BigInt big = math::BigInt::FromBytes(Seq(33));
  // From the bytes 1 to 33, a hash drops the first one and starts at 2; an address drops 13 and
  // starts at 14.
  EXPECT_EQ(BigToHash(big).Bytes(), Seq(32, 2));
  EXPECT_EQ(BigToAddress(big).Bytes(), Seq(20, 14));
  Address a = BytesToAddress(Seq(20));
  Hash ah = a.Hash();
  EXPECT_EQ(std::count(ah.data(), ah.data() + 12, 0), 12);
  EXPECT_EQ(std::vector<uint8_t>(ah.data() + 12, ah.data() + 32), Seq(20));
}

TEST(Text, HashForms) {
  EXPECT_EQ(Hash().Hex(), "0x" + std::string(64, '0'));
  EXPECT_EQ(Hash().TerminalString(), "000000\u2026000000");
  Hash h = BytesToHash(Seq(32));
  EXPECT_EQ(h.String(), hexutil::Encode(Seq(32)));
  EXPECT_EQ(h.MarshalText(), h.Hex());
  EXPECT_EQ(h.TerminalString(), "010203\u20261e1f20");
  EXPECT_EQ(h.MarshalJSON(), "\"" + h.Hex() + "\"");
}

TEST(Text, AddressChecksum) {
  // Letter case carries the checksum. The first two entries come out all upper case and the next
  // two all lower case, so code that merely mixes cases would fail on them.
  const std::string_view cases[] = {
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
  };
  for (std::string_view want : cases) {
    // Lowercasing removes the checksum from the input, so Hex has to compute it again instead of
    // echoing what was parsed.
    std::string lower(want);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    Address a = HexToAddress(lower);
    EXPECT_EQ(a.Hex(), want);
    EXPECT_EQ(a.String(), want);
    EXPECT_EQ(a.MarshalText(), lower);
  }
  EXPECT_EQ(Address().Hex(), "0x" + std::string(40, '0'));
}

TEST(Text, Formatter) {
  // Each byte from 0xe0 to 0xff has a letter as its high digit, so the lower and upper case
  // outputs are sure to differ.
  Hash h = BytesToHash(Seq(32, 0xe0));
  std::string lower = Bytes2Hex(h.View());
  EXPECT_EQ(fmt::format("{}", h), lower);
  EXPECT_EQ(fmt::format("{:x}", h), lower);
  // Flags and width are dropped.
  EXPECT_EQ(fmt::format("{:#>80x}", h), lower);
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(fmt::format("{:X}", h), upper);

  Address a = BytesToAddress(Seq(20, 250));
  EXPECT_EQ(fmt::format("{}", a), Bytes2Hex(a.View()));
  EXPECT_EQ(fmt::format("{:d}", Address()),
            "[" + fmt::format("{}", fmt::join(std::vector<int>(20, 0), " ")) + "]");
  // The two bytes sit at the end of the address, so 18 zeros come before 254 and 255. The octal
  // and binary cases below print 8 as 10 and 5 as 101.
  EXPECT_EQ(fmt::format("{:d}", BytesToAddress(Seq(2, 254))).substr(0, 7), "[0 0 0 ");
  EXPECT_TRUE(fmt::format("{:d}", BytesToAddress(Seq(2, 254))).ends_with(" 254 255]"));
  EXPECT_TRUE(fmt::format("{:o}", BytesToAddress(Seq(1, 8))).ends_with(" 0 10]"));
  EXPECT_TRUE(fmt::format("{:b}", BytesToAddress(Seq(1, 5))).ends_with(" 0 101]"));
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The s form writes the raw bytes, so 17 real zero bytes precede the three letters and substr
  // has to skip them.
  EXPECT_EQ(fmt::format("{:s}", BytesToAddress(abc)).substr(17), "abc");
  // The quoted form escapes the zero bytes in front of the text.
  std::string quoted = "\"";
  for (int i = 0; i < 17; ++i) quoted += "\\x00";
  quoted += "abc\"";
  EXPECT_EQ(fmt::format("{:q}", BytesToAddress(abc)), quoted);
}

// A strict read of input; a failure must leave the value as it was.
struct ReadCase {
  // This is only a view. The strings concatenated in the tables are temporaries that live until
  // the whole CheckReads call ends; a table moved into a local variable would be left with
  // dangling views.
  std::string_view input;
  std::string want_err;  // empty: success
};

// T needs data(), kLength and equality. A successful case checks only that no error came back, so
// decoded values need their own assertions.
template <class T, class Read>
void CheckReads(const std::vector<ReadCase>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    T v;
    // A nonzero filler makes a partial write or a reset to zero visible when a failed read is
    // compared with the copy.
    std::fill(v.data(), v.data() + T::kLength, 0x5c);
    const T before = v;
    Error err = read(v, c.input);
    if (c.want_err.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.want_err);
      EXPECT_EQ(v, before);
    }
  }
}

TEST(Read, HashTextAndJSON) {
  const std::string d64(64, 'a'), d63(63, 'a'), d62(62, 'a');
  const std::string mismatch = "json: cannot unmarshal ";
  const std::string tail = " into value of type common.Hash";
  // Odd length is reported ahead of a wrong digit count, as the 63-digit case shows. Empty input
  // counts as zero digits, not as a missing prefix.
  CheckReads<Hash>(
      {
          {"0x" + d64, ""},
          {d64, "hex string without 0x prefix"},
          {"0x" + d63, "hex string of odd length"},
          {"0x" + d62, "hex string has length 62, want 64 for Hash"},
          {"", "hex string has length 0, want 64 for Hash"},
      },
      [](Hash& h, std::string_view in) { return h.UnmarshalText(in); });
  // Through JSON, prefix and odd-length errors are wrapped in the mismatch text, while a wrong
  // length stays unwrapped and names the type as common.Hash.
  CheckReads<Hash>(
      {
          {"\"0x" + d64 + "\"", ""},
          {"\"" + d64 + "\"", mismatch + "hex string without 0x prefix" + tail},
          {"\"0x" + d63 + "\"", mismatch + "hex string of odd length" + tail},
          {"\"0x" + d62 + "\"", "hex string has length 62, want 64 for common.Hash"},
          {"\"\"", "hex string has length 0, want 64 for common.Hash"},
          {"1", mismatch + "non-string" + tail},
      },
      [](Hash& h, std::string_view in) { return h.UnmarshalJSON(in); });

  Hash h;
  ASSERT_FALSE(h.UnmarshalText("0X" + std::string(62, '0') + "Ab"));
  EXPECT_EQ(h[31], 0xab);
  EXPECT_EQ(h[30], 0);
}

TEST(Read, AddressForms) {
  const std::string d40 = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  // In the last case, 39 digits plus the g make 40 characters, so the length is right and the bad
  // digit is the only fault.
  CheckReads<Address>(
      {
          {"0x" + d40, ""},
          {d40, "hex string without 0x prefix"},
          {"0x" + d40.substr(2), "hex string has length 38, want 40 for Address"},
          {"0x" + d40.substr(1) + "g", "invalid hex string"},
      },
      [](Address& a, std::string_view in) { return a.UnmarshalText(in); });
  CheckReads<Address>(
      {
          {"\"0x" + d40 + "\"", ""},
          {"\"0x\"", "hex string has length 0, want 40 for common.Address"},
          {"null", "json: cannot unmarshal non-string into value of type common.Address"},
      },
      [](Address& a, std::string_view in) { return a.UnmarshalJSON(in); });
  // The prefix is optional here and never counts toward the length: 40 digits plus 00 are reported
  // as 42.
  CheckReads<UnprefixedAddress>(
      {
          {d40, ""},
          {"0x" + d40, ""},
          {"0X" + d40, ""},
          {d40.substr(1), "hex string of odd length"},
          {"0x" + d40 + "00", "hex string has length 42, want 40 for UnprefixedAddress"},
      },
      [](UnprefixedAddress& a, std::string_view in) { return a.UnmarshalText(in); });

  UnprefixedAddress u;
  ASSERT_FALSE(u.UnmarshalText("0x" + d40));
  EXPECT_EQ(u.MarshalText(), "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  EXPECT_EQ(static_cast<Address>(u).Hex(), "0x" + d40);
  EXPECT_EQ(UnprefixedAddress(static_cast<Address>(u)), u);
}

TEST(Read, NlohmannHooks) {
  auto j = nlohmann::json::parse(
      R"({"h":"0x0000000000000000000000000000000000000000000000000000000000000001",
          "a":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "n":7,
          "short":"0x01"})");
  EXPECT_EQ(j["h"].get<Hash>(), HexToHash("0x1"));
  EXPECT_EQ(j["a"].get<Address>().Hex(), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // The get call has no way to return an Error, so the hooks throw a JSONError that carries it.
  EXPECT_THROW((void)j["n"].get<Hash>(), hexutil::JSONError);
  try {
    (void)j["short"].get<Address>();
    ADD_FAILURE();
  } catch (const hexutil::JSONError& e) {
    EXPECT_EQ(e.error().Message(), "hex string has length 2, want 40 for common.Address");
  }
  nlohmann::json out = {{"a", HexToAddress("0xAB")}};
  EXPECT_EQ(out.dump(), R"({"a":"0x00000000000000000000000000000000000000ab"})");
}

TEST(Values, OrderHashAndSort) {
  // Comparison starts at the most significant byte. Starting from the last byte would reverse this
  // pair, since lo ends in 01 and hi in 00.
  Hash lo = HexToHash("0x01"), hi = HexToHash("0xff00");
  EXPECT_LT(lo, hi);
  EXPECT_NE(lo, hi);

  Hashes hs = {hi, lo, Hash()};
  EXPECT_EQ(hs.Len(), 3u);
  EXPECT_TRUE(hs.Less(1, 0));
  hs.Swap(0, 2);
  EXPECT_EQ(hs[0], Hash());
  std::sort(hs.begin(), hs.end());
  EXPECT_EQ(hs, (Hashes{Hash(), lo, hi}));

  StorageKey k1, k2;
  k1[63] = 1;
  k2[0] = 1;
  StorageKeys ks = {k2, k1};
  EXPECT_TRUE(ks.Less(1, 0));

  std::unordered_map<Address, int> byAddr;
  byAddr[HexToAddress("0x01")] = 1;
  byAddr[HexToAddress("0x02")] = 2;
  EXPECT_EQ(byAddr.at(HexToAddress("0x02")), 2);
  std::map<Hash, int> ordered{{hi, 2}, {lo, 1}};
  EXPECT_EQ(ordered.begin()->second, 1);
  static_assert(Hash::kLength == 32 && Address::kLength == 20 && StorageKey::kLength == 64);
  static_assert(UnprefixedAddress::size() == 20);
}

TEST(Values, GenerateKeepsLeadingBytesOfReceiver) {
  Hash base;
  std::fill(base.data(), base.data() + base.size(), 0xee);
  // The fixed seed makes each run draw the same sequence.
  std::mt19937_64 rand(12345);
  std::set<size_t> kept;
  for (int i = 0; i < 200; ++i) {
    Hash g = base.Generate(rand);
    EXPECT_EQ(g[0], 0xee);
    // Counts the leading bytes still equal to the filler. A random byte may match 0xee by chance,
    // so this can exceed the length really kept; the test only asks for more than ten distinct
    // lengths.
    size_t n = 0;
    while (n < 32 && g[n] == 0xee) ++n;
    kept.insert(n);
  }
  EXPECT_GT(kept.size(), 10u) << "prefix length should vary";
  EXPECT_EQ(base[31], 0xee);
}

}  // namespace
}  // namespace state::common
