// The smart-card wallet driver's start-up values. The tool talks to no card;
// only these values exist, and nothing reads them.
#pragma once

#include <array>
#include <cstdint>

#include "common/errors/error.h"

namespace state::accounts::scwallet {

using common::errors::FixedError;

inline constexpr FixedError ErrPairingPasswordNeeded{"smartcard: pairing password needed"};
inline constexpr FixedError ErrPINNeeded{"smartcard: pin needed"};
inline constexpr FixedError ErrPINUnblockNeeded{"smartcard: pin unblock needed"};
inline constexpr FixedError ErrAlreadyOpen{"smartcard: already open"};
inline constexpr FixedError ErrPubkeyMismatch{"smartcard: recovered public key mismatch"};

// SHA-256 of 32 zero bytes, the hash a card signs to prove a derivation.
// REQUIRES: Init has run.
const std::array<uint8_t, 32>& DerivationSignatureHash();

// Start-up: computes DerivationSignatureHash.
void Init();

}  // namespace state::accounts::scwallet
