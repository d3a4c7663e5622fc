/*
 * Ends the process after writing one line straight to the descriptors, past stdio's buffers.
 */
#include "cmd/utils/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/errors/panic.h"

namespace state::cmd::utils {

namespace {

// Loops because write may accept only part of the text; an error ends the attempt silently, as the
// process is about to exit.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A failed fstat counts as different files, so FatalLine then tries both descriptors.
bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::atomic<bool> frames{false};

}  // namespace

void ShowFatalFrames(bool on) { frames.store(on); }

void FatalLine(std::string_view line) {
  // Whatever the program printed before must come out ahead of the line.
  std::fflush(nullptr);
  if (!SameFile(STDOUT_FILENO, STDERR_FILENO)) WriteAll(STDOUT_FILENO, line);
  WriteAll(STDERR_FILENO, line);
  if (frames.load()) {
    common::errors::PrintBacktrace();
    // _Exit does not flush stdio.
    std::fflush(stderr);
  }
  std::_Exit(1);
}

}  // namespace state::cmd::utils
