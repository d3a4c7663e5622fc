// The root package's one value: the error a lookup of a missing item gives.
#pragma once

#include "common/errors/error.h"

namespace state {

inline constexpr common::errors::FixedError NotFound{"not found"};

}  // namespace state
