#include "common/errors/stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace state::common::errors {

namespace {

// The demangled form of a mangled name, or empty.
std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  if (status != 0 || !d) return std::string();
  return std::string(d.get());
}

}  // namespace

__attribute__((noinline)) std::vector<void*> StackFrames(size_t skip, size_t max) {
  // Room for this function's frame and for frames an instrumented build puts
  // in front of it (a sanitizer's wrapper of backtrace).
  constexpr size_t kOwn = 4;
  std::vector<void*> frames(max + skip + kOwn);
  int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  frames.resize(static_cast<size_t>(n));
  // The frames up to and including this function's own are not the caller's.
  size_t own = 1;
  for (size_t i = 0; i < frames.size() && i < kOwn; ++i) {
    Dl_info info;
    if (dladdr(static_cast<char*>(frames[i]) - 1, &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&StackFrames)) {
      own = i + 1;
      break;
    }
  }
  size_t drop = std::min(frames.size(), own + skip);
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(drop));
  if (frames.size() > max) frames.resize(max);
  return frames;
}

std::vector<std::string> SymbolLines(const std::vector<void*>& frames) {
  std::vector<std::string> out;
  std::unique_ptr<char*, decltype(&std::free)> syms(
      backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (syms) {
      out.push_back(DemangledSymbolLine(syms.get()[i]));
    } else {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "%p", frames[i]);
      out.emplace_back(buf);
    }
  }
  return out;
}

std::string DemangledSymbolLine(std::string_view sym) {
  auto open = sym.find('(');
  auto plus = sym.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(sym);
  }
  std::string mangled(sym.substr(open + 1, plus - open - 1));
  std::string d = Demangle(mangled.c_str());
  if (d.empty()) return std::string(sym);
  std::string out(sym.substr(0, open + 1));
  out += d;
  out += sym.substr(plus);
  return out;
}

std::string FunctionName(void* pc) {
  Dl_info info;
  // A return address points past the call; one byte back stays inside the
  // caller even when the call is its last instruction.
  void* in = static_cast<char*>(pc) - 1;
  if (dladdr(in, &info) == 0 || info.dli_sname == nullptr) return std::string();
  std::string d = Demangle(info.dli_sname);
  return d.empty() ? std::string(info.dli_sname) : d;
}

}  // namespace state::common::errors
