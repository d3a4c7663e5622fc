// Broken invariants and unrecoverable conditions.
//
//   Fatal(text)  prints text and a backtrace on standard error and exits with status 1.
//   Panic        an exception carrying a fixed message (store assertions, misuse of a
//                metric snapshot). The store's Update/View/Batch catch it where they
//                are documented to; anywhere else it reaches the terminate handler,
//                which prints "panic: " + the message and a backtrace and aborts.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace state::common::errors {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// Throws Panic(fmt::format(f, args...)).
template <class... A>
[[noreturn]] void Panicf(fmt::format_string<A...> f, A&&... args) {
  throw Panic(fmt::format(f, std::forward<A>(args)...));
}

// Prints text, a newline and the current backtrace on standard error, then
// exits the process with status 1. Never returns.
[[noreturn]] void Fatal(std::string_view text);

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  Fatal(fmt::format(f, std::forward<A>(args)...));
}

// Writes the current call stack to standard error (async-signal-unsafe; for
// use on the way out only).
void PrintBacktrace();

// Installs the terminate handler that reports an uncaught Panic (or any other
// exception) with its message and a backtrace. Called once at start-up.
void InstallTerminateHandler();

}  // namespace state::common::errors
