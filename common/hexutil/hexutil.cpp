// Strict hex decoding and encoding of byte strings and numbers.
#include "common/hexutil/hexutil.h"

#include <fmt/format.h>

#include <array>

#include "common/errors/panic.h"

namespace state::common::hexutil {

namespace {

constexpr std::array<int8_t, 256> MakeDigitTable() {
  std::array<int8_t, 256> t{};
  // Zero is the value of the digit '0', so characters that are not digits need a negative mark.
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<int8_t, 256> kDigit = MakeDigitTable();
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

namespace detail {

// The cast to uint8_t keeps the index within 0..255 where char is signed; a byte such as 0xff
// would otherwise index below the table.
int DigitValue(char c) { return kDigit[static_cast<uint8_t>(c)]; }

bool HasHexPrefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// True for empty text, which is how "0x" alone gets through to become an empty byte string.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (kDigit[static_cast<uint8_t>(c)] < 0) return false;
  }
  return true;
}

// The length of out drives the loop, so digits must hold at least twice as many characters, all
// checked by AllDigits beforehand. The first digit of a pair is the high half: "a5" gives 10 << 4
// | 5 = 0xa5.
void DecodeValidDigits(std::string_view digits, std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(kDigit[static_cast<uint8_t>(digits[2 * i])] << 4 |
                                  kDigit[static_cast<uint8_t>(digits[2 * i + 1])]);
  }
}

std::string Quote(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s.push_back('"');
  s.append(text);
  s.push_back('"');
  return s;
}

std::pair<std::string_view, Error> CheckText(std::string_view input, bool want_prefix) {
  // Empty text passes even when a prefix is required; a fixed-length caller then refuses it by its
  // length.
  if (input.empty()) return {input, Error()};
  if (HasHexPrefix(input)) {
    input.remove_prefix(2);
  } else if (want_prefix) {
    return {{}, ErrMissingPrefix};
  }
  if (input.size() % 2 != 0) return {{}, ErrOddLength};
  return {input, Error()};
}

std::pair<std::string_view, Error> CheckNumber(std::string_view input) {
  if (input.empty()) return {input, Error()};
  if (!HasHexPrefix(input)) return {{}, ErrMissingPrefix};
  input.remove_prefix(2);
  if (input.empty()) return {{}, ErrEmptyNumber};
  // A lone "0" is the valid zero, while "0x00" and "0x01" are refused. Digits are not examined
  // here, so "0x0g" also reports the leading zero.
  if (input.size() > 1 && input[0] == '0') return {{}, ErrLeadingZero};
  return {input, Error()};
}

}  // namespace detail

std::pair<std::vector<uint8_t>, Error> Decode(std::string_view input) {
  if (input.empty()) return {{}, ErrEmptyString};
  if (!detail::HasHexPrefix(input)) return {{}, ErrMissingPrefix};
  std::string_view digits = input.substr(2);
  // A bad digit anywhere outranks an odd count, so check every character first.
  if (!detail::AllDigits(digits)) return {{}, ErrSyntax};
  if (digits.size() % 2 != 0) return {{}, ErrOddLength};
  std::vector<uint8_t> out(digits.size() / 2);
  detail::DecodeValidDigits(digits, out);
  return {std::move(out), Error()};
}

std::vector<uint8_t> MustDecode(std::string_view input) {
  auto [out, err] = Decode(input);
  if (err) errors::Fatal(err.Message());
  // out is a structured binding, which a plain return would copy, hence the explicit move.
  return std::move(out);
}

std::string Encode(std::span<const uint8_t> b) {
  std::string s(2 + 2 * b.size(), '\0');
  s[0] = '0';
  s[1] = 'x';
  // Writing starts after the prefix; the string already has its full size, two characters per
  // byte, so nothing is reallocated.
  char* p = s.data() + 2;
  for (uint8_t v : b) {
    *p++ = kHexDigits[v >> 4];
    *p++ = kHexDigits[v & 0xf];
  }
  return s;
}

std::string EncodeUint64(uint64_t v) { return fmt::format("0x{:x}", v); }

std::string EncodeBig(const math::BigInt& v) {
  if (v.IsZero()) return "0x0";
  return v.HexPrefixed();
}

namespace {

Error FixedText(std::string_view type_name, std::string_view input, std::span<uint8_t> out,
                bool want_prefix) {
  auto [digits, err] = detail::CheckText(input, want_prefix);
  if (err) return err;
  // CheckText has ensured an even count, so halving loses nothing: a 20-byte destination accepts
  // exactly 40 digits.
  if (digits.size() / 2 != out.size()) {
    // This message is built at run time and is not a fixed error, which is why WrapTypeError hands
    // it on unwrapped.
    return errors::Errorf("hex string has length {}, want {} for {}", digits.size(), out.size() * 2,
                          type_name);
  }
  if (!detail::AllDigits(digits)) return ErrSyntax;
  detail::DecodeValidDigits(digits, out);
  return Error();
}

}  // namespace

Error UnmarshalFixedText(std::string_view type_name, std::string_view input,
                         std::span<uint8_t> out) {
  return FixedText(type_name, input, out, true);
}

Error UnmarshalFixedUnprefixedText(std::string_view type_name, std::string_view input,
                                   std::span<uint8_t> out) {
  return FixedText(type_name, input, out, false);
}

bool IsJSONString(std::string_view input) {
  // The size test comes first: it guards front() and back() on empty input, and stops a single
  // quote character from counting as both ends.
  return input.size() >= 2 && input.front() == '"' && input.back() == '"';
}

Error UnmarshalFixedJSON(std::string_view type_name, std::string_view input,
                         std::span<uint8_t> out) {
  if (!IsJSONString(input)) return NonStringError(type_name);
  // IsJSONString guarantees two bytes, so size() - 2 cannot wrap around.
  return WrapTypeError(UnmarshalFixedText(type_name, input.substr(1, input.size() - 2), out),
                       type_name);
}

}  // namespace state::common::hexutil
