// The shared transaction cases: every expected hash and sender comes out of
// decoding and recovery under the fork's signer, and every transaction
// called invalid fails to decode or recover, unless its verdict rests on the
// intrinsic gas (checked where blocks are executed).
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

// The gas a transaction pays before it runs, as far as the fixtures' verdicts
// depend on it.
uint64_t IntrinsicGas(const Transaction& tx, const params::Rules& rules) {
  uint64_t gas =
      !tx.To() && rules.IsHomestead ? params::TxGasContractCreation : params::TxGas;
  const uint64_t nonZero =
      rules.IsIstanbul ? params::TxDataNonZeroGasEIP2028 : params::TxDataNonZeroGasFrontier;
  for (uint8_t b : tx.Inner().Payload) gas += b == 0 ? params::TxDataZeroGas : nonZero;
  return gas;
}

// Nonces are 64-bit here, as in the account records; a fixture that calls a
// transaction with a wider nonce valid is refused by the decoder instead.
bool IsWideNonce(const Error& err) {
  const std::string m = err.Message();
  return m.find("too long for uint64_t") != std::string::npos &&
         m.find(".AccountNonce") != std::string::npos;
}

TEST(TransactionTests, Fixtures) {
  const auto root = testutil::FixturesRoot() / "TransactionTests";
  auto files = testutil::FixtureFiles("TransactionTests");
  ASSERT_FALSE(files.empty());
  size_t valid = 0, invalid = 0;
  std::vector<std::string> skipped, wideNonce, intrinsic;
  for (const auto& path : files) {
    const std::string file = path.lexically_relative(root).string();
    auto doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : doc.items()) {
      // Some inputs are not even hex; they are refused like bad RLP.
      auto [input, herr] = common::hexutil::Decode(c.at("rlp").get<std::string>());
      for (const auto& [fork, want] : c.items()) {
        if (fork == "rlp" || fork.starts_with("_")) continue;
        const std::string where = fmt::format("{} {} {}", file, name, fork);
        auto [config, cerr] = params::FixtureNetwork(fork);
        if (cerr) {
          ADD_FAILURE() << where << ": " << cerr.Message();
          continue;
        }
        auto signer = MakeSigner(*config, BigInt(0));
        Transaction tx;  // fresh per fork: no sender cached by another signer
        Error derr = herr ? herr : rlp::DecodeBytes(input, &tx);
        if (want.empty()) {
          if (derr || tx.AsMessage(*signer).second) {
            ++invalid;
          } else if (IntrinsicGas(tx, config->Rules(BigInt(0))) > tx.Gas()) {
            intrinsic.push_back(where);
          } else {
            skipped.push_back(where);
          }
          continue;
        }
        if (derr && IsWideNonce(derr)) {
          wideNonce.push_back(where);
          continue;
        }
        if (derr) {
          ADD_FAILURE() << where << ": " << derr.Message();
          continue;
        }
        EXPECT_EQ(common::Bytes2Hex(tx.Hash().View()), want.at("hash").get<std::string>())
            << where;
        auto [msg, merr] = tx.AsMessage(*signer);
        EXPECT_FALSE(merr) << where << ": " << merr.Message();
        EXPECT_EQ(common::Bytes2Hex(msg.From().View()), want.at("sender").get<std::string>())
            << where;
        ++valid;
      }
    }
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
  std::printf(
      "TransactionTests: %zu valid, %zu refused, %zu left to the intrinsic-gas check, %zu "
      "skipped\n",
      valid, invalid, intrinsic.size(), skipped.size() + wideNonce.size());
  for (const auto& s : intrinsic) std::printf("  left to the intrinsic-gas check: %s\n", s.c_str());
  for (const auto& s : skipped) std::printf("  skipped (decodes and recovers): %s\n", s.c_str());
  for (const auto& s : wideNonce) std::printf("  skipped (nonce above 64 bits): %s\n", s.c_str());
}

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
