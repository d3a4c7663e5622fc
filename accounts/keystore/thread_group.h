// The threads one object starts and waits for before it goes away, so that
// none of them outlives what it touches.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace state::accounts::keystore {

// Thread-safety: every operation may be called from any thread, Wait from a
// thread that is not one of the group's own.
class threadGroup {
 public:
  threadGroup() = default;
  threadGroup(const threadGroup&) = delete;
  threadGroup& operator=(const threadGroup&) = delete;
  // REQUIRES: Wait has returned (no thread of the group still runs).
  ~threadGroup() = default;

  // Runs fn on a thread of its own, started through metrics::StartThread.
  void Go(std::function<void()> fn);
  // Returns once every thread started by Go has returned from its function.
  void Wait();
  // Threads started and not yet returned.
  int Running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace state::accounts::keystore
