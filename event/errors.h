// The event package's errors.
#pragma once

#include <string>

#include "common/errors/error.h"

namespace state::event {

// A Subscribe argument that is not a channel values can be sent into. With
// typed feeds the only such argument is a null channel.
inline constexpr common::errors::FixedError errBadChannel{
    "event: Subscribe argument does not have sendable channel type"};

// Belongs to an event multiplexer the system does not have; nothing returns it.
inline constexpr common::errors::FixedError ErrMuxClosed{"event: mux closed"};

// A channel or value of another element type than a feed's. A Feed<T> takes
// only Chan<T> and T, so the compiler rules this out; the record keeps the
// text for callers that carry feeds of erased types.
class feedTypeError final : public common::errors::ErrorInfo {
 public:
  feedTypeError(std::string got, std::string want, std::string op)
      : got(std::move(got)), want(std::move(want)), op(std::move(op)) {}
  std::string Message() const override {
    return "event: wrong type in " + op + " got " + got + ", want " + want;
  }

  std::string got;   // the type's name
  std::string want;  // the type's name
  std::string op;    // "Subscribe" or "Send"
};

}  // namespace state::event
