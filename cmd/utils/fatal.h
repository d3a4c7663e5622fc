// The tool's way to end on a bad input: one "Fatal: ..." line where the user
// sees it, then status 1.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace state::cmd::utils {

// Writes line to standard output and then to standard error, or to standard
// error only when both are the same file (same device and inode), flushes
// stdio and ends the process with status 1 without running destructors.
// With frames on, the calling thread's frame list follows on standard error.
[[noreturn]] void FatalLine(std::string_view line);

// Whether FatalLine adds the frame list: a user's mistake is one line, and
// the most detailed verbosity asks for where it was found as well.
void ShowFatalFrames(bool on);

// "Fatal: " + the formatted message + "\n" through FatalLine.
template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  FatalLine("Fatal: " + fmt::format(format, std::forward<Args>(args)...) + "\n");
}

}  // namespace state::cmd::utils
