// expect: writing variable 'table_' requires holding mutex 'mu_' exclusively
#include "common/sync/mutex.h"

class Table {
 public:
  void Set(int v) {
    state::common::sync::ReaderLock lock(mu_);
    table_ = v;
  }

 private:
  state::common::sync::SharedMutex mu_;
  int table_ GUARDED_BY(mu_) = 0;
};

int main() { Table().Set(1); }
