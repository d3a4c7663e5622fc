// The last timestamps a history pass writes into a Uint64 bucket of the
// progress store, one per account (or storage item).
//
// A pass meets the records block by block, so their keys come in no order.
// The timestamps set since the last write are held here, the last one of a
// key winning, and written in key order in one multi-put when kMaxHeld are
// held and at every Flush: sorted puts sweep the bucket's pages once
// instead of one random write per record.
//
// Get reads the bucket only for a key it may hold: at or below the highest
// key stored when Begin looked, or since by a write. Anything else that
// writes the bucket must do so after the last Flush and before the next
// Begin.
//
// What is held is part of the local transaction's work: Flush it before
// every commit and before anything else reads or writes the bucket.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>

#include "birch/bucket.h"
#include "cmd/state/reports/record.h"

namespace state::cmd::state::reports {

class LastTimestamps {
 public:
  static constexpr size_t kMaxHeld = 1 << 18;

  LastTimestamps() = default;
  LastTimestamps(const LastTimestamps&) = delete;
  LastTimestamps& operator=(const LastTimestamps&) = delete;

  // Notes the highest key of b. Without it Get always reads the bucket.
  void Begin(birch::Bucket& b);
  // key's timestamp: the one held, or the bucket's.
  std::optional<uint64_t> Get(birch::Bucket& b, ByteView key);
  // key's timestamp becomes t.
  void Set(birch::Bucket& b, ByteView key, uint64_t t);
  // Writes everything held into b. Failures are FatalStops.
  void Flush(birch::Bucket& b);

 private:
  static std::string_view Text(ByteView key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
  }
  absl::flat_hash_map<std::string, uint64_t> held_;
  // The highest key the bucket may hold, once Begin has looked.
  bool bounded_ = false;
  std::string highest_;
};

}  // namespace state::cmd::state::reports
