/*
 * Words a failed Load so that a missing key reads differently from a value that would not decode.
 */
#include "p2p/enr/errors.h"

#include <fmt/format.h>

#include "common/errors/quote.h"

namespace state::p2p::enr {

std::string KeyError::Message() const {
  if (Err == errNotFound) return fmt::format("missing ENR key {}", common::errors::Quote(Key));
  return fmt::format("ENR key {}: {}", common::errors::Quote(Key), Err);
}

}  // namespace state::p2p::enr
