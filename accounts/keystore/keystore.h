// The key store: the encrypted key files of one directory seen as accounts
// and wallets, with keys unlocked in memory for signing.
//
// It lists accounts through its account cache, keeps one key-store wallet
// per account and announces wallets that arrive and leave on an event feed,
// holds decrypted keys of accounts unlocked without limit or until a
// deadline, signs with them or with a passphrase given for one operation,
// and creates, imports, exports, re-encrypts and deletes key files through
// its storage (normally the passphrase store of passphrase.h).
//
// Secrets: a decrypted key is wiped when it is locked, expires, is replaced
// or is no longer needed by an operation (Key wipes its scalar when it
// dies). What cannot be reached is wiped by nobody: copies the big-integer
// library makes while it computes, and the passphrase texts of the callers.
//
// Locks: mu_ is taken for writing by the wallet refresh, Subscribe, the
// unlocks, Lock and the expiries, and for reading by Wallets, the signatures
// with unlocked keys and a wallet's Status; it is always taken before the
// cache's lock. Key derivation, which is slow on purpose, never runs under
// either. Wallet events are sent after mu_ is released, on the thread that
// refreshed; each send waits until every subscriber has taken the event.
//
// Threads: while any subscription lasts, one updater refreshes the wallets
// after each change signal of the cache or every 3 seconds; each timed
// unlock has a thread that waits for its deadline. The key store waits for
// all of them when it is destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/keystore/account_cache.h"
#include "accounts/keystore/dir_notifier.h"
#include "accounts/keystore/key.h"
#include "accounts/keystore/random_source.h"
#include "accounts/keystore/thread_group.h"
#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/mclock/mclock.h"
#include "common/types.h"
#include "core/types/transaction.h"
#include "crypto/keys.h"
#include "event/feed.h"
#include "event/scope.h"

namespace state::accounts::keystore {

namespace testing {
struct KeyStoreAccess;
}  // namespace testing

class keystoreWallet;

using common::errors::FixedError;
using common::math::BigInt;
using TransactionPtr = std::shared_ptr<core::types::Transaction>;

// ImportECDSA of a key whose address the store already has.
inline constexpr FixedError ErrAccountAlreadyExists{"account already exists"};

// Without a change signal, subscribed wallets are refreshed this often.
inline constexpr std::chrono::seconds walletRefreshCycle{3};

// One unlocked account: its key and, for an unlock with a deadline, the
// channel whose closing cancels the wait for that deadline.
struct unlocked {
  KeyPtr key;
  std::shared_ptr<common::chan::Chan<Signal>> abort;  // absent: until Lock
};

// What a key store runs on besides its storage; the defaults are the real
// ones. The clock and notifier must outlive the store and every timer it
// made (a timer's thread sleeps to its deadline even when stopped).
struct KeyStoreEnv {
  const common::mclock::Clock* clock = &common::mclock::System();
  DirNotifier* notifier = &SystemNotifier();
  RandomSource random = SystemRandom();  // new keys and their UUIDs
};

class KeyStore {
 public:
  // Closes the store unless it was closed, ends the subscriptions, cancels
  // the deadlines of timed unlocks and waits for the store's threads; the
  // unlocked keys are wiped. REQUIRES: no call of the store runs, and the
  // wallets and subscriptions it handed out are no longer used.
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // The cached accounts sorted by URL (the cache may reload first).
  std::vector<Account> Accounts();
  bool HasAddress(const common::Address& addr);
  // Refreshes the wallets, then one wallet per account in URL order. A
  // wallet refers to the store, which must outlive it.
  std::vector<std::shared_ptr<accounts::Wallet>> Wallets();
  // Sends every later WalletArrived and WalletDropped to sink, which must
  // live until the subscription ends and be drained: each send waits for it.
  // Starts the updater when none runs.
  event::SubscriptionPtr Subscribe(common::chan::Chan<WalletEvent>* sink);
  // The cached account a names (see accountCache::find): ErrNoMatch or an
  // AmbiguousAddrError when there is none or no single one.
  std::pair<Account, Error> Find(const Account& a);

  // Unlocks a's key until Lock. Errors: the lookup's, the storage's
  // (ErrDecrypt for a wrong passphrase); nothing is unlocked then.
  Error Unlock(const Account& a, std::string_view passphrase);
  // Unlocks a's key for timeout (until Lock for 0). An unlock without limit
  // stays as it is; a timed one is replaced, with the deadline counted from
  // now. Errors: as Unlock.
  Error TimedUnlock(const Account& a, std::string_view passphrase,
                    common::mclock::Duration timeout);
  // Locks addr and wipes its key; nothing when it is not unlocked. Never
  // fails.
  Error Lock(const common::Address& addr);

