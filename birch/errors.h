// The store's fixed error values, compared by identity with common::errors::Is.
#pragma once

#include "common/errors/error.h"

namespace state::birch {

using common::errors::Error;
using common::errors::FixedError;

// As inline constexpr each value is one object in the whole program, which comparison by identity
// relies on. After Close, Begin, Update and View return this one, while a second Close reports no
// error.
inline constexpr FixedError ErrDatabaseNotOpen{"database not open"};
// Defined for callers that test for it; no operation returns it.
inline constexpr FixedError ErrDatabaseOpen{"database already open"};
// Also covers metas whose checksum is right but whose fields contradict the file.
inline constexpr FixedError ErrInvalid{"invalid database"};
inline constexpr FixedError ErrVersionMismatch{"version mismatch"};
inline constexpr FixedError ErrChecksum{"checksum error"};
// Returned only when a nonzero Options timeout runs out; zero waits for the lock without end.
inline constexpr FixedError ErrTimeout{"timeout"};
// The refused transaction stays open and still needs a Rollback.
inline constexpr FixedError ErrTxNotWritable{"tx not writable"};
// A second Rollback gets this too.
inline constexpr FixedError ErrTxClosed{"tx closed"};
inline constexpr FixedError ErrDatabaseReadOnly{"database is in read-only mode"};
inline constexpr FixedError ErrBucketNotFound{"bucket not found"};
inline constexpr FixedError ErrBucketExists{"bucket already exists"};
inline constexpr FixedError ErrBucketNameRequired{"bucket name required"};
inline constexpr FixedError ErrKeyRequired{"key required"};
inline constexpr FixedError ErrKeyTooLarge{"key too large"};
inline constexpr FixedError ErrValueTooLarge{"value too large"};
inline constexpr FixedError ErrIncompatibleValue{"incompatible value"};
inline constexpr FixedError ErrNestingTooDeep{"bucket nesting too deep"};
inline constexpr FixedError ErrInvalidArgNumber{"invalid number of arguments for MultiPut"};
inline constexpr FixedError ErrUnsortedKeys{"keys passed to MultiPut are not in sorted order"};

}  // namespace state::birch
