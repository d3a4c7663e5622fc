#include "common/debug/callers.h"

#include "common/errors/stack.h"

namespace state::common::debug {

__attribute__((noinline)) std::vector<std::string> Callers(size_t show) {
  std::vector<std::string> names;
  if (show == 0) return names;
  // Skipped frames may come between named ones, so look somewhat deeper.
  for (void* pc : errors::StackFrames(1, 4 * show + 16)) {
    std::string name = errors::FunctionName(pc);
    if (name.empty()) continue;
    names.push_back(std::move(name));
    if (names.size() == show) break;
  }
  return names;
}

__attribute__((noinline)) std::string CallersList(size_t show) {
  auto names = Callers(show + 1);
  std::string out = "[";
  for (size_t i = 1; i < names.size(); ++i) {  // names[0] is this function
    if (i > 1) out += " ";
    out += names[i];
  }
  return out + "]";
}

}  // namespace state::common::debug
