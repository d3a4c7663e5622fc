// The key store's construction, listings, wallets and their events, and the
// life cycle of key files.
#include "accounts/keystore/keystore.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "accounts/keystore/key_file.h"
#include "accounts/keystore/passphrase.h"
#include "accounts/keystore/presale.h"
#include "accounts/keystore/scrypt_params.h"
#include "accounts/keystore/wallet.h"
#include "common/mclock/timer.h"
#include "internal/debug/expand_home.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

std::string absoluteDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  // If no absolute path can be made, the directory is used as given, only cleaned.
  return internal::debug::CleanPath(ec ? dir : abs.string());
}

}  // namespace

// changes_ is taken from cache_.notify, so cache_ must be declared before it: members are set up
// in the order of their declaration, not of this list.
KeyStore::KeyStore(std::unique_ptr<keyStore> storage, const std::string& keydir, KeyStoreEnv env)
    : storage_(std::move(storage)),
      clock_(*env.clock),
      random_(std::move(env.random)),
      cache_(keydir, *env.clock, *env.notifier),
      changes_(cache_.notify) {}

// The order matters: closing the cache and the subscriptions lets updater leave its loop, and Wait
// comes last because that thread uses this object until it returns.
KeyStore::~KeyStore() {
  Close();
  updateScope_.Close();
  quit_.Close();
  threads_.Wait();
}

std::unique_ptr<KeyStore> NewKeyStore(const std::string& keydir, int scryptN, int scryptP) {
  // Made absolute once for storage and cache alike, so both keep meaning the same directory if the
  // process changes its working directory.
  const std::string dir = absoluteDir(keydir);
  return NewKeyStore(std::make_unique<keyStorePassphrase>(dir, scryptN, scryptP), dir);
}

std::unique_ptr<KeyStore> NewKeyStore(std::unique_ptr<keyStore> storage, const std::string& keydir,
                                      KeyStoreEnv env) {
  return std::unique_ptr<KeyStore>(new KeyStore(std::move(storage), keydir, std::move(env)));
}

std::type_index KeyStoreType() {
  static const std::type_index* type = new std::type_index(typeid(KeyStore));
  return *type;
}

std::vector<Account> KeyStore::Accounts() { return cache_.accounts(); }

bool KeyStore::HasAddress(const common::Address& addr) { return cache_.hasAddress(addr); }

std::vector<std::shared_ptr<accounts::Wallet>> KeyStore::Wallets() {
  // Comes before the lock, since refreshWallets takes mu_ exclusively and would deadlock under the
  // shared lock.
  refreshWallets();
  std::shared_lock lock(mu_);
  return std::vector<std::shared_ptr<accounts::Wallet>>(wallets_.begin(), wallets_.end());
}

event::SubscriptionPtr KeyStore::Subscribe(common::chan::Chan<WalletEvent>* sink) {
  // One lock covers adding the subscription and testing updating_, and updater clears updating_
  // under the same lock. Either it still sees the new subscription and stays, or updating_ is
  // already false here and a new thread starts.
  std::unique_lock lock(mu_);
  event::SubscriptionPtr sub = updateScope_.Track(updateFeed_.Subscribe(sink));
  if (!updating_) {
    updating_ = true;
    threads_.Go([this] { updater(); });
  }
  return sub;
}

std::pair<Account, Error> KeyStore::Find(const Account& a) {
  cache_.maybeReload();
  std::lock_guard lock(cache_.mu);
  return cache_.find(a);
}

// Brings wallets_ in line with the cache by walking both lists once, which needs both in URL
// order. With wallets a and c and accounts b and c, a is dropped, b arrives and c keeps its wallet
// object, so holders of that pointer still have the listed one.
void KeyStore::refreshWallets() {
  std::vector<WalletEvent> events;
  {
    std::unique_lock lock(mu_);
    // Read under mu_, so two refreshes at once cannot put an older listing over a newer one.
    const std::vector<Account> accounts = cache_.accounts();
    std::vector<std::shared_ptr<keystoreWallet>> wallets;
    wallets.reserve(accounts.size());
    size_t old = 0;
    for (const Account& account : accounts) {
      while (old < wallets_.size() && wallets_[old]->account().URL.Cmp(account.URL) < 0) {
        events.push_back(WalletEvent{wallets_[old++], WalletDropped});
      }
      if (old == wallets_.size() || wallets_[old]->account().URL.Cmp(account.URL) > 0) {
        auto wallet = std::make_shared<keystoreWallet>(account, this);
        events.push_back(WalletEvent{wallet, WalletArrived});
        wallets.push_back(std::move(wallet));
        continue;
      }
      // The same URL: the wallet stays when its account is unchanged. An
      // account whose address changed gets no wallet in this pass; its old
      // wallet is dropped below or by a later account.
      if (wallets_[old]->account() == account) wallets.push_back(wallets_[old++]);
    }
    for (; old < wallets_.size(); ++old)
      events.push_back(WalletEvent{wallets_[old], WalletDropped});
    wallets_ = std::move(wallets);
  }
  // Sent after mu_ is released, so a receiver may call back into the store, for example Wallets(),
  // without a deadlock on it.
  for (const WalletEvent& event : events) updateFeed_.Send(event);
}

