// A writer-preferring reader-writer lock that any thread may release.
//
// A waiting exclusive request holds back new shared requests, so a writer
// that must remap the file gets in as soon as the current readers leave (or
// yield), however many new readers keep arriving. Unlike std::shared_mutex,
// the lock is not tied to the locking thread: a read transaction may begin on
// one thread and end on another. Not recursive: a thread that holds it shared
// and asks for it shared again while a writer waits blocks for ever.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/sync/thread_annotations.h"

namespace state::birch {

class CAPABILITY("mutex") RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void Lock() ACQUIRE();
  bool TryLock() TRY_ACQUIRE(true);
  void Unlock() RELEASE();
  void LockShared() ACQUIRE_SHARED();
  bool TryLockShared() TRY_ACQUIRE_SHARED(true);
  void UnlockShared() RELEASE_SHARED();

  // Exclusive requests now waiting (for tests and diagnostics).
  int WaitingWriters() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int readers_ = 0;          // shared holders
  int waiting_writers_ = 0;  // exclusive requests waiting
  bool writer_ = false;      // held exclusively
};

}  // namespace state::birch
