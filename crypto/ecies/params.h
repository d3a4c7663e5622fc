// ECIES start-up data: the package's errors, its integer constants and the
// parameter sets chosen per curve. Nothing in the system encrypts or decrypts
// with them; they are the settings an encryption over these curves would use.
//
// Thread-safety: everything here is constant after start-up.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "crypto/secp256k1/curve.h"

namespace state::crypto::ecies {

using common::errors::FixedError;

inline constexpr FixedError ErrImport{"ecies: failed to import key"};
inline constexpr FixedError ErrInvalidCurve{"ecies: invalid elliptic curve"};
inline constexpr FixedError ErrInvalidParams{"ecies: invalid ECIES parameters"};
inline constexpr FixedError ErrInvalidPublicKey{"ecies: invalid public key"};
inline constexpr FixedError ErrSharedKeyIsPointAtInfinity{"ecies: shared key is point at infinity"};
inline constexpr FixedError ErrSharedKeyTooBig{"ecies: shared key params are too big"};
inline constexpr FixedError ErrKeyDataTooLong{"ecies: can't supply requested key data"};
inline constexpr FixedError ErrSharedTooLong{"ecies: shared secret is too long"};
inline constexpr FixedError ErrInvalidMessage{"ecies: invalid message"};
inline constexpr FixedError ErrUnsupportedECDHAlgorithm{"ecies: unsupported ECDH algorithm"};
inline constexpr FixedError ErrUnsupportedECIESParameters{"ecies: unsupported ECIES parameters"};

// 2^32 and 2^32 - 1, the bounds of the key-derivation counter.
const common::math::BigInt& big2To32();
const common::math::BigInt& big2To32M1();

// The block cipher for a key of key_len bytes (16, 24 or 32: AES-128/192/256);
// nullptr for other lengths.
const EVP_CIPHER* NewAESCipher(size_t key_len);

struct ECIESParams {
  const EVP_MD* (*Hash)();                      // the hash constructor
  int hashAlgo;                                 // the hash's identifier (an OpenSSL NID)
  const EVP_CIPHER* (*Cipher)(size_t key_len);  // the block-cipher constructor
  int BlockSize;
  int KeyLen;
};

extern const ECIESParams ECIES_AES128_SHA256;
extern const ECIESParams ECIES_AES256_SHA384;
extern const ECIESParams ECIES_AES256_SHA512;

// The curve used when none is named: secp256k1.
const secp256k1::Curve& DefaultCurve();

// The parameter set for a curve: secp256k1 (DefaultCurve) and P-256 take
// ECIES_AES128_SHA256, P-384 ECIES_AES256_SHA384, P-521 ECIES_AES256_SHA512.
// Curves other than DefaultCurve are found by the name in their Params().
// nullptr for any other curve.
const ECIESParams* paramsFromCurve(const secp256k1::Curve& curve);

// Makes the constants above. Idempotent; called once at start-up.
void Init();

}  // namespace state::crypto::ecies
