/*
 * Converts bytes to unpadded URL-safe base64 text and back. Encoding takes three bytes at a time
 * into four characters and then handles a tail of one or two bytes; decoding collects 6 bits per
 * character and emits a byte whenever 8 are pending. Both directions rest on kAlphabet, since
 * kValues is computed from it at compile time.
 */
#include "common/base64/base64.h"

#include <array>

namespace state::common::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}();

errors::Error CorruptAt(size_t offset) {
  return errors::Errorf("invalid base64 data at input byte {}", offset);
}

}  // namespace

std::string RawURLEncode(std::span<const uint8_t> b) {
  // The text is written by index into a string of its final length, so RawURLEncodedLen must match
  // exactly what the two steps below write.
  std::string out(RawURLEncodedLen(b.size()), '\0');
  size_t o = 0, i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  size_t rest = b.size() - i;
  // One byte gives two characters and two give three, with zeros in the unused low bits. For "f",
  // v is 0x660000, which gives 25 (Z) and 32 (g).
  if (rest > 0) {
    uint32_t v = uint32_t{b[i]} << 16;
    if (rest == 2) v |= uint32_t{b[i + 1]} << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) out[o++] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::pair<std::vector<uint8_t>, errors::Error> RawURLDecode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int8_t v = kValues[static_cast<uint8_t>(text[i])];
    if (v < 0) return {std::vector<uint8_t>(), CorruptAt(i)};
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // A lone last character carries 6 bits, less than a byte. The size is not zero here, so the
  // subtraction cannot wrap.
  if (text.size() % 4 == 1) return {std::vector<uint8_t>(), CorruptAt(text.size() - 1)};
  return {std::move(out), errors::Error()};
}

}  // namespace state::common::base64
