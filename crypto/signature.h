// Signing 32-byte hashes with private keys, recovery and verification, and
// the range checks of transaction signature values.
//
// Thread-safety: all functions may run on any thread at once.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "crypto/keys.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::crypto {

inline constexpr size_t DigestLength = 32;      // bytes of a hash that may be signed
inline constexpr size_t SignatureLength = 65;   // bytes of a recoverable signature
inline constexpr size_t RecoveryIDOffset = 64;  // index of the recovery id in it

// A 65-byte recoverable signature R || S || V of hash. A hash of another
// length fails with "hash is required to be exactly 32 bytes (<length>)";
// otherwise the errors of secp256k1::Sign. The copy of the secret made for
// signing is wiped before returning.
std::pair<std::vector<uint8_t>, Error> Sign(std::span<const uint8_t> hash, const PrivateKey& key);

// The 65-byte uncompressed key that made sig; the errors of
// secp256k1::RecoverPubkey.
inline std::pair<std::vector<uint8_t>, Error> Ecrecover(std::span<const uint8_t> hash,
                                                        std::span<const uint8_t> sig) {
  return secp256k1::RecoverPubkey(hash, sig);
}

// True when sig (64 bytes R || S, S in the lower half) is pubkey's signature
// (33 or 65 bytes) of hash.
inline bool VerifySignature(std::span<const uint8_t> pubkey, std::span<const uint8_t> hash,
                            std::span<const uint8_t> sig) {
  return secp256k1::VerifySignature(pubkey, hash, sig);
}

// True when r and s are in 1..N-1 (s at most (N-1)/2 with homestead) and v is
// 0 or 1. Callers subtract 27 from v first where their encoding adds it.
bool ValidateSignatureValues(uint8_t v, const BigInt& r, const BigInt& s, bool homestead);

// Overwrites every byte with zero in a way the compiler cannot drop.
void zeroBytes(std::span<uint8_t> b);

}  // namespace state::crypto
