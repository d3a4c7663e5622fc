// Account: the state of one account, with its two encodings.
//
//  - The storage encoding is the compact record that the current-state bucket
//    and the account change sets keep. Stored files must stay readable, so
//    every byte of it is fixed:
//      byte 0: field set (0x01 nonce, 0x02 balance, 0x04 incarnation,
//              0x08 root, 0x10 code hash, 0x20 storage size)
//      then each present field as a length byte L and L big-endian bytes.
//    A zero nonce, balance or incarnation, an empty root or code hash (the
//    constant or all zero bytes) and a missing storage size are left out.
//  - The hashing encoding is the RLP list [nonce, balance, root, code hash]
//    (plus the storage size when present): the value of an account leaf in
//    the state trie, and so part of the state root.
//
// The encoders never fail: they write exactly the number of bytes the
// matching length function gives into a buffer the caller sizes with it. The
// decoders take arbitrary bytes and return an error value for damaged input;
// they never read past it.
//
// A value type: copies are independent; not thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"

namespace state::rlp {
class Writer;
class Stream;
}  // namespace state::rlp

namespace state::core::types::accounts {

using common::Hash;
using common::errors::Error;
using common::math::BigInt;

// Keccak-256 of the empty byte string.
inline constexpr Hash emptyCodeHash{
    std::array<uint8_t, 32>{0xc5, 0xd2, 0x46, 0x01, 0x86, 0xf7, 0x23, 0x3c, 0x92, 0x7e, 0x7d,
                            0xb2, 0xdc, 0xc7, 0x03, 0xc0, 0xe5, 0x00, 0xb6, 0x53, 0xca, 0x82,
                            0x27, 0x3b, 0x7b, 0xfa, 0xd8, 0x04, 0x5d, 0x85, 0xa4, 0x70}};
// The root of an empty trie: Keccak-256 of the RLP of the empty string.
inline constexpr Hash emptyRoot{
    std::array<uint8_t, 32>{0x56, 0xe8, 0x1f, 0x17, 0x1b, 0xcc, 0x55, 0xa6, 0xff, 0x83, 0x45,
                            0xe6, 0x92, 0xc0, 0xf8, 0x6e, 0x5b, 0x48, 0xe0, 0x1b, 0x99, 0x6c,
                            0xad, 0xc0, 0x01, 0x62, 0x2f, 0xb5, 0xe3, 0x63, 0xb4, 0x21}};

struct Account {
  // Set by Reset and by both decoders; part of neither encoding.
  bool Initialised = false;
  bool HasStorageSize = false;
  uint64_t Nonce = 0;
  // Never negative.
  BigInt Balance;
  Hash Root = emptyRoot;
  Hash CodeHash = emptyCodeHash;
  // Which life of a contract at this address; part of storage keys, not of
  // the hashing encoding.
  uint64_t Incarnation = 0;
  // Meaningful only with HasStorageSize.
  uint64_t StorageSize = 0;

  // Initialised true, every number 0, the empty root and code hash, no storage size.
  void Reset();
  // Makes this record equal to image in every field.
  void Copy(const Account& image);
  // A new record made equal to this one by Copy.
  Account SelfCopy() const;
  // Every field but Initialised compares equal.
  bool Equals(const Account& other) const;

  // The code hash is emptyCodeHash or all zero bytes.
  bool IsEmptyCodeHash() const;
  // The root is emptyRoot or all zero bytes.
  bool IsEmptyRoot() const;

  uint64_t GetIncarnation() const { return Incarnation; }
  void SetIncarnation(uint64_t v) { Incarnation = v; }

  // Length of the storage encoding.
  size_t EncodingLengthForStorage() const;
  // Writes the storage encoding into the first EncodingLengthForStorage()
  // bytes of buffer. REQUIRES: buffer is at least that long. A balance longer
  // than 255 bytes has no storage form: fatal.
  void EncodeForStorage(std::span<uint8_t> buffer) const;
  // Fills this record from a storage encoding (an empty input gives the reset
  // record). On error the fields decoded so far are kept, the rest reset.
  Error DecodeForStorage(std::span<const uint8_t> enc);

  // Length of the hashing encoding.
  size_t EncodingLengthForHashing() const;
  // Writes the hashing encoding. REQUIRES: buffer is at least
  // EncodingLengthForHashing() bytes long.
  void EncodeForHashing(std::span<uint8_t> buffer) const;
  // Fills this record from a hashing encoding; Incarnation is not changed.
  // Non-canonical RLP headers are accepted. On error the record holds what was
  // set before the failing step.
  Error DecodeForHashing(std::span<const uint8_t> enc);

  // RLP hooks: EncodeRLP writes the hashing encoding through a pooled buffer;
  // DecodeRLP reads the next whole item from the stream and decodes it.
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

// A record with every field zero or false except Root = emptyRoot and
// CodeHash = emptyCodeHash (Initialised stays false).
inline Account NewAccount() { return Account{}; }

}  // namespace state::core::types::accounts
