// Bytes: a byte string with the strict "0x"-hex text and JSON forms.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/hexutil/errors.h"

namespace state::common::hexutil {

// A std::vector<uint8_t> that prints and reads itself as hex text. Converting
// to and from the plain vector moves the storage; nothing is re-encoded.
class Bytes : public std::vector<uint8_t> {
 public:
  static constexpr std::string_view kTypeName = "hexutil.Bytes";

  using std::vector<uint8_t>::vector;
  Bytes() = default;
  Bytes(std::vector<uint8_t> v) : std::vector<uint8_t>(std::move(v)) {}  // NOLINT: a plain view

  // "0x" + lower-case digits ("0x" when empty).
  std::string MarshalText() const;
  std::string String() const { return MarshalText(); }
  // Empty text gives an empty string; otherwise the prefix is required, then
  // ErrOddLength, then ErrSyntax. The receiver changes only on success.
  Error UnmarshalText(std::string_view input);

  // The text form as a JSON string value.
  std::string MarshalJSON() const;
  // input is the raw JSON value; see UnmarshalFixedJSON for the rule.
  Error UnmarshalJSON(std::string_view input);
};

// nlohmann-json hooks; from_json throws JSONError and leaves b unchanged on failure.
void to_json(nlohmann::json& j, const Bytes& b);
void from_json(const nlohmann::json& j, Bytes& b);

}  // namespace state::common::hexutil
