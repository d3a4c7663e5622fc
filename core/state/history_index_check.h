// A stored history index is checked before it is changed: the index
// operations stop the process on a damaged one, while a damaged index met
// while committing or unwinding a block is bad input, returned as an error.
#pragma once

#include <span>
#include <string_view>

#include "common/errors/error.h"

namespace state::core::state {

// The fixed cause of every damaged-index error.
inline constexpr common::errors::FixedError ErrMalformedHistoryIndex{"malformed history index"};

// No error for an empty value (a new index) and for a well-formed index;
// else ErrMalformedHistoryIndex with the bucket and the size.
common::errors::Error checkHistoryIndex(std::string_view bucket, std::span<const uint8_t> index);

}  // namespace state::core::state
