// The packing of nibble keys inside block witnesses (not the hex-prefix form
// of trie nodes).
//
// A key is a nibble string (values 0..15, with the terminator 16 at the end of
// a full key). Packed:
//   - no nibbles: the empty string;
//   - one nibble (also a lone 16): that byte unchanged;
//   - more: a flags byte (1: the count k of nibbles without the terminator is
//     odd; 2: the key ended with the terminator), then ceil(k/2) bytes of two
//     nibbles each, the earlier one in the high half, the low half of the last
//     byte 0 when k is odd.
// Binary tries pack their keys of bits the same way, a bit in place of a nibble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace state::trie {

inline constexpr uint8_t kKeyTerminator = 16;

// Bytes of the packed form of a key of n nibbles (terminated or not).
size_t PackedKeySize(std::span<const uint8_t> nibbles);
// Writes the packed form into out, which holds PackedKeySize(nibbles) bytes.
void PackKey(std::span<const uint8_t> nibbles, uint8_t* out);

std::vector<uint8_t> keyNibblesToBytes(std::span<const uint8_t> nibbles);
// Any byte string unpacks: a longer string b gives 2*(len(b)-1) - (b[0]&1)
// nibbles, then 16 when b[0] has bit 2; other flag bits are ignored.
std::vector<uint8_t> keyBytesToNibbles(std::span<const uint8_t> b);

}  // namespace state::trie
