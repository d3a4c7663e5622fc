// Text and JSON forms of Bytes.
#include "common/hexutil/bytes.h"

#include <nlohmann/json.hpp>

#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"

namespace state::common::hexutil {

std::string Bytes::MarshalText() const { return Encode(*this); }

Error Bytes::UnmarshalText(std::string_view input) {
  auto [digits, err] = detail::CheckText(input, true);
  if (err) return err;
  if (!detail::AllDigits(digits)) return ErrSyntax;
  // Every digit is valid from here on, so the receiver can be written in place.
  resize(digits.size() / 2);
  detail::DecodeValidDigits(digits, *this);
  return Error();
}

std::string Bytes::MarshalJSON() const { return detail::Quote(MarshalText()); }

Error Bytes::UnmarshalJSON(std::string_view input) {
  if (!IsJSONString(input)) return NonStringError(kTypeName);
  return WrapTypeError(UnmarshalText(input.substr(1, input.size() - 2)), kTypeName);
}

void to_json(nlohmann::json& j, const Bytes& b) { j = b.MarshalText(); }

void from_json(const nlohmann::json& j, Bytes& b) {
  auto [text, err] = JSONStringText(j, Bytes::kTypeName);
  if (!err) err = WrapTypeError(b.UnmarshalText(text), Bytes::kTypeName);
  ThrowIfError(err);
}

}  // namespace state::common::hexutil
