// The account cache's lists, lookups and rescans.
#include "accounts/keystore/account_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "accounts/json_fields.h"
#include "accounts/keystore/errors.h"
#include "accounts/keystore/key.h"
#include "common/format.h"
#include "internal/debug/expand_home.h"
#include "log/logger.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

constexpr std::string_view kFileRecord = "the key file";

// The one order for all: add and find both use it, and the binary searches are valid only while
// the list keeps it.
bool urlLess(const Account& a, const Account& b) { return a.URL.Cmp(b.URL) < 0; }

// The whole file into buf (its earlier content replaced). false with err
// set when it cannot be opened or read.
bool readFile(const std::string& path, std::string& buf, int& err) {
  // Non-blocking, so that a named pipe put in a key file's place after the
  // listing cannot hold the rescan up; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return false;
  }
  buf.clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before the close, which may overwrite it.
      err = errno;
      ::close(fd);
      return false;
    }
    // Zero is the end of the file. A named pipe without a writer also gives zero at once, so it
    // leaves buf empty, and readAccount then rejects it as a syntax error.
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The account of the key file at path, when it names one. buf is the reader
// reused for every file of a rescan.
bool readAccount(const std::string& path, std::string& buf, Account& out) {
  int openErr = 0;
  if (!readFile(path, buf, openErr)) {
    log::Trace("Failed to open keystore file", "path", path, "err",
               Errorf("open {}: {}", path, std::strerror(openErr)));
    return false;
  }
  auto [doc, err] = ParseJSONMember(buf, "address");
  std::string address;
  // A document that is just null enters neither branch: address stays empty, becomes the zero
  // address and is rejected below as missing, the same way as an object without the member.
  if (!err && doc.is_object()) {
    err = ReadStringMember(doc, "address", kFileRecord, address);
  } else if (!err && !doc.is_null()) {
    err = TypeError(kFileRecord, doc, "an object");
  }
  if (err) {
    log::Debug("Failed to decode keystore key", "path", path, "err", err);
    return false;
  }
  common::Address addr = common::HexToAddress(address);
  if (addr == common::Address()) {
    log::Debug("Failed to decode keystore key", "path", path, "err", "missing or zero address");
    return false;
  }
  // out is written only here, so a failed read leaves the caller's account as it was.
  out = Account{addr, URL{std::string(KeyStoreScheme), path}};
  return true;
}

}  // namespace

// find hands Matches over sorted by URL, so the message does not depend on the order in which the
// files were added.
std::string AmbiguousAddrError::Message() const {
  std::string files;
  for (size_t i = 0; i < Matches.size(); ++i) {
    if (i > 0) files += ", ";
    files += Matches[i].URL.Path;
  }
  return fmt::format("multiple keys match address ({})", files);
}

std::vector<Account> removeAccount(std::vector<Account> list, const Account& elem) {
  if (auto it = std::find(list.begin(), list.end(), elem); it != list.end()) list.erase(it);
  return list;
}

accountCache::accountCache(const std::string& dir, const common::mclock::Clock& c, DirNotifier& n)
    : keydir(internal::debug::CleanPath(dir)),
      clock(c),
      notifier(n),
      watcher(this),
      notify(std::make_shared<common::chan::Chan<Signal>>(1)) {}

accountCache::~accountCache() {
  bool open;
  {
    std::lock_guard lock(mu);
    open = !closed_;
  }
  // close takes mu itself, so the flag is read in a scope of its own and the lock released first.
  // The wait also runs without mu, because a rescan on the watcher loop needs it to finish.
  if (open) close();
  threads_.Wait();
}

std::vector<Account> accountCache::accounts() {
  maybeReload();
  std::lock_guard lock(mu);
  return all;
}

bool accountCache::hasAddress(const common::Address& addr) {
  maybeReload();
  std::lock_guard lock(mu);
  return byAddr.contains(addr);
}

void accountCache::add(const Account& newAccount) {
  std::lock_guard lock(mu);
  // The search needs all to be sorted by urlLess, and inserting at its result keeps it so.
  auto at = std::lower_bound(all.begin(), all.end(), newAccount, urlLess);
  if (at != all.end() && *at == newAccount) return;
  all.insert(at, newAccount);
  byAddr[newAccount.Address].push_back(newAccount);
}

void accountCache::deleteAccount(const Account& removed) {
  std::lock_guard lock(mu);
  all = removeAccount(std::move(all), removed);
  auto it = byAddr.find(removed.Address);
  if (it == byAddr.end()) return;
  it->second = removeAccount(std::move(it->second), removed);
  // No empty list may stay behind: hasAddress only asks whether the key exists and would go on
  // reporting an address whose last file is gone.
  if (it->second.empty()) byAddr.erase(it);
}

