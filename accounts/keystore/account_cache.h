// The account cache: the accounts of one key directory in memory, one per
// key file (the address written in the file, the URL "keystore://" + path).
//
// It brings itself up to date by rescanning the directory: on demand, at
// most once per 2 seconds, while no watcher runs; after file-system events
// while its watcher runs (watch.h). A rescan opens only files that are new
// or modified later than the latest time the previous scan saw, and after
// each rescan that changed something it offers one signal on notify, which
// the key store receives as its change signal.
//
// Files of the directory are untrusted: one that cannot be opened, does not
// decode or holds no address is left out (Trace "Failed to open keystore
// file", Debug "Failed to decode keystore key"), and read again only once its
// modification time passes the latest one seen.
//
// Locks: mu guards the lists, the throttle, notify and the watcher's flags.
// The key store takes its own lock before mu, never after. find runs under
// mu held by its caller; no other operation may be called with mu held.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/keystore/dir_notifier.h"
#include "accounts/keystore/file_cache.h"
#include "accounts/keystore/thread_group.h"
#include "accounts/keystore/watch.h"
#include "common/chan/chan.h"
#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/mclock/timer.h"
#include "common/types.h"

namespace state::accounts::keystore {

using common::errors::Error;

// On-demand reloads are at least this far apart.
inline constexpr std::chrono::seconds minReloadInterval{2};

// Accounts sorted ascending by URL (URL::Cmp).
using accountsByURL = std::vector<Account>;

// Several key files hold the address asked for, and nothing said which.
class AmbiguousAddrError final : public common::errors::ErrorInfo {
 public:
  AmbiguousAddrError(const common::Address& addr, std::vector<Account> matches)
      : Addr(addr), Matches(std::move(matches)) {}
  // "multiple keys match address (<path>, <path>, ...)".
  std::string Message() const override;

  const common::Address Addr;
  const std::vector<Account> Matches;  // sorted by URL
};

// list without its first element equal to elem (address, scheme and path),
// order kept; list as it is when there is none.
std::vector<Account> removeAccount(std::vector<Account> list, const Account& elem);

// Thread-safety: every operation but find may be called from any thread.
class accountCache {
 public:
  // A cache of keydir (cleaned) whose throttle and debounce run on clock and
  // whose watcher registers with notifier; both must outlive the cache and
  // the timers it made (a timer's thread sleeps to its deadline).
  explicit accountCache(const std::string& keydir,
                        const common::mclock::Clock& clock = common::mclock::System(),
                        DirNotifier& notifier = SystemNotifier());
  // Closes the cache unless it was closed, and waits for its watcher loop.
  ~accountCache();
  accountCache(const accountCache&) = delete;
  accountCache& operator=(const accountCache&) = delete;

  // maybeReload, then a copy of all.
  std::vector<Account> accounts();
  // maybeReload, then whether some account has addr.
  bool hasAddress(const common::Address& addr);
  // Inserts the account at its place by URL unless that very account is
  // there; it joins the end of its address's list.
  void add(const Account& newAccount);
  // Removes the first account equal to removed; nothing when there is none.
  void deleteAccount(const Account& removed);
  // Removes the account whose URL path is path, if there is one.
  void deleteByFile(const std::string& path);
  // The account a names: by path when a has one (a bare file name is taken
  // inside keydir), which must match with the scheme; else, or when no path
  // matches and a's address is not zero, by address among all accounts (the
  // zero address) or that address's. Errors: ErrNoMatch; an
  // AmbiguousAddrError for several by address. REQUIRES: mu is held.
  std::pair<Account, Error> find(const Account& a) const;
  // The on-demand reload: nothing while the watcher runs or within 2 s of the
  // last one; else it starts the watcher, re-arms the throttle and rescans on
  // the calling thread, without mu.
  void maybeReload();
  // One rescan. Errors: the listing's (after the Debug record "Failed to
  // reload keystore contents"), with the cache unchanged.
  Error scanAccounts();
  // Ends the watcher and the signals and stops the throttle: a cache that has
  // reloaded before answers from what it holds from then on. Once only.
  void close();

  // Test seam: returns once the throttle armed by the last reload has fired
  // (at once when there is none or it has). REQUIRES: no reload meanwhile.
  void awaitThrottle();

  const std::string keydir;
  const common::mclock::Clock& clock;
  DirNotifier& notifier;

  std::mutex mu;
  keystore::watcher watcher;
  accountsByURL all;
  std::unordered_map<common::Address, std::vector<Account>> byAddr;  // insertion order
  // Absent until the first reload. throttleFired remembers a tick taken.
  std::unique_ptr<common::mclock::Timer> throttle;
  bool throttleFired = false;
  // Holds one waiting signal; absent after close. The key store keeps the
  // same channel as its change signal.
  std::shared_ptr<common::chan::Chan<Signal>> notify;
  fileCache fileC;

 private:
  friend struct watcher;
  // Whether a reload may run now; takes the throttle's tick. Under mu.
  bool throttleExpired();

  threadGroup threads_;  // the watcher loop
  bool closed_ = false;  // guarded by mu
};

}  // namespace state::accounts::keystore
