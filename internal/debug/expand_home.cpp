// expandHome and the lexical path cleaner.
#include "internal/debug/expand_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace state::internal::debug {

namespace {

std::string SystemUserHome() {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives result 0 with found null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buf; the returned string copies it before buf is destroyed.
    return found->pw_dir;
  }
  return {};
}

UserHomeLookup& Lookup() {
  // Never deleted, so the lookup stays usable while other statics are destroyed.
  static UserHomeLookup* const lookup = new UserHomeLookup(SystemUserHome);
  return *lookup;
}

}  // namespace

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return Lookup()();
}

UserHomeLookup SetUserHomeLookupForTest(UserHomeLookup lookup) {
  UserHomeLookup old = std::move(Lookup());
  // An empty lookup restores the system one.
  Lookup() = lookup ? std::move(lookup) : UserHomeLookup(SystemUserHome);
  return old;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." elements of a relative path, kept
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only a named element can be cancelled: "../a/../b" drops a but keeps the leading "..",
      // giving "../b". In a rooted path a surplus ".." vanishes, so "/../a" becomes "/a".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // "a/.." leaves no parts and yields ".".
  return out.empty() ? "." : out;
}

std::string expandHome(std::string_view path) {
  std::string p(path);
  // "~" alone and "~name/x" are not expanded.
  if (p.size() >= 2 && p[0] == '~' && (p[1] == '/' || p[1] == '\\')) {
    std::string home = HomeDir();
    // Without a home directory, "~/x" stays as written; a doubled slash after a home ending in '/'
    // is removed by CleanPath.
    if (!home.empty()) p = home + p.substr(1);
  }
  return CleanPath(p);
}

}  // namespace state::internal::debug
