// Signers: the signing hash, the signature values and sender recovery of
// one fork era.
//
//   FrontierSigner   hash of [nonce, price, gas, to, value, input]; V = 27 + recovery id;
//                    any S below the group order.
//   HomesteadSigner  the same hash and values; S at most N/2.
//   EIP155Signer     hash of [nonce, price, gas, to, value, input, chainId, 0, 0];
//                    V = 35 + recovery id + 2 × chainId (27/28 for chain 0); S at most
//                    N/2. Unprotected transactions (V 27 or 28) are read by the
//                    Homestead rule, protected ones of another chain are refused.
//
// Sender consults the transaction's sender cache first and trusts it for any
// signer (see transaction.h); the chain-id checks of AsMessage and
// EIP155Signer::Sender look at V and stay in force.
//
// Signers are immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/transaction.h"
#include "crypto/keys.h"
#include "params/config.h"

namespace state::core::types {

using common::errors::FixedError;

inline constexpr FixedError ErrInvalidSig{"invalid transaction v, r, s values"};
inline constexpr FixedError ErrInvalidChainId{"invalid chain id for signer"};

// A protected V is recovery id + 35 + 2 × chain id; taking away 2 × chain id
// and this leaves the unprotected 27 + recovery id.
inline constexpr unsigned long kProtectedVOffset = 8;

class Signer {
 public:
  virtual ~Signer() = default;

  // The chain id this signer folds into V (0 before EIP-155).
  virtual BigInt ChainId() const = 0;
  // Same kind (and, for EIP-155, same chain id).
  virtual bool Equal(const Signer& other) const = 0;
  // The hash that the sender signed.
  virtual common::Hash Hash(const Transaction& tx) const = 0;
  // The recovered sender, or the zero address and an error.
  virtual std::pair<common::Address, Error> Sender(const Transaction& tx) const = 0;
  // R, S and V to store for a 65-byte signature R || S || recovery id. A
  // signature of another length is a programming error and stops the process.
  virtual std::tuple<BigInt, BigInt, BigInt, Error> SignatureValues(
      const Transaction& tx, std::span<const uint8_t> sig) const = 0;
};

// The signers before EIP-155 differ only in the bound on S: Homestead
// refuses S above N/2. Each is its own kind for Equal.
template <bool kHomestead>
class unprotectedSigner final : public Signer {
 public:
  BigInt ChainId() const override { return BigInt(); }
  bool Equal(const Signer& other) const override {
    return dynamic_cast<const unprotectedSigner*>(&other) != nullptr;
  }
  common::Hash Hash(const Transaction& tx) const override;
  std::pair<common::Address, Error> Sender(const Transaction& tx) const override;
  std::tuple<BigInt, BigInt, BigInt, Error> SignatureValues(
      const Transaction& tx, std::span<const uint8_t> sig) const override;
};
using FrontierSigner = unprotectedSigner<false>;
using HomesteadSigner = unprotectedSigner<true>;
extern template class unprotectedSigner<false>;
extern template class unprotectedSigner<true>;

class EIP155Signer final : public Signer {
 public:
  explicit EIP155Signer(BigInt chainId) : chainId_(std::move(chainId)), chainIdMul_(chainId_ * 2) {}

  BigInt ChainId() const override { return chainId_; }
  bool Equal(const Signer& other) const override;
  common::Hash Hash(const Transaction& tx) const override;
  std::pair<common::Address, Error> Sender(const Transaction& tx) const override;
  std::tuple<BigInt, BigInt, BigInt, Error> SignatureValues(
      const Transaction& tx, std::span<const uint8_t> sig) const override;

 private:
  BigInt chainId_;
  BigInt chainIdMul_;  // 2 × chainId_
};

// The signer of the newest era active at number (nothing: no fork is active):
// EIP-155 with the configuration's chain id, else Homestead, else Frontier.
std::shared_ptr<const Signer> MakeSigner(const params::ChainConfig& config,
                                         params::BlockNum number);

// An EIP-155 signer; no chain id means chain 0.
EIP155Signer NewEIP155Signer(const std::optional<BigInt>& chainId);

// tx signed with key under signer: a new transaction, or the signing error.
std::pair<std::shared_ptr<Transaction>, Error> SignTx(const Transaction& tx, const Signer& signer,
                                                      const crypto::PrivateKey& key);

// The sender of tx: the cached address when there is one (signer not
// consulted), else signer's recovery, cached on success. A failure is never
// cached.
std::pair<common::Address, Error> Sender(const Signer& signer, const Transaction& tx);

// The chain id folded into V. Up to 64 bits: 0 for 27 and 28, else (V - 35) / 2
// in wrapping 64-bit arithmetic (so V below 35 gives a huge id); above 64
// bits, exactly.
BigInt deriveChainId(const BigInt& v);

// The address that signed sighash with R, S and V (27 or 28). ErrInvalidSig
// for a V of more than 8 bits or values outside the signature ranges (S at
// most N/2 with homestead); the recovery errors of the curve library; "invalid
// public key" for a key not in uncompressed form. The zero address on every
// failure.
std::pair<common::Address, Error> recoverPlain(const common::Hash& sighash, const BigInt& R,
                                               const BigInt& S, const BigInt& Vb, bool homestead);

}  // namespace state::core::types
