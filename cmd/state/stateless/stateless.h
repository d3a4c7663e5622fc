// The stateless replay: blocks one by one from a block source on top of a
// state database. Each block is executed against the trie-backed state, its
// tries resolved and its witness extracted; a stateless state is rebuilt
// from the serialised witness and the block executed again on it; the roots
// are checked, the block's changes committed, and statistics, timings,
// optional witness storage and snapshots kept. Progress and failures are
// plain text on the output stream, which the run ends with a summary
// (summary.h); metrics and trace events follow it while it runs
// (replay_metrics.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "cmd/state/stateless/block_provider.h"
#include "common/context.h"
#include "common/mclock/mclock.h"
#include "core/genesis.h"

namespace state::cmd::state::stateless {

// The opener of the tool: a B+tree-backed database with every bucket.
CreateDbFunc BirchOpener();
// An existing B+tree database read-only, under a shared lock that waits a
// second for another process's; never created or changed.
CreateDbFunc BirchReadOnlyOpener();

// The longest the replay goes on without committing its state file: a run
// killed any time loses at most the blocks of one interval.
inline constexpr std::chrono::seconds kCommitInterval{60};

struct StatelessArgs {
  // The first block to replay.
  uint64_t blockNum = 1;
  // Whether blockNum was asked for; a replay left at the default first
  // block only starts over a state file that holds nothing past the
  // genesis. A blockNum other than 1 counts as asked for.
  bool blockGiven = false;
  std::string blockSourceURI;
  // The state database.
  std::string statefile = "state";
  uint32_t triesize = 4 * 1024 * 1024;
  bool tryPreRoot = false;
  // Snapshot interval (0: never) and the first block eligible.
  uint64_t interval = 0;
  uint64_t ignoreOlderThan = 0;
  // The first block whose witness is extracted and re-executed.
  uint64_t witnessThreshold = 1;
  std::string statsfile = "stateless.csv";
  bool verifySnapshot = true;
  bool binary = false;
  CreateDbFunc createDb;
  // Opens a database that must not change: the chain database of a "db"
  // source, and the first look at the state file.
  CreateDbFunc openDb = BirchReadOnlyOpener();
  std::string starkBlocksFile;
  std::string starkStatsBase = "stark_stats";
  bool useStatelessResolver = false;
  std::string witnessDatabasePath;
  bool writeHistory = false;

  // The chain: its genesis is set up at block 1 and its configuration
  // drives execution, the DAO rule, the fork flags and both chain managers.
  // REQUIRES: genesis.Config is set.
  core::Genesis genesis;
  // How messages name where the genesis came from.
  std::string genesisName = "the main network";
  // The clock of the commit at least every kCommitInterval; null: the
  // system's.
  const common::mclock::Clock* commitClock = nullptr;
  // The clock the progress line's rate and the summary's wall time are read
  // from; null: the system's.
  const common::mclock::Clock* clock = nullptr;
  // The end-of-run summary, the replay metrics and the trace events of the
  // phases (replay_metrics.h); off only to measure what they cost.
  bool report = true;
  // The block whose witness extraction, stateless state and pre-root
  // calculation trace.
  uint64_t traceBlock = 50492;
  // 0: everything on the calling thread. N >= 1: the senders of the next
  // blocks are recovered ahead by N workers, and each block's run on the
  // state rebuilt from its witness goes to a thread of its own while the
  // calling thread updates the trie. What is printed, written and committed
  // is the same either way (docs/usage.md, "Threads").
  uint32_t threads = 0;
};

// The default of --threads: the processors but one, at least 1.
uint32_t DefaultReplayThreads();

// Blocks the replay reads ahead of the one it executes, for the senders'
// recovery, when it runs with threads.
inline constexpr size_t kReplayLookAhead = 4;

// Points where tests step into a replay.
struct StatelessHooks {
  // Called with the block number after the block's state was committed into
  // the staged batch; an error fails the block as a failing change-set write.
  std::function<Error(uint64_t blockNum)> afterCommitBlock;
  // Called after each block's timings line; true interrupts the replay as a
  // signal does.
  std::function<bool(uint64_t nextBlock)> interrupt;
  // Called before each commit of the state file (final: the one on the way
  // out); an error fails that commit in the store's place.
  std::function<Error(bool final)> beforeCommit;
  // Called with the block number where the block has run on the state
  // rebuilt from its witness (on the worker, with threads); an error fails
  // that run as a failing transaction there does.
  std::function<Error(uint64_t blockNum)> afterWitnessRun;
};

struct StatelessResult {
  // 0: the source ended or the replay was interrupted; 1: a block failed, a
  // fatal error stopped the replay, or the final commit or a flush of an
  // output file failed. The last lines then name the block the state file
  // holds.
  int status = 0;
  // The fatal error's text, empty without one.
  std::string fatal;
  bool fatalByUser = false;
};

// Runs the replay; every way out runs the clean-up first (a fatal error
// too, which comes back in the result instead of ending the process). The
// inputs (the block source, the stark-block file, the state file's record
// and the genesis the source starts from) are checked before any output is
// made, so a run refused for them leaves every file as it was. A store
// Panic from a damaged file is not caught: it unwinds without clean-up, so
// nothing more is written.
StatelessResult Stateless(const common::Context& ctx, const StatelessArgs& args,
                          std::ostream& out = std::cout, const StatelessHooks& hooks = {});

}  // namespace state::cmd::state::stateless
