#include "consensus/ethash/remote_sealer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mclock/mclock.h"
#include "consensus/ethash/algorithm.h"
#include "log/logger.h"
#include "log/testing.h"

namespace state::consensus::ethash {
namespace {

namespace chan = common::chan;
using common::errors::Error;
using common::math::BigInt;
using core::types::Block;
using core::types::Header;

// Timer threads may still sleep on a clock after their test: clocks are never
// freed, and each sealer has its own so that no old sleeper is counted.
common::mclock::ManualClock* newTestClock() { return new common::mclock::ManualClock(); }

std::shared_ptr<Block> blockAt(uint64_t number, uint64_t difficulty = 1000) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(difficulty);
  h.GasLimit = number;  // seal hashes of the test blocks differ
  return core::types::NewBlockWithHeader(h);
}

// A stand-in seal hash: the header's hash without the seal fields.
common::Hash testSealHash(const Header& h) {
  Header c = core::types::CopyHeader(h);
  c.Nonce = {};
  c.MixDigest = {};
  return c.Hash();
}

constexpr common::errors::FixedError errBadSeal{"bad seal"};

// The seal hook captures this and runs on the loop thread, so the object must stay in place until
// the loop has ended. acceptNonce and clock have default initializers, which run before the
// constructor body starts the thread.
struct Sealer {
  explicit Sealer(std::vector<std::string> notify = {}, bool noverify = false) {
    SealerHooks hooks{testSealHash,
                      [this](const Header& h) {
                        // Only this one nonce passes, so a test picks a good or a bad seal by the
                        // nonce it submits.
                        return h.Nonce == acceptNonce ? Error() : Error(errBadSeal);
                      },
                      clock};
    s = startRemoteSealer(hooks, std::move(notify), noverify);
    api = std::make_unique<RemoteMiningAPI>(s, [] { return 42.5; });
  }
  ~Sealer() {
    s->requestExit.Close();
    // Blocks until the loop closes exitCh, after which neither the hook nor a notification can
    // touch this object.
    s->exitCh.Recv();
  }
  // Hands a task to the loop as Seal does.
  SealResults task(const std::shared_ptr<Block>& b, size_t cap = 1) {
    auto results = std::make_shared<chan::Chan<ResultWithContext>>(cap);
    // The queue is unbuffered, and the loop finishes a task before it takes the next request, so
    // an API call made after this sees the new block.
    s->workCh.Send(sealTask{b, results});
    return results;
  }
  core::types::BlockNonce acceptNonce = core::types::EncodeNonce(7);
  common::mclock::ManualClock* clock = newTestClock();
  std::shared_ptr<remoteSealer> s;
  std::unique_ptr<RemoteMiningAPI> api;
};

TEST(RemoteSealer, WorkBeforeAnyTaskIsAnError) {
  Sealer sealer;
  auto [work, err] = sealer.api->GetWork();
  EXPECT_TRUE(common::errors::Is(err, errNoMiningWork));
}

TEST(RemoteSealer, TheWorkPackageDescribesTheCurrentBlock) {
  Sealer sealer;
  auto b = blockAt(30000, 1 << 20);
  sealer.task(b);
  auto [work, err] = sealer.api->GetWork();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(work[0], testSealHash(b->HeaderRef()).Hex());
  // Block 30000 is the first of the second ethash epoch, so its seed is no longer the one that
  // block 0 has.
  EXPECT_EQ(work[1], seedHash(30000).Hex());
  // 2^256 / 2^20 = 2^236: byte 2 of 32 holds 0x10.
  EXPECT_EQ(work[2], "0x0000100000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(work[3], "0x7530");
}

TEST(RemoteSealer, SolutionsAreCheckedAgainstPendingWork) {
  Sealer sealer;
  // No block yet.
  EXPECT_FALSE(sealer.api->SubmitWork(sealer.acceptNonce, common::Hash{}, common::Hash{}));

  // Block 10 is exactly at the stale limit under block 17. The clock never moves here, so no tick
  // removes it from the pending work and the refusal comes from the age test in submitWork.
  auto old = blockAt(10);
  auto oldResults = sealer.task(old);
  auto current = blockAt(17);
  auto results = sealer.task(current);
  auto currentHash = testSealHash(current->HeaderRef());

  struct Case {
    const char* name;
    core::types::BlockNonce nonce;
    common::Hash sealHash;
    bool accepted;
  };
  const Case cases[] = {
      {"unknown work", sealer.acceptNonce, common::HexToHash("0x01"), false},
      {"invalid seal", core::types::EncodeNonce(8), currentHash, false},
      {"seven blocks old", sealer.acceptNonce, testSealHash(old->HeaderRef()), false},
      {"current work", sealer.acceptNonce, currentHash, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sealer.api->SubmitWork(c.nonce, c.sealHash, common::Hash{}), c.accepted) << c.name;

  ResultWithContext got;
  // No waiting is needed: the loop puts the result into the channel before it answers the
  // submission with true.
  ASSERT_EQ(results->TryRecv(&got), chan::Status::kOk);
  EXPECT_EQ(got.block->HeaderRef().Nonce, sealer.acceptNonce);
  EXPECT_EQ(got.block->NumberU64(), 17u);
  // The refused solution for block 10 must not have reached a result channel.
  EXPECT_EQ(oldResults->Len(), 0u);
}

// Nonce 99 would fail the hook, so acceptance shows that the check was skipped. With a capacity of
// zero and no reader the result cannot be delivered, yet the submission still counts as accepted.
TEST(RemoteSealer, NoVerifyAcceptsAnySealAndAnUnreadResultIsLogged) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  {
    Sealer sealer({}, /*noverify=*/true);
    auto b = blockAt(3);
    auto results = sealer.task(b, /*cap=*/0);  // nobody reads it
    EXPECT_TRUE(sealer.api->SubmitWork(core::types::EncodeNonce(99),
                                       testSealHash(b->HeaderRef()), common::Hash{}));
  }
  // The sealer has ended with the scope above, so its log records are complete when they are read
  // below.
  log::Root().SetHandler(log::DiscardHandler());
  bool warned = false;
  for (const auto& r : capture.Records())
    if (r.msg == "Sealing result is not read by miner") warned = true;
  EXPECT_TRUE(warned);
}

TEST(RemoteSealer, RatesExpireAfterTenSeconds) {
  Sealer sealer;
  auto& clock = *sealer.clock;
  EXPECT_TRUE(sealer.api->SubmitHashRate("0x100", common::HexToHash("0x01")));
  // The two reports are made 6 seconds apart so that a later tick finds just one of them older
  // than 10 seconds.
  clock.Advance(std::chrono::seconds(6));
  EXPECT_TRUE(sealer.api->SubmitHashRate("200", common::HexToHash("0x02")));

  // Asks the loop directly, since GetHashrate does not return the reported rates.
  auto total = [&] {
    auto reply = std::make_shared<chan::Chan<uint64_t>>(1);
    sealer.s->fetchRateCh.Send(reply);
    return *reply->Recv();
  };
  // At 6 seconds neither report is old enough to expire. The unprefixed "200" counts as
  // hexadecimal too, so the sum is 256 + 512 = 768.
  EXPECT_EQ(total(), 0x100u + 0x200u);
  // The loop takes the tick in its own time: wait for its effect.
  auto settles = [&](uint64_t want) {
    for (int i = 0; i < 2000 && total() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return total() == want;
  };
  // The tick at 15 s finds the first report 15 s old and the second 9 s.
  clock.WaitForSleepers(1);
  clock.Advance(std::chrono::seconds(9));
  EXPECT_TRUE(settles(0x200u));
  // The fixture's callback gives 42.5, cut to 42; the reports above have no part in it.
  EXPECT_EQ(sealer.api->GetHashrate(), 42u);
}

TEST(RemoteSealer, NewWorkIsPostedToEveryMiner) {
  httplib::Server server;
  std::mutex mu;
  std::vector<std::string> bodies;
  std::vector<std::string> types;
  server.Post("/work", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    bodies.push_back(req.body);
    types.push_back(req.get_header_value("Content-Type"));
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // Checked before the server thread exists: returning from the test with a thread not yet joined
  // would end the program.
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  {
    // The second address refuses the connection: logged, nothing else.
    Sealer sealer({"http://127.0.0.1:" + std::to_string(port) + "/work", "http://127.0.0.1:1/"});
    auto b = blockAt(5);
    sealer.task(b);
    // Exiting cancels notifications not yet sent: let both finish first.
    auto failedLogged = [&] {
      for (const auto& r : capture.Records())
        if (r.msg == "Failed to notify remote miner") return true;
      return false;
    };
    for (int i = 0; i < 3000; ++i) {
      {
        // The handler fills bodies on a server thread, so the lock is needed while the server
        // runs. After the join below they are read without it.
        std::lock_guard lock(mu);
        if (!bodies.empty() && failedLogged()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  log::Root().SetHandler(log::DiscardHandler());
  server.stop();
  serving.join();

  // Exactly one body: the task is posted once to each address, and the other address has no server
  // to record it.
  ASSERT_EQ(bodies.size(), 1u);
  auto work = nlohmann::json::parse(bodies[0]).get<std::vector<std::string>>();
  ASSERT_EQ(work.size(), 4u);
  EXPECT_EQ(work[3], "0x5");
  EXPECT_EQ(types[0], "application/json");
  bool failed = false;
  for (const auto& r : capture.Records())
    if (r.msg == "Failed to notify remote miner") failed = true;
  EXPECT_TRUE(failed);
}

TEST(RemoteSealer, AnExitedSealerAnswersEveryCall) {
  auto sealer = std::make_unique<Sealer>();
  // Keeps the sealer object alive after the fixture is gone, so the calls below meet a loop that
  // has ended, not a null sealer.
  auto s = sealer->s;
  RemoteMiningAPI api(s, nullptr);
  sealer.reset();  // exit requested and done
  auto [work, err] = api.GetWork();
  EXPECT_TRUE(common::errors::Is(err, errEthashStopped));
  EXPECT_FALSE(api.SubmitWork({}, {}, {}));
  EXPECT_FALSE(api.SubmitHashRate("0x1", {}));

  RemoteMiningAPI none(nullptr, nullptr);
  EXPECT_TRUE(common::errors::Is(none.GetWork().second, errNotSupported));
  EXPECT_FALSE(none.SubmitWork({}, {}, {}));
}

}  // namespace
}  // namespace state::consensus::ethash
