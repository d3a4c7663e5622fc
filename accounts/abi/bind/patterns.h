// The integer-name patterns of the naming functions, compiled once. They are
// unanchored: they match at the first place in a type text where they can.
#pragma once

#include "accounts/abi/type.h"  // <regex>, with the compiler's false warnings held off

namespace state::accounts::abi::bind {

// "(u)?int([0-9]*)": group 1 "u" or empty, group 2 the size digits.
const std::regex& IntPattern();
// "(u)?int([0-9]*)(\[[0-9]*\])?": the same with an array suffix as group 3.
const std::regex& NamedIntPattern();

}  // namespace state::accounts::abi::bind
