// What the last scan of a key directory saw: the paths of its key files and
// their latest modification time, so that a rescan opens only files that
// are new or changed.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <limits>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"

namespace state::accounts::keystore {

using common::errors::Error;

// A file's modification time. The zero value lies before every time a file
// system can hold.
struct FileTime {
  int64_t sec = std::numeric_limits<int64_t>::min();
  int64_t nsec = 0;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

using pathSet = std::unordered_set<std::string>;

// The three sets of one comparison; the order within a set means nothing.
struct scanChanges {
  pathSet creates;  // listed now, not before
  pathSet deletes;  // listed before, not now
  pathSet updates;  // listed both times, modified after the earlier latest time

  bool empty() const { return creates.empty() && deletes.empty() && updates.empty(); }
};

// Whether an entry of the key directory is skipped: names ending in "~" or
// starting with "." (editor backups, hidden and temporary files), and every
// entry that is not a regular file (st_mode as fstatat gives it without
// following links).
bool nonKeyFile(std::string_view name, mode_t mode);

// The path of name in dir, joined and clean ("./a" is "a", "/" and "a" is
// "/a"). REQUIRES: dir is clean; name holds no "/" and is neither "." nor "..".
std::string joinDir(const std::string& dir, std::string_view name);

// Thread-safety: scan may be called from several threads; the comparisons
// run one after the other.
class fileCache {
 public:
  // Lists keyDir without following links and compares it with the previous
  // listing: a path is modified when its time is strictly later than the
  // previous lastMod, so a file rewritten with a time not later than that is
  // not seen as changed. Skipped entries get the Trace record "Ignoring file
  // on account scan" (key "path"), and every comparison the Debug record "FS
  // scan times" ("list", "set", "diff": the time of each part on clock).
  // Errors: the listing's ("open <dir>: ...", "read <dir>: ...", "stat
  // <path>: ..."); the cache is then unchanged. An entry removed between
  // listing and stat is left out.
  std::pair<scanChanges, Error> scan(const std::string& keyDir, const common::mclock::Clock& clock);

  // Paths of the last successful listing, and their latest time (the zero
  // FileTime when there were none). Guarded by mu.
  pathSet all;
  FileTime lastMod;
  std::shared_mutex mu;
};

}  // namespace state::accounts::keystore
