// Test support of the conformance tests: a shell command run to its end.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace state::conformance::testing {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output and standard error together
};

inline Outcome RunCommand(const std::string& command) {
  Outcome r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace state::conformance::testing
