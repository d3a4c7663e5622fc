/*
 * Checks the built-in allocation as raw bytes, as decoded accounts and as part of the default
 * genesis. The bytes are pinned by size, by digest and by a shared file, the accounts by a JSON
 * file of the same allocation, and the genesis by literal values. Two hand-made RLP inputs then
 * exercise the decoder: one address integer longer than an address, and one list that ends too
 * early.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/hexutil/hexutil.h"
#include "core/genesis.h"
#include "params/networks.h"
#include "testutil/fixtures.h"

namespace state::core {
namespace {

std::string Sha256Hex(std::span<const uint8_t> data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return common::hexutil::Encode(digest).substr(2);
}

TEST(GenesisAlloc, EmbeddedBytesAreTheSharedFile) {
  std::span<const uint8_t> data = MainnetAllocData();
  EXPECT_EQ(data.size(), 286044u);
  EXPECT_EQ(Sha256Hex(data), "05bdb12be4dab08bdebc8e504de11e6fcac4febda71277e88601357fab36c1e4");
  const auto shared = testutil::FixturesRoot().parent_path() / "genesis" / "mainnet-prealloc.rlp";
  ASSERT_TRUE(std::filesystem::exists(shared)) << shared;
  const std::string file = testutil::ReadFile(shared);
  // The sizes must agree before memcmp, which reads data.size() bytes from both buffers.
  ASSERT_EQ(file.size(), data.size());
  EXPECT_EQ(std::memcmp(file.data(), data.data(), data.size()), 0);
}

TEST(GenesisAlloc, DefaultGenesisBlock) {
  Genesis g = DefaultGenesisBlock();
  ASSERT_NE(g.Config, nullptr);
  EXPECT_EQ(*g.Config, params::MainnetChainConfig());
  EXPECT_EQ(g.Nonce, 66u);
  EXPECT_EQ(common::hexutil::Encode(g.ExtraData),
            "0x11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
  EXPECT_EQ(g.GasLimit, 5000u);
  EXPECT_EQ(g.Difficulty, BigInt(17179869184ull));
  EXPECT_EQ(g.Timestamp, 0u);
  EXPECT_EQ(g.Number, 0u);
  EXPECT_EQ(g.GasUsed, 0u);
  EXPECT_EQ(g.Mixhash, Hash());
  EXPECT_EQ(g.Coinbase, Address());
  EXPECT_EQ(g.ParentHash, Hash());
  ASSERT_EQ(g.Alloc.size(), 8893u);
  BigInt total;
  for (const auto& [address, account] : g.Alloc) {
    EXPECT_TRUE(account.Code.empty() && account.Storage.empty() && account.Nonce == 0 &&
                account.PrivateKey.empty())
        << address.Hex();
    total = total + account.Balance;
  }
  // The launch supply: 72,009,990.49948 ether.
  EXPECT_EQ(total.String(), "72009990499480000000000000");
}

TEST(GenesisAlloc, DecodePreallocMatchesTheSharedJSON) {
  const auto path = testutil::FixturesRoot().parent_path() / "genesis" / "mainnet-alloc.json";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  GenesisAlloc want;
  // An Error is true when it holds a failure, so ASSERT_FALSE demands a clean read.
  ASSERT_FALSE(want.UnmarshalJSON(testutil::ReadFile(path)));
  EXPECT_EQ(decodePrealloc(MainnetAllocData()), want);
}

TEST(GenesisAlloc, DecodePreallocAddressesAreRightAligned) {
  // [[0x01, 0x05], [0x0102...15 (21 bytes), 0x00]]: the higher bytes of a
  // long address integer are dropped.
  std::vector<uint8_t> data = {0xdb, 0xc2, 0x01, 0x05, 0xd7, 0x95};
  // The list prefixes count these bytes: 0x95 announces 21, 0xd7 announces 23 (0x95, the 21 bytes
  // and 0x80), and 0xdb announces 27, which is 3 for the first entry plus 24 for the second.
  // Changing the loop bound means changing all three.
  for (uint8_t i = 1; i <= 21; ++i) data.push_back(i);
  data.push_back(0x80);
  GenesisAlloc got = decodePrealloc(data);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(common::HexToAddress("0x01")).Balance, BigInt(5));
  EXPECT_EQ(got.at(common::HexToAddress("0x02030405060708090a0b0c0d0e0f101112131415")).Balance,
            BigInt(0));
}

TEST(GenesisAllocDeathTest, DecodeErrorIsFatal) {
  // 0xc3 promises three payload bytes and two follow. Fatal ends the process, so the decode runs
  // in a death test's child, whose exit code and stderr are checked.
  const std::vector<uint8_t> data = {0xc3, 0xc2, 0x01};
  EXPECT_EXIT(decodePrealloc(data), ::testing::ExitedWithCode(1), "rlp");
}

}  // namespace
}  // namespace state::core
