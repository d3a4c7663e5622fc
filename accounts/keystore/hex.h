// Plain hexadecimal as key files write it: two digits a byte, either case,
// no "0x" prefix.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr FixedError ErrOddLengthHex{"odd length hex string"};

// The bytes of text. Errors, first match wins: a byte that is no hex digit
// ("invalid byte %q in hex string", the byte quoted), an odd number of digits
// (ErrOddLengthHex). Nothing is returned on failure.
std::pair<std::vector<uint8_t>, Error> DecodeHex(std::string_view text);

}  // namespace state::accounts::keystore
