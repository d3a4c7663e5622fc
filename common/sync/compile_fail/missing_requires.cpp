// expect: calling function 'addLocked' requires holding mutex 'mu_' exclusively
#include "common/sync/mutex.h"

class Counter {
 public:
  void Add() { addLocked(); }

 private:
  void addLocked() REQUIRES(mu_) { ++n_; }
  state::common::sync::Mutex mu_;
  int n_ GUARDED_BY(mu_) = 0;
};

int main() { Counter().Add(); }
