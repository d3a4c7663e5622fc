// The typed counters over the store's buckets: Uint64 and Int wrap an open
// birch::Bucket (see counter.h for the operations and their errors).
#pragma once

#include "birch/bucket.h"
#include "ethdb/typedbucket/counter.h"

namespace state::ethdb::typedbucket {

using Uint64 = BasicUint64<birch::Bucket>;
using Int = BasicInt<birch::Bucket>;

}  // namespace state::ethdb::typedbucket
