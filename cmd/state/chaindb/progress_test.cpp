// The import's periodic line on a clock the test steps, and the rates.
#include "cmd/state/chaindb/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/testing/chain_maker.h"

namespace state::cmd::state::chaindb {
namespace {

using namespace std::chrono_literals;

// The headers carry gas and no number: the ledger places blocks by the order in which they are
// added.
core::types::Blocks WithGas(std::initializer_list<uint64_t> gas) {
  core::types::Blocks out;
  for (uint64_t g : gas) {
    core::types::Header h;
    h.GasUsed = g;
    out.push_back(core::types::NewBlockWithHeader(h));
  }
  return out;
}

TEST(GasLedger, GasUpToAHead) {
  // The totals become 10, 30 and 60 for blocks 101 to 103, the second Add going on from 30. Heads
  // up to 100 read 0, and 200 reads the last total, 60.
  GasLedger gas(100);
  gas.Add(WithGas({10, 20}));
  gas.Add(WithGas({30}));
  struct Case {
    uint64_t head, want;
  } cases[] = {{90, 0}, {100, 0}, {101, 10}, {102, 30}, {103, 60}, {200, 60}};
  for (const Case& c : cases) EXPECT_EQ(gas.UpTo(c.head), c.want) << c.head;
}

TEST(RatesOf, PerSecondAndNothingForNoTime) {
  // 50 blocks in 2 seconds are 25 per second, and 30 million gas are 30 Mgas, so 15 per second.
  // With no time elapsed the rates keep their zeros instead of dividing by zero.
  const Rates r = RatesOf(50, 30000000, 2s);
  EXPECT_DOUBLE_EQ(r.blocksPerSecond, 25.0);
  EXPECT_DOUBLE_EQ(r.mgasPerSecond, 15.0);
  const Rates none = RatesOf(50, 30000000, 0s);
  EXPECT_EQ(none.blocksPerSecond, 0.0);
  EXPECT_EQ(none.mgasPerSecond, 0.0);
}

// Reads out under mu until it holds n lines (bounded).
std::string WaitForLines(std::ostringstream& out, std::mutex& mu, size_t n) {
  // The lock is dropped before each sleep so that the progress thread can write. When the tries
  // run out the text so far is returned, and the caller's comparison shows what was missing.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      const std::string s = out.str();
      if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= n) return s;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard<std::mutex> lock(mu);
  return out.str();
}

TEST(ProgressLine, OneLinePerPeriodOfTheClock) {
  // Never destroyed: a stopped ticker's thread may still be waking from
  // its last sleep on it.
  static common::mclock::ManualClock* const kClock = new common::mclock::ManualClock();
  common::mclock::ManualClock& clock = *kClock;
  std::ostringstream out;
  std::mutex mu;
  GasLedger gas(100);
  gas.Add(WithGas({5000000, 5000000, 10000000}));
  std::atomic<uint64_t> head{100};
  ProgressLine line(clock, 10s, out, mu, gas, [&] { return head.load(); });
  // The ticker must already be asleep on the clock, or the advances below would not count towards
  // its first period.
  clock.WaitForSleepers(1);
  // Nine seconds stay short of the period, so the head can change to 102 before the tenth brings
  // the tick that reads it.
  clock.Advance(9s);
  head = 102;
  clock.Advance(1s);
  // 10 Mgas in 10 seconds.
  EXPECT_EQ(WaitForLines(out, mu, 1), "imported 2 blocks, head 102, 1.00 Mgas/s\n");
  head = 103;
  // The second line counts from the start again: 20 Mgas in 20 seconds is still 1.00.
  clock.WaitForSleepers(1);
  clock.Advance(10s);
  EXPECT_EQ(WaitForLines(out, mu, 2),
            "imported 2 blocks, head 102, 1.00 Mgas/s\nimported 3 blocks, head 103, 1.00 Mgas/s\n");
  line.Stop();
  // Stop has joined the printing thread, so three more periods on the clock cannot add a line.
  clock.Advance(30s);
  // Nothing after Stop.
  std::lock_guard<std::mutex> lock(mu);
  const std::string all = out.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
}

}  // namespace
}  // namespace state::cmd::state::chaindb
