// Lenient hex conversions and small byte-string helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace state::common {

// Lenient hex to bytes: drops a leading "0x"/"0X", prepends "0" to an odd
// count, then Hex2Bytes. Never fails.
std::vector<uint8_t> FromHex(std::string_view s);
// Decodes digit pairs from the start, stopping at the first pair holding a
// non-digit; an odd last character is ignored. Never fails.
std::vector<uint8_t> Hex2Bytes(std::string_view s);
// Two lower-case digits per byte, no prefix.
std::string Bytes2Hex(std::span<const uint8_t> b);

// Absent stays absent; otherwise an owned copy (empty stays empty-but-present).
std::optional<std::vector<uint8_t>> CopyBytes(std::optional<std::span<const uint8_t>> b);

// b with zeros in front up to length l. When l <= b.size() the result is b
// itself: the rvalue form hands back the same storage, the view form a copy.
std::vector<uint8_t> LeftPadBytes(std::vector<uint8_t>&& b, size_t l);
std::vector<uint8_t> LeftPadBytes(std::span<const uint8_t> b, size_t l);
// b with zeros after it up to length l; same storage rule as LeftPadBytes.
std::vector<uint8_t> RightPadBytes(std::vector<uint8_t>&& b, size_t l);
std::vector<uint8_t> RightPadBytes(std::span<const uint8_t> b, size_t l);

}  // namespace state::common
