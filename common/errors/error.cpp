/*
 * Implements the cause chain: each Unwrap yields the next Error, and an empty one, the default for
 * a record, ends the walk in Is.
 */
#include "common/errors/error.h"

namespace state::common::errors {

Error ErrorInfo::Unwrap() const { return {}; }

Error Error::Unwrap() const { return info_ ? info_->Unwrap() : Error(); }

bool Is(const Error& err, const Error& target) {
  // The loop never compares an empty Error, so an empty target is answered here.
  if (!target) return !err;
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

Error New(std::string text) { return Error::Make<MessageError>(std::move(text), Error()); }

Error Wrap(Error cause, std::string text) {
  return Error::Make<MessageError>(std::move(text), std::move(cause));
}

}  // namespace state::common::errors
