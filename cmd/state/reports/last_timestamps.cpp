// Holding and writing the last timestamps of a history pass.
#include "cmd/state/reports/last_timestamps.h"

#include <algorithm>

#include "birch/cursor.h"
#include "cmd/state/reports/progress.h"
#include "ethdb/typedbucket/typedbucket.h"

namespace state::cmd::state::reports {

namespace {

bool Less(ByteView a, ByteView b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

void LastTimestamps::Begin(birch::Bucket& b) {
  auto [last, value] = birch::Cursor(&b).Last();
  highest_.clear();
  if (last) highest_.assign(last->begin(), last->end());
  bounded_ = true;
}

void LastTimestamps::Stored(ByteView key) {
  if (bounded_ && Less(highest_, key)) highest_.assign(key.begin(), key.end());
}

std::optional<uint64_t> LastTimestamps::Get(birch::Bucket& b, ByteView key) {
  if (holding_ && std::equal(key.begin(), key.end(), key_.begin(), key_.end())) return t_;
  // A key at or below the last one gathered may be among them.
  if (!keys_.empty() && !Less(ByteView(keys_).last(keyLength_), key)) Flush(b);
  if (bounded_ && Less(highest_, key)) return std::nullopt;
  auto [t, found, err] = ethdb::typedbucket::Uint64(b).Get(key);
  if (err) Stopf("progress store: {}", err);
  if (!found) return std::nullopt;
  return t;
}

void LastTimestamps::Set(birch::Bucket& b, ByteView key, uint64_t t) {
  if (holding_ && !std::equal(key.begin(), key.end(), key_.begin(), key_.end())) {
    // Keys must ascend in one multi-put: a sorted pass that met a smaller key
    // (a remote store out of order) writes what it gathered first.
    if (sorted_ && !Less(key_, key)) {
      Flush(b);
    } else {
      Finish(b);
    }
  }
  key_.assign(key.begin(), key.end());
  t_ = t;
  holding_ = true;
}

void LastTimestamps::Finish(birch::Bucket& b) {
  if (!holding_) return;
  holding_ = false;
  if (!sorted_) {
    if (Error err = ethdb::typedbucket::Uint64(b).Put(key_, t_)) Stopf("progress store: {}", err);
    Stored(key_);
    return;
  }
  keys_.insert(keys_.end(), key_.begin(), key_.end());
  enc_.EncodeUint(t_);  // a vector sink never fails
  valueEnds_.push_back(values_.size());
}

void LastTimestamps::Flush(birch::Bucket& b) {
  Finish(b);
  if (valueEnds_.empty()) return;
  std::vector<std::optional<ByteView>> kvs;
  kvs.reserve(2 * valueEnds_.size());
  size_t start = 0;
  for (size_t i = 0; i < valueEnds_.size(); ++i) {
    kvs.emplace_back(ByteView(keys_).subspan(i * keyLength_, keyLength_));
    kvs.emplace_back(ByteView(values_).subspan(start, valueEnds_[i] - start));
    start = valueEnds_[i];
  }
  // Sorted entries only ever extend the bucket's pages: fill them up.
  b.fill_percent = 1.0;
  Error err = b.MultiPut(kvs);
  if (err) Stopf("progress store: {}", err);
  Stored(ByteView(keys_).last(keyLength_));
  keys_.clear();
  values_.clear();
  valueEnds_.clear();
}

}  // namespace state::cmd::state::reports
