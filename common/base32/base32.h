// Base32 with the standard alphabet of RFC 4648 ("A" to "Z", then "2" to
// "7") and no padding: the text form of hashes in node-list names.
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

namespace state::common::base32 {

// The length of the text for n bytes: ceil(8n / 5).
constexpr size_t RawStdEncodedLen(size_t n) { return (n * 8 + 4) / 5; }

// The text of b; "" for no bytes.
std::string RawStdEncode(std::span<const uint8_t> b);

// The bytes of a text in the alphabet above (upper case only), without "="
// and without line breaks. A character outside the alphabet, or a length
// that no byte count gives (1, 3 or 6 characters past a multiple of 8),
// fails with "invalid base32 data at input byte <offset>" (the offset of the
// bad or the last character); unused bits of the last character are ignored.
std::pair<std::vector<uint8_t>, errors::Error> RawStdDecode(std::string_view text);

}  // namespace state::common::base32
