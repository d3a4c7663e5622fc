// RLP prefixes written straight into a caller's buffer.
//
// These are the building blocks of encodings that are assembled in place: a
// payload is written first and its prefix afterwards into room left in front
// of it, or a prefix goes into a small scratch buffer on its way to a writer.
// All lengths are big-endian. A prefix holds at most three length bytes, so a
// length of 2^24 or more cannot be expressed: it stops the process with a
// fatal error naming the length (no encoder of the trie produces one; a
// caller that could must check first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace state::trie::rlphacks {

// The largest length the prefixes express.
inline constexpr size_t kMaxPrefixedLength = (size_t{1} << 24) - 1;

// Writes the RLP list prefix for a payload of payloadLength bytes at the
// start of buffer: 0xC0 + length below 56; 0xF8, length below 256; 0xF9 and
// two bytes below 65536; else 0xFA and three bytes. Returns its length, 1 to
// 4. REQUIRES: buffer holds 4 bytes.
size_t GenerateStructLen(uint8_t* buffer, size_t payloadLength);

// Number of bytes of the string prefix for length: 1 up to 55, 2 up to 255,
// 3 up to 65535, else 4.
size_t ByteArrayPrefixLen(size_t length);

// Writes the RLP string prefix for length at buffer[pos]: 0x80 + length up to
// 55; 0xB8, length up to 255; 0xB9 and two bytes up to 65535; else 0xBA and
// three bytes. Returns the position after it.
size_t generateByteArrayLen(uint8_t* buffer, size_t pos, size_t length);

// Writes both prefixes of a doubly encoded string at buffer[pos]: the outer
// prefix for a payload of (inner prefix + length) bytes, then the inner
// prefix for length. 2 to 54 bytes give 0x81 + length, 0x80 + length; 56 to
// 253 give 0xB8, length + 2, 0xB8, length. Returns the position after them
// (at most 8 bytes on).
size_t generateByteArrayLenDouble(uint8_t* buffer, size_t pos, size_t length);

// A function that writes a prefix for length at buffer[pos] and returns the
// position after it: generateByteArrayLen or generateByteArrayLenDouble.
using PrefixGenerator = size_t (*)(uint8_t* buffer, size_t pos, size_t length);

}  // namespace state::trie::rlphacks
