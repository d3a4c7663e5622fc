// Recognition and wrapping of the hex decoding errors.
#include "common/hexutil/errors.h"

#include <fmt/format.h>

namespace state::common::hexutil {

bool IsDecError(const Error& err) {
  static constexpr const FixedError* kAll[] = {
      &ErrEmptyString, &ErrSyntax,      &ErrMissingPrefix, &ErrOddLength,   &ErrEmptyNumber,
      &ErrLeadingZero, &ErrUint64Range, &ErrUintRange,     &ErrBig256Range,
  };
  for (const FixedError* e : kAll) {
    // Compares identity, not text, because ErrUintRange and ErrUint64Range read the same on a
    // 64-bit platform.
    if (err == *e) return true;
  }
  return false;
}

std::string JSONTypeError::Message() const {
  return fmt::format("json: cannot unmarshal {} into value of type {}", value_, type_);
}

Error NonStringError(std::string_view type) {
  // The empty cause tells this mismatch apart from one that wraps a decoding error.
  return Error::Make<JSONTypeError>("non-string", std::string(type), Error());
}

Error WrapTypeError(const Error& err, std::string_view type) {
  // An empty Error matches none of the fixed errors, so success passes through here too.
  if (!IsDecError(err)) return err;
  return Error::Make<JSONTypeError>(err.Message(), std::string(type), err);
}

}  // namespace state::common::hexutil
