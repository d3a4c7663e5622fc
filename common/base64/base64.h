// Base64 with the URL-safe alphabet ("-" and "_" for 62 and 63) and no
// padding: the text form of binary values that travel inside URLs and
// configuration texts.
//
// Thread-safety: no state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::common::base64 {

// The length of the text for n bytes: ceil(4n / 3).
constexpr size_t RawURLEncodedLen(size_t n) { return n / 3 * 4 + (n % 3 * 8 + 5) / 6; }

// The text of b; "" for no bytes.
std::string RawURLEncode(std::span<const uint8_t> b);

// The bytes of a text in the alphabet above, without "=" and without line
// breaks. A character outside the alphabet, or a last group of a single
// character, fails with "invalid base64 data at input byte <offset>" (the
// offset of that character); unused bits of the last character are ignored.
std::pair<std::vector<uint8_t>, errors::Error> RawURLDecode(std::string_view text);

}  // namespace state::common::base64
