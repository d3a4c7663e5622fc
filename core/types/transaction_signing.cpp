/*
 * Turns a transaction and a key into signature values, and signature values back into a sender
 * address. SignTx hashes with the signer, signs, and then WithSignature calls back into the
 * signer's SignatureValues to encode V. The free Sender goes the other way: it tries the
 * transaction's cache, then the signer's own Sender, which hands recoverPlain a V in the 27 or 28
 * form. Signing and recovery must hash the same fields, or recovery cannot give the signing
 * address.
 */
#include "core/types/transaction_signing.h"

#include <cstring>

#include "common/errors/panic.h"
#include "common/math/big.h"
#include "core/types/hashing.h"
#include "core/types/tx_encoding.h"
#include "crypto/crypto.h"

namespace state::core::types {

namespace {

common::Hash unprotectedHash(const Transaction& tx) {
  return rlpHash(txList(tx.Inner(), txForm::kSigned));
}

std::tuple<BigInt, BigInt, BigInt, Error> unprotectedValues(std::span<const uint8_t> sig) {
  if (sig.size() != crypto::SignatureLength) {
    common::errors::Fatalf("wrong size for signature: got {}, want {}", sig.size(),
                           crypto::SignatureLength);
  }
  // The order here is R, S, V, whereas RawSignatureValues yields V, R, S. A recovery id of 0 or 1
  // in the last byte becomes 27 or 28.
  return {BigInt::FromBytes(sig.subspan(0, 32)), BigInt::FromBytes(sig.subspan(32, 32)),
          BigInt(static_cast<uint8_t>(sig[64] + 27)), Error()};
}

}  // namespace

template <bool kHomestead>
common::Hash unprotectedSigner<kHomestead>::Hash(const Transaction& tx) const {
  return unprotectedHash(tx);
}

template <bool kHomestead>
std::pair<common::Address, Error> unprotectedSigner<kHomestead>::Sender(
    const Transaction& tx) const {
  auto [v, r, s] = tx.RawSignatureValues();
  return recoverPlain(Hash(tx), r, s, v, kHomestead);
}

template <bool kHomestead>
std::tuple<BigInt, BigInt, BigInt, Error> unprotectedSigner<kHomestead>::SignatureValues(
    const Transaction&, std::span<const uint8_t> sig) const {
  return unprotectedValues(sig);
}

template class unprotectedSigner<false>;
template class unprotectedSigner<true>;

bool EIP155Signer::Equal(const Signer& other) const {
  auto* o = dynamic_cast<const EIP155Signer*>(&other);
  return o != nullptr && o->chainId_ == chainId_;
}

common::Hash EIP155Signer::Hash(const Transaction& tx) const {
  return rlpHash(txList(tx.Inner(), txForm::kSigned, &chainId_));
}

std::pair<common::Address, Error> EIP155Signer::Sender(const Transaction& tx) const {
  if (!tx.Protected()) return HomesteadSigner().Sender(tx);
  auto [v, r, s] = tx.RawSignatureValues();
  if (deriveChainId(v) != chainId_) return {common::Address(), ErrInvalidChainId};
  // On chain 1, V = 38 becomes 38 - 2 - 8 = 28, the form recoverPlain expects.
  BigInt adjusted = v - chainIdMul_;
  adjusted.mpz() -= kProtectedVOffset;
  return recoverPlain(Hash(tx), r, s, adjusted, true);
}

std::tuple<BigInt, BigInt, BigInt, Error> EIP155Signer::SignatureValues(
    const Transaction&, std::span<const uint8_t> sig) const {
  auto values = unprotectedValues(sig);
  if (!chainId_.IsZero()) {
    // Recovery id 1 on chain 1 gives 36 + 2 = 38. The chain part is added as a BigInt because V
    // can outgrow a byte.
    BigInt v(static_cast<uint8_t>(sig[64] + 35));
    v += chainIdMul_;
    std::get<2>(values) = std::move(v);
  }
  return values;
}

std::shared_ptr<const Signer> MakeSigner(const params::ChainConfig& config,
                                         params::BlockNum number) {
  // The newest era is tested first, since a block past EIP-155 normally passes the Homestead test
  // as well.
  if (config.IsEIP155(number)) {
    return std::make_shared<EIP155Signer>(NewEIP155Signer(config.ChainID));
  }
  if (config.IsHomestead(number)) return std::make_shared<HomesteadSigner>();
  return std::make_shared<FrontierSigner>();
}

EIP155Signer NewEIP155Signer(const std::optional<BigInt>& chainId) {
  return EIP155Signer(chainId ? *chainId : BigInt());
}

std::pair<std::shared_ptr<Transaction>, Error> SignTx(const Transaction& tx, const Signer& signer,
                                                      const crypto::PrivateKey& key) {
  common::Hash h = signer.Hash(tx);
  auto [sig, err] = crypto::Sign(h.View(), key);
  if (err) return {nullptr, err};
  return tx.WithSignature(signer, sig);
}

std::pair<common::Address, Error> Sender(const Signer& signer, const Transaction& tx) {
  if (auto cached = tx.CachedSender()) return {*cached, Error()};
  auto [addr, err] = signer.Sender(tx);
  if (err) return {common::Address(), err};
  tx.CacheSender(addr);
  return {addr, Error()};
}

BigInt deriveChainId(const BigInt& v) {
  if (v.BitLen() <= 64) {
    uint64_t x = v.Uint64();
    if (x == 27 || x == 28) return BigInt();
    // The shift drops the recovery id, so V = 37 and V = 38 both give chain 1. V = 0 wraps around
    // and gives 2^63 - 18.
    return BigInt(static_cast<unsigned long>((x - 35) >> 1));
  }
  BigInt id = v - BigInt(35);
  return id.Rsh(1);
}

std::pair<common::Address, Error> recoverPlain(const common::Hash& sighash, const BigInt& R,
                                               const BigInt& S, const BigInt& Vb, bool homestead) {
  // Checked before the cast to a byte, which would otherwise turn V = 283 into 0, just as it does
  // 27.
  if (Vb.BitLen() > 8) return {common::Address(), ErrInvalidSig};
  uint8_t v = static_cast<uint8_t>(Vb.Uint64() - 27);
  if (!crypto::ValidateSignatureValues(v, R, S, homestead)) {
    return {common::Address(), ErrInvalidSig};
  }
  // R and S are below the group order, so each fits its 32 bytes.
  uint8_t sig[crypto::SignatureLength] = {};
  common::math::ReadBits(R, std::span<uint8_t>(sig, 32));
  common::math::ReadBits(S, std::span<uint8_t>(sig + 32, 32));
  sig[crypto::RecoveryIDOffset] = v;
  auto [pub, err] = crypto::Ecrecover(sighash.View(), sig);
  if (err) return {common::Address(), err};
  // A leading 4 marks an uncompressed key; that byte is left out of the hash below.
  if (pub.empty() || pub[0] != 4) {
    return {common::Address(), common::errors::New("invalid public key")};
  }
  auto digest = crypto::Keccak256(std::span<const uint8_t>(pub).subspan(1));
  common::Address addr;
  // The address is the last 20 of the 32 digest bytes, 12 through 31.
  std::memcpy(addr.data(), digest.data() + 12, common::Address::kLength);
  return {addr, Error()};
}

}  // namespace state::core::types
