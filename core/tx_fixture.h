// Test support: one fork entry of a TransactionTests case (library
// core_tx_fixture, shared by the core tests and the conformance runner;
// never linked into the tool). The transaction is decoded and its sender
// recovered under the fork's signer; it is invalid when that fails, when it
// needs more intrinsic gas than its limit (the fork's Homestead and EIP-2028
// flags), or when it names a price or value no 256-bit word holds.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace state::core {

struct TxCaseResult {
  enum Kind { kValid, kInvalid, kIntrinsicGas, kWideNonce };
  // How the case came out (for the test's tallies).
  Kind kind = kValid;
  // Empty when the outcome is the one the entry expects; else why not.
  std::string failure;
};

// rlpHex is the case's "rlp"; want is its entry for fork: {} when the
// transaction must be refused, else {"hash", "sender"}.
TxCaseResult CheckTransactionCase(const std::string& rlpHex, const std::string& fork,
                                  const nlohmann::json& want);

}  // namespace state::core
