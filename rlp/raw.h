// The RLP wire format: value kinds, header sizes and pre-encoded values.
//
// First byte of an encoding: 0x00-0x7F a byte standing for itself; 0x80-0xB7
// a string of 0-55 bytes; 0xB8-0xBF a longer string whose size follows in
// 1-8 big-endian bytes; 0xC0-0xF7 and 0xF8-0xFF the same two forms for lists,
// whose size is the byte length of the payload. Encoder and stream share the
// size functions below so that both agree on every boundary.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace state::rlp {

// What a value is. The stream keeps -1 internally for "not looked at yet".
enum class Kind : intptr_t {
  Byte = 0,  // a single byte below 0x80 standing for itself
  String = 1,
  List = 2,
};

// "Byte", "String", "List", or "Unknown(n)".
std::string String(Kind k);

// Bytes of i written big-endian without leading zero bytes; 1 for every i < 256.
constexpr unsigned IntSize(uint64_t i) {
  unsigned n = 1;
  while (i >= 256) {
    i >>= 8;
    ++n;
  }
  return n;
}

// Length of the header for a payload of the given size.
constexpr unsigned HeadSize(uint64_t size) { return size < 56 ? 1 : 1 + IntSize(size); }

// Total encoded length of a list whose payload has content_size bytes.
constexpr uint64_t ListSize(uint64_t content_size) { return content_size + HeadSize(content_size); }

// Writes i big-endian in the fewest bytes, at least one, into b; returns the
// count (= IntSize(i)). REQUIRES: b has room for 8 bytes.
unsigned PutInt(uint8_t* b, uint64_t i);

// Writes a header into buf: smalltag + size for sizes below 56, else
// largetag + n followed by the n size bytes. Returns its length.
// REQUIRES: buf has room for 9 bytes.
unsigned PutHead(uint8_t* buf, uint8_t smalltag, uint8_t largetag, uint64_t size);

// One complete, already-encoded RLP value. It is written out unchanged and
// read as the next whole value, header included.
class RawValue : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  RawValue() = default;
  explicit RawValue(std::vector<uint8_t> v) : std::vector<uint8_t>(std::move(v)) {}
};

}  // namespace state::rlp

template <>
struct fmt::formatter<state::rlp::Kind> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(state::rlp::Kind k, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(state::rlp::String(k), ctx);
  }
};
