// Writer-preferring reader-writer lock; see rwlock.h.
#include "birch/rwlock.h"

namespace state::birch {

void RWLock::Lock() {
  std::unique_lock l(mu_);
  ++waiting_writers_;
  writers_cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool RWLock::TryLock() {
  std::lock_guard l(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

void RWLock::Unlock() {
  std::lock_guard l(mu_);
  writer_ = false;
  // Waiting writers go first; readers are woken when none is left.
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void RWLock::LockShared() {
  std::unique_lock l(mu_);
  readers_cv_.wait(l, [&] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

bool RWLock::TryLockShared() {
  std::lock_guard l(mu_);
  if (writer_ || waiting_writers_ > 0) return false;
  ++readers_;
  return true;
}

void RWLock::UnlockShared() {
  std::lock_guard l(mu_);
  if (--readers_ == 0 && waiting_writers_ > 0) writers_cv_.notify_one();
}

int RWLock::WaitingWriters() const {
  std::lock_guard l(mu_);
  return waiting_writers_;
}

}  // namespace state::birch
