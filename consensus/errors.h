// Errors of header and block checks, compared by identity.
#pragma once

#include "common/errors/error.h"

namespace state::consensus {

// The parent of a header is not known (or not fully known) to the chain.
inline constexpr common::errors::FixedError ErrUnknownAncestor{"unknown ancestor"};
// The parent's header and body are known but its state is not.
inline constexpr common::errors::FixedError ErrPrunedAncestor{"pruned ancestor"};
// The header's time is too far ahead of the local clock.
inline constexpr common::errors::FixedError ErrFutureBlock{"block in the future"};
// The header's number is not its parent's plus one.
inline constexpr common::errors::FixedError ErrInvalidNumber{"invalid block number"};

}  // namespace state::consensus
