// Unlocking, locking and expiry of keys, and signing with them.
#include <array>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore.h"
#include "common/mclock/timer.h"
#include "core/types/transaction_signing.h"
#include "crypto/signature.h"

namespace state::accounts::keystore {

namespace {

// With a chain id the signature is bound to that chain and cannot be replayed on another; without
// one the Homestead signer is used, whose signatures name no chain.
std::pair<TransactionPtr, Error> signTx(const core::types::Transaction& tx,
                                        const std::optional<BigInt>& chainID,
                                        const crypto::PrivateKey& key) {
  if (chainID.has_value())
    return core::types::SignTx(tx, core::types::NewEIP155Signer(chainID), key);
  return core::types::SignTx(tx, core::types::HomesteadSigner(), key);
}

}  // namespace

Error KeyStore::Unlock(const Account& a, std::string_view passphrase) {
  return TimedUnlock(a, passphrase, common::mclock::Duration::zero());
}

Error KeyStore::TimedUnlock(const Account& a, std::string_view passphrase,
                            common::mclock::Duration timeout) {
  // The key is decrypted before mu_ is taken, so the decryption here does not hold up signers. On
  // an error unlocked_ has not been changed.
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  if (err) return err;
  std::unique_lock lock(mu_);
  if (auto it = unlocked_.find(found.Address); it != unlocked_.end()) {
    // An unlock without limit outlasts any timed one; the key just
    // decrypted wipes itself on the way out.
    if (it->second->abort == nullptr) return {};
    // The earlier deadline is cancelled; its key goes with the entry.
    it->second->abort->Close();
  }
  auto u = std::make_shared<unlocked>();
  u->key = std::move(key);
  // A zero or negative timeout leaves abort null, and a null abort is what marks an unlock without
  // limit. The thread gets its own reference to u before u is moved into the map; should its
  // deadline come at once, it still has to wait for mu_ and so finds the entry in place.
  if (timeout > common::mclock::Duration::zero()) {
    u->abort = std::make_shared<common::chan::Chan<Signal>>();
    threads_.Go([this, addr = found.Address, u, timeout] { expire(addr, u, timeout); });
  }
  unlocked_[found.Address] = std::move(u);
  return {};
}

// Drops u's key, either after waiting out a positive timeout on a thread of the group or, for the
// zero that Lock passes, at once.
void KeyStore::expire(const common::Address& addr, const std::shared_ptr<unlocked>& u,
                      common::mclock::Duration timeout) {
  using common::chan::Case;
  if (timeout > common::mclock::Duration::zero()) {
    common::mclock::Timer deadline(clock_, timeout);
    Signal s;
    common::mclock::AbsTime at;
    std::array<Case, 3> cases{deadline.C().RecvCase(&at), common::chan::RecvCase(quit_, &s),
                              Case()};
    size_t n = 2;
    if (u->abort != nullptr) cases[n++] = common::chan::RecvCase(*u->abort, &s);
    // Index 0 is the deadline; quit_ is 1 and abort is 2, and either of them ends the wait with
    // the map untouched.
    if (common::chan::Select(std::span<Case>(cases.data(), n)).index != 0) return;
  } else if (u->abort != nullptr && u->abort->Closed()) {
    // Replaced meanwhile: the deadline that has come is no longer u's.
    return;
  }
  std::unique_lock lock(mu_);
  auto it = unlocked_.find(addr);
  // Only this very unlock: a newer one of the same address stays.
  if (it == unlocked_.end() || it->second != u) return;
  // Signers hold mu_ shared while they use the key, so under the exclusive lock no signature is
  // reading the scalar as it is zeroed.
  zeroKey(u->key->PrivateKey);
  unlocked_.erase(it);
}

Error KeyStore::Lock(const common::Address& addr) {
  std::shared_ptr<unlocked> u;
  {
    std::unique_lock lock(mu_);
    auto it = unlocked_.find(addr);
    if (it == unlocked_.end()) return {};
    u = it->second;
  }
  // expire takes mu_ itself, so the lock above has to be released first. The abort channel is not
  // closed here: the wait of a timed unlock runs on to its deadline and then finds its entry gone.
  expire(addr, u, common::mclock::Duration::zero());
  return {};
}

bool KeyStore::isUnlocked(const common::Address& addr) const {
  std::shared_lock lock(mu_);
  return unlocked_.contains(addr);
}

std::pair<std::vector<uint8_t>, Error> KeyStore::SignHash(const Account& a,
                                                          std::span<const uint8_t> hash) const {
  // Held until the signature is made, so that expire cannot wipe the key halfway through.
  std::shared_lock lock(mu_);
  auto it = unlocked_.find(a.Address);
  if (it == unlocked_.end()) return {{}, ErrLocked()};
  return crypto::Sign(hash, it->second->key->PrivateKey);
}

std::pair<TransactionPtr, Error> KeyStore::SignTx(const Account& a,
                                                  const core::types::Transaction& tx,
                                                  const std::optional<BigInt>& chainID) const {
  std::shared_lock lock(mu_);
  auto it = unlocked_.find(a.Address);
  if (it == unlocked_.end()) return {nullptr, ErrLocked()};
  return signTx(tx, chainID, it->second->key->PrivateKey);
}

std::pair<std::vector<uint8_t>, Error> KeyStore::SignHashWithPassphrase(
    const Account& a, std::string_view passphrase, std::span<const uint8_t> hash) {
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  if (err) return {{}, err};
  // The result, be it a signature or an error, is kept in a local so that the key is wiped before
  // either is returned. The key never enters unlocked_.
  auto signature = crypto::Sign(hash, key->PrivateKey);
  zeroKey(key->PrivateKey);
  return signature;
}

std::pair<TransactionPtr, Error> KeyStore::SignTxWithPassphrase(
    const Account& a, std::string_view passphrase, const core::types::Transaction& tx,
    const std::optional<BigInt>& chainID) {
  auto [found, key, err] = getDecryptedKey(a, passphrase);
  if (err) return {nullptr, err};
  auto signedTx = signTx(tx, chainID, key->PrivateKey);
  zeroKey(key->PrivateKey);
  return signedTx;
}

}  // namespace state::accounts::keystore
