// Error values of the strict hex readers, and the JSON readers' type-mismatch error.
//
// Every strict reader in this package fails with one of the fixed errors below
// (compared by identity), with the fixed-length message "hex string has length
// %d, want %d for %s", or, from a JSON reader, with a JSONTypeError.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/errors/error.h"

namespace state::common::hexutil {

using errors::Error;
using errors::FixedError;

namespace detail {

// Bits in the platform word that `Uint` holds.
inline constexpr unsigned kWordBits = sizeof(std::size_t) * 8;

// "hex number > N bits" for the word width, made at compile time so that the
// error value stays constant-initialised.
struct UintRangeText {
  char text[32]{};
  std::size_t size = 0;
  constexpr UintRangeText() {
    for (char c : std::string_view("hex number > ")) text[size++] = c;
    char digits[8]{};
    int n = 0;
    for (unsigned v = kWordBits; v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) text[size++] = digits[--n];
    for (char c : std::string_view(" bits")) text[size++] = c;
  }
  constexpr std::string_view View() const { return {text, size}; }
};
inline constexpr UintRangeText kUintRangeText{};

}  // namespace detail

inline constexpr FixedError ErrEmptyString{"empty hex string"};
inline constexpr FixedError ErrSyntax{"invalid hex string"};
inline constexpr FixedError ErrMissingPrefix{"hex string without 0x prefix"};
inline constexpr FixedError ErrOddLength{"hex string of odd length"};
inline constexpr FixedError ErrEmptyNumber{"hex string \"0x\""};
inline constexpr FixedError ErrLeadingZero{"hex number with leading zero digits"};
inline constexpr FixedError ErrUint64Range{"hex number > 64 bits"};
// Same text as ErrUint64Range on a 64-bit platform, but a different value.
inline constexpr FixedError ErrUintRange{detail::kUintRangeText.View()};
inline constexpr FixedError ErrBig256Range{"hex number > 256 bits"};

// True when err is itself one of the nine fixed errors above (the decoding
// errors that the JSON readers wrap). Wrapped forms and the fixed-length
// message are not.
bool IsDecError(const Error& err);

// The JSON readers' type-mismatch error: `value` describes what was found
// ("non-string", or the text of the decoding error that refused the string),
// `type` names the destination type ("hexutil.Uint64", "common.Hash", ...).
// Unwrap() gives the decoding error, if any, so Is(err, ErrSyntax) holds for a
// wrapped ErrSyntax.
class JSONTypeError final : public errors::ErrorInfo {
 public:
  JSONTypeError(std::string value, std::string type, Error cause)
      : value_(std::move(value)), type_(std::move(type)), cause_(std::move(cause)) {}
  std::string Message() const override;
  Error Unwrap() const override { return cause_; }
  const std::string& Value() const { return value_; }
  const std::string& Type() const { return type_; }

 private:
  std::string value_;
  std::string type_;
  Error cause_;
};

// A JSONTypeError for a JSON value that is not a string.
Error NonStringError(std::string_view type);

// A decoding error from a text reader, wrapped as the JSON readers report it:
// fixed decoding errors become a JSONTypeError, anything else (success, the
// fixed-length message) is returned unchanged.
Error WrapTypeError(const Error& err, std::string_view type);

}  // namespace state::common::hexutil
