// What an import has done so far, for its periodic line and its summary:
// blocks and gas up to the chain's head, against the time since the start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/chan/chan.h"
#include "common/mclock/mclock.h"
#include "core/types/block.h"

namespace state::cmd::state::chaindb {

// The gas of the imported blocks, by block number. The main thread adds
// each segment before it inserts it; the progress thread reads.
// Thread-safety: every operation may be called from any thread.
class GasLedger {
 public:
  explicit GasLedger(uint64_t startHead) : startHead_(startHead) {}
  // Blocks from a segment, in order, continuing the ones added before.
  void Add(const core::types::Blocks& segment);
  // The gas of the blocks after the start head up to head (the blocks added).
  uint64_t UpTo(uint64_t head) const;
  uint64_t StartHead() const { return startHead_; }

 private:
  const uint64_t startHead_;
  mutable std::mutex mu_;
  // Running totals: cumulative_[i] is the gas of blocks startHead+1 .. startHead+1+i.
  std::vector<uint64_t> cumulative_;
};

// Blocks imported, blocks per second and millions of gas per second.
struct Rates {
  uint64_t blocks = 0;
  double blocksPerSecond = 0;
  double mgasPerSecond = 0;
};
Rates RatesOf(uint64_t blocks, uint64_t gas, common::mclock::Duration elapsed);

// "imported N blocks, head H, X.XX Mgas/s" every period, from a thread of
// its own, until Stop (or destruction).
class ProgressLine {
 public:
  ProgressLine(const common::mclock::Clock& clock, common::mclock::Duration period,
               std::ostream& out, std::mutex& outMu, const GasLedger& gas,
               std::function<uint64_t()> head);
  ~ProgressLine() { Stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void Stop();

 private:
  void Loop(common::mclock::Duration period);

  const common::mclock::Clock& clock_;
  const common::mclock::AbsTime start_;
  std::ostream& out_;
  std::mutex& outMu_;
  const GasLedger& gas_;
  std::function<uint64_t()> head_;
  common::chan::Chan<bool> quit_{0};
  std::thread thread_;
};

}  // namespace state::cmd::state::chaindb
