// The import: an export file turned into a chain database by the chain
// manager's own insertion, so the database holds what a node writes
// (blocks, total difficulties, receipts, the state with its change sets and
// history indices, preimages, the head markers).
//
// Steps: before the database is opened for writing, the export file is
// checked against the genesis in use, or against the chain the database
// holds, reading past the blocks it holds (each must be the one it holds);
// the genesis is set up (with history); the rest of the file goes to
// InsertChain in segments, each committed when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "core/genesis.h"
#include "internal/debug/signals.h"

namespace state::cmd::state::chaindb {

using common::errors::Error;

struct ImportArgs {
  std::string chaindata;
  // "exportfile://PATH"; other schemes are refused.
  std::string blockSource;
  // The genesis in use, and how messages name it ("the main network").
  const core::Genesis* genesis = nullptr;
  std::string genesisName;
  // Off: the proof-of-work engine checks everything but the seal.
  bool verifySeals = false;
  // A segment ends at whichever bound it reaches first.
  size_t segmentBlocks = 1000;
  uint64_t segmentBytes = 64ull << 20;
  // The clock of the progress line and the rates (null: the system's).
  const common::mclock::Clock* clock = nullptr;
  std::chrono::seconds progressEvery{10};
  // Where SIGINT and SIGTERM arrive (null: a new subscription, ended on
  // return).
  std::shared_ptr<internal::debug::SignalQueue> interrupt;
  // Test seam: called with the head after each segment went in.
  std::function<void(uint64_t head)> afterSegment;
};

struct ImportResult {
  uint64_t imported = 0;  // blocks this run added
  uint64_t head = 0;      // the chain database's head when the run ended
  int signal = 0;         // the signal that stopped the run; 0: none
};

// Imports args.blockSource into args.chaindata. Prints "Source of blocks:
// export file @ PATH", a progress line every args.progressEvery, and at the
// end "Imported N blocks in T: B blocks/s, G Mgas/s; chain database PATH
// holds blocks 0 to H, SIZE" (also when the run stops early).
//
// An error is one line naming the cause: a source or database that does
// not open or fit (another genesis, a state file of the replay, a gap), a
// damaged export file ("... after block N"), or a block the chain manager
// refused ("block N (HASH) failed: <its error>"); every block before it is
// committed and the error ends with the head the database holds. A signal
// before the database is opened ends the run with "interrupted: nothing
// was written"; later, the block in hand is finished and what went in is
// committed ("interrupted: the blocks imported so far are committed"
// before the summary). Either way result.signal is set. Nothing is written
// outside args.chaindata but the chain manager's trie dumps in the working
// folder ("root_N.txt" of a block whose root is wrong, "right_N.txt" of one
// a "root_N.txt" there asked to watch).
//
// REQUIRES: args.genesis is set and has a configuration.
std::pair<ImportResult, Error> Import(const ImportArgs& args, std::ostream& out);

}  // namespace state::cmd::state::chaindb
