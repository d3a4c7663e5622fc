// Test support for the key store: scripted random sources, storage and
// notification doubles, small key-file builders, a scan of freed GMP memory
// for secrets, captured log records and a look inside a key store.
#pragma once

#include <fcntl.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/keystore/dir_notifier.h"
#include "accounts/keystore/key.h"
#include "accounts/keystore/keystore.h"
#include "accounts/keystore/passphrase.h"
#include "accounts/keystore/random_source.h"
#include "common/bytes.h"
#include "common/mclock/mclock.h"
#include "log/format_internal.h"
#include "log/logger.h"
#include "log/testing.h"
#include "testutil/environment.h"

namespace state::accounts::keystore::testing {

// A source that hands out the chunks in order, one per call; a call whose
// size differs from the next chunk's, or one past the last, fails the test
// and returns an error.
inline RandomSource Scripted(std::vector<std::vector<uint8_t>> chunks) {
  auto state =
      std::make_shared<std::pair<std::vector<std::vector<uint8_t>>, size_t>>(std::move(chunks), 0);
  return [state](std::span<uint8_t> out) -> Error {
    auto& [list, next] = *state;
    if (next >= list.size() || list[next].size() != out.size()) {
      ADD_FAILURE() << "unexpected random read of " << out.size() << " bytes (read " << next << ")";
      return common::errors::New("scripted source exhausted");
    }
    std::copy(list[next].begin(), list[next].end(), out.begin());
    ++next;
    return {};
  };
}

// A source that always fails with the given text.
inline RandomSource Failing(std::string text) {
  return [text](std::span<uint8_t>) { return common::errors::New(text); };
}

inline std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// True when s is text that matches pattern, in which '#' stands for one
// decimal digit and every other character for itself.
inline bool MatchesDigits(std::string_view s, std::string_view pattern) {
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern[i] == '#' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

// The pattern of a key file name made in UTC for the address digits addr.
inline std::string KeyFileNamePattern(std::string_view addr) {
  return "UTC--####-##-##T##-##-##.#########Z--" + std::string(addr);
}

// The permission bits of path.
inline mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names in dir, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A storage whose StoreKey returns err (and records the call) and whose
// directory is dir.
class FailingStore final : public keyStore {
 public:
  FailingStore(std::string dir, Error err) : dir_(std::move(dir)), err_(std::move(err)) {}
  std::pair<KeyPtr, Error> GetKey(const common::Address&, const std::string&,
                                  std::string_view) const override {
    return {nullptr, err_};
  }
  std::string JoinPath(const std::string& filename) const override { return dir_ + "/" + filename; }
  Error StoreKey(const std::string& filename, const Key& k, std::string_view) const override {
    stored_ = filename;
    onStore(k);
    return err_;
  }

  // Called with the key StoreKey was given.
  std::function<void(const Key&)> onStore = [](const Key&) {};
  const std::string& Stored() const { return stored_; }

 private:
  std::string dir_;
  Error err_;
  mutable std::string stored_;
};

// Frees of GMP blocks are scanned for the bytes of a secret scalar: a key
// that dies unwiped hands its limbs back with the scalar in them.
struct FreeScan {
  static inline std::array<uint8_t, 32> secret{};  // little-endian, as limbs lie in memory
  static inline bool armed = false;
  static inline int leaks = 0;
  static inline void* (*alloc)(size_t) = nullptr;
  static inline void* (*realloc)(void*, size_t, size_t) = nullptr;
  static inline void (*release)(void*, size_t) = nullptr;

  static bool Holds(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i + secret.size() <= n; ++i) {
      if (std::memcmp(b + i, secret.data(), secret.size()) == 0) return true;
    }
    return false;
  }
  static void Free(void* p, size_t n) {
    if (armed && Holds(p, n)) ++leaks;
    release(p, n);
  }
  static void* Realloc(void* p, size_t old, size_t n) {
    if (armed && Holds(p, old)) ++leaks;
    return realloc(p, old, n);
  }
  // Scans for d's scalar from now on.
  static void Arm(const crypto::PrivateKey& d) {
    std::array<uint8_t, 32> be;
    d.D.FillBytes(be);
    std::reverse_copy(be.begin(), be.end(), secret.begin());
    leaks = 0;
    armed = true;
  }
  // Puts the scanning functions in place, and back. REQUIRES: no other
  // thread uses GMP meanwhile.
  static void Install() {
    mp_get_memory_functions(&alloc, &realloc, &release);
    mp_set_memory_functions(alloc, Realloc, Free);
  }
  static void Remove() {
    armed = false;
    mp_set_memory_functions(alloc, realloc, release);
  }
};

// A notification service without a kernel: Watch registers (or fails with
// the given error), and Deliver offers an event to the registered channels.
class FakeNotifier final : public DirNotifier {
 public:
  explicit FakeNotifier(Error fail = Error()) : fail_(std::move(fail)) {}

