// The few store operations the database layer uses, in one place: bucket
// lookup and creation in a transaction, reads, writes, sorted multi-puts,
// visits, and a cursor in the walk algorithms' form (walk.h).
//
// Views returned here follow the store's rule: values stay valid until the
// transaction ends; a key may live in the cursor's own buffer until that
// cursor's next move.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "ethdb/interface.h"
#include "ethdb/walk.h"

namespace state::ethdb::store {

// The top-level bucket, or nullptr.
inline birch::Bucket* Lookup(birch::Tx& tx, ByteView name) { return tx.Bucket(name); }

// The top-level bucket, created as a plain (not counted) bucket when missing.
inline std::pair<birch::Bucket*, Error> Ensure(birch::Tx& tx, ByteView name) {
  return tx.CreateBucketIfNotExists(name, false);
}

// A new top-level bucket; counted keeps subtree counts.
inline std::pair<birch::Bucket*, Error> Create(birch::Tx& tx, ByteView name, bool counted) {
  return tx.CreateBucket(name, counted);
}

// Deletes a top-level bucket with its contents.
inline Error DeleteTop(birch::Tx& tx, ByteView name) { return tx.DeleteBucket(name); }

// The value; nullopt when missing or a nested bucket.
inline std::optional<ByteView> Get(birch::Bucket& b, ByteView key) { return b.Get(key).first; }

// Pairs key, value, ...; an absent value deletes, and keys and values are
// copied. REQUIRES: ascending keys (else the store's ErrUnsortedKeys).
inline Error MultiPut(birch::Bucket& b, std::span<const Value> pairs) { return b.MultiPut(pairs); }

// Every top-level bucket in name order.
inline Error ForEachTop(birch::Tx& tx,
                        const std::function<Error(ByteView name, birch::Bucket& b)>& fn) {
  return tx.ForEach([&](ByteView name, birch::Bucket* b) { return fn(name, *b); });
}

// Every entry in key order; a nested bucket with no value.
inline Error ForEach(birch::Bucket& b,
                     const std::function<Error(ByteView k, std::optional<ByteView> v)>& fn) {
  return b.ForEach(fn);
}

// Lets a writer waiting to grow the map run; REQUIRES: an open read transaction.
inline void Yield(birch::Tx& tx) { tx.Yield(); }

class Cursor {
 public:
  explicit Cursor(birch::Bucket& b) : c_(&b) {}
  CursorEntry First() { return Entry(c_.First()); }
  CursorEntry Seek(ByteView k) { return Entry(c_.Seek(k)); }
  CursorEntry SeekTo(ByteView k) { return Entry(c_.SeekTo(k)); }
  CursorEntry Next() { return Entry(c_.Next()); }

 private:
  static CursorEntry Entry(const birch::KeyValue& kv) { return {kv.first, kv.second}; }
  birch::Cursor c_;
};

}  // namespace state::ethdb::store
