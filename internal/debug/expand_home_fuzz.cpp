// Properties of the lexical path cleaner on any input: the result is never
// empty, has no empty or "." elements, no trailing separator (except the
// root alone), and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/debug/expand_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = state::internal::debug::CleanPath(in);
  if (out.empty()) std::abort();
  if (out != "/" && out.back() == '/') std::abort();
  if (out.find("//") != std::string::npos) std::abort();
  std::string_view rest = out;
  if (rest.front() == '/') rest.remove_prefix(1);
  for (size_t i = 0; i <= rest.size();) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view elem = rest.substr(i, j - i);
    if (elem == "." && out != ".") std::abort();
    if (elem == ".." && out.front() == '/') std::abort();
    i = j + 1;
  }
  if (state::internal::debug::CleanPath(out) != out) std::abort();
  return 0;
}
