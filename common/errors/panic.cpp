/*
 * Reports a fatal condition on standard error and ends the process. Fatal exits with status 1,
 * while the terminate handler, once installed, describes the exception in flight and aborts. Both
 * print the backtrace and flush before ending.
 */
#include "common/errors/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/errors/stack.h"

namespace state::common::errors {

void PrintBacktrace() {
  std::fputs("backtrace:\n", stderr);
  for (const std::string& line : SymbolLines(StackFrames(1, 128))) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

void Fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  PrintBacktrace();
  std::fflush(stderr);
  // _Exit runs no atexit handlers or static destructors and need not flush streams, hence the
  // fflush before it.
  std::_Exit(1);
}

namespace {
[[noreturn]] void OnTerminate() {
  if (auto ex = std::current_exception()) {
    try {
      // Rethrowing gives access to the exception's type. Panic derives from std::exception, so its
      // handler has to come first.
      std::rethrow_exception(ex);
    } catch (const Panic& p) {
      std::fprintf(stderr, "panic: %s\n", p.what());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic: uncaught exception: %s\n", e.what());
    } catch (...) {
      std::fputs("panic: uncaught exception of unknown type\n", stderr);
    }
  } else {
    std::fputs("panic: terminate called without an active exception\n", stderr);
  }
  PrintBacktrace();
  std::fflush(stderr);
  std::abort();
}
}  // namespace

void InstallTerminateHandler() { std::set_terminate(OnTerminate); }

}  // namespace state::common::errors
