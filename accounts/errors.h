// The errors every account back end returns, and the error of an operation
// that needs a password or an unlock first.
//
// The fixed errors are constants compared by identity. An AuthNeededError
// says what the caller must supply; a back end makes its own value once
// (the key store's ErrLocked) so that callers can compare by identity too and
// read Needed through As<AuthNeededError>().
#pragma once

#include <string>

#include "common/errors/error.h"

namespace state::accounts {

using common::errors::Error;
using common::errors::FixedError;

// No back end holds the account asked for.
inline constexpr FixedError ErrUnknownAccount{"unknown account"};
// No back end has the wallet asked for.
inline constexpr FixedError ErrUnknownWallet{"unknown wallet"};
// The back end cannot do the operation at all.
inline constexpr FixedError ErrNotSupported{"not supported"};
// The password given does not open the wallet or key.
inline constexpr FixedError ErrInvalidPassphrase{"invalid password"};
// Open was called on a wallet that is open already.
inline constexpr FixedError ErrWalletAlreadyOpen{"wallet already open"};
// The wallet must be opened first.
inline constexpr FixedError ErrWalletClosed{"wallet closed"};

// "authentication needed: " followed by what is needed.
class AuthNeededError final : public common::errors::ErrorInfo {
 public:
  explicit AuthNeededError(std::string needed) : Needed(std::move(needed)) {}
  std::string Message() const override { return "authentication needed: " + Needed; }

  // What the caller must supply ("password or unlock", "PIN", ...).
  const std::string Needed;
};

// A new AuthNeededError; each call makes a distinct error value.
Error NewAuthNeededError(std::string needed);

}  // namespace state::accounts
