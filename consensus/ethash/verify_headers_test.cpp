// VerifyHeaders: results in input order whatever order the workers finish
// in, and an abort that ends every thread it started.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "consensus/ethash/chain_testing.h"
#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/ethash.h"
#include "core/state/state_testing.h"
#include "params/networks.h"
#include "testutil/watchdog.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::types::Header;

// The engine's clock in seconds, fixed so that the limit of 15 seconds into the future does not
// depend on when the test runs.
constexpr int64_t kNow = 1000000;

// Turns success into a string too, so that one comparison covers both outcomes and a failure
// prints the message.
std::string text(const common::errors::Error& err) { return err ? err.Message() : "<nil>"; }

// Builds a child that passes the header checks. The parent's hash is taken as the parent stands
// now, so the parent must have its final content before this call, and Time must be set before the
// difficulty that is computed from it.
Header childOf(const params::ChainConfig& config, const Header& parent) {
  Header h;
  h.ParentHash = parent.Hash();
  h.UncleHash = core::types::EmptyUncleHash;
  h.Number = parent.Number.value_or(BigInt()) + BigInt(1);
  h.Time = parent.Time + 10;
  h.GasLimit = parent.GasLimit;
  h.Difficulty = CalcDifficulty(config, h.Time, parent);
  return h;
}

// Number 1000 makes header i of a list number 1001 + i. The time lies 100000 seconds back, so even
// 1000 children ten seconds apart stay well short of the clock.
Header root() {
  Header p;
  p.Number = BigInt(1000);
  p.Time = kNow - 100000;
  p.GasLimit = 8000000;
  p.Difficulty = BigInt(1000000);
  p.UncleHash = core::types::EmptyUncleHash;
  return p;
}

// n headers on root, each changed by change(i, header) before its child is
// made, so a change breaks only the header itself (or, for its hash alone,
// nothing).
std::vector<Header> makeHeaders(const params::ChainConfig& config, const Header& parent, int n,
                                const std::function<void(int, Header&)>& change) {
  std::vector<Header> out;
  Header last = parent;
  for (int i = 0; i < n; ++i) {
    Header h = childOf(config, last);
    change(i, h);
    out.push_back(h);
    last = h;
  }
  return out;
}

// Sets the clock and the worker count before the engine is handed out, so they are in place for
// its first VerifyHeaders call.
std::unique_ptr<Ethash> faker(size_t workers) {
  auto e = NewFaker();
  e->SetWallClockForTest([] { return kNow; });
  e->SetVerifyWorkers(workers);
  return e;
}

// Five headers fail, each with its own message, so a result delivered out of place shows up as a
// wrong text. One worker gets runs of 40 / 8 = 5 headers; three or eight workers get runs of one.
TEST(VerifyHeaders, ResultsInInputOrder) {
  testutil::Watchdog watchdog("VerifyHeaders ordering");
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  constexpr int n = 40;
  testing::MapChain chain(config);
  const Header parent = root();
  chain.AddHeader(parent);
  // The two extra-data errors use lengths 33 and 34 to tell header 3 from header 10. Header 30
  // takes number 1032 in place of 1031, and the headers after it count on from there, so they
  // remain valid children.
  const auto headers = makeHeaders(config, parent, n, [](int i, Header& h) {
    if (i == 3) h.Extra.assign(33, 1);
    if (i == 10) h.Extra.assign(34, 1);
    if (i == 7) h.Extra.assign(40, 1);  // known to the chain: accepted
    if (i == 25) h.ParentHash = core::state::testing::Word(1);
    if (i == 30) h.Number = *h.Number + BigInt(1);
  });
  // Added with its overlong extra data in place, since the lookup goes by the final hash. The
  // worker finds it in the chain and skips the checks.
  chain.AddHeader(headers[7]);
  // Early headers are the slow ones, so workers finish them last.
  chain.SetLookupHook([](uint64_t number) {
    // The upper bound also protects the unsigned subtraction: after the shift at header 30 the
    // last header has number 1041, and 1040 - 1041 would wrap to an enormous sleep. Number 1001
    // waits 39 * 200 = 7800 microseconds and number 1040 not at all.
    if (number > 1000 && number <= 1000 + n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (1000 + n - number)));
    }
  });

  for (const size_t workers : {1, 3, 8}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    auto engine = faker(workers);
    engine->SetFakeFailForTest(1000 + 16);  // header 15
    // Seals must be asked for, or the failure set for header 15 would not be reached.
    std::vector<bool> seals(n, true);
    auto v = engine->VerifyHeaders(chain, headers, seals);
    for (int i = 0; i < n; ++i) {
      auto err = v.results->Recv();
      ASSERT_TRUE(err.has_value());
      std::string want = "<nil>";
      if (i == 3) want = "extra-data too long: 33 > 32";
      if (i == 10) want = "extra-data too long: 34 > 32";
      if (i == 15) want = "invalid proof-of-work";
      if (i == 25) want = "unknown ancestor";
      if (i == 30) want = "invalid block number";
      EXPECT_EQ(text(*err), want) << "header " << i;
    }
    v.abort->Close();
    engine->WaitVerifications();
    EXPECT_EQ(engine->RunningVerifications(), 0u);
  }
}

