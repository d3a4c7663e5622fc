/*
 * Judges one encoded transaction under one fork against the fixture's expected outcome.
 * CheckTransactionCase decodes the input, recovers the sender with the fork's signer, checks
 * intrinsic gas and field widths, and then either wants a refusal or compares hash and sender.
 * When decoding fails on a nonce wider than 64 bits, WideHashAndSender works on the raw fields
 * instead. The result holds a kind for the caller's counts and a failure text that stays empty on
 * success.
 */
#include "core/tx_fixture.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/hexutil/hexutil.h"
#include "core/state_transition.h"
#include "core/types/hashing.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"
#include "params/fixture_networks.h"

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
  // Goes by the wording of the decoder's message, so a change there must be followed here. Both
  // parts are needed, or a different field that is too long would match as well.
  const std::string m = err.Message();
  return m.find("too long for uint64_t") != std::string::npos &&
         m.find(".AccountNonce") != std::string::npos;
}

// The hash and sender of a wide-nonce transaction signed without a chain id.
std::pair<std::string, std::string> WideHashAndSender(std::span<const uint8_t> input,
                                                      bool homestead) {
  wideTx w;
  // On failure the hash is empty and the second string holds the reason instead of a sender; the
  // caller tells the two apart by the empty hash.
  if (Error err = rlp::DecodeBytes(input, &w)) return {"", err.Message()};
  // 27 and 28 are the V values of a signature without a chain id; EIP-155 signatures use other
  // values and a different signing hash.
  if (w.V != BigInt(27) && w.V != BigInt(28)) return {"", "protected wide-nonce transaction"};
  if (w.Nonce.BitLen() > 256) return {"", "nonce above 256 bits"};
  // The cast picks the six-field encoding of wideSigning, which is what was signed; hashing w
  // itself would take in V, R and S too.
  const common::Hash sighash = types::rlpHash(static_cast<const wideSigning&>(w));
  auto [from, err] = types::recoverPlain(sighash, w.R, w.S, w.V, homestead);
  if (err) return {"", err.Message()};
  return {common::Bytes2Hex(crypto::Keccak256Hash(input).View()), common::Bytes2Hex(from.View())};
}

std::string field(const nlohmann::json& want, const char* key) {
  auto it = want.find(key);
  return it != want.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

TxCaseResult CheckTransactionCase(const std::string& rlpHex, const std::string& fork,
                                  const nlohmann::json& want) {
  TxCaseResult out;
  if (!want.is_object()) {
    out.failure = "the fork entry is not an object";
    return out;
  }
  auto [config, cerr] = params::FixtureNetwork(fork);
  if (cerr) {
    out.failure = cerr.Message();
    return out;
  }
  // An empty object means the fork must refuse the transaction; otherwise it holds the expected
  // hash and sender.
  const bool expectInvalid = want.empty();
  // Some inputs are not even hex; they are refused like bad RLP.
  auto [input, herr] = common::hexutil::Decode(rlpHex);
  const params::Rules rules = config->Rules(BigInt(0));
  auto signer = types::MakeSigner(*config, BigInt(0));
  Transaction tx;  // fresh per fork: no sender cached by another signer
  Error derr = herr ? herr : rlp::DecodeBytes(input, &tx);
  if (derr && IsWideNonce(derr)) {
    out.kind = TxCaseResult::kWideNonce;
    auto [hash, sender] = WideHashAndSender(input, rules.IsHomestead);
    if (expectInvalid) {
      if (!hash.empty()) out.failure = "wide-nonce transaction accepted";
    } else if (hash != field(want, "hash")) {
      out.failure = fmt::format("hash {}, want {} ({})", hash, field(want, "hash"), sender);
    } else if (sender != field(want, "sender")) {
      out.failure = fmt::format("sender {}, want {}", sender, field(want, "sender"));
    }
    return out;
  }
  Error verdict = derr;
  if (!verdict) verdict = tx.AsMessage(*signer).second;
  bool belowIntrinsic = false;
  if (!verdict) {
    auto [gas, gerr] =
        IntrinsicGas(tx.Inner().Payload, !tx.To(), rules.IsHomestead, rules.IsIstanbul);
    // An error from the gas count means refusal too. A limit equal to the need is enough: where a
    // plain transfer needs 21000, 20999 is below and 21000 is not.
    belowIntrinsic = gerr || gas > tx.Gas();
  }
  // 2^256 - 1 has 256 bits and passes; 2^256 has 257 and does not.
  const bool unpayable =
      !verdict && (tx.Inner().Price.BitLen() > 256 || tx.Inner().Amount.BitLen() > 256);
  if (expectInvalid) {
    // Too little gas takes precedence over a field above 256 bits, while a decoding or signature
    // error counts as plain invalid.
    out.kind = !verdict && belowIntrinsic ? TxCaseResult::kIntrinsicGas : TxCaseResult::kInvalid;
    if (!verdict && !belowIntrinsic && !unpayable) out.failure = "accepted, want it refused";
    return out;
  }
  if (verdict) {
    out.failure = verdict.Message();
  } else if (belowIntrinsic) {
    out.failure = "refused for its intrinsic gas";
  } else if (unpayable) {
    out.failure = "refused for a field above 256 bits";
  } else if (const std::string hash = common::Bytes2Hex(tx.Hash().View());
             hash != field(want, "hash")) {
    out.failure = fmt::format("hash {}, want {}", hash, field(want, "hash"));
  } else {
    auto [msg, merr] = tx.AsMessage(*signer);
    const std::string sender = common::Bytes2Hex(msg.From().View());
    if (sender != field(want, "sender"))
      out.failure = fmt::format("sender {}, want {}", sender, field(want, "sender"));
  }
  return out;
}

}  // namespace state::core
