// The directory watcher of an account cache: while it runs, changes in the
// key directory lead to a rescan shortly after, instead of rescans on demand.
//
// Its loop registers a watch on the key directory with the cache's
// notification service, then waits for quit, an event or the debounce timer.
// The first event after a rescan arms the timer for 500 ms; later events do
// not postpone it, so a stream of events gives one rescan per 500 ms while
// it lasts. What an event says is not looked at.
//
// watcherCount counts the loops of the process. A loop adds one before it
// registers and gives it back when it ends, also when its registration
// failed; the one that brings the count to zero shuts the notification
// service down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "accounts/keystore/dir_notifier.h"
#include "common/chan/chan.h"

namespace state::accounts::keystore {

class accountCache;

// What a channel of signals carries.
struct Signal {};

// The wait from the first event after a rescan to the next rescan.
inline constexpr std::chrono::milliseconds debounceDelay{500};
// Room for events that arrive while the loop rescans; more are dropped,
// which loses nothing since a rescan is pending by then.
inline constexpr size_t watcherEvents = 16;

// Loops of the process that are counted as running; changed only by atomic
// addition. Made on first use (start-up makes it), never destroyed.
std::atomic<int32_t>& watcherCount();

struct watcher {
  explicit watcher(accountCache* cache) : ac(cache) {}
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  // Starts the loop on a thread of the cache unless one is starting or
  // running. REQUIRES: ac->mu is held.
  void start();
  // Tells the loop to end. Called once, by the cache's close.
  void close() { quit.Close(); }
  // The loop (see the top of this file).
  void loop();

  accountCache* const ac;
  // A loop has been started and has not ended. Guarded by ac->mu.
  bool starting = false;
  // The loop has registered its watch and waits for events. Guarded by ac->mu.
  bool running = false;
  common::chan::Chan<FsEvent> ev{watcherEvents};
  common::chan::Chan<Signal> quit;
};

}  // namespace state::accounts::keystore
