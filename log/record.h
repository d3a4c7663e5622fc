// One log event (Record), its call site, and the message argument that
// captures the call site of every logging call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<source_location>)
#include <source_location>
#endif

#include "log/clock.h"
#include "log/level.h"
#include "log/value.h"

namespace state::log {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Compilers whose library lacks std::source_location (clang 14 with libstdc++
// 12, used for fuzz builds) get the same call-site builtins through this.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          uint_least32_t line = __builtin_LINE(),
                                          uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    l.column_ = column;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};
#endif

// The code that made a logging call. Files are compiled with a prefix map (see
// log/CMakeLists.txt) so `file` is relative to the repository root, for example
// "core/state/database.cpp". The strings are static (string literals).
struct CallSite {
  const char* file = "";
  const char* function = "";
  uint32_t line = 0;
  uint32_t column = 0;

  static CallSite From(const SourceLocation& l) {
    return CallSite{l.file_name(), l.function_name(), static_cast<uint32_t>(l.line()),
                    static_cast<uint32_t>(l.column())};
  }

  // Base name of the file and the line: "database.cpp:57".
  std::string Short() const;
  // "state/" + the file's path below the repository root: "state/core/state/database.cpp".
  // A file outside the tree keeps its absolute path.
  std::string QualifiedPath() const;
  // QualifiedPath() + ":" + line.
  std::string Qualified() const;

  // Identity of the call site: two calls from the same statement compare equal.
  friend bool operator==(const CallSite& a, const CallSite& b) {
    return a.file == b.file && a.line == b.line && a.column == b.column;
  }
};

struct CallSiteHash {
  size_t operator()(const CallSite& c) const noexcept {
    uint64_t h = reinterpret_cast<uintptr_t>(c.file);
    h ^= (static_cast<uint64_t>(c.line) << 20 | c.column) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The key names that formats use for a record's own fields.
struct RecordKeyNames {
  std::string_view time = "t";
  std::string_view msg = "msg";
  std::string_view lvl = "lvl";
  std::string_view ctx = "ctx";
};

// One log event. Built once per logging call and handed by reference down the
// handler chain; handlers may change it in place. `ctx` alternates keys and
// values and always has even length when built by a Logger.
struct Record {
  Time time;
  Lvl lvl = LvlInfo;
  std::string msg;
  std::vector<LogValue> ctx;
  CallSite call;
  RecordKeyNames key_names;
};

// The message of a logging call. Its implicit constructor runs at the call
// site, so the default argument captures the caller's location:
//   log::Info("Opened database", "path", p);   // call site = this line
// REQUIRES: the text outlives the logging call (any argument expression does).
struct Message {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Message(
      const S& s, SourceLocation loc = SourceLocation::current())  // NOLINT: implicit
      : text(s), loc(loc) {}

  CallSite Site() const { return CallSite::From(loc); }

  std::string_view text;
  // Kept as captured (one pointer with std::source_location): a filtered-out
  // call then copies almost nothing.
  SourceLocation loc;
};

}  // namespace state::log
