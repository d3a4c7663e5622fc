// UUIDs through libuuid, drawn from the key store's random source.
#include "accounts/keystore/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace state::accounts::keystore {

namespace {

constexpr size_t kTextLength = 36;
constexpr std::string_view kURNPrefix = "urn:uuid:";

// Only s is folded, so prefix has to be given in lower case.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

UUID NewRandomUUID(const RandomSource& random) {
  UUID id;
  MustReadRandom(random, id);
  // Byte 6 keeps its low four bits and byte 8 its low six: 0x5a becomes 0x4a, and 0xd9 becomes
  // 0x99.
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

std::string UUIDString(const UUID& id) {
  // uuid_unparse_lower also writes a closing NUL; the extra byte holds it and the returned string
  // leaves it out.
  char text[kTextLength + 1];
  uuid_unparse_lower(id.data(), text);
  return std::string(text, kTextLength);
}

std::optional<UUID> ParseUUID(std::string_view text) {
  if (text.size() == kURNPrefix.size() + kTextLength && HasPrefixFold(text, kURNPrefix)) {
    text.remove_prefix(kURNPrefix.size());
  }
  if (text.size() != kTextLength) return std::nullopt;
  // uuid_parse needs a closing NUL, which a string_view does not promise. A NUL among the 36
  // characters ends the C string early, so such a text is refused.
  char buf[kTextLength + 1];
  std::memcpy(buf, text.data(), kTextLength);
  buf[kTextLength] = '\0';
  UUID id;
  if (uuid_parse(buf, id.data()) != 0) return std::nullopt;
  return id;
}

std::vector<uint8_t> UUIDBytesOf(std::string_view text) {
  std::optional<UUID> id = ParseUUID(text);
  if (!id) return {};
  return std::vector<uint8_t>(id->begin(), id->end());
}

std::string UUIDTextOf(std::span<const uint8_t> id) {
  // Checked before the copy, which would run past the end of u for a longer id.
  if (id.size() != std::tuple_size_v<UUID>) return "";
  UUID u;
  std::copy(id.begin(), id.end(), u.begin());
  return UUIDString(u);
}

}  // namespace state::accounts::keystore
