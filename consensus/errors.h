// Errors of header and block checks, compared by identity.
#pragma once

#include "common/errors/error.h"

namespace state::consensus {

// The parent of a header is not known (or not fully known) to the chain.
inline constexpr common::errors::FixedError ErrUnknownAncestor{"unknown ancestor"};

}  // namespace state::consensus
