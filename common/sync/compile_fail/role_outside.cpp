// expect: calling function 'Write' requires holding role 'role_' exclusively
#include "common/sync/mutex.h"

class Chain {
 public:
  void Write() REQUIRES(role_) {}
  void Outside() { Write(); }

 private:
  state::common::sync::Role role_;
};

int main() { Chain().Outside(); }
