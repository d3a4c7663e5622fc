/*
 * Collects block totals and witness sizes during a replay and turns them into one text at its end.
 * AddBlock only updates counters, while the sizes are kept whole because percentiles need them
 * sorted. Write composes the full text first and sends it to the stream in one piece.
 */
#include "cmd/state/stateless/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "common/format.h"

namespace state::cmd::state::stateless {

namespace {

// Falls back to the path as given if it cannot be made absolute. Normalising works on the text
// alone, so "/a/./state" becomes "/a/state" and symbolic links stay unresolved.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The nearest-rank percentile p (in percent) of sorted, non-empty values.
uint64_t Percentile(const std::vector<uint64_t>& sorted, uint64_t p) {
  const uint64_t n = sorted.size();
  // Rounds p * n / 100 up in integers: for 21 values and p = 95, 2094 / 100 gives rank 20, index
  // 19. The lower bound of 1 below keeps p = 0 from indexing before the start.
  const uint64_t rank = (p * n + 99) / 100;
  return sorted[std::max<uint64_t>(rank, 1) - 1];
}

}  // namespace

void ReplaySummary::AddBlock(uint64_t number, uint64_t transactions, uint64_t gas) {
  // The range shown is that of the first and latest calls, not a minimum and maximum.
  if (blocks_ == 0) first_ = number;
  last_ = number;
  ++blocks_;
  transactions_ += transactions;
  gas_ += gas;
}

void ReplaySummary::Write(std::ostream& out, common::mclock::Duration wall,
                          const SummaryFiles& files) {
  const double secs = static_cast<double>(wall.count()) / 1e9;
  // A zero duration yields 0.00 instead of a division by zero.
  auto rate = [&](double n) { return secs > 0 ? n / secs : 0.0; };
  std::string text = fmt::format("Summary: {} blocks replayed", blocks_);
  if (blocks_ > 0) text += fmt::format(" ({} to {})", first_, last_);
  text += fmt::format(" in {}\n", common::DurationText(wall.count()));
  text += fmt::format("  {:.2f} blocks/s, {:.2f} transactions/s, {:.2f} Mgas/s\n",
                      rate(static_cast<double>(blocks_)), rate(static_cast<double>(transactions_)),
                      rate(static_cast<double>(gas_) / 1e6));
  // The mean, the percentiles and back() all need at least one size.
  if (witnessBytes_.empty()) {
    text += "  witness bytes: none extracted\n";
  } else {
    std::sort(witnessBytes_.begin(), witnessBytes_.end());
    // The type of the start value is the type of the sum; a plain 0 would add up in int.
    const uint64_t total = std::accumulate(witnessBytes_.begin(), witnessBytes_.end(), uint64_t{0});
    text += fmt::format("  witness bytes: total {}, mean {:.1f}, p50 {}, p95 {}, max {}\n", total,
                        static_cast<double>(total) / static_cast<double>(witnessBytes_.size()),
                        Percentile(witnessBytes_, 50), Percentile(witnessBytes_, 95),
                        witnessBytes_.back());
  }
  text += fmt::format("  statistics file: {}\n", Absolute(files.stats));
  text += fmt::format("  timings file: {}\n", Absolute(files.timings));
  text += fmt::format("  state file: {}\n", Absolute(files.state));
  out << text;
}

}  // namespace state::cmd::state::stateless
