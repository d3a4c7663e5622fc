// Writer-preferring reader-writer lock; see rwlock.h. The lock itself is
// its own state under an inner mutex, which the analysis does not follow.
#include "birch/rwlock.h"

namespace state::birch {

void RWLock::Lock() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock l(mu_);
  ++waiting_writers_;
  writers_cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool RWLock::TryLock() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard l(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

void RWLock::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard l(mu_);
  writer_ = false;
  // Waiting writers go first; readers are woken when none is left.
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void RWLock::LockShared() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock l(mu_);
  readers_cv_.wait(l, [&] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

bool RWLock::TryLockShared() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard l(mu_);
  if (writer_ || waiting_writers_ > 0) return false;
  ++readers_;
  return true;
}

void RWLock::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard l(mu_);
  if (--readers_ == 0 && waiting_writers_ > 0) writers_cv_.notify_one();
}

int RWLock::WaitingWriters() const {
  std::lock_guard l(mu_);
  return waiting_writers_;
}

}  // namespace state::birch
