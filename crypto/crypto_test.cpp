// Digests and addresses: known values, the key/address conformance files and
// contract addresses of both create forms.
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "testutil/fixtures.h"

namespace state::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Digests and addresses are compared as text, so a failed check prints readable hex instead of raw
// bytes.
std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

common::Address Addr(std::string_view hex) {
  common::Address a;
  a.SetBytes(common::Hex2Bytes(hex));
  return a;
}

TEST(KeccakTest, Digests) {
  // 0x80 is the RLP form of the empty string; its Keccak-256 is the root hash of an empty trie.
  const uint8_t rlp_empty[] = {0x80};
  EXPECT_EQ(Hex(Keccak256(rlp_empty)),
            "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
  // With no pieces, the digest is that of the empty message.
  EXPECT_EQ(Hex(Keccak256()), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // Only the joined bytes count, not where the pieces are split: "ab" and "c" must hash like
  // "abc".
  EXPECT_EQ(Keccak256(std::string("ab"), std::string("c")), Keccak256(std::string("abc")));
  EXPECT_EQ(Keccak256Hash(std::string("abc")).Array(), Keccak256(std::string("abc")));
  EXPECT_EQ(Hex(Keccak512()),
            "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
            "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
}

// Every file of the family that holds key/address records: each key gives
// its address. The signatures in these files are not over Keccak-256 of the
// empty input and are not checked.
TEST(KeyAddressFixtureTest, KeysGiveTheirAddresses) {
  int checked = 0;
  for (const auto& path : testutil::FixtureFiles("BasicTests")) {
    // With exceptions turned off, text that is not JSON gives a discarded value. It is not an
    // array, so the test below skips it like a file of another shape.
    auto doc = nlohmann::json::parse(testutil::ReadFile(path), nullptr, false);
    // Only the first record is inspected, so a file that passes must carry both strings in each of
    // its records.
    if (!doc.is_array() || doc.empty() || !doc[0].is_object() || !doc[0].contains("key") ||
        !doc[0].contains("addr")) {
      continue;
    }
    for (const auto& rec : doc) {
      SCOPED_TRACE(path.filename().string() + " " + rec.value("seed", ""));
      auto [key, err] = ToECDSA(common::Hex2Bytes(rec["key"].get<std::string>()));
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(Hex(PubkeyToAddress(key.Public).View()), rec["addr"].get<std::string>());
      ++checked;
    }
  }
  // Without this check the test would pass when the directory is empty or no file has the expected
  // shape.
  EXPECT_GT(checked, 0) << "no key/address file found";
}

TEST(AddressTest, KeyOne) {
  Bytes one(32, 0);
  // The key is read big-endian, so the number 1 sits in the last byte. Its public key is the
  // generator of the curve.
  one[31] = 1;
  auto [key, err] = ToECDSA(one);
  ASSERT_FALSE(err);
  EXPECT_EQ(PubkeyToAddress(key.Public), Addr("7e5f4552091a69125d5dfcb7b8c2659029395bdf"));
  // The same as hashing X || Y directly.
  Bytes xy = *FromECDSAPub(&key.Public);
  // The first byte of the encoding is a format prefix and is not hashed; the 64 bytes after it are
  // X and Y.
  auto d = Keccak256(std::span<const uint8_t>(xy.data() + 1, 64));
  // Dropping 12 of the 32 digest bytes leaves the 20 of an address.
  EXPECT_EQ(Hex(PubkeyToAddress(key.Public).View()), Hex(std::span<const uint8_t>(d).subspan(12)));
}

TEST(AddressTest, CreateAddress) {
  const common::Address sender = Addr("6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0");
  // Indexed by nonce: want[0] belongs to nonce 0, which is encoded as the empty string.
  const char* want[] = {
      "cd234a471b72ba2f1ccf0a70fcaba648a5eecd8d", "343c43a37d37dff08ae8c4a11544c718abb4fcf8",
      "f778b86fa74e846c4f0a1fbd1335fe81c00a0c91", "fffd933a0bc612844eaf0c6fe3e5b8e9b6c1d19c"};
  for (uint64_t nonce = 0; nonce < 4; ++nonce) {
    EXPECT_EQ(CreateAddress(sender, nonce), Addr(want[nonce])) << "nonce " << nonce;
  }
  // Nonces of several bytes are the minimal big-endian string.
  struct Case {
    uint64_t nonce;
    // The RLP form of nonce. A value below 0x80 is its own single byte; from 0x80 on a prefix of
    // 0x80 plus the length comes first, so 0x0100 becomes 82 01 00.
    Bytes enc;
  } wide[] = {
      {0x7f, {0x7f}},
      {0x80, {0x81, 0x80}},
      {0x0100, {0x82, 0x01, 0x00}},
      {~uint64_t{0}, {0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : wide) {
    // The payload is 21 bytes for the address (0x94 = 0x80 + 20, then the 20 bytes) plus the
    // nonce. For 0x7f the list header is 0xc0 + 22 = 0xd6; for the largest nonce it is 0xc0 + 30 =
    // 0xde, still within the 55-byte limit of the one-byte header.
    Bytes list = {static_cast<uint8_t>(0xc0 + 21 + c.enc.size()), 0x94};
    list.insert(list.end(), sender.begin(), sender.end());
    list.insert(list.end(), c.enc.begin(), c.enc.end());
    auto d = Keccak256(list);
    EXPECT_EQ(Hex(CreateAddress(sender, c.nonce).View()),
              Hex(std::span<const uint8_t>(d).subspan(12)))
        << "nonce " << c.nonce;
  }
}

TEST(AddressTest, CreateAddress2) {
  struct Case {
    const char* sender;
    // Hex of at most 32 bytes; shorter salts are padded with zeros on the left.
    const char* salt;
    const char* code;
    const char* want;
  } cases[] = {
      {"0000000000000000000000000000000000000000", "00", "00",
       "4d1a2e2bb4f88f0250f26ffff098b0b30b26bf38"},
      {"deadbeef00000000000000000000000000000000", "00", "00",
       "b928f69bb1d91cd65274e3c79d8986362984fda3"},
      {"deadbeef00000000000000000000000000000000",
       "000000000000000000000000feed000000000000000000000000000000000000", "00",
       "d04116cdd17bebe565eb2422f2497e06cc1c9833"},
      {"0000000000000000000000000000000000000000", "00", "deadbeef",
       "70f2b2914a2a4b783faefb75f459a580616fcb5e"},
      {"00000000000000000000000000000000deadbeef", "cafebabe", "deadbeef",
       "60f3f640a8508fc6a86d45df051962668e1e8ac7"},
      {"00000000000000000000000000000000deadbeef", "cafebabe",
       "deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef",
       "1d8bfdc5d46dc4f61d6b6115972536ebe6a8854c"},
      {"0000000000000000000000000000000000000000", "00", "",
       "e33c0c7f7df4809055c3eba6c09cfe4baf1bd9e0"},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 32> salt{};
    Bytes s = common::Hex2Bytes(c.salt);
    // Right-aligns the salt: the four bytes of "cafebabe" land in salt[28] to salt[31].
    std::copy(s.begin(), s.end(), salt.end() - static_cast<long>(s.size()));
    // CreateAddress2 takes the hash of the init code, not the code. The row with empty code
    // therefore passes the digest of the empty message.
    auto inithash = Keccak256(common::Hex2Bytes(c.code));
    EXPECT_EQ(CreateAddress2(Addr(c.sender), salt, inithash), Addr(c.want)) << c.want;
  }
}

}  // namespace
}  // namespace state::crypto
