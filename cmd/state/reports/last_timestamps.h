// The last timestamps a history pass writes into a Uint64 bucket of the
// progress store, one per account (or storage item).
//
// The history records of one key lie next to each other in key order, so the
// timestamp of the key in hand is kept here while the pass stays on it and
// written when the pass moves on: one write per key instead of one per
// record. With sorted keys (keys ascending, as an account's are) the
// finished entries are gathered and written in one multi-put; otherwise each
// is put as the pass leaves it, and the last write of a key wins as it would
// record by record.
//
// Get reads the bucket only for a key it may hold: at or below the highest
// key stored when Begin looked, or since by Flush. Anything else that writes
// the bucket must do so after the last Flush and before the next Begin.
//
// What is held is part of the local transaction's work: Flush it before
// every commit and before anything else reads or writes the bucket.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "birch/bucket.h"
#include "cmd/state/reports/record.h"
#include "common/cbor/codec.h"
#include "common/cbor/io.h"

namespace state::cmd::state::reports {

class LastTimestamps {
 public:
  LastTimestamps(size_t keyLength, bool sorted) : keyLength_(keyLength), sorted_(sorted) {}
  LastTimestamps(const LastTimestamps&) = delete;
  LastTimestamps& operator=(const LastTimestamps&) = delete;

  // Notes the highest key of b. Without it Get always reads the bucket.
  void Begin(birch::Bucket& b);
  // key's timestamp: the one held, or the bucket's.
  std::optional<uint64_t> Get(birch::Bucket& b, ByteView key);
  // key's timestamp becomes t. REQUIRES: key has the length given.
  void Set(birch::Bucket& b, ByteView key, uint64_t t);
  // Writes everything held into b. Failures are FatalStops.
  void Flush(birch::Bucket& b);

 private:
  void Finish(birch::Bucket& b);
  void Stored(ByteView key);

  size_t keyLength_;
  bool sorted_;
  bool holding_ = false;
  Bytes key_;
  uint64_t t_ = 0;
  // The highest key the bucket may hold, once Begin has looked.
  bool bounded_ = false;
  Bytes highest_;
  // Finished entries of a sorted pass: keys back to back, and the values'
  // stored forms (one shortest CBOR integer each, as the counters store
  // them) with their ends.
  Bytes keys_;
  Bytes values_;
  std::vector<size_t> valueEnds_;
  common::cbor::VectorSink sink_{values_};
  common::cbor::Encoder enc_{sink_};
};

}  // namespace state::cmd::state::reports
