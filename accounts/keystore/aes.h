// The AES modes of key files and presale wallets (OpenSSL underneath).
//
// Keys of 16, 24 or 32 bytes select AES-128, -192 or -256; IVs are one
// 16-byte block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "accounts/keystore/secret.h"
#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;

inline constexpr size_t kAESBlockSize = 16;

// in combined with the counter-mode key stream of key, starting at the
// counter block iv and counting it up as one 128-bit big-endian number per
// block (it wraps after all ones). The same call encrypts and decrypts; the
// output has in's length. Errors: a key of another length ("aes: invalid key
// size %d"), an IV that is not 16 bytes ("aes: IV length %d, want 16").
std::pair<SecretBytes, Error> aesCTRXOR(std::span<const uint8_t> key, std::span<const uint8_t> in,
                                        std::span<const uint8_t> iv);

// Decrypts cipherText in cipher-block-chaining mode and strips the PKCS#7
// padding. Errors: the key and IV errors of aesCTRXOR; a ciphertext that is
// not whole blocks ("aes-cbc: ciphertext of %d bytes is not a whole number of
// 16-byte blocks"); malformed padding (ErrDecrypt).
std::pair<SecretBytes, Error> aesCBCDecrypt(std::span<const uint8_t> key,
                                            std::span<const uint8_t> cipherText,
                                            std::span<const uint8_t> iv);

// in without its PKCS#7 padding (a view of in), or nothing when the padding is
// malformed: an empty input, a last byte of 0 or above 16 or above the
// input's length, or padding bytes that differ from it. A whole block of
// padding gives an empty view.
std::optional<std::span<const uint8_t>> pkcs7Unpad(std::span<const uint8_t> in);

}  // namespace state::accounts::keystore
