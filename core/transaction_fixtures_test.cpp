// The shared transaction cases: every expected hash and sender comes out of
// decoding and recovery under the fork's signer, and every transaction
// called invalid is refused: it fails to decode or recover, it needs more
// intrinsic gas than its limit, or it names a price or value no 256-bit
// word holds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/hexutil/hexutil.h"
#include "core/state_transition.h"
#include "core/types/hashing.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"
#include "params/fixture_networks.h"
#include "testutil/fixtures.h"

namespace state::core {
namespace {

using common::math::BigInt;
using types::Transaction;

// A transaction whose nonce needs more than 64 bits: no account ever reaches
// it, so the transaction type refuses it, but as an encoding it is valid up
// to 256 bits, and its hash and sender are checked from the raw fields.
struct wideSigning {
  BigInt Nonce;
  BigInt Price;
  BigInt Gas;
  std::optional<common::Address> To;
  BigInt Value;
  std::vector<uint8_t> Data;
};
RLP_FIELDS(wideSigning, (Nonce), (Price), (Gas), (To, "nil"), (Value), (Data))
struct wideTx : wideSigning {
  BigInt V, R, S;
};
RLP_FIELDS(wideTx, (Nonce), (Price), (Gas), (To, "nil"), (Value), (Data), (V), (R), (S))

bool IsWideNonce(const Error& err) {
  const std::string m = err.Message();
  return m.find("too long for uint64_t") != std::string::npos &&
         m.find(".AccountNonce") != std::string::npos;
}

// The hash and sender of a wide-nonce transaction signed without a chain id.
std::pair<std::string, std::string> WideHashAndSender(std::span<const uint8_t> input,
                                                      bool homestead) {
  wideTx w;
  if (Error err = rlp::DecodeBytes(input, &w)) return {"", err.Message()};
  if (w.V != BigInt(27) && w.V != BigInt(28)) return {"", "protected wide-nonce transaction"};
  if (w.Nonce.BitLen() > 256) return {"", "nonce above 256 bits"};
  const common::Hash sighash =
      types::rlpHash(static_cast<const wideSigning&>(w));
  auto [from, err] = types::recoverPlain(sighash, w.R, w.S, w.V, homestead);
  if (err) return {"", err.Message()};
  return {common::Bytes2Hex(crypto::Keccak256Hash(input).View()), common::Bytes2Hex(from.View())};
}

TEST(TransactionTests, Fixtures) {
  const auto root = testutil::FixturesRoot() / "TransactionTests";
  auto files = testutil::FixtureFiles("TransactionTests");
  ASSERT_FALSE(files.empty());
  size_t valid = 0, invalid = 0, intrinsic = 0, wide = 0;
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
        const params::Rules rules = config->Rules(BigInt(0));
        auto signer = types::MakeSigner(*config, BigInt(0));
        Transaction tx;  // fresh per fork: no sender cached by another signer
        Error derr = herr ? herr : rlp::DecodeBytes(input, &tx);
        if (derr && IsWideNonce(derr)) {
          auto [hash, sender] = WideHashAndSender(input, rules.IsHomestead);
          if (want.empty()) {
            EXPECT_TRUE(hash.empty()) << where << ": wide-nonce transaction accepted";
          } else {
            EXPECT_EQ(hash, want.at("hash").get<std::string>()) << where << ": " << sender;
            EXPECT_EQ(sender, want.at("sender").get<std::string>()) << where;
          }
          ++wide;
          continue;
        }
        Error verdict = derr;
        if (!verdict) verdict = tx.AsMessage(*signer).second;
        bool belowIntrinsic = false;
        if (!verdict) {
          auto [gas, gerr] =
              IntrinsicGas(tx.Inner().Payload, !tx.To(), rules.IsHomestead, rules.IsIstanbul);
          belowIntrinsic = gerr || gas > tx.Gas();
        }
        const bool unpayable = !verdict && (tx.Inner().Price.BitLen() > 256 ||
                                            tx.Inner().Amount.BitLen() > 256);
        if (want.empty()) {
          EXPECT_TRUE(verdict || belowIntrinsic || unpayable) << where << ": accepted";
          ++invalid;
          intrinsic += !verdict && belowIntrinsic;
          continue;
        }
        if (verdict) {
          ADD_FAILURE() << where << ": " << verdict.Message();
          continue;
        }
        EXPECT_FALSE(belowIntrinsic) << where << ": refused for its intrinsic gas";
        EXPECT_FALSE(unpayable) << where << ": refused for a field above 256 bits";
        EXPECT_EQ(common::Bytes2Hex(tx.Hash().View()), want.at("hash").get<std::string>())
            << where;
        auto [msg, merr] = tx.AsMessage(*signer);
        EXPECT_EQ(common::Bytes2Hex(msg.From().View()), want.at("sender").get<std::string>())
            << where;
        ++valid;
      }
    }
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
  std::printf("TransactionTests: %zu valid, %zu refused (%zu for their intrinsic gas), %zu with a "
              "wide nonce\n",
              valid, invalid, intrinsic, wide);
}

}  // namespace
}  // namespace state::core
