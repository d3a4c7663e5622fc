// Bytes from the system's random source.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors/error.h"

namespace state::common {

// Fills out, retrying reads a signal interrupted; the error is the system's
// text for the failure (callers say what they needed the bytes for).
errors::Error ReadRandom(std::span<uint8_t> out);

}  // namespace state::common