void KeyStore::updater() {
  using common::chan::Case;
  for (;;) {
    // A new timer each round, so the cycle counts from the last refresh, whatever woke the loop.
    common::mclock::Timer cycle(clock_, walletRefreshCycle);
    Signal changed;
    common::mclock::AbsTime at;
    std::array<Case, 2> cases{common::chan::RecvCase(*changes_, &changed), cycle.C().RecvCase(&at)};
    const common::chan::SelectResult r = common::chan::Select(cases);
    if (r.index == 0 && !r.ok()) {
      // Closed: no change signal will ever come again, and waking every
      // cycle for a store that no longer reloads would be for nothing.
      std::unique_lock lock(mu_);
      updating_ = false;
      return;
    }
    refreshWallets();
    std::unique_lock lock(mu_);
    if (updateScope_.Count() == 0) {
      updating_ = false;
      return;
    }
  }
}

std::tuple<Account, KeyPtr, Error> KeyStore::getDecryptedKey(const Account& a,
                                                             std::string_view auth) {
  // Callers go on with found, not a: the path used to read, rewrite or delete the file is the one
  // the cache resolved.
  auto [found, err] = Find(a);
  if (err) return {found, nullptr, err};
  auto [key, kerr] = storage_->GetKey(found.Address, found.URL.Path, auth);
  return {found, std::move(key), kerr};
}

void KeyStore::added(const Account& account) {
  // The cache is told at once instead of being left to notice the new file, and this must come
  // before the refresh, which builds wallets from the cache.
  cache_.add(account);
  refreshWallets();
}

std::pair<Account, Error> KeyStore::NewAccount(std::string_view passphrase) {
  auto [key, account, err] = storeNewKey(*storage_, random_, passphrase);
  if (err) return {Account(), err};
  added(account);
  return {account, Error()};
}

std::pair<Account, Error> KeyStore::importKey(const Key& key, std::string_view passphrase) {
  Account a{key.Address,
            URL{std::string(KeyStoreScheme), storage_->JoinPath(keyFileName(key.Address))}};
  if (Error err = storage_->StoreKey(a.URL.Path, key, passphrase)) return {Account(), err};
  added(a);
  return {a, Error()};
}

std::pair<Account, Error> KeyStore::Import(std::string_view keyJSON, std::string_view passphrase,
                                           std::string_view newPassphrase) {
  const auto* store = dynamic_cast<const keyStorePassphrase*>(storage_.get());
  // A passphrase storage brings its own limits on the key derivation; any other storage gets the
  // default ones.
  auto [key, err] = DecryptKey(keyJSON, passphrase, store != nullptr ? store->limits : KDFLimits());
  if (err) return {Account(), err};
  return importKey(*key, newPassphrase);
}

std::pair<Account, Error> KeyStore::ImportECDSA(crypto::PrivateKey priv,
                                                std::string_view passphrase) {
  KeyPtr key = newKeyFromECDSA(std::move(priv), random_);
  if (cache_.hasAddress(key->Address)) return {Account(), ErrAccountAlreadyExists};
  return importKey(*key, passphrase);
}

std::pair<Account, Error> KeyStore::ImportPreSaleKey(std::string_view keyJSON,
                                                     std::string_view passphrase) {
  auto [account, key, err] = importPreSaleKey(*storage_, keyJSON, passphrase, random_);
  if (err) return {account, err};
  added(account);
  return {account, Error()};
}

std::pair<std::string, Error> KeyStore::Export(const Account& a, std::string_view passphrase,
                                               std::string_view newPassphrase) {
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  if (err) return {std::string(), err};
  // A passphrase storage lends its own scrypt costs and random source; any other kind has none to
  // offer here, so the standard costs and the store's source apply.
  if (const auto* store = dynamic_cast<const keyStorePassphrase*>(storage_.get())) {
    return EncryptKey(*key, newPassphrase, store->scryptN, store->scryptP, store->random);
  }
  return EncryptKey(*key, newPassphrase, StandardScryptN, StandardScryptP, random_);
}

Error KeyStore::Update(const Account& a, std::string_view passphrase,
                       std::string_view newPassphrase) {
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  if (err) return err;
  // The path and the address stay the same, so neither the cache nor the wallets need a refresh.
  return storage_->StoreKey(found.URL.Path, *key, newPassphrase);
}

Error KeyStore::Delete(const Account& a, std::string_view passphrase) {
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  key.reset();  // only the proof of the passphrase was wanted
  if (err) return err;
  if (::unlink(found.URL.Path.c_str()) != 0) {
    return Errorf("remove {}: {}", found.URL.Path, std::strerror(errno));
  }
  // Only after the file is gone: a reload between the two steps would otherwise find the file and
  // list the account again.
  cache_.deleteAccount(found);
  refreshWallets();
  return {};
}

void KeyStore::Close() {
  // call_once lets a caller close the store early and the destructor call Close again.
  std::call_once(closed_, [this] { cache_.close(); });
}

}  // namespace state::accounts::keystore
