// Errors of the header, uncle and seal checks, compared by identity.
#pragma once

#include "common/errors/error.h"

namespace state::consensus::ethash {

// With inline, each of these constants is one object in the whole program, so identity holds
// between source files; a plain constexpr would give every source file its own copy.
inline constexpr common::errors::FixedError errOlderBlockTime{"timestamp older than parent"};
inline constexpr common::errors::FixedError errTooManyUncles{"too many uncles"};
inline constexpr common::errors::FixedError errDuplicateUncle{"duplicate uncle"};
inline constexpr common::errors::FixedError errUncleIsAncestor{"uncle is ancestor"};
inline constexpr common::errors::FixedError errDanglingUncle{"uncle's parent is not ancestor"};
// Non-positive takes in zero as well as negative values.
inline constexpr common::errors::FixedError errInvalidDifficulty{"non-positive difficulty"};
inline constexpr common::errors::FixedError errInvalidMixDigest{"invalid mix digest"};
inline constexpr common::errors::FixedError errInvalidPoW{"invalid proof-of-work"};

}  // namespace state::consensus::ethash
