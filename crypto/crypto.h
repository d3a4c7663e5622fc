// Entry point to hashing and keys: Keccak digests, the addresses of accounts
// and contracts, and the package constants. Keys and signatures are in
// keys.h and signature.h, included here.
//
// Thread-safety: all functions may run on any thread at once; the constants
// are made once (Init, or first use) and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/math/bigint.h"
#include "common/types.h"
#include "crypto/keccak/keccak.h"
#include "crypto/keys.h"
#include "crypto/signature.h"

namespace state::crypto {

// Makes the curve, the library context and the constants below. Idempotent;
// called once at start-up.
void Init();

// The order N of the secp256k1 group, and N / 2 (= (N-1)/2).
const BigInt& secp256k1N();
const BigInt& secp256k1halfN();

// Keccak-256 / Keccak-512 of the concatenation of the pieces (byte vectors,
// spans, arrays, strings, hashes, addresses).
template <class... Pieces>
keccak::Digest256 Keccak256(const Pieces&... pieces) {
  return keccak::Keccak256(pieces...);
}
template <class... Pieces>
common::Hash Keccak256Hash(const Pieces&... pieces) {
  return common::Hash(keccak::Keccak256(pieces...));
}
template <class... Pieces>
keccak::Digest512 Keccak512(const Pieces&... pieces) {
  return keccak::Keccak512(pieces...);
}

// The address of the contract that sender creates with a transaction (or
// CREATE) at nonce: the last 20 bytes of Keccak-256 of RLP [sender, nonce].
common::Address CreateAddress(const common::Address& sender, uint64_t nonce);

// The address of a CREATE2 contract: the last 20 bytes of
// Keccak-256(0xff || sender || salt || inithash); inithash is normally the
// Keccak-256 of the init code but is taken at whatever length it has.
common::Address CreateAddress2(const common::Address& sender, const std::array<uint8_t, 32>& salt,
                               std::span<const uint8_t> inithash);

// The last 20 bytes of Keccak-256 of X || Y (32 bytes each).
common::Address PubkeyToAddress(const PublicKey& pub);

}  // namespace state::crypto
