// How the store stops on a broken invariant or a corrupted file.
//
// Every fatal stop throws common::errors::Panic so that the managed
// transactions and the fuzz harness can catch it. Assertions carry the prefix
// "assertion failed: "; the store's other fatal errors carry their bare text.
#pragma once

#include <fmt/format.h>

#include <string>

#include "common/errors/panic.h"

namespace state::birch {

// Throws Panic("assertion failed: " + message).
[[noreturn]] inline void AssertFailed(const std::string& message) {
  throw common::errors::Panic("assertion failed: " + message);
}

template <class... A>
[[noreturn]] void AssertFailedf(fmt::format_string<A...> f, A&&... args) {
  AssertFailed(fmt::format(f, std::forward<A>(args)...));
}

// Throws Panic(message) for the fatal errors that are not assertions.
template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  throw common::errors::Panic(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace state::birch