  Error Watch(const std::string&, common::chan::Chan<FsEvent>* ev) override {
    std::lock_guard lock(mu_);
    ++watches_;
    if (fail_) return fail_;
    channels_.push_back(ev);
    return {};
  }
  void Unwatch(common::chan::Chan<FsEvent>* ev) override {
    std::lock_guard lock(mu_);
    ++unwatches_;
    std::erase(channels_, ev);
  }
  void Shutdown() override {
    std::lock_guard lock(mu_);
    ++shutdowns_;
  }
  // How many registered channels took the event.
  int Deliver() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto* ch : channels_) n += ch->TrySend(FsEvent{"UTC--x", 0}) == common::chan::Status::kOk;
    return n;
  }
  // The registered channels' queued events.
  size_t Queued() {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto* ch : channels_) n += ch->Len();
    return n;
  }
  int Watches() {
    std::lock_guard lock(mu_);
    return watches_;
  }
  int Unwatches() {
    std::lock_guard lock(mu_);
    return unwatches_;
  }
  int Shutdowns() {
    std::lock_guard lock(mu_);
    return shutdowns_;
  }

 private:
  std::mutex mu_;
  Error fail_;
  std::vector<common::chan::Chan<FsEvent>*> channels_;
  int watches_ = 0;
  int unwatches_ = 0;
  int shutdowns_ = 0;
};

// Yields until pred holds; false after a minute, which only a hang reaches.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A manual clock that is never destroyed: timer threads sleep on it past the
// end of the test that made them.
// They stay reachable from a list, so the leak checker does not count them.
inline common::mclock::ManualClock& LeakedClock() {
  static std::mutex mu;
  static auto* clocks = new std::vector<std::unique_ptr<common::mclock::ManualClock>>();
  std::lock_guard lock(mu);
  return *clocks->emplace_back(std::make_unique<common::mclock::ManualClock>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A key file as the cache reads it: only the address member matters.
inline std::string AddressFile(const std::string& address) {
  return "{\"address\":\"" + address + "\",\"crypto\":{\"cipher\":\"aes-128-ctr\"},\"version\":3}";
}

// Sets path's modification time to sec seconds after the epoch.
inline void SetModTime(const std::string& path, int64_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The records of the root logger while it lives.
class Logs {
 public:
  Logs() { log::Root().SetHandler(capture_.Handler()); }
  ~Logs() { log::Root().SetHandler(log::DiscardHandler()); }
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  // The records with message msg, each as its context "key=value ..." with
  // the values' own texts.
  std::vector<std::string> With(std::string_view msg) {
    std::vector<std::string> out;
    for (const log::Record& r : capture_.Records()) {
      if (r.msg != msg) continue;
      std::string line;
      for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
        if (!line.empty()) line += ' ';
        line += *r.ctx[i].Text() + "=" + Text(r.ctx[i + 1]);
      }
      out.push_back(line);
    }
    return out;
  }
  size_t Count(std::string_view msg) { return With(msg).size(); }
  std::vector<log::Record> Records() { return capture_.Records(); }

  static std::string Text(const log::LogValue& v) {
    if (const std::string* t = v.Text()) return *t;
    if (const auto* e = std::get_if<common::errors::Error>(&v.storage())) return e->Message();
    return log::formatLogfmtValue(v, false);
  }

 private:
  log::testing::Capture capture_;
};

// The parts of a key store that tests look at or drive.
struct KeyStoreAccess {
  static accountCache& Cache(KeyStore& ks) { return ks.cache_; }
  static bool Updating(KeyStore& ks) {
    std::shared_lock lock(ks.mu_);
    return ks.updating_;
  }
  // The updater and expiry waits that have not ended.
  static int Threads(KeyStore& ks) { return ks.threads_.Running(); }
  // Offers the change signal the cache gives after a rescan.
  static void SignalChange(KeyStore& ks) { ks.changes_->TrySend(Signal{}); }
};

// The watcher's flags, read under the cache's lock.
inline bool WatcherRunning(accountCache& ac) {
  std::lock_guard lock(ac.mu);
  return ac.watcher.running;
}
inline bool WatcherIdle(accountCache& ac) {
  std::lock_guard lock(ac.mu);
  return !ac.watcher.starting && !ac.watcher.running;
}

// The updater has ended, and so have the expiry waits.
inline bool StoreThreadsEnded(KeyStore& ks) {
  return !KeyStoreAccess::Updating(ks) && KeyStoreAccess::Threads(ks) == 0;
}

// Scrypt settings that cost next to nothing.
inline constexpr int kLightN = 16;
inline constexpr int kLightP = 1;

// A key store over a passphrase store in a new folder, on a manual clock and
// a fake notification service whose watch succeeds. Once made, its watcher
// runs and its throttle has fired, so no timer of the cache sleeps on the
// clock: every sleeper is the store's (the updater's cycle, the expiry
// waits). Rescans come only from Rescan.
struct TestStore {
  TestStore() : clock(LeakedClock()) {
    auto storage = std::make_unique<keyStorePassphrase>(dir.Path(), kLightN, kLightP);
    ks =
        NewKeyStore(std::move(storage), dir.Path(), KeyStoreEnv{&clock, &notifier, SystemRandom()});
    ks->Accounts();
    EXPECT_TRUE(WaitUntil([this] { return WatcherRunning(cache()); }));
    clock.WaitForSleepers(1);
    clock.Advance(minReloadInterval);
    cache().awaitThrottle();
  }

  accountCache& cache() { return KeyStoreAccess::Cache(*ks); }
  // What the watcher does after an event.
  void Rescan() { EXPECT_FALSE(cache().scanAccounts()); }
  // A new account under passphrase.
  Account NewAccount(std::string_view passphrase = "pw") {
    auto [a, err] = ks->NewAccount(passphrase);
    EXPECT_FALSE(err) << err.Message();
    return a;
  }

  testutil::TempDir dir;
  common::mclock::ManualClock& clock;
  FakeNotifier notifier;
  std::unique_ptr<KeyStore> ks;
};

}  // namespace state::accounts::keystore::testing
