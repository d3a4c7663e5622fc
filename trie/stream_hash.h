// The state root after a batch of modifications, computed in one pass
// without changing the trie.
//
// HashWithModifications lays the sorted modifications out as a Stream,
// walks the trie with an Iterator that descends only along the paths of the
// modifications (every other branch enters as its cached reference, so the
// trie must have been hashed), merges the two sides (StreamMergeIterator:
// a modification replaces the trie's item at its path, a deleted account
// drops everything below it) and feeds the merged items to StreamHash, which
// drives GenStructStep over a HashBuilder for the account trie and for each
// storage trie.
//
// An account present in the stream keeps the trie's storage items below it:
// a re-created account needs the deletions of its old slots in the same
// batch. A streamed account whose storage is not walked contributes its
// record's Root, so records passed in must carry the current storage root.
//
// The buffers of a calculation (stream, walk, merge, key buffers, data
// records) belong to the calling thread and are reused by its next call: no
// allocation per item once they have grown. Not reentrant; one thread per
// trie, under the caller's lock.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/types/accounts/account.h"
#include "trie/hashbuilder.h"
#include "trie/iterator.h"
#include "trie/stream.h"

namespace state::trie {

class Trie;

// Merges the trie side (an Iterator) with a stream of modifications, both
// sorted by path. Items are views valid until the next call of Next: stream
// paths into the stream's keyBytes, trie paths and hashes into buffers of
// the merge iterator, accounts and values the caller's or the trie's.
class StreamMergeIterator {
 public:
  StreamMergeIterator() = default;
  StreamMergeIterator(Iterator& it, const Stream& s, bool trace) { Reset(it, s, trace); }

  // Starts a merge over it and s; takes the first trie item at once.
  void Reset(Iterator& it, const Stream& s, bool trace);
  // The next merged item, NoItem once both sides are exhausted. A stream
  // item of another kind than account or storage is fatal ("unexpected
  // stream item type (oldHex == nil): %d"), as are value lists shorter than
  // the stream's items.
  StreamEntry Next();

 private:
  StreamEntry returnTrieItem();

  Iterator* it_ = nullptr;
  const Stream* s_ = nullptr;
  bool trace_ = false;
  size_t ki_ = 0;      // next stream item
  size_t ai_ = 0;      // next entry of aValues
  size_t si_ = 0;      // next entry of sValues
  size_t offset_ = 0;  // in keyBytes, of item ki_
  bool pending_ = false;
  std::span<const uint8_t> hex_;  // the pending stream item's path
  StreamItem itemType_ = NoItem;
  StreamEntry old_;  // the pending trie item
  std::vector<uint8_t> oldHexCopy_;
  std::vector<uint8_t> oldHashCopy_;
};

inline StreamMergeIterator NewStreamMergeIterator(Iterator& it, const Stream& s, bool trace) {
  return StreamMergeIterator(it, s, trace);
}

// The root of the trie that the merged items describe: EmptyRoot when there
// are none; the all-zero hash with the error of GenStructStep or of the
// builder. Storage paths lose their first 2 * storagePrefixLen + 1 nibbles
// (the account and its terminator). hb's stacks are emptied first. With
// trace the builder keeps its nodes and the root's print form is written to
// "root.txt" in the working directory (skipped when it cannot be created).
std::pair<common::Hash, Error> StreamHash(StreamMergeIterator& it, int storagePrefixLen,
                                          HashBuilder& hb, bool trace);

// The root of t after the modifications, t unchanged. aKeys: the modified
// accounts' key hashes, strictly ascending, with one record per key in
// aValues (null: deleted). sKeys: storage keys (the account's key hash, then
// the slot's), strictly ascending, one value per key in sValues (empty:
// deleted). storagePrefixLen is the account part of a storage key (32).
// newStream is only emptied. Errors, before any work: keys out of order,
// value lists whose length differs from their key list, a storagePrefixLen
// outside 0..64; then those of StreamHash.
std::pair<common::Hash, Error> HashWithModifications(
    Trie& t, const common::Hashes& aKeys,
    std::span<const core::types::accounts::Account* const> aValues,
    const common::StorageKeys& sKeys, std::span<const std::vector<uint8_t>> sValues,
    int storagePrefixLen, Stream* newStream, HashBuilder& hb, bool trace);

}  // namespace state::trie
