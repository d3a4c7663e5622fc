/*
 * Builds RLP prefixes in a caller's buffer. List and string prefixes share WritePrefix and differ
 * only in their base bytes; the double form chains two string prefixes. Lengths that need more
 * than three length bytes end the process in CheckLength.
 */
#include "trie/rlphacks/prefix.h"

#include "common/errors/panic.h"

namespace state::trie::rlphacks {

namespace {

void CheckLength(size_t length) {
  if (length > kMaxPrefixedLength) {
    common::errors::Fatalf("rlphacks: length {} does not fit an RLP prefix of three length bytes",
                           length);
  }
}

// Writes the prefix byte base + (count of length bytes) for lengths from 56
// on, or base + length below, and returns the position after it.
size_t WritePrefix(uint8_t* buffer, size_t pos, size_t length, uint8_t shortBase,
                   uint8_t longBase) {
  if (length < 56) {
    buffer[pos] = static_cast<uint8_t>(shortBase + length);
    return pos + 1;
  }
  CheckLength(length);
  if (length < 256) {
    // The long base plus the count of length bytes gives the prefix byte, so 0xB7 becomes 0xB8 for
    // strings and 0xF7 becomes 0xF8 for lists.
    buffer[pos] = longBase + 1;
    buffer[pos + 1] = static_cast<uint8_t>(length);
    return pos + 2;
  }
  if (length < 65536) {
    buffer[pos] = longBase + 2;
    buffer[pos + 1] = static_cast<uint8_t>(length >> 8);
    buffer[pos + 2] = static_cast<uint8_t>(length);
    return pos + 3;
  }
  buffer[pos] = longBase + 3;
  buffer[pos + 1] = static_cast<uint8_t>(length >> 16);
  buffer[pos + 2] = static_cast<uint8_t>(length >> 8);
  buffer[pos + 3] = static_cast<uint8_t>(length);
  return pos + 4;
}

}  // namespace

size_t GenerateStructLen(uint8_t* buffer, size_t payloadLength) {
  return WritePrefix(buffer, 0, payloadLength, 0xC0, 0xF7);
}

size_t ByteArrayPrefixLen(size_t length) {
  return length < 56 ? 1 : length < 256 ? 2 : length < 65536 ? 3 : 4;
}

size_t generateByteArrayLen(uint8_t* buffer, size_t pos, size_t length) {
  return WritePrefix(buffer, pos, length, 0x80, 0xB7);
}

size_t generateByteArrayLenDouble(uint8_t* buffer, size_t pos, size_t length) {
  // Checked before the addition below, so inner + length cannot wrap around; the sum is checked
  // again when the outer prefix is written.
  CheckLength(length);
  size_t inner = ByteArrayPrefixLen(length);
  // The outer prefix moves pos on, so the inner one lands right behind it. Length 300 gives 0xB9
  // 0x01 0x2F for 303 bytes, then 0xB9 0x01 0x2C.
  pos = generateByteArrayLen(buffer, pos, inner + length);
  return generateByteArrayLen(buffer, pos, length);
}

}  // namespace state::trie::rlphacks
