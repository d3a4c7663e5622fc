// The key store's error values and its start-up.
#pragma once

#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;
using common::errors::FixedError;

// A wrong passphrase or a damaged file (the MAC does not match), and
// malformed CBC padding. Returned unchanged, so callers compare by identity.
inline constexpr FixedError ErrDecrypt{"could not decrypt key with given password"};
// No key file holds the address or file asked for.
inline constexpr FixedError ErrNoMatch{"no key for given address or file"};

// Signing with a key that is not unlocked: an accounts::AuthNeededError
// whose Needed is "password or unlock". One value made once, so Is finds it
// by identity and As<accounts::AuthNeededError>() reads it.
const Error& ErrLocked();

// Start-up: makes ErrLocked, readies the scrypt implementation, and makes
// KeyStoreType and watcherCount.
void Init();

}  // namespace state::accounts::keystore
