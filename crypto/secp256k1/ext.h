// Routines that chain several library calls into one, so that each public
// operation crosses into the library once. Internal to this package: they
// check nothing beyond what the library checks, and their callers settle
// lengths, recovery ids and output sizes first.
#pragma once

#include <secp256k1.h>

#include <cstddef>

namespace state::crypto::secp256k1 {

// A new context with the signing and verification flags (0x301).
secp256k1_context* secp256k1_context_create_sign_verify();

// Parses sigdata (R || S || recovery id, 65 bytes), recovers the public key
// of msg32 and writes it uncompressed into pubkey_out (65 bytes). REQUIRES:
// sigdata[64] < 4. Returns 0 when parsing or recovery fails.
int secp256k1_ext_ecdsa_recover(const secp256k1_context* ctx, unsigned char* pubkey_out,
                                const unsigned char* sigdata, const unsigned char* msg32);

// Parses sigdata (64 bytes), then the public key, then verifies. Returns 0
// when a parse fails, else the verifier's result.
int secp256k1_ext_ecdsa_verify(const secp256k1_context* ctx, const unsigned char* sigdata,
                               const unsigned char* msg32, const unsigned char* pubkey,
                               size_t pubkeylen);

// Parses a public key and writes it compressed when outlen is 33, else
// uncompressed. REQUIRES: outlen is 33 or at least 65. Returns 0 when parsing
// fails.
int secp256k1_ext_reencode_pubkey(const secp256k1_context* ctx, unsigned char* out, size_t outlen,
                                  const unsigned char* pubkey, size_t pubkeylen);

// Multiplies the point X || Y (64 bytes, big-endian, overwritten with the
// product) by the 32-byte big-endian scalar in constant time. Returns 0, with
// point unchanged, when the scalar is zero or not below N, or when the point
// is not on the curve or has a coordinate not below P.
int secp256k1_ext_scalar_mul(const secp256k1_context* ctx, unsigned char* point,
                             const unsigned char* scalar);

// The illegal-argument stop of the shared context, for preconditions this
// package checks itself.
[[noreturn]] void IllegalArgument(const char* message);

}  // namespace state::crypto::secp256k1
