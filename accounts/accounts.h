// Accounts and wallets: the vocabulary every account back end shares.
//
// An Account is an address with the URL that locates it in its back end (a
// wallet account, not the state's account record of core/types/accounts). A
// Wallet is one back-end unit that holds accounts and signs with them;
// WalletEvents announce wallets that arrive, open or leave. The key store is
// the only back end of the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/errors.h"
#include "accounts/hd.h"
#include "accounts/url.h"
#include "common/context.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/transaction.h"

namespace state::accounts {

using common::math::BigInt;

struct Account {
  common::Address Address;  // JSON "address": "0x" and 40 lower-case digits
  accounts::URL URL;        // JSON "url": the URL's text form

  // {"address":...,"url":...}.
  std::string MarshalJSON() const;
  // Reads the two members (names without regard to case; absent ones stay
  // as they were). On any error the account is left unchanged.
  Error UnmarshalJSON(std::string_view input);

  // Same address, scheme and path.
  friend bool operator==(const Account&, const Account&) = default;
};

// Read access to chain state for wallets that look for used accounts. Nothing
// in the system implements it.
class ChainStateReader {
 public:
  virtual ~ChainStateReader() = default;
  virtual std::pair<BigInt, Error> BalanceAt(const common::Context& ctx,
                                             const common::Address& account,
                                             const BigInt& blockNumber) const = 0;
  virtual std::pair<std::vector<uint8_t>, Error> CodeAt(const common::Context& ctx,
                                                        const common::Address& account,
                                                        const BigInt& blockNumber) const = 0;
  virtual std::pair<uint64_t, Error> NonceAt(const common::Context& ctx,
                                             const common::Address& account,
                                             const BigInt& blockNumber) const = 0;
  virtual std::pair<std::vector<uint8_t>, Error> StorageAt(const common::Context& ctx,
                                                           const common::Address& account,
                                                           const common::Hash& key,
                                                           const BigInt& blockNumber) const = 0;
};

// One back-end unit holding accounts. Implementations say which threads may
// call them; the key-store wallet may be called from any thread.
class Wallet {
 public:
  virtual ~Wallet() = default;

  virtual std::vector<Account> Accounts() const = 0;
  virtual Error Close() = 0;
  virtual bool Contains(const Account& account) const = 0;
  virtual std::pair<Account, Error> Derive(const DerivationPath& path, bool pin) = 0;
  virtual Error Open(std::string_view passphrase) = 0;
  virtual void SelfDerive(const std::vector<DerivationPath>& bases,
                          std::shared_ptr<ChainStateReader> chain) = 0;
  virtual std::pair<std::vector<uint8_t>, Error> SignData(const Account& account,
                                                          std::string_view mimeType,
                                                          std::span<const uint8_t> data) const = 0;
  virtual std::pair<std::vector<uint8_t>, Error> SignDataWithPassphrase(
      const Account& account, std::string_view passphrase, std::string_view mimeType,
      std::span<const uint8_t> data) const = 0;
  virtual std::pair<std::vector<uint8_t>, Error> SignText(const Account& account,
                                                          std::span<const uint8_t> text) const = 0;
  virtual std::pair<std::vector<uint8_t>, Error> SignTextWithPassphrase(
      const Account& account, std::string_view passphrase, std::span<const uint8_t> text) const = 0;
  // chainID: the EIP-155 chain, or nothing for the Homestead rules.
  virtual std::pair<std::shared_ptr<core::types::Transaction>, Error> SignTx(
      const Account& account, const core::types::Transaction& tx,
      const std::optional<BigInt>& chainID) const = 0;
  virtual std::pair<std::shared_ptr<core::types::Transaction>, Error> SignTxWithPassphrase(
      const Account& account, std::string_view passphrase, const core::types::Transaction& tx,
      const std::optional<BigInt>& chainID) const = 0;
  virtual std::pair<std::string, Error> Status() const = 0;
  virtual accounts::URL URL() const = 0;
};

enum WalletEventType : int {
  WalletArrived = 0,  // a wallet was found
  WalletOpened = 1,   // a wallet was opened
  WalletDropped = 2,  // a wallet went away
};

struct WalletEvent {
  std::shared_ptr<accounts::Wallet> Wallet;
  WalletEventType Kind = WalletArrived;
};

// The message 0x19 "Ethereum Signed Message:\n" <decimal length of data>
// <data>, and its Keccak-256 digest, which wallets sign for SignText.
std::pair<std::vector<uint8_t>, std::string> TextAndHash(std::span<const uint8_t> data);

// Start-up: builds DefaultRootDerivationPath. The errors are constants.
void Init();

}  // namespace state::accounts
