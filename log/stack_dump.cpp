// Stack dump for the backtrace location of the verbosity filter.
#include "log/stack_dump.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/errors/stack.h"

namespace state::log {

namespace {

// Returns the first line only, without its newline. A file that cannot be opened, such as that of
// a thread that has just ended, gives an empty string.
std::string ReadSmall(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// The state letter of /proc/.../stat: the field after the parenthesised name.
char TaskState(const std::string& dir) {
  std::string stat = ReadSmall(dir + "/stat");
  // A thread name may itself contain ')', so the search runs from the right: in "12 (a) b) S" the
  // last one is followed by a blank and then the state, hence the offset of 2.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

std::string StackDump(size_t limit) {
  std::string out;
  long self = syscall(SYS_gettid);
  fmt::format_to(std::back_inserter(out), "thread {} [running]:\n", self);
  for (const std::string& line : common::errors::SymbolLines(common::errors::StackFrames(0, 256))) {
    // Tested before a line is added, so the text can overshoot by one entry; the resize at the end
    // enforces the exact limit.
    if (out.size() >= limit) break;
    out += "  ";
    out += line;
    out += '\n';
  }
  out += "\nthreads:\n";
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || out.size() >= limit) continue;
      std::string dir = std::string("/proc/self/task/") + e->d_name;
      fmt::format_to(std::back_inserter(out), "  {} {} {}\n", e->d_name, ReadSmall(dir + "/comm"),
                     TaskState(dir));
    }
    closedir(d);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace state::log
