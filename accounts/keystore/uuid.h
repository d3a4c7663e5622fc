// Key identifiers: random version 4 UUIDs (RFC 4122) and their text form,
// 36 characters "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/keystore/random_source.h"

namespace state::accounts::keystore {

using UUID = std::array<uint8_t, 16>;

// 16 bytes from random with the version (4) and variant (10) bits set. A
// failing source stops the process (MustReadRandom).
UUID NewRandomUUID(const RandomSource& random);

// The 36-character text with lower-case digits.
std::string UUIDString(const UUID& id);

// The bytes of text in the 36-character form (digits of either case, "-" at
// 8, 13, 18 and 23) or that form behind "urn:uuid:" in any case; nothing for
// any other text. Versions and variants are not checked.
std::optional<UUID> ParseUUID(std::string_view text);

// ParseUUID as the bytes of a key's Id: 16 bytes, or none for a text that is
// no UUID.
std::vector<uint8_t> UUIDBytesOf(std::string_view text);

// The text of a key's Id: UUIDString of 16 bytes, "" for any other length.
std::string UUIDTextOf(std::span<const uint8_t> id);

}  // namespace state::accounts::keystore
