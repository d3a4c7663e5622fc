// The basic signing case of the shared fixtures: unsigned and signed forms of
// known transactions. The transaction families run where the intrinsic gas is
// known (core/transaction_fixtures_test.cpp).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/hexutil/hexutil.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"
#include "params/fixture_networks.h"
#include "params/protocol_params.h"
#include "testutil/fixtures.h"

namespace state::core::types {
namespace {

TEST(TransactionTests, BasicTxTest) {
  const auto path = testutil::FixturesRoot() / "BasicTests" / "txtest.json";
  auto doc = nlohmann::json::parse(testutil::ReadFile(path));
  ASSERT_EQ(doc.size(), 2u);
  HomesteadSigner homestead;
  for (size_t i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = doc[i];
    txdata d;
    d.AccountNonce = c.at("nonce").get<uint64_t>();
    d.Price = c.at("gasprice").get<uint64_t>();
    d.GasLimit = c.at("startgas").get<uint64_t>();
    if (auto to = c.at("to").get<std::string>(); !to.empty()) {
      d.Recipient = common::HexToAddress(to);
    }
    d.Amount = c.at("value").get<uint64_t>();
    d.Payload = common::FromHex(c.at("data").get<std::string>());
    Transaction tx(std::move(d));
    // Empty V, R and S are zero integers: the empty strings of the unsigned form.
    EXPECT_EQ(common::Bytes2Hex(rlp::EncodeToBytes(tx).first), c.at("unsigned").get<std::string>());

    auto [key, kerr] = crypto::HexToECDSA(c.at("key").get<std::string>());
    ASSERT_FALSE(kerr) << kerr.Message();
    auto [ours, serr] = SignTx(tx, homestead, key);
    ASSERT_FALSE(serr) << serr.Message();
    const std::vector<uint8_t> signedBytes = common::FromHex(c.at("signed").get<std::string>());
    if (i == 0) {
      EXPECT_EQ(rlp::EncodeToBytes(*ours).first, signedBytes);
      continue;
    }
    // The second case holds the high-S twin of our signature.
    Transaction theirs;
    ASSERT_FALSE(rlp::DecodeBytes(signedBytes, &theirs));
    EXPECT_EQ(theirs.Inner().R, ours->Inner().R);
    EXPECT_EQ(theirs.Inner().S, crypto::secp256k1N() - ours->Inner().S);
    EXPECT_EQ(ours->Inner().V, BigInt(28));
    EXPECT_EQ(theirs.Inner().V, BigInt(27));
    auto [from, ferr] = FrontierSigner().Sender(theirs);
    EXPECT_FALSE(ferr) << ferr.Message();
    EXPECT_EQ(from, crypto::PubkeyToAddress(key.Public));
    EXPECT_EQ(homestead.Sender(theirs).second, ErrInvalidSig);
  }
}

}  // namespace
}  // namespace state::core::types
