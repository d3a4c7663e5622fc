// Passphrase key derivation: scrypt (RFC 7914, libsodium) and PBKDF2 with
// HMAC-SHA-256 (RFC 8018, OpenSSL), behind checks of the parameters a key
// file may carry.
//
// A key file names its own costs, so a hostile or damaged file could ask for
// terabytes or years of work. KDFLimits caps them before any derivation; the
// defaults admit every file the key store writes (the standard setting is
// 256 MiB) and the known conformance files.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "accounts/keystore/secret.h"
#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;
using common::errors::FixedError;

struct KDFLimits {
  uint64_t MaxScryptMemory = uint64_t{1} << 30;  // bytes of 128·N·r
  uint64_t MaxScryptP = 16;
  uint64_t MaxScryptWork = uint64_t{1} << 25;  // N·r·p
  uint64_t MaxPBKDF2Iterations = uint64_t{1} << 24;
};

inline constexpr FixedError ErrScryptN{"scrypt: N must be > 1 and a power of 2"};
inline constexpr FixedError ErrScryptTooLarge{"scrypt: parameters are too large"};

// keyLen bytes of scrypt. Errors, in order: N not a power of two above 1
// (ErrScryptN); r or p below 1 ("scrypt: r must be at least 1, not %d");
// r·p of 2^30 or more, buffers beyond the address space, or parameters past
// limits (ErrScryptTooLarge); a failure of the library (its reason).
std::pair<SecretBytes, Error> Scrypt(std::span<const uint8_t> password,
                                     std::span<const uint8_t> salt, int64_t N, int64_t r, int64_t p,
                                     size_t keyLen, const KDFLimits& limits);

// keyLen bytes of PBKDF2-HMAC-SHA-256. Errors: fewer than one iteration, more
// than limits allow ("pbkdf2: iteration count %d is above the limit of %d"),
// a failure of the library.
std::pair<SecretBytes, Error> PBKDF2SHA256(std::span<const uint8_t> password,
                                           std::span<const uint8_t> salt, int64_t iterations,
                                           size_t keyLen, const KDFLimits& limits);

// Readies the scrypt implementation for this processor. Idempotent,
// thread-safe; Init calls it, and so does the first derivation.
void InitScrypt();

}  // namespace state::accounts::keystore
