// How the store stops on a broken invariant or a corrupted file.
//
// Every fatal stop throws StorePanic, a common::errors::Panic, so that the
// managed transactions and the fuzz harness can catch it, and a command can
// tell a damaged store from its own broken invariants. Assertions carry the
// prefix "assertion failed: "; the store's other fatal errors carry their
// bare text.
#pragma once

#include <fmt/format.h>

#include <string>

#include "common/errors/panic.h"

namespace state::birch {

class StorePanic final : public common::errors::Panic {
 public:
  using Panic::Panic;
};

// Throws StorePanic("assertion failed: " + message).
[[noreturn]] inline void AssertFailed(const std::string& message) {
  throw StorePanic("assertion failed: " + message);
}

template <class... A>
[[noreturn]] void AssertFailedf(fmt::format_string<A...> f, A&&... args) {
  AssertFailed(fmt::format(f, std::forward<A>(args)...));
}

// Throws StorePanic(message) for the fatal errors that are not assertions.
template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  throw StorePanic(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace state::birch
