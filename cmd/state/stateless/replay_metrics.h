// What a running replay tells a scraper and a trace viewer. The metrics live
// in the default registry, made at start-up (Init):
//   "replay/blocks", "replay/transactions", "replay/gas"  counters of the
//                                                          completed blocks
//   "replay/head/block"      gauge: the number of the last completed block
//   "replay/witness/bytes"   histogram of the serialised witness of a block
//   "replay/execute", "replay/extract", "replay/stateless", "replay/roots",
//   "replay/commit"          timers of the five phases of a block
// While a trace runs, each completed block adds one complete event per
// phase, named after it, with the block number as the argument "block".
//
// Thread-safety: Report may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/mclock/mclock.h"

namespace state::cmd::state::stateless {

// The phases of a block, in the order they run: execution up to the
// block's finalisation; the final writes of the transactions, resolution
// and witness extraction with its statistics row; the stateless
// re-execution; the roots and their checks; the commit with any snapshot.
// With threads the re-execution overlaps the roots, and "roots" is what
// remained of them once it was done.
inline constexpr size_t kPhases = 5;
inline constexpr std::array<std::string_view, kPhases> kPhaseNames = {
    "execute", "extract", "stateless", "roots", "commit"};

// A completed block as the replay saw it.
struct BlockReport {
  uint64_t number = 0;
  uint64_t transactions = 0;
  uint64_t gas = 0;
  // Absent when no witness was extracted.
  std::optional<uint64_t> witnessBytes;
  // Phase i ran from marks[i] to marks[i + 1] (monotonic clock readings).
  std::array<common::mclock::AbsTime, kPhases + 1> marks{};
};

// Registers the metrics; part of the tool's start-up.
void Init();

// Counts the block in the metrics and, while a trace runs, adds its phases.
void Report(const BlockReport& b);

}  // namespace state::cmd::state::stateless
