// Holding and writing the last timestamps of a history pass.
#include "cmd/state/reports/last_timestamps.h"

#include <algorithm>
#include <vector>

#include "birch/cursor.h"
#include "cmd/state/reports/progress.h"
#include "common/cbor/codec.h"
#include "common/io/io.h"
#include "ethdb/typedbucket/typedbucket.h"

namespace state::cmd::state::reports {

void LastTimestamps::Begin(birch::Bucket& b) {
  auto [last, value] = birch::Cursor(&b).Last();
  // An empty bucket leaves highest_ empty, so Get then answers for any non-empty key that is not
  // held without reading.
  highest_.clear();
  if (last) highest_ = Text(*last);
  bounded_ = true;
}

std::optional<uint64_t> LastTimestamps::Get(birch::Bucket& b, ByteView key) {
  // What is held is newer than the bucket's value, so it is looked up first.
  if (auto it = held_.find(absl::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
      it != held_.end()) {
    return it->second;
  }
  // Strictly below: a key equal to the highest may be stored and is read.
  if (bounded_ && highest_ < Text(key)) return std::nullopt;
  auto [t, found, err] = ethdb::typedbucket::Uint64(b).Get(key);
  if (err) Stopf("progress store: {}", err);
  if (!found) return std::nullopt;
  return t;
}

void LastTimestamps::Set(birch::Bucket& b, ByteView key, uint64_t t) {
  held_.insert_or_assign(std::string(Text(key)), t);
  // Counts distinct keys; setting a held key again takes no more room.
  if (held_.size() >= kMaxHeld) Flush(b);
}

void LastTimestamps::Flush(birch::Bucket& b) {
  if (held_.empty()) return;
  std::vector<const std::pair<const std::string, uint64_t>*> sorted;
  sorted.reserve(held_.size());
  // Pointers into held_, which must stay unchanged until the clear at the end.
  for (const auto& e : held_) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->first < y->first; });
  // The values' stored forms: one shortest CBOR integer each, as the
  // counters store them.
  Bytes values;
  // Offsets, not views, because values may move as it grows. Timestamps 10 and 1000 take 1 and 3
  // bytes, so ends is 1, 4 and the second value is the 3 bytes from offset 1.
  std::vector<size_t> ends;
  ends.reserve(sorted.size());
  common::cbor::VectorSink sink(values);
  common::cbor::Encoder enc(sink);
  for (const auto* e : sorted) {
    enc.EncodeUint(e->second);  // a vector sink never fails
    ends.push_back(values.size());
  }
  std::vector<std::optional<ByteView>> kvs;
  kvs.reserve(2 * sorted.size());
  size_t start = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string& k = sorted[i]->first;
    kvs.emplace_back(ByteView(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
    kvs.emplace_back(ByteView(values).subspan(start, ends[i] - start));
    start = ends[i];
  }
  if (Error err = b.MultiPut(kvs)) Stopf("progress store: {}", err);
  // Without this, Get would report the keys just written above the old bound as absent. The last
  // sorted key is the largest, so one comparison is enough.
  if (bounded_ && highest_ < sorted.back()->first) highest_ = sorted.back()->first;
  held_.clear();
}

}  // namespace state::cmd::state::reports
