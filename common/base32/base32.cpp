/*
 * Converts bytes to unpadded base32 text and back through a bit accumulator, where acc holds the
 * pending bits and bits counts them. Encoding looks characters up in kAlphabet; decoding uses
 * kValues, its inverse built at compile time, with -1 for characters outside the alphabet. A
 * decoding error returns no bytes, even if some were already decoded.
 */
#include "common/base32/base32.h"

#include <array>

namespace state::common::base32 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 32; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}();

errors::Error CorruptAt(size_t offset) {
  return errors::Errorf("invalid base32 data at input byte {}", offset);
}

}  // namespace

std::string RawStdEncode(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(RawStdEncodedLen(b.size()));
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(acc >> bits) & 31]);
    }
    // Drops the bits already written. At most 4 remain, so the next byte never pushes pending bits
    // out of acc.
    acc &= (1u << bits) - 1;
  }
  // The leftover bits go to the top of a last group filled with zeros: "f" is 01100110, giving
  // 01100 (M) and 110, which becomes 11000 (Y).
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 31]);
  return out;
}

std::pair<std::vector<uint8_t>, errors::Error> RawStdDecode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int8_t v = kValues[static_cast<uint8_t>(text[i])];
    if (v < 0) return {std::vector<uint8_t>(), CorruptAt(i)};
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // These lengths leave 5 to 7 unused bits, a whole character too many: 3 characters carry 15
  // bits, one byte and 7 over. The loop runs first, so a bad character is reported before a bad
  // length.
  switch (text.size() % 8) {
    case 1:
    case 3:
    case 6:
      return {std::vector<uint8_t>(), CorruptAt(text.size() - 1)};
    default:
      return {std::move(out), errors::Error()};
  }
}

}  // namespace state::common::base32