void accountCache::deleteByFile(const std::string& path) {
  std::lock_guard lock(mu);
  // Searching by path alone relies on the accounts sharing one scheme, as those from readAccount
  // do, so that the order by URL is also the order by path.
  auto at = std::lower_bound(all.begin(), all.end(), path,
                             [](const Account& a, const std::string& p) { return a.URL.Path < p; });
  if (at == all.end() || at->URL.Path != path) return;
  // A copy, since the erase invalidates at and the account is still needed to find its entry in
  // byAddr.
  const Account removed = *at;
  all.erase(at);
  auto it = byAddr.find(removed.Address);
  if (it == byAddr.end()) return;
  it->second = removeAccount(std::move(it->second), removed);
  if (it->second.empty()) byAddr.erase(it);
}

std::pair<Account, Error> accountCache::find(const Account& a) const {
  // Gives matches something to point at for an unknown address, so the code below handles it as an
  // empty list.
  static const std::vector<Account> none;
  const std::vector<Account>* matches = &all;
  if (a.Address != common::Address()) {
    auto it = byAddr.find(a.Address);
    matches = it == byAddr.end() ? &none : &it->second;
  }
  if (!a.URL.Path.empty()) {
    URL want = a.URL;
    if (want.Path.find('/') == std::string::npos) {
      want.Path = internal::debug::CleanPath(keydir + "/" + want.Path);
    }
    for (const Account& c : *matches) {
      if (c.URL == want) return {c, Error()};
    }
    // Without this return, an unknown path given with no address would go on to the count below,
    // and a cache holding a single account would return that one although its path differs.
    if (a.Address == common::Address()) return {Account(), ErrNoMatch};
  }
  switch (matches->size()) {
    case 0:
      return {Account(), ErrNoMatch};
    case 1:
      return {matches->front(), Error()};
    default: {
      // A list from byAddr is in insertion order and belongs to the cache, so a copy is sorted.
      std::vector<Account> sorted = *matches;
      std::sort(sorted.begin(), sorted.end(), urlLess);
      return {Account(), Error::Make<AmbiguousAddrError>(a.Address, std::move(sorted))};
    }
  }
}

bool accountCache::throttleExpired() {
  if (throttle == nullptr || throttleFired) return true;
  common::mclock::AbsTime at;
  // The channel gives its tick only once, so the result is remembered; a later call would
  // otherwise find it empty and take the throttle for still running.
  throttleFired = throttle->C().TryRecv(&at) == common::chan::Status::kOk;
  return throttleFired;
}

void accountCache::maybeReload() {
  {
    // The check, the start of the watcher and the new throttle share one hold of mu, so of two
    // threads arriving together only one goes on to scan. The lock must be gone before
    // scanAccounts, which takes mu for each change.
    std::lock_guard lock(mu);
    if (watcher.running || !throttleExpired()) return;
    watcher.start();
    throttle = std::make_unique<common::mclock::Timer>(clock, minReloadInterval);
    throttleFired = false;
  }
  scanAccounts();
}

void accountCache::awaitThrottle() {
  common::mclock::Timer* t;
  {
    std::lock_guard lock(mu);
    if (throttle == nullptr || throttleFired) return;
    t = throttle.get();
  }
  t->C().Recv();
  std::lock_guard lock(mu);
  // The tick was consumed by Recv, so throttleExpired could no longer find it in the channel.
  throttleFired = true;
}

Error accountCache::scanAccounts() {
  auto [changes, err] = fileC.scan(keydir, clock);
  if (err) {
    log::Debug("Failed to reload keystore contents", "err", err);
    return err;
  }
  // An unchanged directory ends here, before any signal is sent.
  if (changes.empty()) return {};
  const common::mclock::AbsTime start = clock.Now();
  std::string buf;
  Account account;
  for (const std::string& path : changes.creates) {
    if (readAccount(path, buf, account)) add(account);
  }
  for (const std::string& path : changes.deletes) deleteByFile(path);
  for (const std::string& path : changes.updates) {
    // An update is a removal followed by a fresh read, since the file may now name another
    // address. If it no longer decodes, the old account stays removed.
    deleteByFile(path);
    if (readAccount(path, buf, account)) add(account);
  }
  const common::mclock::AbsTime end = clock.Now();
  {
    std::lock_guard lock(mu);
    // The send never blocks. When a signal is already waiting this one is dropped, and the waiting
    // one stands for both changes. notify is null once the cache is closed.
    if (notify != nullptr) notify->TrySend(Signal{});
  }
  log::Trace("Handled keystore changes", "time", common::PrettyDuration(end.Sub(start)));
  return {};
}

void accountCache::close() {
  std::lock_guard lock(mu);
  closed_ = true;
  watcher.close();
  if (throttle != nullptr) {
    throttle->Stop();
    // A tick delivered before the stop would let one more reload through.
    common::mclock::AbsTime at;
    throttle->C().TryRecv(&at);
    // With the timer stopped and its tick drained, a false flag makes throttleExpired answer false
    // from now on, so maybeReload returns without a scan.
    throttleFired = false;
  }
  if (notify != nullptr) {
    // Others may share this channel. Closing it tells them that no signal will follow; dropping
    // the pointer makes a rescan still in progress skip its send.
    notify->Close();
    notify = nullptr;
  }
}

}  // namespace state::accounts::keystore
