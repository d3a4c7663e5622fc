// The key store's start-up values.
#include "accounts/keystore/errors.h"

#include "accounts/errors.h"

namespace state::accounts::keystore {

const Error& ErrLocked() {
  static const Error* locked = new Error(accounts::NewAuthNeededError("password or unlock"));
  return *locked;
}

}  // namespace state::accounts::keystore
