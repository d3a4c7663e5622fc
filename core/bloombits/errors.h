// The error values of the bloom-bit section matcher; the tool runs no matcher.
#pragma once

#include "common/errors/error.h"

namespace state::core::bloombits {

inline constexpr common::errors::FixedError errSectionOutOfBounds{"section out of bounds"};
inline constexpr common::errors::FixedError errBloomBitOutOfBounds{"bloom bit out of bounds"};

}  // namespace state::core::bloombits
