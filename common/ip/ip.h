// IP addresses as byte strings, their text form and the standard address
// classes.
//
// An address is 4 bytes (IPv4) or 16 bytes (IPv6); an IPv4 address may also
// stand in its 16-byte IPv4-mapped form ::ffff:a.b.c.d, and every function
// here treats the two forms alike. Bytes of any other length are an invalid
// address: the functions accept them (peers send such values) and classify
// them as nothing.
//
// Thread-safety: no state; every function may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace state::common::ip {

using IP = std::vector<uint8_t>;

inline constexpr size_t IPv4len = 4;
inline constexpr size_t IPv6len = 16;

// The text form: a dotted quad for a 4-byte or IPv4-mapped address; for
// other 16-byte addresses lower-case colon hex with the longest run of two or
// more zero groups (the first of equal runs) written as "::"; "<nil>" for no
// bytes; "?" and the bytes in hex for any other length.
std::string String(std::span<const uint8_t> ip);

// The address a text names: a dotted quad gives 4 bytes, colon hex (an
// embedded dotted quad allowed) 16 bytes, also for an IPv4-mapped text.
// Nothing for any other text (host names, zones, leading zeros in a quad,
// surrounding blanks).
std::optional<IP> Parse(std::string_view text);

// The 4 bytes of an IPv4 address in either form; nothing for other addresses.
std::optional<std::array<uint8_t, IPv4len>> To4(std::span<const uint8_t> ip);
// The 16-byte form (IPv4 addresses mapped); nothing for invalid lengths.
std::optional<std::array<uint8_t, IPv6len>> To16(std::span<const uint8_t> ip);

// True for 4 or 16 bytes.
inline bool Valid(std::span<const uint8_t> ip) {
  return ip.size() == IPv4len || ip.size() == IPv6len;
}

// The same address, whatever the form of each.
bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

// 127.0.0.0/8 or ::1.
bool IsLoopback(std::span<const uint8_t> ip);
// 224.0.0.0/4 or ff00::/8.
bool IsMulticast(std::span<const uint8_t> ip);
// 0.0.0.0 (either form) or ::.
bool IsUnspecified(std::span<const uint8_t> ip);

}  // namespace state::common::ip
