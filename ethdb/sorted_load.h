// A load of many entries into a database as one atomic change, for writers
// that produce each bucket's entries in key order (a genesis state): over the
// store, the entries go into one write transaction as they come, in sorted
// multi-puts, with no batch holding a map of them all and no sort; over any
// other database, through a batch.
//
// Entries come bucket after bucket, each bucket's keys strictly ascending
// (over the store, a key out of order is refused with ErrUnsortedKeys, and
// the load is then to be dropped). Nothing is visible before Commit returns
// without error; a load destroyed without a commit writes nothing.
//
// Thread-safety: one thread; over the store, the load holds the store's
// write transaction from Begin to its end (other writers wait).
#pragma once

#include <memory>
#include <utility>

#include "ethdb/interface.h"

namespace state::ethdb {

class SortedLoad {
 public:
  virtual ~SortedLoad() = default;
  // key and value are copied.
  virtual Error Put(ByteView bucket, ByteView key, ByteView value) = 0;
  virtual Error Commit() = 0;
};

// Errors: the store's, when its write transaction cannot begin.
std::pair<std::unique_ptr<SortedLoad>, Error> BeginSortedLoad(Database& db);

}  // namespace state::ethdb
