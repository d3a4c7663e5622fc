// The proof-of-work conformance cases: sizes, seed, the epoch's cache digest,
// and the mix digest and result of each header's seal by the light method.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "common/bytes.h"
#include "consensus/ethash/algorithm.h"
#include "consensus/ethash/items.h"
#include "rlp/decode.h"
#include "rlp/encode.h"
#include "testutil/fixtures.h"

namespace state::consensus::ethash {
namespace {

std::string hex(std::span<const uint8_t> b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Caches by epoch, each generated once for the whole binary (epoch 0 takes
// 16 MiB and most of a second).
const cache& cacheOf(uint64_t epoch) {
  static std::map<uint64_t, std::shared_ptr<cache>> made;
  auto& c = made[epoch];
  if (!c) {
    c = newCache(epoch);
    c->generate("", 0, false);
  }
  return *c;
}

struct Header {
  common::Hash sealHash;  // Keccak-256 of the list of the first 13 fields
  uint64_t number = 0;
  std::vector<uint8_t> mixDigest;
  std::vector<uint8_t> nonce;
};

Header decodeHeader(const std::vector<uint8_t>& encoded) {
  std::vector<rlp::RawValue> fields;
  EXPECT_FALSE(rlp::DecodeBytes(encoded, &fields));
  EXPECT_EQ(fields.size(), 15u);
  Header h;
  if (fields.size() != 15) return h;
  EXPECT_FALSE(rlp::DecodeBytes(fields[8], &h.number));
  EXPECT_FALSE(rlp::DecodeBytes(fields[13], &h.mixDigest));
  EXPECT_FALSE(rlp::DecodeBytes(fields[14], &h.nonce));
  std::vector<rlp::RawValue> sealed(fields.begin(), fields.begin() + 13);
  auto [bytes, err] = rlp::EncodeToBytes(sealed);
  EXPECT_FALSE(err);
  const auto digest = crypto::keccak::Keccak256(bytes);
  std::memcpy(h.sealHash.data(), digest.data(), 32);
  return h;
}

uint64_t bigEndian64(const std::vector<uint8_t>& b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = v << 8 | x;
  return v;
}

TEST(Fixtures, PowTests) {
  int cases = 0;
  for (const auto& file : testutil::FixtureFiles("PoWTests")) {
    const auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    for (const auto& [name, t] : doc.items()) {
      SCOPED_TRACE(file.filename().string() + " " + name);
      ++cases;
      const Header h = decodeHeader(common::FromHex(t.at("header").get<std::string>()));
      EXPECT_EQ(hex(h.sealHash.View()), t.at("header_hash").get<std::string>());
      EXPECT_EQ(hex(h.nonce), t.at("nonce").get<std::string>());
      EXPECT_EQ(hex(h.mixDigest), t.at("mixHash").get<std::string>());

      EXPECT_EQ(cacheSize(h.number), t.at("cache_size").get<uint64_t>());
      EXPECT_EQ(datasetSize(h.number), t.at("full_size").get<uint64_t>());
      EXPECT_EQ(hex(seedHash(h.number).View()), t.at("seed").get<std::string>());

      // The cache digest is the Keccak-256 of the cache's byte image.
      const cache& c = cacheOf(h.number / epochLength);
      const auto image = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.cache.data()),
                                                  c.cache.size() * 4);
      EXPECT_EQ(hex(crypto::keccak::Keccak256(image)), t.at("cache_hash").get<std::string>());

      const uint64_t nonce = bigEndian64(h.nonce);
      const auto [digest, result] = sealLight(c, h.number, h.sealHash, nonce, false);
      EXPECT_EQ(hex(digest.View()), t.at("mixHash").get<std::string>());
      EXPECT_EQ(hex(result.View()), t.at("result").get<std::string>());

      // Another nonce does not reproduce the header's mix digest.
      EXPECT_NE(hex(sealLight(c, h.number, h.sealHash, nonce + 1, false).first.View()),
                t.at("mixHash").get<std::string>());
    }
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace state::consensus::ethash
