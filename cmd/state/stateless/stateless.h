// The stateless replay: blocks one by one from a block source on top of a
// state database. Each block is executed against the trie-backed state, its
// tries resolved and its witness extracted; a stateless state is rebuilt
// from the serialised witness and the block executed again on it; the roots
// are checked, the block's changes committed, and statistics, timings,
// optional witness storage and snapshots kept. Progress and failures are
// plain text on the output stream.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "cmd/state/stateless/block_provider.h"
#include "common/context.h"
#include "core/genesis.h"

namespace state::cmd::state::stateless {

struct StatelessArgs {
  // The first block to replay.
  uint64_t blockNum = 1;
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
  std::string starkBlocksFile;
  std::string starkStatsBase = "stark_stats";
  bool useStatelessResolver = false;
  std::string witnessDatabasePath;
  bool writeHistory = false;

  // The chain: its genesis is set up at block 1 and its configuration
  // drives execution, the DAO rule, the fork flags and both chain managers.
  // REQUIRES: genesis.Config is set.
  core::Genesis genesis;
  // The block whose witness extraction, stateless state and pre-root
  // calculation trace.
  uint64_t traceBlock = 50492;
};

// Points where tests step into a replay.
struct StatelessHooks {
  // Called with the block number after the block's state was committed into
  // the staged batch; an error fails the block as a failing change-set write.
  std::function<Error(uint64_t blockNum)> afterCommitBlock;
  // Called after each block's timings line; true interrupts the replay as a
  // signal does.
  std::function<bool(uint64_t nextBlock)> interrupt;
};

struct StatelessResult {
  // 0: the source ended or the replay was interrupted; 1: a block failed or
  // a fatal error stopped the replay.
  int status = 0;
  // The fatal error's text, empty without one.
  std::string fatal;
  bool fatalByUser = false;
};

// Runs the replay; every way out runs the clean-up first (a fatal error
// too, which comes back in the result instead of ending the process).
StatelessResult Stateless(const common::Context& ctx, const StatelessArgs& args,
                          std::ostream& out = std::cout, const StatelessHooks& hooks = {});

// The opener of the tool: a B+tree-backed database with every bucket.
CreateDbFunc BirchOpener();

}  // namespace state::cmd::state::stateless
