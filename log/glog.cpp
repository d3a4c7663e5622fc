// The verbosity filter: global level, module patterns and backtrace location.
#include "log/glog.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

// GCC 12 reports false "maybe uninitialized" warnings inside <regex> when
// sanitizers change inlining; the header is not ours to fix.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "log/stack_dump.h"

namespace state::log {

namespace errors = common::errors;

// The filter passes a record on if the global level admits it, or else if the first pattern
// matching its source path does. Vmodule compiles the rules into these matchers, and BacktraceAt
// sets one call site whose records get a stack dump. Log reads both settings. Atomic counters tell
// it whether a feature is in use, so it takes the lock just when there is something to look up.
// Results are cached per call site, which makes the regex search a one-time cost for each set of
// rules.
struct GlogHandler::Matcher {
  std::regex re;
};

namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

std::string_view Trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  // Text made up of blanks alone gives an empty view, which the callers reject as a missing part.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// There is one more piece than there are separators, and empty pieces are kept. The callers rely
// on this when they require exactly two parts.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// A decimal int with an optional sign.
std::optional<int> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars accepts a minus but no plus, so the sign is handled above. A second sign is refused
  // here, or +-5 would pass.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (neg) v = -v;
  // The wider type lets the smallest int be parsed as a positive number and negated before the
  // range check.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

bool IsSourceFile(std::string_view name) { return name.ends_with(".cpp") || name.ends_with(".h"); }

std::string EscapeRegex(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string PatternExpression(std::string_view pattern) {
  std::string re = ".*";
  for (std::string_view comp : Split(pattern, '/')) {
    if (comp == "*") {
      re += "(/.*)?";
    } else if (!comp.empty()) {
      re += '/';
      re += EscapeRegex(comp);
    }
  }
  if (!IsSourceFile(pattern)) re += "/[^/]+\\.(cpp|h)";
  re += '$';
  return re;
}

}  // namespace

// The new list is built aside and swapped in once every rule has parsed, so an error leaves the
// old rules in force. An empty ruleset removes all patterns.
errors::Error GlogHandler::Vmodule(std::string_view ruleset) {
  std::vector<pattern> filter;
  for (std::string_view rule : Split(ruleset, ',')) {
    if (rule.empty()) continue;
    std::vector<std::string_view> parts = Split(rule, '=');
    if (parts.size() != 2) return errVmoduleSyntax;
    std::string_view pat = Trim(parts[0]);
    std::string_view num = Trim(parts[1]);
    if (pat.empty() || num.empty()) return errVmoduleSyntax;
    std::optional<int> level = ParseInt(num);
    if (!level) return errVmoduleSyntax;
    // A level of zero or less is valid but adds no pattern, so a later rule can still match the
    // same files.
    if (*level <= 0) continue;
    try {
      auto m = std::make_shared<Matcher>(Matcher{std::regex(PatternExpression(pat))});
      filter.push_back(pattern{std::move(m), static_cast<Lvl>(*level)});
    } catch (const std::regex_error&) {
      return errVmoduleSyntax;
    }
  }
  std::unique_lock<std::shared_mutex> lock(lock_);
  patterns_ = std::move(filter);
  // Cached levels came from the old patterns and must go under the same lock, or call sites
  // already seen would keep their former level.
  siteCache_.clear();
  override_.store(static_cast<uint32_t>(patterns_.size()), std::memory_order_relaxed);
  return {};
}

errors::Error GlogHandler::BacktraceAt(std::string_view location) {
  std::vector<std::string_view> parts = Split(location, ':');
  if (parts.size() != 2) return errTraceSyntax;
  std::string_view file = Trim(parts[0]);
  std::string_view line = Trim(parts[1]);
  if (file.empty() || line.empty() || !IsSourceFile(file)) return errTraceSyntax;
  std::optional<int> n = ParseInt(line);
  // A line below 1 names no call site: refuse it rather than never firing.
  if (!n || *n < 1) return errTraceSyntax;
  // Stored in the form call sites are compared in, so " db.cpp: 07" still
  // fires, and a path as its qualified path.
  if (file.starts_with("./")) file.remove_prefix(2);
  const bool qualified = file.find('/') != std::string_view::npos;
  std::string canonical = qualified && !file.starts_with('/') ? "state/" : "";
  canonical += std::string(file) + ":" + std::to_string(*n);
  std::unique_lock<std::shared_mutex> lock(lock_);
  // The text and its form change under one lock, so Log cannot compare a new location in the old
  // form.
  location_ = std::move(canonical);
  qualified_ = qualified;
  backtrace_.store(static_cast<uint32_t>(location_.size()), std::memory_order_relaxed);
  return {};
}

errors::Error GlogHandler::Log(Record& r) {
  if (backtrace_.load(std::memory_order_relaxed) != 0) {
    bool here;
    {
      std::shared_lock<std::shared_mutex> lock(lock_);
      here = location_ == (qualified_ ? r.call.Qualified() : r.call.Short());
    }
    if (here) {
      // The caller's record is changed in place. The new level also decides the checks below, so a
      // dump is dropped if neither the global level nor a pattern admits info.
      r.lvl = LvlInfo;
      r.msg += "\n\n";
      r.msg += StackDump(kBacktraceDumpLimit);
    }
  }
  // A larger number is more verbose. Records that pass here skip the patterns, so a pattern can
  // admit more records but not hold any back.
  if (level_.load(std::memory_order_relaxed) >= static_cast<uint32_t>(r.lvl)) {
    return origin_->Log(r);
  }
  if (override_.load(std::memory_order_relaxed) == 0) return {};

  Lvl site_level = LvlCrit;
  bool cached;
  {
    std::shared_lock<std::shared_mutex> lock(lock_);
    auto it = siteCache_.find(r.call);
    cached = it != siteCache_.end();
    if (cached) site_level = it->second;
  }
  if (!cached) {
    std::string path = r.call.QualifiedPath();
    std::unique_lock<std::shared_mutex> lock(lock_);
    // The patterns are read under the exclusive lock, so the cached level belongs to the rules in
    // force even if Vmodule ran since the lookup.
    site_level = LvlCrit;
    for (const pattern& p : patterns_) {
      if (std::regex_search(path, p.matcher->re)) {
        site_level = p.level;
        // The first match wins: with p2p=3,table.cpp=5 the file state/p2p/table.cpp gets level 3.
        break;
      }
    }
    // A site without a match is stored too, so its next record is decided without a search.
    siteCache_[r.call] = site_level;
  }
  // The lock has been released by now, so a slow handler does not hold up other threads or a
  // change of rules.
  if (site_level >= r.lvl) return origin_->Log(r);
  return {};
}

}  // namespace state::log
