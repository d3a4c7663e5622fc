// secp256k1 key records and their byte, hex and point forms.
//
// A PrivateKey or PublicKey always refers to the secp256k1 curve (S256()) and
// carries complete coordinates; conversions that fail return an error (or no
// key) instead of a partial record.
//
// Thread-safety: all functions may run on any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "crypto/secp256k1/curve.h"

namespace state::crypto {

using common::errors::Error;
using common::errors::FixedError;
using common::math::BigInt;

struct PublicKey {
  const secp256k1::Curve* Curve = nullptr;
  BigInt X;
  BigInt Y;
};

struct PrivateKey {
  PublicKey Public;
  BigInt D;  // the secret scalar, 1..N-1
};

inline constexpr FixedError ErrInvalidKeyLength{"invalid length, need 256 bits"};
inline constexpr FixedError ErrKeyNotBelowN{"invalid private key, >=N"};
inline constexpr FixedError ErrKeyZero{"invalid private key, zero or negative"};
inline constexpr FixedError ErrInvalidPrivateKey{"invalid private key"};
inline constexpr FixedError ErrInvalidHexString{"invalid hex string"};
inline constexpr FixedError ErrInvalidPublicKey{"invalid public key"};
inline constexpr FixedError errInvalidPubkey{"invalid secp256k1 public key"};

// The secp256k1 curve object.
const secp256k1::Curve& S256();

// The private key with secret d (big-endian). With strict, d must be exactly
// 32 bytes (ErrInvalidKeyLength). Then D >= N gives ErrKeyNotBelowN, D = 0
// ErrKeyZero, and a secret the base-point multiplication refuses
// ErrInvalidPrivateKey. Without strict, any length is read; leading zero
// bytes beyond 32 bytes are dropped, so no input ends the process.
std::pair<PrivateKey, Error> toECDSA(std::span<const uint8_t> d, bool strict);
inline std::pair<PrivateKey, Error> ToECDSA(std::span<const uint8_t> d) { return toECDSA(d, true); }
// toECDSA without the strict flag; no key on any failure.
std::optional<PrivateKey> ToECDSAUnsafe(std::span<const uint8_t> d);

// D as 32 big-endian bytes; none for no key.
std::optional<std::vector<uint8_t>> FromECDSA(const PrivateKey* key);

// Exactly 64 hex digits of either case, without a prefix. A text that is not
// plain hex of even length gives ErrInvalidHexString; other lengths the
// errors of ToECDSA.
std::pair<PrivateKey, Error> HexToECDSA(std::string_view hexkey);

// A new key from 40 bytes of the kernel's random source, reduced to 1..N-1.
// Errors: the random source's.
std::pair<PrivateKey, Error> GenerateKey();
// The same from 40 bytes of random (a source that fills its argument or
// fails). Errors: random's, unchanged.
std::pair<PrivateKey, Error> GenerateKey(const std::function<Error(std::span<uint8_t>)>& random);

// 65 bytes 0x04 || X || Y; none for no key.
std::optional<std::vector<uint8_t>> FromECDSAPub(const PublicKey* pub);

// The key of exactly 65 bytes 0x04 || X || Y with X, Y < P on the curve;
// errInvalidPubkey for anything else.
std::pair<PublicKey, Error> UnmarshalPubkey(std::span<const uint8_t> pub);

// The key of a 33-byte compressed form; ErrInvalidPublicKey otherwise.
std::pair<PublicKey, Error> DecompressPubkey(std::span<const uint8_t> pub);

// The 33-byte compressed form. REQUIRES: pub is on the curve (it came from a
// parsed or derived key); otherwise the process stops.
std::vector<uint8_t> CompressPubkey(const PublicKey& pub);

}  // namespace state::crypto