// The root is left out of the chain, so header 0 has no parent. Headers 1 and 2 still pass: their
// parents come from the list itself, whether or not those parents were accepted.
TEST(VerifyHeaders, FirstParentComesFromTheChain) {
  testutil::Watchdog watchdog("VerifyHeaders first parent");
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  testing::MapChain chain(config);
  const auto headers = makeHeaders(config, root(), 3, [](int, Header&) {});
  auto engine = faker(2);
  auto v = engine->VerifyHeaders(chain, headers, {true, true, true});
  EXPECT_EQ(text(*v.results->Recv()), "unknown ancestor");
  EXPECT_EQ(text(*v.results->Recv()), "<nil>");
  EXPECT_EQ(text(*v.results->Recv()), "<nil>");
  v.abort->Close();
  engine->WaitVerifications();

  // No headers: nothing to read, nothing started.
  auto empty = engine->VerifyHeaders(chain, {}, {});
  common::errors::Error err;
  // Not ready, as opposed to closed: a reader must count results by the number of headers, not
  // wait for the channel to close.
  EXPECT_EQ(empty.results->TryRecv(&err), common::chan::Status::kNotReady);
  EXPECT_EQ(engine->RunningVerifications(), 0u) << "empty list started threads";
}

TEST(VerifyHeaders, AbortEndsTheWorkers) {
  testutil::Watchdog watchdog("VerifyHeaders abort");
  const params::ChainConfig& config = params::AllEthashProtocolChanges();
  constexpr int n = 1000;
  constexpr size_t workers = 4;
  testing::MapChain chain(config);
  const Header parent = root();
  chain.AddHeader(parent);
  const auto headers = makeHeaders(config, parent, n, [](int, Header&) {});

  // Lookups from header 10 on wait until the gate opens.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> gated{0};
  // The hook runs on the worker threads and captures these locals by reference, so the workers
  // must have ended before the test returns. The counter is atomic because several workers may
  // arrive at once.
  chain.SetLookupHook([&](uint64_t number) {
    if (number < 1000 + 11) return;
    gated.fetch_add(1);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  });

  auto engine = faker(workers);
  auto v = engine->VerifyHeaders(chain, headers, std::vector<bool>(n, false));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(text(*v.results->Recv()), "<nil>");
  v.abort->Close();
  // The collector leaves on the abort while the workers are still held.
  while (engine->RunningVerifications() > workers) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    // Set under the mutex that the waiters hold while they test it. Otherwise a worker could test
    // the flag, miss the notification and then sleep for good.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  engine->WaitVerifications();
  EXPECT_LE(gated.load(), static_cast<int>(workers)) << "workers went on after the abort";
  EXPECT_LT(v.results->Len(), static_cast<size_t>(n - 10));
}

}  // namespace
}  // namespace state::consensus::ethash
