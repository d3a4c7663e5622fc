// The storage change-set encoding (bucket "SCS").
//
// Layout (big-endian; n changes, U dictionary entries, w-byte row indexes):
//   n (4) | U (2) | U address hashes of 32 bytes
//   | n rows: index (w) + slot-key hash (32), in key order
//   | C1, C2, C4 (2 each): how many end offsets take 1, 2 and 4 bytes
//   | the n end offsets (1-byte ones, then 2-byte, then 4-byte)
//   | values | 12-byte incarnation entries: index (4) + inverted incarnation (8)
// w is 1 for U <= 254, 2 up to 65534, 4 for 65535. Offsets take 1 byte while
// the running total is at most 255, 2 while it is at most 65535, else 4. An
// incarnation entry is written only for an entry whose incarnation is not
// DefaultIncarnation. The empty set is 12 bytes with U = 1.
//
// A dictionary entry is one (address hash, incarnation) pair: an address that
// holds slots of two incarnations in one set (self-destructed and re-created
// in one block) gets two entries, so every key is rebuilt as it was written.
//
// Damaged input gives an error, never a read past the end; the input is never
// changed. The walk and the lookup only read, so any number of threads may
// use the same bytes at once.
#pragma once

#include <optional>
#include <utility>

#include "common/changeset/account_encoding.h"
#include "common/changeset/change_set.h"

namespace state::common::changeset {

inline constexpr uint64_t DefaultIncarnation = 1;
inline constexpr size_t storageEnodingLengthOfNumOfElements = 4;
inline constexpr size_t storageEnodingLengthOfDict = 2;
inline constexpr size_t storageEnodingLengthOfNumTypeOfElements = 2;
inline constexpr size_t storageEnodingIndexSize = 4;

// Width of a row's dictionary index for U entries: 1, 2, 4 or 8 bytes.
size_t getNumOfBytesByLen(uint64_t u);

// Sorts s in place and encodes it. Fails (nothing written) when a key is not
// 72 bytes, when more than 65535 dictionary entries or more than 65535
// offsets of one width would be needed, or when the values pass 32-bit offsets.
std::pair<Bytes, errors::Error> EncodeStorage(ChangeSet& s);

// A view of an encoded storage change set; the bytes must outlive it.
class StorageChangeSetBytes {
 public:
  explicit StorageChangeSetBytes(ByteView b) : b_(b) {}

  // Calls f for every change in row order with the rebuilt 72-byte key (valid
  // only during the call: the walk reuses one buffer) and the value (a view
  // into the input, valid while it lives).
  errors::Error Walk(const WalkFunc& f) const;
  // A copy of the value of the first row of that address hash and slot-key
  // hash, whatever its incarnation. Empty input or n = 0: no value and no
  // error; an unknown address: "did not find addrHash <hex>"; a known address
  // without that slot: ErrNotFound.
  std::pair<std::optional<Bytes>, errors::Error> Find(dbutils::BytesArg addr_hash,
                                                      dbutils::BytesArg seckey) const;

  ByteView Data() const { return b_; }

 private:
  ByteView b_;
};

}  // namespace state::common::changeset
