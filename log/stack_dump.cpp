// Stack dump for the backtrace location of the verbosity filter.
#include "log/stack_dump.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

namespace state::log {

namespace {

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]".
std::string Demangled(std::string_view sym) {
  auto open = sym.find('(');
  auto plus = sym.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(sym);
  }
  std::string mangled(sym.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !d) return std::string(sym);
  std::string out(sym.substr(0, open + 1));
  out += d.get();
  out += sym.substr(plus);
  return out;
}

std::string ReadSmall(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// The state letter of /proc/.../stat: the field after the parenthesised name.
char TaskState(const std::string& dir) {
  std::string stat = ReadSmall(dir + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

std::string StackDump(size_t limit) {
  std::string out;
  long self = syscall(SYS_gettid);
  fmt::format_to(std::back_inserter(out), "thread {} [running]:\n", self);
  void* frames[256];
  int n = backtrace(frames, 256);
  std::unique_ptr<char*, decltype(&std::free)> syms(backtrace_symbols(frames, n), &std::free);
  for (int i = 0; i < n && out.size() < limit; ++i) {
    out += "  ";
    out += syms ? Demangled(syms.get()[i]) : fmt::format("{}", frames[i]);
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
