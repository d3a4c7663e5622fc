// The key-store wallet: one account of a key store seen through the Wallet
// interface. It answers questions about its account itself and forwards
// every signature to its key store, whose errors and locking it shares.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/accounts.h"

namespace state::accounts::keystore {

class KeyStore;

// Thread-safety: any thread; the wallet has no state of its own. Open and
// Close do nothing, so the wallet is always usable; Status reports whether
// the store holds the key unlocked.
class keystoreWallet final : public accounts::Wallet {
 public:
  // REQUIRES: ks outlives the wallet.
  keystoreWallet(Account account, KeyStore* ks) : account_(std::move(account)), keystore_(ks) {}

  // The one account, as it was when the wallet was made.
  const Account& account() const { return account_; }

  std::vector<Account> Accounts() const override { return {account_}; }
  Error Close() override { return {}; }
  // a's address is the wallet's, and a's URL is empty (scheme and path) or
  // the wallet's.
  bool Contains(const Account& a) const override;
  // ErrNotSupported.
  std::pair<Account, Error> Derive(const DerivationPath& path, bool pin) override;
  Error Open(std::string_view) override { return {}; }
  void SelfDerive(const std::vector<DerivationPath>&, std::shared_ptr<ChainStateReader>) override {}
  // The Keccak-256 hash of data signed with the unlocked key, whatever the
  // mime type. The signing operations fail with ErrUnknownAccount before the
  // store is asked unless Contains(a); they hand the store the caller's a.
  std::pair<std::vector<uint8_t>, Error> SignData(const Account& a, std::string_view mimeType,
                                                  std::span<const uint8_t> data) const override;
  std::pair<std::vector<uint8_t>, Error> SignDataWithPassphrase(
      const Account& a, std::string_view passphrase, std::string_view mimeType,
      std::span<const uint8_t> data) const override;
  // The hash of TextAndHash(text), signed.
  std::pair<std::vector<uint8_t>, Error> SignText(const Account& a,
                                                  std::span<const uint8_t> text) const override;
  std::pair<std::vector<uint8_t>, Error> SignTextWithPassphrase(
      const Account& a, std::string_view passphrase, std::span<const uint8_t> text) const override;
  std::pair<std::shared_ptr<core::types::Transaction>, Error> SignTx(
      const Account& a, const core::types::Transaction& tx,
      const std::optional<BigInt>& chainID) const override;
  std::pair<std::shared_ptr<core::types::Transaction>, Error> SignTxWithPassphrase(
      const Account& a, std::string_view passphrase, const core::types::Transaction& tx,
      const std::optional<BigInt>& chainID) const override;
  // "Unlocked" or "Locked"; never an error.
  std::pair<std::string, Error> Status() const override;
  accounts::URL URL() const override { return account_.URL; }

 private:
  std::pair<std::vector<uint8_t>, Error> signHash(const Account& a,
                                                  std::span<const uint8_t> hash) const;

  const Account account_;
  KeyStore* const keystore_;
};

}  // namespace state::accounts::keystore
