// Counted threads.
#include "accounts/keystore/thread_group.h"

#include "metrics/thread.h"

namespace state::accounts::keystore {

void threadGroup::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  metrics::StartThread([this, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what it holds goes before the group is told
    // Notified under the lock: Wait cannot return, and the group cannot be
    // destroyed, before this thread has let go of it.
    std::lock_guard lock(mu_);
    --running_;
    done_.notify_all();
  });
}

void threadGroup::Wait() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return running_ == 0; });
}

int threadGroup::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace state::accounts::keystore
