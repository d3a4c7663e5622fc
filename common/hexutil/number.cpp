// Text and JSON forms of Big, Uint64 and Uint.
#include "common/hexutil/number.h"

#include <array>
#include <nlohmann/json.hpp>

#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"

namespace state::common::hexutil {

// Uint::UnmarshalText casts a 64-bit result to std::size_t, which loses no bits only while the two
// widths match.
static_assert(sizeof(std::size_t) == sizeof(uint64_t), "Uint reads through the Uint64 reader");

namespace {

constexpr size_t kUint64Digits = 16;
constexpr size_t kBig256Digits = 64;

Error ReadUint64(std::string_view input, uint64_t& out) {
  auto [digits, err] = detail::CheckNumber(input);
  if (err) return err;
  // Sixteen hex digits fill 64 bits exactly, so this limit keeps the shifts below from pushing
  // high bits out.
  if (digits.size() > kUint64Digits) return ErrUint64Range;
  uint64_t v = 0;
  for (char c : digits) {
    int d = detail::DigitValue(c);
    if (d < 0) return ErrSyntax;
    // For the digits "1f", v is 1 after the first turn and 1 << 4 | 15 = 31 after the second.
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // Stored only once the last digit has passed; Uint64 hands its own field in as out and relies on
  // this to stay unchanged on error.
  out = v;
  return Error();
}

// A raw JSON value through a text reader, with the JSON rule around it.
template <class Read>
Error ReadJSON(std::string_view input, std::string_view type, Read read) {
  if (!IsJSONString(input)) return NonStringError(type);
  // The substr drops the quote at each end, so "0x10" in quotes reaches the reader as bare 0x10.
  // WrapTypeError is also handed the success result.
  return WrapTypeError(read(input.substr(1, input.size() - 2)), type);
}

template <class T>
void FromJSON(const nlohmann::json& j, T& v) {
  auto [text, err] = JSONStringText(j, T::kTypeName);
  // Text is decoded only when j was a string; either failure leaves through the single throw
  // below.
  if (!err) err = WrapTypeError(v.UnmarshalText(text), T::kTypeName);
  ThrowIfError(err);
}

}  // namespace

std::string Big::MarshalText() const { return EncodeBig(*this); }

Error Big::UnmarshalText(std::string_view input) {
  auto [digits, err] = detail::CheckNumber(input);
  if (err) return err;
  if (digits.size() > kBig256Digits) return ErrBig256Range;
  // Digits fill a 32-byte big-endian buffer from its last nibble backwards.
  std::array<uint8_t, 32> buf{};
  size_t nibble = 0;
  // Starting from the last digit makes nibble 0 the lowest four bits. For "123", 3 and 2 become
  // the low and high halves of buf[31] and 1 the low half of buf[30], giving 01 23.
  for (size_t i = digits.size(); i-- > 0; ++nibble) {
    int d = detail::DigitValue(digits[i]);
    if (d < 0) return ErrSyntax;
    // The 64-digit limit keeps nibble at 63 or below, so the index never drops under 0.
    buf[31 - nibble / 2] |= static_cast<uint8_t>(nibble % 2 ? d << 4 : d);
  }
  ToInt() = math::BigInt::FromBytes(buf);
  return Error();
}

std::string Big::MarshalJSON() const { return detail::Quote(MarshalText()); }

Error Big::UnmarshalJSON(std::string_view input) {
  return ReadJSON(input, kTypeName, [this](std::string_view t) { return UnmarshalText(t); });
}

std::string Uint64::MarshalText() const { return EncodeUint64(v_); }

Error Uint64::UnmarshalText(std::string_view input) { return ReadUint64(input, v_); }

std::string Uint64::MarshalJSON() const { return detail::Quote(MarshalText()); }

Error Uint64::UnmarshalJSON(std::string_view input) {
  return ReadJSON(input, kTypeName, [this](std::string_view t) { return UnmarshalText(t); });
}

std::string Uint::MarshalText() const { return EncodeUint64(v_); }

Error Uint::UnmarshalText(std::string_view input) {
  uint64_t v = 0;
  Error err = ReadUint64(input, v);
  // Only the range error is exchanged; syntax and prefix errors pass through as they are.
  if (err == ErrUint64Range) return ErrUintRange;
  if (err) return err;
  v_ = static_cast<std::size_t>(v);
  return Error();
}

std::string Uint::MarshalJSON() const { return detail::Quote(MarshalText()); }

Error Uint::UnmarshalJSON(std::string_view input) {
  return ReadJSON(input, kTypeName, [this](std::string_view t) { return UnmarshalText(t); });
}

// Assigning a std::string makes j a JSON string, so the integer is not written as a JSON number.
void to_json(nlohmann::json& j, const Big& v) { j = v.MarshalText(); }
void from_json(const nlohmann::json& j, Big& v) { FromJSON(j, v); }
void to_json(nlohmann::json& j, const Uint64& v) { j = v.MarshalText(); }
void from_json(const nlohmann::json& j, Uint64& v) { FromJSON(j, v); }
void to_json(nlohmann::json& j, const Uint& v) { j = v.MarshalText(); }
void from_json(const nlohmann::json& j, Uint& v) { FromJSON(j, v); }

}  // namespace state::common::hexutil
