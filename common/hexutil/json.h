// The hex readers' JSON rule over values parsed by nlohmann-json.
//
// The readers' own UnmarshalJSON functions take the raw JSON text of a value
// and follow the rule exactly (no escape processing). Values that come from
// nlohmann-json have had their escapes processed by the parser; everything else
// (non-string check, wrapping of decoding errors) is the same.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/hexutil/errors.h"

namespace state::common::hexutil {

// Carries an Error out of a nlohmann-json from_json hook, which can only throw.
class JSONError : public std::runtime_error {
 public:
  explicit JSONError(Error err) : std::runtime_error(err.Message()), err_(std::move(err)) {}
  const Error& error() const { return err_; }

 private:
  Error err_;
};

// The text of a JSON string value; a non-string gives NonStringError(type).
// The view is valid while j lives.
std::pair<std::string_view, Error> JSONStringText(const nlohmann::json& j, std::string_view type);

// Throws JSONError when err is an error.
void ThrowIfError(const Error& err);

}  // namespace state::common::hexutil
