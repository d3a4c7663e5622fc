// The end-of-run summary of a replay: the blocks replayed and their wall
// time, the rates of blocks, transactions and gas, the serialised witness
// sizes (total, mean, p50, p95, max) and where the output files are.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/mclock/mclock.h"

namespace state::cmd::state::stateless {

// The paths the summary names, as the replay was given them.
struct SummaryFiles {
  std::string stats;
  std::string timings;
  std::string state;
};

// Thread-compatible.
class ReplaySummary {
 public:
  // Reserves room for the witness sizes of that many blocks at once, so
  // that a replay does not grow the list block by block.
  explicit ReplaySummary(size_t reserve = 4096) { witnessBytes_.reserve(reserve); }

  // A completed block.
  void AddBlock(uint64_t number, uint64_t transactions, uint64_t gas);
  // The serialised size of a completed block's witness.
  void AddWitness(uint64_t bytes) { witnessBytes_.push_back(bytes); }

  // The summary block, lines indented under "Summary:". Percentiles are by
  // nearest rank (the smallest size that at least p% of the witnesses do
  // not exceed). Paths are shown absolute. Sorts the sizes kept.
  void Write(std::ostream& out, common::mclock::Duration wall, const SummaryFiles& files);

 private:
  uint64_t blocks_ = 0, first_ = 0, last_ = 0;
  uint64_t transactions_ = 0, gas_ = 0;
  std::vector<uint64_t> witnessBytes_;
};

}  // namespace state::cmd::state::stateless
