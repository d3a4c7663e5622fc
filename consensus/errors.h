// Errors of header and block checks, compared by identity.
#pragma once

#include "common/errors/error.h"

namespace state::consensus {

// The parent of a header is not known (or not fully known) to the chain.
inline constexpr common::errors::FixedError ErrUnknownAncestor{"unknown ancestor"};
// The parent's body is known but its state is not.
inline constexpr common::errors::FixedError ErrPrunedAncestor{"pruned ancestor"};

}  // namespace state::consensus
