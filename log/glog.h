// GlogHandler: the verbosity filter with per-file module patterns and a
// backtrace location.
//
// Source files in patterns and locations are the project's own: ".cpp" and
// ".h" (a logging call inside an inline function reports its header). A call
// site's qualified path is "state/" + its path below the repository root, so
// the pattern "p2p" selects "state/p2p/server.cpp" but not
// "state/p2p/discover/table.cpp"; "eth/*" selects every file below any "eth"
// folder; "database.cpp" or "core/state/database.cpp" one file.
//
// Thread-safety: all operations may be called concurrently with Log, except
// SetHandler, which must happen before the filter is in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/error.h"
#include "log/handler.h"

namespace state::log {

inline constexpr common::errors::FixedError errVmoduleSyntax{
    "expect comma-separated list of filename=N"};
inline constexpr common::errors::FixedError errTraceSyntax{"expect file:234"};

// Size at which the stack dump attached at the backtrace location is cut.
inline constexpr size_t kBacktraceDumpLimit = 1 << 20;

class GlogHandler final : public Handler {
 public:
  // A filter over origin with verbosity 0 (only Crit passes), no patterns and
  // no backtrace location.
  explicit GlogHandler(HandlerPtr origin) : origin_(std::move(origin)) {}

  // Replaces the target. REQUIRES: no concurrent Log.
  void SetHandler(HandlerPtr h) { origin_ = std::move(h); }

  // Records whose level is at most lvl pass (atomic store).
  void Verbosity(Lvl lvl) { level_.store(static_cast<uint32_t>(lvl), std::memory_order_relaxed); }

  // Installs module patterns "pattern=N,...". Rules of level <= 0 are dropped;
  // an empty ruleset switches the patterns off. Errors: errVmoduleSyntax; the
  // patterns in force then stay as they were.
  common::errors::Error Vmodule(std::string_view ruleset);

  // Records logged at "file.cpp:N" (base name and line) become Info records
  // with "\n\n" and a stack dump appended to their message. A file with a
  // folder ("core/genesis.cpp:145", the form call-site locations print)
  // names that one file below the repository root; a bare name names every
  // file of that name. Blanks around the file and the line are ignored.
  // Errors: errTraceSyntax (no ":", not a source file, a line that is not a
  // number of at least 1), leaving the previous location.
  common::errors::Error BacktraceAt(std::string_view location);

  // In order: backtrace location; global level; no patterns: drop; the call
  // site's level from the cache, else from the first matching pattern.
  // Returns the target's error.
  common::errors::Error Log(Record& r) override;

  // No lock: false only when the global level rejects l and neither patterns
  // nor a backtrace location are set.
  bool MayPass(Lvl l) const override {
    return static_cast<uint32_t>(l) <= level_.load(std::memory_order_relaxed) ||
           override_.load(std::memory_order_relaxed) != 0 ||
           backtrace_.load(std::memory_order_relaxed) != 0;
  }

 private:
  struct Matcher;  // a compiled regular expression (glog.cpp)
  struct pattern {
    std::shared_ptr<const Matcher> matcher;
    Lvl level;
  };

  HandlerPtr origin_;
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> override_{0};
  std::atomic<uint32_t> backtrace_{0};

  mutable std::shared_mutex lock_;  // guards patterns_, siteCache_, location_
  std::vector<pattern> patterns_;
  std::unordered_map<CallSite, Lvl, CallSiteHash> siteCache_;
  std::string location_;
  // Whether location_ is a qualified path ("state/core/genesis.cpp:145")
  // rather than a base name.
  bool qualified_ = false;
};

using GlogHandlerPtr = std::shared_ptr<GlogHandler>;

inline GlogHandlerPtr NewGlogHandler(HandlerPtr h) {
  return std::make_shared<GlogHandler>(std::move(h));
}

}  // namespace state::log
