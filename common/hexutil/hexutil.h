// Strict "0x"-hex text of byte strings and numbers.
//
// Readers here are strict: they return one of the errors of errors.h and never
// change their destination on failure. Output always uses lower-case digits;
// input accepts 0-9, a-f, A-F and either "0x" or "0X" as the prefix.
//
// Thread-safety: no mutable state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hexutil/errors.h"
#include "common/math/bigint.h"

namespace state::common::hexutil {

// Decodes a "0x"-prefixed, even-length hex text. "0x" alone gives an empty
// byte string. Errors, first match wins: empty text -> ErrEmptyString; no
// prefix -> ErrMissingPrefix; a bad digit anywhere -> ErrSyntax; odd digit
// count -> ErrOddLength. On failure the bytes are empty and must not be used.
std::pair<std::vector<uint8_t>, Error> Decode(std::string_view input);

// Decode for built-in constant texts: a failure ends the process (Fatal).
std::vector<uint8_t> MustDecode(std::string_view input);

// "0x" + two lower-case digits per byte ("0x" for no bytes).
std::string Encode(std::span<const uint8_t> b);
// "0x" + lower-case hex without leading zeros ("0x0" for zero).
std::string EncodeUint64(uint64_t v);
// "0x0" for zero; otherwise "0x" + lower-case hex, "-" before "0x" when negative.
std::string EncodeBig(const math::BigInt& v);

// Reads a value of exactly out.size() bytes written as "0x" + 2n digits.
// Errors in order: ErrMissingPrefix (non-empty text without prefix),
// ErrOddLength, "hex string has length %d, want %d for %s" (digit count, 2n,
// type_name; not a fixed error, so not wrapped by JSON readers), ErrSyntax.
// Every digit is checked before out is written: on failure out is unchanged.
Error UnmarshalFixedText(std::string_view type_name, std::string_view input,
                         std::span<uint8_t> out);
// As UnmarshalFixedText, but the "0x"/"0X" prefix is optional.
Error UnmarshalFixedUnprefixedText(std::string_view type_name, std::string_view input,
                                   std::span<uint8_t> out);
// The JSON form: input is the raw JSON value (quotes included). A non-string
// gives a JSONTypeError with "non-string"; the characters between the quotes
// go to UnmarshalFixedText as they stand (no escape processing); decoding
// errors are wrapped into a JSONTypeError, the length message is returned as is.
Error UnmarshalFixedJSON(std::string_view type_name, std::string_view input,
                         std::span<uint8_t> out);

// True when input is a JSON string value: at least two bytes, a double quote
// at each end.
bool IsJSONString(std::string_view input);

namespace detail {

// Value of one hex digit, or -1.
int DigitValue(char c);
bool HasHexPrefix(std::string_view s);
// Decodes 2*out.size() digits known to be valid into out.
void DecodeValidDigits(std::string_view digits, std::span<uint8_t> out);
// text between double quotes (hex text needs no escaping).
std::string Quote(std::string_view text);
// False when any character of s is not a hex digit.
bool AllDigits(std::string_view s);

// The byte-string text check: empty text is zero digits; the prefix is
// stripped (ErrMissingPrefix when absent and required); then ErrOddLength.
// The digits themselves are not looked at. Returns the digits after the prefix.
std::pair<std::string_view, Error> CheckText(std::string_view input, bool want_prefix);

// The number text check: empty text is zero digits (value 0); then
// ErrMissingPrefix, ErrEmptyNumber, ErrLeadingZero. Returns the digits.
std::pair<std::string_view, Error> CheckNumber(std::string_view input);

}  // namespace detail

}  // namespace state::common::hexutil
