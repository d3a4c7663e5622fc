// The error values of the signer's key-value storage; the tool keeps none.
#pragma once

#include "common/errors/error.h"

namespace state::signer::storage {

inline constexpr common::errors::FixedError ErrZeroKey{"0-length key"};
inline constexpr common::errors::FixedError ErrNotFound{"not found"};

}  // namespace state::signer::storage
