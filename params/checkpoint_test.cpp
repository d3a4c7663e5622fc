/*
 * Tests checkpoint hashing, emptiness and the JSON forms against values built by hand. The
 * expected digest comes from a preimage assembled byte by byte, so a change in field order or
 * index byte order shows up. The JSON test round-trips both records, then feeds in malformed
 * values and checks that the target stays untouched.
 */
#include "params/checkpoint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto/keccak/keccak.h"

namespace state::params {
namespace {

using common::Hash;
using common::HexToHash;

TEST(TrustedCheckpoint, EmptyHashAndEquality) {
  TrustedCheckpoint full{0x0102030405060708, HexToHash("0x11"), HexToHash("0x22"),
                         HexToHash("0x33")};
  // 8 big-endian index bytes, then the three hashes.
  std::vector<uint8_t> preimage = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Hash* h : {&full.SectionHead, &full.CHTRoot, &full.BloomRoot}) {
    preimage.insert(preimage.end(), h->begin(), h->end());
  }
  ASSERT_EQ(preimage.size(), 104u);
  const Hash want(crypto::keccak::Keccak256(preimage));
  EXPECT_EQ(full.Hash(), want);
  EXPECT_FALSE(full.Empty());
  EXPECT_TRUE(full.HashEqual(want));
  EXPECT_FALSE(full.HashEqual(Hash()));

  // Clearing one hash at a time shows that a single zero field makes the checkpoint empty; from
  // then on even its own digest no longer matches.
  for (auto field : {&TrustedCheckpoint::SectionHead, &TrustedCheckpoint::CHTRoot,
                     &TrustedCheckpoint::BloomRoot}) {
    TrustedCheckpoint c = full;
    c.*field = Hash();
    EXPECT_TRUE(c.Empty());
    EXPECT_TRUE(c.HashEqual(Hash()));
    EXPECT_FALSE(c.HashEqual(c.Hash()));
  }
}

TEST(TrustedCheckpoint, JSONRoundTrip) {
  TrustedCheckpoint c{9, HexToHash("0x11"), HexToHash("0x22"), HexToHash("0x33")};
  nlohmann::json j = c;
  EXPECT_EQ(j["sectionIndex"], 9);
  EXPECT_EQ(j["chtRoot"], HexToHash("0x22").Hex());
  EXPECT_EQ(j.get<TrustedCheckpoint>(), c);

  CheckpointOracleConfig o{common::HexToAddress("0x01"),
                           {common::HexToAddress("0x02"), common::HexToAddress("0x03")},
                           2};
  nlohmann::json oj = o;
  EXPECT_EQ(oj["signers"].size(), 2u);
  EXPECT_EQ(oj.get<CheckpointOracleConfig>(), o);

  // The first two are refused as not being unsigned integers, the third as too short for a hash,
  // although HexToHash accepts such short text.
  for (const char* text :
       {R"({"sectionIndex": -1})", R"({"sectionIndex": 1.5})", R"({"sectionHead": "0x12"})"}) {
    TrustedCheckpoint kept = c;
    EXPECT_ANY_THROW(from_json(nlohmann::json::parse(text), kept)) << text;
    EXPECT_EQ(kept, c) << text;
  }
}

}  // namespace
}  // namespace state::params
