// Lenient hex conversions and padding helpers.
#include "common/bytes.h"

#include <algorithm>

#include "common/hexutil/hexutil.h"

namespace state::common {

std::vector<uint8_t> Hex2Bytes(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  // Written as i + 1 < size because size - 1 would wrap around for an empty text.
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = hexutil::detail::DigitValue(s[i]);
    int lo = hexutil::detail::DigitValue(s[i + 1]);
    // One bad digit discards its whole pair, and the bytes before it are kept: "12z434" gives only
    // 0x12.
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::vector<uint8_t> FromHex(std::string_view s) {
  if (hexutil::detail::HasHexPrefix(s)) s.remove_prefix(2);
  // The zero goes in front so that an odd text keeps its numeric value: "0xabc" becomes "0abc" and
  // gives 0a bc. Without it, Hex2Bytes would read "ab" and ignore the "c".
  if (s.size() % 2 == 0) return Hex2Bytes(s);
  std::string padded;
  padded.reserve(s.size() + 1);
  padded.push_back('0');
  padded.append(s);
  return Hex2Bytes(padded);
}

std::string Bytes2Hex(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * b.size(), '\0');
  for (size_t i = 0; i < b.size(); ++i) {
    s[2 * i] = kDigits[b[i] >> 4];
    s[2 * i + 1] = kDigits[b[i] & 0xf];
  }
  return s;
}

std::optional<std::vector<uint8_t>> CopyBytes(std::optional<std::span<const uint8_t>> b) {
  if (!b) return std::nullopt;
  return std::vector<uint8_t>(b->begin(), b->end());
}

std::vector<uint8_t> LeftPadBytes(std::vector<uint8_t>&& b, size_t l) {
  if (l <= b.size()) return std::move(b);
  // Zeros in front move every byte, so the view form builds a new buffer; the storage of b is
  // reused only when no padding is needed.
  return LeftPadBytes(std::span<const uint8_t>(b), l);
}

std::vector<uint8_t> LeftPadBytes(std::span<const uint8_t> b, size_t l) {
  if (l <= b.size()) return {b.begin(), b.end()};
  std::vector<uint8_t> out(l);
  // The new vector starts as zeros and b is copied against its end: {1, 2} with l = 4 gives {0, 0,
  // 1, 2}.
  std::copy(b.begin(), b.end(), out.end() - static_cast<ptrdiff_t>(b.size()));
  return out;
}

std::vector<uint8_t> RightPadBytes(std::vector<uint8_t>&& b, size_t l) {
  if (l <= b.size()) return std::move(b);
  // Growing appends zeros and leaves the existing bytes at the front, so unlike left padding this
  // can work on b itself. The vector may still reallocate if its capacity is below l.
  b.resize(l);
  return std::move(b);
}

std::vector<uint8_t> RightPadBytes(std::span<const uint8_t> b, size_t l) {
  if (l <= b.size()) return {b.begin(), b.end()};
  std::vector<uint8_t> out(l);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace state::common
