// expect: compiles
#include "common/sync/mutex.h"

namespace locks = state::common::sync;

// Takes what its annotations ask for: addLocked runs under mu_, the table is read under a shared
// lock, and Write is called inside a RoleScope.
class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    locks::MutexLock lock(mu_);
    addLocked();
  }
  void WaitFor(int n) EXCLUDES(mu_) {
    locks::MutexLock lock(mu_);
    while (n_ < n) cv_.Wait(mu_);
  }
  int Read() EXCLUDES(table_mu_) {
    locks::ReaderLock lock(table_mu_);
    return table_;
  }
  void Write() REQUIRES(role_) {}
  void Writer() {
    locks::RoleScope scope(role_);
    Write();
  }

 private:
  void addLocked() REQUIRES(mu_) {
    ++n_;
    // Wakes the waiters in WaitFor, which test n_ again once they hold mu_.
    cv_.NotifyAll();
  }
  locks::Mutex mu_;
  locks::CondVar cv_;
  int n_ GUARDED_BY(mu_) = 0;
  locks::SharedMutex table_mu_;
  int table_ GUARDED_BY(table_mu_) = 0;
  locks::Role role_;
};

int main() {
  Counter c;
  c.Add();
  c.Writer();
  return c.Read();
}
