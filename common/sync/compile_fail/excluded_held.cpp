// expect: cannot call function 'Add' while mutex 'mu_' is held
#include "common/sync/mutex.h"

class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    state::common::sync::MutexLock lock(mu_);
    ++n_;
  }
  void Twice() {
    state::common::sync::MutexLock lock(mu_);
    Add();
  }

 private:
  state::common::sync::Mutex mu_;
  int n_ GUARDED_BY(mu_) = 0;
};

int main() { Counter().Twice(); }
