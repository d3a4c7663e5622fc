// Text forms of a call site.
#include "log/record.h"

#include <fmt/format.h>

#include <cstring>

namespace state::log {

namespace {

#ifdef STATE_LOG_SOURCE_ROOT
// Files compiled without the prefix map (a target that does not link the log
// library directly) still name themselves relative to the tree.
constexpr std::string_view kSourceRoot = STATE_LOG_SOURCE_ROOT "/";
#else
constexpr std::string_view kSourceRoot;
#endif

std::string_view Relative(const char* file) {
  std::string_view f(file ? file : "");
  if (!kSourceRoot.empty() && f.starts_with(kSourceRoot)) f.remove_prefix(kSourceRoot.size());
  if (f.starts_with("./")) f.remove_prefix(2);
  return f;
}

}  // namespace

std::string CallSite::Short() const {
  std::string_view f = Relative(file);
  if (auto slash = f.rfind('/'); slash != std::string_view::npos) f.remove_prefix(slash + 1);
  return fmt::format("{}:{}", f, line);
}

std::string CallSite::QualifiedPath() const {
  std::string_view f = Relative(file);
  if (f.starts_with('/')) return std::string(f);
  std::string out = "state/";
  out += f;
  return out;
}

std::string CallSite::Qualified() const { return fmt::format("{}:{}", QualifiedPath(), line); }

}  // namespace state::log
