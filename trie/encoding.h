// Key encodings of the trie.
//
//   hex key     one element per nibble (0..15); a full key ends with the
//               terminator 16. Every byte-keyed trie operation converts its
//               key with keybytesToHex.
//   compact     the hex-prefix form: byte 0 holds the flags (0x20 terminator,
//               0x10 odd nibble count; the low half then holds the first
//               nibble), the other nibbles follow two per byte, high first:
//                 1 2 3 16 -> 0x31 0x23     1 2 3 4 -> 0x00 0x12 0x34
//                 16       -> 0x20          (empty) -> 0x00
//   Keybytes    nibbles packed two per byte with Odd / Terminating flags; its
//               RLP form is the compact key as one string.
//   compressed  nibble pairs as bytes (keys of the intermediate-hash bucket).
//   bit key     every nibble as four elements 0/1, most significant first;
//               the terminator stays one element 16 (binary tries).
//
// Conversions allocate exactly their output. Inputs that callers never pass
// (an odd count to CompressNibbles, an empty key to keyHexToBin or
// CompactToKeybytes) stop the process with a fatal error instead of reading
// past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"

namespace state::rlp {
class Writer;
class Stream;
}  // namespace state::rlp

namespace state::trie {

using common::errors::Error;

inline constexpr uint8_t kTerminator = 16;

// Length of keybytesToHex's result for n bytes.
constexpr size_t HexLen(size_t n) { return 2 * n + 1; }

// Each byte becomes its high then its low nibble; 16 is appended.
std::vector<uint8_t> keybytesToHex(std::span<const uint8_t> str);
// The same into out. REQUIRES: out holds HexLen(str.size()) elements.
void keybytesToHexInto(std::span<const uint8_t> str, uint8_t* out);

std::vector<uint8_t> hexToCompact(std::span<const uint8_t> hex);
// An empty input gives an empty result.
std::vector<uint8_t> compactToHex(std::span<const uint8_t> compact);

// Packs nibbles two per byte, high first, into bytes; a trailing 16 is
// ignored. An unpaired last nibble fills the high half of its byte and the
// low half keeps what it held. REQUIRES: bytes holds (n + 1) / 2 bytes for
// the n nibbles packed.
void decodeNibbles(std::span<const uint8_t> nibbles, std::span<uint8_t> bytes);

// Length of the longest common prefix of a and b.
inline size_t prefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// A key in packed form. Data owns its bytes; when Odd, the low half of the
// last byte is padding and zero.
struct Keybytes {
  std::vector<uint8_t> Data;
  bool Odd = false;
  bool Terminating = false;

  // 2 * Data.size(), less one when Odd.
  int Nibbles() const;
  // The compact form. REQUIRES: Data is not empty when Odd (fatal otherwise).
  std::vector<uint8_t> ToCompact() const;
  // compactToHex of ToCompact().
  std::vector<uint8_t> ToHex() const;

  // Writes ToCompact() as one RLP string.
  Error EncodeRLP(rlp::Writer& w) const;
  // Reads one RLP string and becomes CompactToKeybytes of it. A list or
  // malformed input returns the stream's error and leaves this key as it was;
  // an empty string is fatal.
  Error DecodeRLP(rlp::Stream& s);

  friend bool operator==(const Keybytes&, const Keybytes&) = default;
};

// The packed form of a compact key. Data is always a copy of the input's
// bytes. An empty input is fatal.
Keybytes CompactToKeybytes(std::span<const uint8_t> compact);

// Empties out (keeping its storage) and appends one byte per nibble pair,
// high nibble first. An odd count is fatal.
void CompressNibbles(std::span<const uint8_t> nibbles, std::vector<uint8_t>& out);
// Empties out (keeping its storage) and appends the high then the low nibble
// of every byte of in.
void DecompressNibbles(std::span<const uint8_t> in, std::vector<uint8_t>& out);

// Length of keyHexToBin's result: 4n, or 4n - 3 with a trailing terminator.
size_t BinLen(std::span<const uint8_t> hex);
// The bit key of a hex key. An empty key is fatal.
std::vector<uint8_t> keyHexToBin(std::span<const uint8_t> hex);
// The same into out. REQUIRES: hex is not empty; out holds BinLen(hex) elements.
void keyHexToBinInto(std::span<const uint8_t> hex, uint8_t* out);
// Writes the elements of one nibble at the start of buffer and returns their
// count: 4, or 1 for the terminator. REQUIRES: buffer holds that many.
size_t writeHexNibbleToBinary(std::span<uint8_t> buffer, uint8_t nibble);

}  // namespace state::trie
