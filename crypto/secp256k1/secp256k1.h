// Recoverable ECDSA signatures on secp256k1: signing 32-byte hashes,
// recovering the signer's public key, verifying plain signatures and
// converting public keys between their compressed and uncompressed forms.
//
// Byte layouts:
//   recoverable signature  65 bytes: R (32) || S (32) || V (recovery id 0..3)
//   plain signature        64 bytes: R || S
//   public key             65 bytes 0x04 || X || Y, or 33 bytes 0x02/0x03 || X
//
// Every argument is checked before it reaches the library, so no input of any
// length or value ends the process through the library's callbacks.
//
// Thread-safety: all functions may run on any number of threads at once. They
// share one library context that is only read after it is made.
#pragma once

#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "crypto/secp256k1/curve.h"

namespace state::crypto::secp256k1 {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr FixedError ErrInvalidMsgLen{"invalid message length, need 32 bytes"};
inline constexpr FixedError ErrInvalidSignatureLen{"invalid signature length"};
inline constexpr FixedError ErrInvalidRecoveryID{"invalid signature recovery id"};
inline constexpr FixedError ErrInvalidKey{"invalid private key"};
inline constexpr FixedError ErrSignFailed{"signing failed"};
inline constexpr FixedError ErrRecoverFailed{"recovery failed"};

// Makes the curve object and the library context. Idempotent; call once at
// start-up so that no later call pays for it.
void Init();

// The process-wide library context (signing and verification), made on first
// use with fatal callbacks for illegal arguments and internal errors, and
// never destroyed.
const secp256k1_context* Context();

// Signs a 32-byte message with a 32-byte secret key (1..N-1). Deterministic
// (RFC 6979 nonces); S is always at most (N-1)/2.
// Errors: ErrInvalidMsgLen, ErrInvalidKey, ErrSignFailed.
std::pair<std::vector<uint8_t>, Error> Sign(std::span<const uint8_t> msg,
                                            std::span<const uint8_t> seckey);

// The 65-byte uncompressed public key that made sig over msg. Accepts S in
// either half of the order.
// Errors: ErrInvalidMsgLen, ErrInvalidSignatureLen, ErrInvalidRecoveryID (V >= 4),
// ErrRecoverFailed.
std::pair<std::vector<uint8_t>, Error> RecoverPubkey(std::span<const uint8_t> msg,
                                                     std::span<const uint8_t> sig);
// RecoverPubkey into out, without allocating; out is undefined on failure.
Error RecoverPubkeyTo(std::span<const uint8_t> msg, std::span<const uint8_t> sig,
                      std::span<uint8_t, 65> out);

// True when sig (64 bytes, R || S with S in the lower half) is a signature of
// msg (32 bytes) by pubkey (33 or 65 bytes). False on every failure.
bool VerifySignature(std::span<const uint8_t> pubkey, std::span<const uint8_t> msg,
                     std::span<const uint8_t> sig);

// The point of a 33-byte compressed key; no point for any other input.
std::optional<Point> DecompressPubkey(std::span<const uint8_t> pubkey);
// The same point as 65 bytes 0x04 || X || Y, without big integers.
std::optional<std::array<uint8_t, 65>> DecompressPubkeyBytes(std::span<const uint8_t> pubkey);

// The 33-byte compressed form of (x, y). REQUIRES: the point is on the curve;
// otherwise the process stops with "libsecp256k1 error".
std::vector<uint8_t> CompressPubkey(const BigInt& x, const BigInt& y);

}  // namespace state::crypto::secp256k1
