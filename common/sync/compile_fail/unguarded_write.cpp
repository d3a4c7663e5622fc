// expect: writing variable 'n_' requires holding mutex 'mu_' exclusively
#include "common/sync/mutex.h"

class Counter {
 public:
  void Add() { ++n_; }

 private:
  state::common::sync::Mutex mu_;
  int n_ GUARDED_BY(mu_) = 0;
};

int main() { Counter().Add(); }
