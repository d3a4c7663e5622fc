// The replay's timings file, "timings.txt": the header
// "blockNr,exec,resolve,stateless_exec,calc_root,mod_root", then one line per
// completed block: the number of the next block and five spans of that
// block's cycle in nanoseconds (BlockTimes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

// The name of the file in the working folder.
inline constexpr std::string_view kTimingsFile = "timings.txt";

// The moments of one block's cycle, each read from the monotonic clock as a
// step ends. The timings line and the phases of the metrics are the spans
// between them; witness extraction and the statistics row fall between
// `resolved` and `extracted`, in neither "resolve" nor "stateless_exec".
struct BlockTimes {
  // The block came from the source: execution starts.
  common::mclock::AbsTime obtained;
  // The block's rewards are credited: execution ends.
  common::mclock::AbsTime assembled;
  // The transactions' final writes and the resolution are done.
  common::mclock::AbsTime resolved;
  // The witness is extracted and its statistics row written: re-execution
  // from it starts.
  common::mclock::AbsTime extracted;
  // Re-execution and its root check are done.
  common::mclock::AbsTime reexecuted;
  // The roots start: at `reexecuted` in one thread; with threads, as soon
  // as re-execution went to the worker, which the roots then overlap.
  common::mclock::AbsTime rooting;
  // The pre-root is calculated (when asked for): the trie update starts.
  common::mclock::AbsTime updating;
  // The trie update is done.
  common::mclock::AbsTime updated;
  // The roots are checked: the commit starts.
  common::mclock::AbsTime checked;
  // The commit and any snapshot are done. Read only when the block is
  // reported to the metrics.
  common::mclock::AbsTime committed;
};

// Thread-compatible.
class TimingsFile {
 public:
  // Creates or truncates path and writes the header; the error names the
  // path and why it could not be opened.
  static std::pair<std::unique_ptr<TimingsFile>, Error> Create(const std::string& path);
  ~TimingsFile();
  TimingsFile(const TimingsFile&) = delete;
  TimingsFile& operator=(const TimingsFile&) = delete;

  // Appends the line of a completed block and flushes it, so that the file
  // can be read while a replay runs for hours. A failure is kept, not
  // returned: the replay goes on and reports it when it ends.
  void Add(uint64_t nextBlock, const BlockTimes& t);
  // Flushes; the first failure of any write so far, this one included.
  Error Flush();
  // The first failure kept, if any.
  const Error& Err() const { return err_; }

 private:
  explicit TimingsFile(std::FILE* file) : file_(file) {}
  // Keeps the failure errno names unless one is kept already.
  void keep();

  std::FILE* file_;
  Error err_;
};

}  // namespace state::cmd::state::stateless
