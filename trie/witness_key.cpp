// Packing and unpacking of witness keys.
#include "trie/witness_key.h"

namespace state::trie {

namespace {

// Converts nibble keys to packed bytes and back, with the two flag bits below shared by both
// directions. PackKey writes through a bare pointer and checks no length, so its layout and the
// count from PackedKeySize must change together.
constexpr uint8_t kOddFlag = 1;
constexpr uint8_t kTerminatorFlag = 2;

}  // namespace

size_t PackedKeySize(std::span<const uint8_t> nibbles) {
  if (nibbles.size() < 2) return nibbles.size();
  // {1, 2, 3, 16} gives k = 3 and a size of 1 + 4 / 2 = 3.
  size_t k = nibbles.size() - (nibbles.back() == kKeyTerminator ? 1 : 0);
  return 1 + (k + 1) / 2;
}

void PackKey(std::span<const uint8_t> nibbles, uint8_t* out) {
  if (nibbles.size() < 2) {
    if (!nibbles.empty()) out[0] = nibbles[0];
    return;
  }
  const bool terminated = nibbles.back() == kKeyTerminator;
  const size_t k = nibbles.size() - (terminated ? 1 : 0);
  out[0] = static_cast<uint8_t>((k & 1 ? kOddFlag : 0) | (terminated ? kTerminatorFlag : 0));
  uint8_t* p = out + 1;
  size_t i = 0;
  for (; i + 1 < k; i += 2) *p++ = static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]);
  if (i < k) *p = static_cast<uint8_t>(nibbles[i] << 4);
}

std::vector<uint8_t> keyNibblesToBytes(std::span<const uint8_t> nibbles) {
  std::vector<uint8_t> out(PackedKeySize(nibbles));
  PackKey(nibbles, out.data());
  return out;
}

std::vector<uint8_t> keyBytesToNibbles(std::span<const uint8_t> b) {
  if (b.size() < 2) return std::vector<uint8_t>(b.begin(), b.end());
  // At least two bytes are present, so k cannot underflow: {0x01, 0x50} gives 2 * 1 - 1 = 1.
  const size_t k = 2 * (b.size() - 1) - (b[0] & kOddFlag);
  const bool terminated = b[0] & kTerminatorFlag;
  std::vector<uint8_t> out(k + (terminated ? 1 : 0));
  uint8_t* p = out.data();
  const uint8_t* in = b.data() + 1;
  for (size_t i = 0; i < k / 2; ++i) {
    p[2 * i] = in[i] >> 4;
    p[2 * i + 1] = in[i] & 0x0f;
  }
  // The low half of this byte is padding and is ignored.
  if (k & 1) p[k - 1] = in[k / 2] >> 4;
  if (terminated) p[k] = kKeyTerminator;
  return out;
}

}  // namespace state::trie
