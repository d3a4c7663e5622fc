// The key store's start-up values.
#include "accounts/keystore/errors.h"

#include "accounts/errors.h"
#include "accounts/keystore/kdf.h"

namespace state::accounts::keystore {

const Error& ErrLocked() {
  static const Error* locked = new Error(accounts::NewAuthNeededError("password or unlock"));
  return *locked;
}

void Init() {
  ErrLocked();
  InitScrypt();
}

}  // namespace state::accounts::keystore
