// The watcher loop.
#include "accounts/keystore/watch.h"

#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "accounts/keystore/account_cache.h"
#include "common/mclock/timer.h"
#include "log/logger.h"

namespace state::accounts::keystore {

namespace {

// Gives a loop's count back; the last loop of the process shuts the
// service down.
void release(DirNotifier& notifier) {
  // fetch_sub returns the count before the subtraction: with two loops the first to end gets 2 and
  // does nothing, the second gets 1 and shuts down.
  if (watcherCount().fetch_sub(1, std::memory_order_acq_rel) == 1) notifier.Shutdown();
}

}  // namespace

std::atomic<int32_t>& watcherCount() {
  static std::atomic<int32_t>* count = new std::atomic<int32_t>(0);
  return *count;
}

void watcher::start() {
  if (starting || running) return;
  // Set by the caller under ac->mu, before the thread runs, so a second start() in between returns
  // early. It stays set while the loop runs.
  starting = true;
  ac->threads_.Go([this] { loop(); });
}

void watcher::loop() {
  using common::chan::Case;
  using common::chan::RecvCase;
  watcherCount().fetch_add(1, std::memory_order_acq_rel);
  log::LoggerPtr logger = log::New("path", ac->keydir);
  if (Error err = ac->notifier.Watch(ac->keydir, &ev)) {
    logger->Trace("Failed to watch keystore folder", "err", err);
    // The count is given back before the flags are cleared, so no new loop of this cache can start
    // until that is done.
    release(ac->notifier);
    std::lock_guard lock(ac->mu);
    starting = false;
    running = false;
    return;
  }
  logger->Trace("Started watching keystore folder");
  {
    std::lock_guard lock(ac->mu);
    running = true;
  }

  // Armed by the first event after a rescan; a rescan is pending while it is.
  std::unique_ptr<common::mclock::Timer> debounce;
  Signal q;
  FsEvent event;
  common::mclock::AbsTime at;
  for (;;) {
    std::array<Case, 3> cases{RecvCase(quit, &q), RecvCase(ev, &event), Case()};
    size_t n = 2;
    // The timer takes part only while armed; otherwise n stays 2 and the empty third case is left
    // out.
    if (debounce != nullptr) cases[n++] = debounce->C().RecvCase(&at);
    const int chosen = common::chan::Select(std::span<Case>(cases.data(), n)).index;
    // Closing quit makes this case ready; a rescan still pending is then dropped.
    if (chosen == 0) break;
    if (chosen == 1) {
      if (debounce == nullptr)
        debounce = std::make_unique<common::mclock::Timer>(ac->clock, debounceDelay);
      continue;
    }
    ac->scanAccounts();
    // Events that arrived during the scan wait in ev; with the timer gone, the first of them arms
    // a new one.
    debounce.reset();
  }
  debounce.reset();
  logger->Trace("Stopped watching keystore folder");
  // Must come before release, which may shut the service down.
  ac->notifier.Unwatch(&ev);
  release(ac->notifier);
  std::lock_guard lock(ac->mu);
  starting = false;
  running = false;
}

}  // namespace state::accounts::keystore
