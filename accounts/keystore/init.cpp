// The key store's start-up values.
#include "accounts/keystore/errors.h"
#include "accounts/keystore/kdf.h"
#include "accounts/keystore/keystore.h"
#include "accounts/keystore/watch.h"

namespace state::accounts::keystore {

void Init() {
  ErrLocked();
  InitScrypt();
  KeyStoreType();
  watcherCount();
}

}  // namespace state::accounts::keystore
