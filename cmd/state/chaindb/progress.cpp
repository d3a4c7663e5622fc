/*
 * Keeps running gas totals for an import and prints a progress line from a thread of its own as
 * the clock ticks. On a tick the loop asks the callback for the head, turns it into blocks and gas
 * past the start head, and derives the rates from the time since construction. The ledger has its
 * own mutex, while the output stream is written under one the caller shares.
 */
#include "cmd/state/chaindb/progress.h"

#include <fmt/format.h>

#include <array>

#include "common/mclock/timer.h"
#include "metrics/thread.h"

namespace state::cmd::state::chaindb {

void GasLedger::Add(const core::types::Blocks& segment) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t total = cumulative_.empty() ? 0 : cumulative_.back();
  for (const auto& b : segment) {
    total += b->GasUsed();
    cumulative_.push_back(total);
  }
}

uint64_t GasLedger::UpTo(uint64_t head) const {
  if (head <= startHead_) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (cumulative_.empty()) return 0;
  // The head is past the start here, so the difference is at least 1 and the index cannot wrap.
  // The clamp makes a head beyond the added blocks read the last total: with start 100 and three
  // totals, head 102 gives index 1 and head 200 gives index 2.
  const uint64_t i = std::min<uint64_t>(head - startHead_, cumulative_.size()) - 1;
  return cumulative_[i];
}

Rates RatesOf(uint64_t blocks, uint64_t gas, common::mclock::Duration elapsed) {
  Rates r;
  r.blocks = blocks;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0) {
    r.blocksPerSecond = static_cast<double>(blocks) / seconds;
    r.mgasPerSecond = static_cast<double>(gas) / 1e6 / seconds;
  }
  return r;
}

// The thread is the last member to be initialised, because Loop uses the others, quit_ included,
// as soon as it runs.
ProgressLine::ProgressLine(const common::mclock::Clock& clock, common::mclock::Duration period,
                           std::ostream& out, std::mutex& outMu, const GasLedger& gas,
                           std::function<uint64_t()> head)
    : clock_(clock),
      start_(clock.Now()),
      out_(out),
      outMu_(outMu),
      gas_(gas),
      head_(std::move(head)),
      thread_(metrics::StartJoinableThread([this, period] { Loop(period); })) {}

void ProgressLine::Stop() {
  // After a first Stop the thread is no longer joinable, so the destructor's call does nothing.
  // Closing quit_ makes its receive ready, which ends the Select in Loop and lets the join return.
  if (!thread_.joinable()) return;
  quit_.Close();
  thread_.join();
}

void ProgressLine::Loop(common::mclock::Duration period) {
  common::mclock::Ticker tick(clock_, period);
  for (;;) {
    common::mclock::AbsTime at;
    bool quit = false;
    std::array cases{tick.C().RecvCase(&at), common::chan::RecvCase(quit_, &quit)};
    if (common::chan::Select(cases).index != 0) return;
    const uint64_t head = head_();
    const uint64_t blocks = head > gas_.StartHead() ? head - gas_.StartHead() : 0;
    const Rates r = RatesOf(blocks, gas_.UpTo(head), at.Sub(start_));
    std::lock_guard<std::mutex> lock(outMu_);
    out_ << fmt::format("imported {} blocks, head {}, {:.2f} Mgas/s\n", blocks, head,
                        r.mgasPerSecond)
         << std::flush;
  }
}

}  // namespace state::cmd::state::chaindb
