// The account change-set encoding (bucket "ACS") and the older generic
// encoding, which is only read.
//
// Account change set (big-endian, n changes):
//   n (4) | n keys of 32 bytes, ascending | n end offsets (4 each) | values
// Generic change set (big-endian):
//   n (4) | K (4) | n keys of K bytes | n end offsets (4 each) | values
// End offset i is the total length of values 0..i.
//
// The walkers and lookups read the bytes in place. Keys and values they hand
// out are views into the input, valid while the input lives; a caller that
// keeps one beyond that copies it. Damaged input gives an error, never a read
// past the end; the input is never changed. The walkers only read, so any
// number of threads may walk the same bytes at once.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "common/changeset/change_set.h"
#include "common/dbutils/keys.h"

namespace state::common::changeset {

// Receives one change; a non-empty error ends the walk and is returned by it.
using WalkFunc = std::function<errors::Error(ByteView key, ByteView value)>;

// Sorts s in place and encodes it. Fails (nothing written) when a key is not
// 32 bytes or the values do not fit 32-bit offsets. Absent values encode as empty.
std::pair<Bytes, errors::Error> EncodeAccounts(ChangeSet& s);

// A view of an encoded account change set; the bytes must outlive it.
class AccountChangeSetBytes {
 public:
  explicit AccountChangeSetBytes(ByteView b) : b_(b) {}

  // Calls f for every change in stored order. An input too short for its
  // keys and offsets prints "walkAccounts account" on standard output before
  // its error.
  errors::Error Walk(const WalkFunc& f) const;
  // The value of the last change whose key equals key. Empty input or n = 0:
  // no value and no error; no such key: ErrNotFound.
  std::pair<std::optional<ByteView>, errors::Error> FindLast(dbutils::BytesArg key) const;

  ByteView Data() const { return b_; }

 private:
  ByteView b_;
};

// The generic encoding: walk, look up the last change of a key, and decode
// into a new set (key length not fixed) holding copies. With an error the
// decoded set is to be discarded.
errors::Error Walk(ByteView enc, const WalkFunc& f);
std::pair<std::optional<ByteView>, errors::Error> FindLast(ByteView enc, dbutils::BytesArg key);
std::pair<ChangeSet, errors::Error> DecodeChangeSet(ByteView enc);

}  // namespace state::common::changeset
