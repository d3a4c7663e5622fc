// Big, Uint64 and Uint: numbers with the strict "0x"-hex text and JSON forms.
//
// Number text: empty text reads as 0; otherwise "0x"/"0X" is required
// (ErrMissingPrefix), the prefix alone is ErrEmptyNumber, two or more digits
// starting with 0 are ErrLeadingZero ("0x0" is the only zero), more digits
// than the limit give the range error before any digit is looked at, then a
// bad digit is ErrSyntax. Receivers change only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "common/hexutil/errors.h"
#include "common/math/bigint.h"

namespace state::common::hexutil {

// An arbitrary-precision integer of at most 256 bits when read (64 digits).
class Big : public math::BigInt {
 public:
  static constexpr std::string_view kTypeName = "*hexutil.Big";

  using math::BigInt::BigInt;
  Big() = default;
  Big(const math::BigInt& v) : math::BigInt(v) {}        // NOLINT: a plain view
  Big(math::BigInt&& v) : math::BigInt(std::move(v)) {}  // NOLINT

  // The same integer, not a copy.
  const math::BigInt& ToInt() const { return *this; }
  math::BigInt& ToInt() { return *this; }

  // EncodeBig form: "0x0", "0xff", "-0xff".
  std::string MarshalText() const;
  std::string String() const { return MarshalText(); }
  // Limit 64 digits (ErrBig256Range). The value read is never negative.
  Error UnmarshalText(std::string_view input);
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);
};

// An unsigned 64-bit integer (limit 16 digits, ErrUint64Range).
class Uint64 {
 public:
  static constexpr std::string_view kTypeName = "hexutil.Uint64";

  constexpr Uint64() = default;
  constexpr Uint64(uint64_t v) : v_(v) {}             // NOLINT: a plain view
  constexpr operator uint64_t() const { return v_; }  // NOLINT

  std::string MarshalText() const;
  std::string String() const { return MarshalText(); }
  Error UnmarshalText(std::string_view input);
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);

 private:
  uint64_t v_ = 0;
};

// An unsigned integer of the platform word width: the Uint64 reader, with
// ErrUint64Range reported as ErrUintRange.
class Uint {
 public:
  static constexpr std::string_view kTypeName = "hexutil.Uint";

  constexpr Uint() = default;
  constexpr Uint(std::size_t v) : v_(v) {}               // NOLINT: a plain view
  constexpr operator std::size_t() const { return v_; }  // NOLINT

  std::string MarshalText() const;
  std::string String() const { return MarshalText(); }
  Error UnmarshalText(std::string_view input);
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);

 private:
  std::size_t v_ = 0;
};

// nlohmann-json hooks; from_json throws JSONError and leaves the value unchanged on failure.
void to_json(nlohmann::json& j, const Big& v);
void from_json(const nlohmann::json& j, Big& v);
void to_json(nlohmann::json& j, const Uint64& v);
void from_json(const nlohmann::json& j, Uint64& v);
void to_json(nlohmann::json& j, const Uint& v);
void from_json(const nlohmann::json& j, Uint& v);

}  // namespace state::common::hexutil
