// The database layer's fixed errors, compared by identity with errors::Is.
#pragma once

#include "common/errors/error.h"

namespace state::ethdb {

using common::errors::Error;
using common::errors::FixedError;

// A missing key (also returned by other packages for a missing entry).
inline constexpr FixedError ErrKeyNotFound{"db: key not found"};
// Operations this database does not offer (ancient stores, for one).
inline constexpr FixedError errNotSupported{"not supported"};
// A multi-put list that is not made of whole (bucket, key, value) triples, or
// whose bucket or key is absent.
inline constexpr FixedError ErrBadTuples{
    "db: multi-put list must hold whole (bucket, key, value) triples with bucket and key present"};
// A walk whose start key holds fewer bytes than its fixed bits cover.
inline constexpr FixedError ErrShortStartKey{"db: start key is shorter than its fixed bits"};
// A multi-walk without ranges, or with start keys and fixed bits of unequal count.
inline constexpr FixedError ErrMultiWalkRanges{
    "db: multi-walk needs at least one range and one fixed-bit count per start key"};

}  // namespace state::ethdb
