// The USB hardware-wallet drivers' error values. The tool talks to no
// device; the values are constants that nothing reads.
#pragma once

#include "common/errors/error.h"

namespace state::accounts::usbwallet {

using common::errors::FixedError;

inline constexpr FixedError errLedgerReplyInvalidHeader{"ledger: invalid reply header"};
inline constexpr FixedError errLedgerInvalidVersionReply{"ledger: invalid version reply"};
inline constexpr FixedError ErrTrezorPINNeeded{"trezor: pin needed"};
inline constexpr FixedError ErrTrezorPassphraseNeeded{"trezor: passphrase needed"};
inline constexpr FixedError errTrezorReplyInvalidHeader{"trezor: invalid reply header"};

}  // namespace state::accounts::usbwallet