  // The 65-byte signature of hash by the unlocked key of a's address (a's
  // URL plays no part). Errors: ErrLocked(); crypto::Sign's.
  std::pair<std::vector<uint8_t>, Error> SignHash(const Account& a,
                                                  std::span<const uint8_t> hash) const;
  // tx signed by the unlocked key of a's address under EIP-155 for chainID,
  // or the Homestead rules without one. Errors: ErrLocked(); signing's.
  std::pair<TransactionPtr, Error> SignTx(const Account& a, const core::types::Transaction& tx,
                                          const std::optional<BigInt>& chainID) const;
  // The same with a's key decrypted for this call only and wiped before
  // returning; nothing is unlocked. Errors: the decryption's, then signing's.
  std::pair<std::vector<uint8_t>, Error> SignHashWithPassphrase(const Account& a,
                                                                std::string_view passphrase,
                                                                std::span<const uint8_t> hash);
  std::pair<TransactionPtr, Error> SignTxWithPassphrase(const Account& a,
                                                        std::string_view passphrase,
                                                        const core::types::Transaction& tx,
                                                        const std::optional<BigInt>& chainID);

  // A new key encrypted with passphrase in a new file; its account is cached
  // at once. Errors: the random source's, the storage's (with no account).
  std::pair<Account, Error> NewAccount(std::string_view passphrase);
  // The key of keyJSON (decrypted with passphrase) stored again under
  // newPassphrase in a new file; no check that the address is stored already.
  // Errors: DecryptKey's, the storage's.
  std::pair<Account, Error> Import(std::string_view keyJSON, std::string_view passphrase,
                                   std::string_view newPassphrase);
  // key (taken over) stored under passphrase. Errors: ErrAccountAlreadyExists,
  // the storage's.
  std::pair<Account, Error> ImportECDSA(crypto::PrivateKey key, std::string_view passphrase);
  // A presale wallet file imported under its own password. Errors:
  // importPreSaleKey's, with the account it gave.
  std::pair<Account, Error> ImportPreSaleKey(std::string_view keyJSON, std::string_view passphrase);
  // a's key as a new version 3 document under newPassphrase (the storage's
  // scrypt settings, the standard ones for other storages); writes nothing.
  std::pair<std::string, Error> Export(const Account& a, std::string_view passphrase,
                                       std::string_view newPassphrase);
  // Rewrites a's file under newPassphrase.
  Error Update(const Account& a, std::string_view passphrase, std::string_view newPassphrase);
  // Removes a's file once the passphrase is proven, then its cache entry.
  // Errors: the lookup's, the decryption's (nothing removed), the removal's
  // ("remove <path>: ...", the cache unchanged).
  Error Delete(const Account& a, std::string_view passphrase);
  // Closes the cache: no more reloads and change signals. Later calls do
  // nothing.
  void Close();

 private:
  friend class keystoreWallet;
  friend struct testing::KeyStoreAccess;
  friend std::unique_ptr<KeyStore> NewKeyStore(std::unique_ptr<keyStore>, const std::string&,
                                               KeyStoreEnv);

  KeyStore(std::unique_ptr<keyStore> storage, const std::string& keydir, KeyStoreEnv env);

  // Find, then the storage's key of the found account decrypted with auth.
  std::tuple<Account, KeyPtr, Error> getDecryptedKey(const Account& a, std::string_view auth);
  std::pair<Account, Error> importKey(const Key& key, std::string_view passphrase);
  // Adds account to the cache and refreshes the wallets.
  void added(const Account& account);
  // Merges the wallets with the cached accounts and sends the events.
  void refreshWallets();
  void updater();
  // Waits for timeout, u's abort or quit_; at the deadline locks addr if u is
  // still its unlock.
  void expire(const common::Address& addr, const std::shared_ptr<unlocked>& u,
              common::mclock::Duration timeout);
  bool isUnlocked(const common::Address& addr) const;

  std::unique_ptr<keyStore> storage_;
  const common::mclock::Clock& clock_;
  const RandomSource random_;
  accountCache cache_;
  const std::shared_ptr<common::chan::Chan<Signal>> changes_;  // the cache's notify

  mutable std::shared_mutex mu_;
  std::unordered_map<common::Address, std::shared_ptr<unlocked>> unlocked_;  // guarded by mu_
  std::vector<std::shared_ptr<keystoreWallet>> wallets_;                     // guarded by mu_
  bool updating_ = false;                                                    // guarded by mu_
  event::Feed<WalletEvent> updateFeed_;
  event::SubscriptionScope updateScope_;
  std::once_flag closed_;
  // Closed by the destructor: ends every expiry wait, also those that Lock
  // left waiting.
  common::chan::Chan<Signal> quit_;
  threadGroup threads_;  // the updater and the expiry waits
};

// A key store over the passphrase store of keydir (made absolute and clean)
// writing with scryptN and scryptP.
std::unique_ptr<KeyStore> NewKeyStore(const std::string& keydir, int scryptN, int scryptP);
// A key store over storage, whose key files live in keydir.
std::unique_ptr<KeyStore> NewKeyStore(std::unique_ptr<keyStore> storage, const std::string& keydir,
                                      KeyStoreEnv env = KeyStoreEnv());

// The run-time identity of the key-store type (start-up makes it).
std::type_index KeyStoreType();

}  // namespace state::accounts::keystore
