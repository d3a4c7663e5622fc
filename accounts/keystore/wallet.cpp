// The key-store wallet's checks and forwarding.
#include "accounts/keystore/wallet.h"

#include "accounts/keystore/keystore.h"
#include "crypto/keccak/keccak.h"

namespace state::accounts::keystore {

namespace {

// The digest is copied into a vector that owns its bytes; as a temporary in a return expression it
// lives until the signing call has returned, so a span over it stays valid.
std::vector<uint8_t> keccak(std::span<const uint8_t> data) {
  crypto::keccak::Digest256 d = crypto::keccak::Keccak256(data);
  return std::vector<uint8_t>(d.begin(), d.end());
}

}  // namespace

bool keystoreWallet::Contains(const Account& a) const {
  // Both URL fields must match together: the right address and path with an empty scheme is
  // neither the empty URL nor the wallet's, so it is refused.
  return a.Address == account_.Address && (a.URL == accounts::URL() || a.URL == account_.URL);
}

std::pair<Account, Error> keystoreWallet::Derive(const DerivationPath&, bool) {
  return {Account(), ErrNotSupported};
}

std::pair<std::vector<uint8_t>, Error> keystoreWallet::signHash(
    const Account& a, std::span<const uint8_t> hash) const {
  // Checked here once for SignData and SignText; the passphrase and transaction methods call the
  // store directly, so each has to repeat this check.
  if (!Contains(a)) return {{}, ErrUnknownAccount};
  return keystore_->SignHash(a, hash);
}

std::pair<std::vector<uint8_t>, Error> keystoreWallet::SignData(
    const Account& a, std::string_view, std::span<const uint8_t> data) const {
  // The hash is taken before signHash checks the account, so for an unknown account it is computed
  // and dropped.
  return signHash(a, keccak(data));
}

std::pair<std::vector<uint8_t>, Error> keystoreWallet::SignDataWithPassphrase(
    const Account& a, std::string_view passphrase, std::string_view,
    std::span<const uint8_t> data) const {
  if (!Contains(a)) return {{}, ErrUnknownAccount};
  return keystore_->SignHashWithPassphrase(a, passphrase, keccak(data));
}

std::pair<std::vector<uint8_t>, Error> keystoreWallet::SignText(
    const Account& a, std::span<const uint8_t> text) const {
  return signHash(a, TextAndHash(text).first);
}

std::pair<std::vector<uint8_t>, Error> keystoreWallet::SignTextWithPassphrase(
    const Account& a, std::string_view passphrase, std::span<const uint8_t> text) const {
  if (!Contains(a)) return {{}, ErrUnknownAccount};
  return keystore_->SignHashWithPassphrase(a, passphrase, TextAndHash(text).first);
}

std::pair<std::shared_ptr<core::types::Transaction>, Error> keystoreWallet::SignTx(
    const Account& a, const core::types::Transaction& tx,
    const std::optional<BigInt>& chainID) const {
  if (!Contains(a)) return {nullptr, ErrUnknownAccount};
  // An absent chainID is passed on as it is; what it means is left to the store.
  return keystore_->SignTx(a, tx, chainID);
}

std::pair<std::shared_ptr<core::types::Transaction>, Error> keystoreWallet::SignTxWithPassphrase(
    const Account& a, std::string_view passphrase, const core::types::Transaction& tx,
    const std::optional<BigInt>& chainID) const {
  if (!Contains(a)) return {nullptr, ErrUnknownAccount};
  return keystore_->SignTxWithPassphrase(a, passphrase, tx, chainID);
}

std::pair<std::string, Error> keystoreWallet::Status() const {
  // The store is asked on each call, by address alone, so a change of the lock shows at once.
  return {keystore_->isUnlocked(account_.Address) ? "Unlocked" : "Locked", Error()};
}

}  // namespace state::accounts::keystore
