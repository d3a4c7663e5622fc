// Fixed-width integer helpers: the limits of the signed and unsigned types,
// 64-bit parsing with the genesis file's hex-or-decimal text form, and
// overflow-checked 64-bit arithmetic for gas accounting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::common::math {

inline constexpr int8_t MaxInt8 = 127;
inline constexpr int8_t MinInt8 = -128;
inline constexpr int16_t MaxInt16 = 32767;
inline constexpr int16_t MinInt16 = -32768;
inline constexpr int32_t MaxInt32 = 2147483647;
inline constexpr int32_t MinInt32 = -2147483647 - 1;
inline constexpr int64_t MaxInt64 = 9223372036854775807;
inline constexpr int64_t MinInt64 = -9223372036854775807 - 1;
inline constexpr uint8_t MaxUint8 = 255;
inline constexpr uint16_t MaxUint16 = 65535;
inline constexpr uint32_t MaxUint32 = 4294967295u;

// Reads s as an unsigned 64-bit value. "" gives 0. "0x" or "0X" followed by at
// least one more character selects base 16 for the rest, otherwise base 10.
// One or more digits, no sign, no blanks, value below 2^64; nullopt otherwise.
// Safe on any input.
std::optional<uint64_t> ParseUint64(std::string_view s);

// An unsigned 64-bit integer with the genesis file's text forms.
struct HexOrDecimal64 {
  uint64_t value = 0;

  // ParseUint64 of text. On failure returns
  // `invalid hex or decimal integer "<text, quoted with escapes>"` and leaves
  // value unchanged.
  errors::Error UnmarshalText(std::string_view text);
  // "%#x" of the value ("0x0" for zero).
  std::string MarshalText() const;
};

// (x + y mod 2^64, overflow): overflow exactly when y > 2^64 - 1 - x.
inline std::pair<uint64_t, bool> SafeAdd(uint64_t x, uint64_t y) {
  uint64_t sum;
  bool overflow = __builtin_add_overflow(x, y, &sum);
  return {sum, overflow};
}

// (x * y mod 2^64, overflow): overflow exactly when the product exceeds 2^64 - 1.
inline std::pair<uint64_t, bool> SafeMul(uint64_t x, uint64_t y) {
  uint64_t product;
  bool overflow = __builtin_mul_overflow(x, y, &product);
  return {product, overflow};
}

}  // namespace state::common::math
