// The progress records of the reporters and their stored form.
//
// A record is the reporter's exported fields, stored as one CBOR map keyed by
// the field names (text strings, in field order): byte strings for keys,
// unsigned integers for block numbers and, for CreationsByBlock, a map from
// unsigned block numbers (ascending) to signed counts. These bytes are part
// of the progress stores' files:
//
//   a2 76 "StartedWhenBlockNumber" 05  70 "HeaderPrefixKey1" 41 01 ...
//
// Decoding takes the fields in any order and null for an empty key; a field
// the record does not have, a field given twice, an item of another kind, a
// duplicate block number or bytes after the map are refused, and the record
// is then left as it was.
//
// Encoding and decoding borrow codecs from ethdb/codecpool and give them back
// on every path. Thread-compatible.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <absl/container/btree_map.h>

#include "common/errors/error.h"

namespace state::cmd::state::reports {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using common::errors::Error;

struct StateGrowth1Record {
  // Head block of the remote chain when the reporter first ran; 0 until read.
  uint64_t StartedWhenBlockNumber = 0;
  // One more than the highest block of the history records taken.
  uint64_t MaxTimestamp = 0;
  // Where the passes over "hAT" and "CST" resume.
  Bytes HistoryKey;
  Bytes AccountKey;
  // Net account creations per block.
  absl::btree_map<uint64_t, int64_t> CreationsByBlock;

  bool operator==(const StateGrowth1Record&) const = default;
};

struct StateGrowth2Record {
  uint64_t StartedWhenBlockNumber = 0;
  uint64_t MaxTimestamp = 0;
  // Where the passes over "hST" and "CST" resume.
  Bytes HistoryKey;
  Bytes StorageKey;

  bool operator==(const StateGrowth2Record&) const = default;
};

struct GasLimitRecord {
  uint64_t StartedWhenBlockNumber = 0;
  // Where the two passes over "h" resume.
  Bytes HeaderPrefixKey1;
  Bytes HeaderPrefixKey2;

  bool operator==(const GasLimitRecord&) const = default;
};

// The stored form of r, written into out (its memory reused).
void EncodeRecord(const StateGrowth1Record& r, Bytes& out);
void EncodeRecord(const StateGrowth2Record& r, Bytes& out);
void EncodeRecord(const GasLimitRecord& r, Bytes& out);

// Fields absent from in keep their values in r.
Error DecodeRecord(ByteView in, StateGrowth1Record& r);
Error DecodeRecord(ByteView in, StateGrowth2Record& r);
Error DecodeRecord(ByteView in, GasLimitRecord& r);

}  // namespace state::cmd::state::reports
