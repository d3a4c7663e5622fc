// Reads as of a past block, over an open read transaction of the store.
//
// "As of block N" is the state after every block below N. The change set of
// block b holds, for each key b changed, the value the key had before b
// (empty: it did not exist). So when b is the first block >= N in a key's
// history index, b's change-set value is the key's value as of N; when the
// index holds no such block, the key has not changed since and its current
// value is its value as of N. A caller wanting the state after block n asks
// for n + 1.
//
// "hAT" (address hash -> index) goes with the account change sets "ACS",
// "hST" (address hash + slot-key hash, no incarnation -> index) with the
// storage change sets "SCS". Storage history therefore does not tell the
// lives of a contract apart.
//
// An account record read from a change set with an incarnation above 0 and
// an empty code hash gets the code hash of that contract life from
// "contractCode" (read at the current state: a life's code hash never
// changes) and is encoded again; any other record is returned as stored.
//
// Every function here only reads, inside the caller's transaction; views
// handed out are valid until that transaction ends (see each one).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "birch/tx.h"
#include "common/errors/error.h"
#include "ethdb/interface.h"

namespace state::ethdb {

// A storage walk's start key must hold at least the address hash and the
// inverted incarnation.
inline constexpr FixedError ErrShortStorageStartKey{
    "db: storage walk start key is shorter than address hash and incarnation (40 bytes)"};

// The value of key in history bucket hBucket ("hAT" or "hST") as of block
// timestamp, from the change set of the first recorded block >= timestamp;
// possibly empty (the key did not exist then). ErrKeyNotFound when the key
// has no such block, when a bucket, the record or the key in it is missing,
// or when a "hST" key is shorter than 40 bytes; an undecodable account record
// gives its decoding error. Another hBucket, once the index names a block, is
// fatal ("wrong bucket").
std::pair<Bytes, Error> BirchDBFindByHistory(birch::Tx& tx, ByteView hBucket, ByteView key,
                                             uint64_t timestamp);

// Receives (address hash, slot-key hash, value); the views are valid during
// the call only.
using StorageWalker =
    std::function<std::pair<bool, Error>(ByteView addrHash, ByteView seckey, ByteView value)>;

// The account walk of "CST" as of block timestamp: current entries merged
// with "hAT" in key order. Keys in the range with history at or after
// timestamp are reported with their value then (empty: created since); other
// current keys, storage entries included, with their current value; accounts
// gone before timestamp are not reported. The first walker error ends the
// walk and is returned; false ends it with success. Errors: a missing bucket
// ("currentStateBucket not found", ...), a change set or key the index names
// but the store lacks, an undecodable record, ErrShortStartKey.
Error WalkAccountsAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                       const Walker& walker);

// The storage walk of "CST" as of block timestamp, current 72-byte entries
// merged with "hST". startkey is laid out as a storage key (address hash,
// inverted incarnation, then slot-key bytes) and holds at least 40 bytes
// (else ErrShortStorageStartKey).
//  - fixedbits >= 256: the walk of one address. The history side fixes
//    fixedbits - 64 bits of the key without incarnation, and the two sides
//    are merged on slot-key hashes alone; the main side reaches every life of
//    the address within the range.
//  - fixedbits < 256: the whole range. Both sides fix the same bits of the
//    address hash and are merged on (address hash, slot-key hash) pairs;
//    entries of "CST" that are not 72-byte storage keys are passed over.
// In both, two lives of one address stored side by side in "CST" come out of
// slot order, and the merge is only ordered where the range holds one life
// per address. Stops and errors as in WalkAccountsAsOf.
Error WalkStorageAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                      const StorageWalker& walker);

namespace detail {

// The change-set record of block in bucket b; nullopt when missing. Blocks
// above the largest encodable number (only a damaged index names one) have
// no record.
std::optional<ByteView> ChangeSetRecord(birch::Bucket& b, uint64_t block);

// Searches stored history indexes through one reused buffer, so that a walk
// does not allocate per key.
class IndexSearch {
 public:
  // The first recorded block >= timestamp; an absent or empty index has none.
  std::pair<uint64_t, bool> operator()(ByteView index, uint64_t timestamp);

 private:
  Bytes buf_;
};

// The code-hash bucket of a transaction, looked up on first use only.
class CodeHashes {
 public:
  explicit CodeHashes(birch::Tx& tx) : tx_(tx) {}
  // nullptr when the bucket is missing.
  birch::Bucket* Bucket();

 private:
  birch::Tx& tx_;
  birch::Bucket* b_ = nullptr;
  bool looked_ = false;
};

// Applies the code-hash rule to an account record enc of address addrHash
// read from a change set: out is enc itself, or the record encoded again
// into scratch. A decoding error is returned unchanged.
Error HistoricalAccount(CodeHashes& code, ByteView addrHash, ByteView enc, Bytes& scratch,
                        ByteView& out);

}  // namespace detail

}  // namespace state::ethdb
