// The identity schemes of nodes: "v4" (secp256k1 public keys, Keccak-256
// node IDs, signatures over the record's content), the scheme of nodes made
// from node URLs, and "null", which trusts every record; the "secp256k1"
// entries they read; and the two scheme maps.
//
// Signatures are made elsewhere; these schemes only check them. All three
// are stateless and may be shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "crypto/keys.h"
#include "p2p/enr/record.h"
#include "p2p/enr/scheme.h"
#include "rlp/rlp.h"

namespace state::p2p::enode {

using common::errors::Error;

// A public key stored under "secp256k1" in its 33-byte compressed form.
// Reading needs exactly 33 bytes naming a point ("invalid public key").
struct Secp256k1 {
  crypto::PublicKey value;

  std::string_view ENRKey() const { return "secp256k1"; }
  // REQUIRES: value is a point of the curve.
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

// The "secp256k1" entry's bytes as stored, unchecked: where the bytes
// themselves matter. A 33-byte value, the form of every valid key, is held
// without allocating.
class s256raw {
 public:
  std::string_view ENRKey() const { return "secp256k1"; }
  std::span<const uint8_t> bytes() const {
    return held_ ? std::span<const uint8_t>(key_) : std::span<const uint8_t>(other_);
  }
  Error DecodeRLP(rlp::Stream& s);

 private:
  std::array<uint8_t, 33> key_{};
  bool held_ = false;
  std::vector<uint8_t> other_;
};

// "v4". Verify: the "secp256k1" entry must load (its KeyError otherwise) and
// hold 33 bytes (crypto::ErrInvalidPublicKey); sig must be the 64-byte R || S
// signature of Keccak-256 of the record's content under that key
// (enr::ErrInvalidSig otherwise; a high S is refused, never normalised).
// NodeAddr: Keccak-256 of X || Y of the key; none without a valid key.
class V4ID final : public enr::IdentityScheme {
 public:
  enr::NodeAddress NodeAddr(const enr::Record& r) const override;
  Error Verify(const enr::Record& r, std::span<const uint8_t> sig) const override;
};

// The scheme of nodes made from node URLs: Verify only loads the
// "secp256k1" entry as a key (its error, or none); the signature is not
// looked at. NodeAddr is V4ID's. Never in a map for records from outside.
class v4CompatID final : public enr::IdentityScheme {
 public:
  enr::NodeAddress NodeAddr(const enr::Record& r) const override;
  Error Verify(const enr::Record& r, std::span<const uint8_t> sig) const override;
};

// "null": every record verifies; the address is the 32-byte "nulladdr"
// entry, or 32 zero bytes when that is missing or of another length.
class NullID final : public enr::IdentityScheme {
 public:
  enr::NodeAddress NodeAddr(const enr::Record& r) const override;
  Error Verify(const enr::Record& r, std::span<const uint8_t> sig) const override;
};

// The process's scheme objects.
const V4ID& TheV4ID();
const v4CompatID& TheV4CompatID();
const NullID& TheNullID();

// "v4" to V4ID: the schemes of records from outside.
const enr::SchemeMap& ValidSchemes();
// "v4" to V4ID and "null" to NullID.
const enr::SchemeMap& ValidSchemesForTesting();

// Start-up: builds the two scheme maps. Later calls do nothing.
void Init();

}  // namespace state::p2p::enode
