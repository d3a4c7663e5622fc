// The fake engines: their record, the fake seal check and sealing, and the
// full fake's acceptance of everything.
#include <gtest/gtest.h>

#include "consensus/errors.h"
#include "consensus/ethash/chain_testing.h"
#include "consensus/ethash/errors.h"
#include "consensus/ethash/ethash.h"
#include "core/state/state_testing.h"
#include "log/testing.h"
#include "params/networks.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::types::Header;

// The author is derived from the number plus one, so it can't be confused with the height: block 4
// is authored by Addr(5), block 0 by Addr(1).
Header headerAt(uint64_t number) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(131072);
  h.Coinbase = core::state::testing::Addr(number + 1);
  return h;
}

TEST(Fakes, RecordOfTheFakes) {
  for (auto* make : {&NewFaker, &NewFullFaker}) {
    auto engine = make();
    EXPECT_EQ(engine->Hashrate(), 0);
    EXPECT_EQ(engine->Threads(), 0);
    engine->SetThreads(3);  // nobody listens: returns at once
    EXPECT_EQ(engine->Threads(), 3);
    EXPECT_FALSE(engine->Close());
    EXPECT_FALSE(engine->Close());
    auto [author, err] = engine->Author(headerAt(4));
    EXPECT_FALSE(err);
    EXPECT_EQ(author, core::state::testing::Addr(5));
  }
}

// A new fake rejects block 0, which is its failing number until SetFakeFailForTest moves it. After
// setting 5, block 0 passes and block 5 fails with the same error.
TEST(Fakes, SealCheckFailsOnlyAtTheFailingBlock) {
  testing::MapChain chain(params::MainnetChainConfig());
  auto engine = NewFaker();
  EXPECT_TRUE(common::errors::Is(engine->VerifySeal(chain, headerAt(0)), errInvalidPoW));
  Header zeroDifficulty = headerAt(1);
  zeroDifficulty.Difficulty = BigInt(0);
  EXPECT_FALSE(engine->VerifySeal(chain, zeroDifficulty)) << "a fake looks at nothing else";
  engine->SetFakeFailForTest(5);
  EXPECT_FALSE(engine->VerifySeal(chain, headerAt(0)));
  EXPECT_TRUE(common::errors::Is(engine->VerifySeal(chain, headerAt(5)), errInvalidPoW));
  EXPECT_EQ(fmt::format("{}", engine->VerifySeal(chain, headerAt(5))), "invalid proof-of-work");
}

TEST(Fakes, SealAnswersAtOnce) {
  testing::MapChain chain(params::MainnetChainConfig());
  auto engine = NewFaker();
  Header h = headerAt(9);
  // Nonce and mix digest start out non-zero, so the zeros checked further down can come only from
  // Seal having cleared them.
  h.Nonce = core::types::EncodeNonce(77);
  h.MixDigest = core::state::testing::Word(3);
  auto block = core::types::NewBlockWithHeader(h);

  auto results = std::make_shared<common::chan::Chan<ResultWithContext>>(1);
  ASSERT_FALSE(engine->Seal(Cancel{}, chain, block, results, nullptr));
  ResultWithContext got;
  // TryRecv doesn't wait: the result must already sit in the one-slot queue when Seal returns.
  ASSERT_EQ(results->TryRecv(&got), common::chan::Status::kOk);
  ASSERT_TRUE(got.block);
  EXPECT_EQ(got.block->Nonce(), 0u);
  EXPECT_EQ(got.block->MixDigest(), common::Hash());
  EXPECT_EQ(got.block->Coinbase(), h.Coinbase);
  // The seal hash must stay the same although nonce and mix digest changed, because it covers
  // neither of them.
  EXPECT_EQ(engine->SealHash(got.block->HeaderRef()), engine->SealHash(h));

  // Nobody reads a hand-over queue: the result is dropped with a warning.
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  // With capacity 0 a send succeeds only if a receiver is waiting, and here none is. Seal still
  // returns no error; the loss shows up only in the log.
  auto unread = std::make_shared<common::chan::Chan<ResultWithContext>>(0);
  EXPECT_FALSE(engine->Seal(Cancel{}, chain, block, unread, nullptr));
  log::Root().SetHandler(log::DiscardHandler());
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].lvl, log::LvlWarn);
  EXPECT_EQ(capture.MessagesWithKeys()[0], "Sealing result is not read by miner mode sealhash");
  // ctx alternates keys and values, so index 1 is the value of the first key, mode.
  EXPECT_EQ(std::get<std::string>(records[0].ctx[1].storage()), "fake");
}

TEST(Fakes, FullFakeAcceptsEverything) {
  // An empty chain: every header lacks its parent.
  testing::MapChain chain(params::MainnetChainConfig());
  Header junk = headerAt(5);
  junk.Extra.assign(100, 1);
  junk.Time = ~0ull;

  auto full = NewFullFaker();
  EXPECT_FALSE(full->VerifyHeader(chain, junk, true));
  // Three uncles are one more than the protocol's limit of two.
  auto many = core::types::NewBlock(headerAt(10), {}, std::vector<Header>(3, junk), {});
  EXPECT_FALSE(full->VerifyUncles(chain, *many));
  const std::vector<Header> headers(4, junk);
  auto v = full->VerifyHeaders(chain, headers, std::vector<bool>(4, true));
  for (int i = 0; i < 4; ++i) {
    // err starts as a failure so that the check below passes only if an empty error was really
    // received.
    common::errors::Error err = errInvalidPoW;
    ASSERT_EQ(v.results->TryRecv(&err), common::chan::Status::kOk) << "result " << i;
    EXPECT_FALSE(err);
  }
  common::errors::Error extra;
  EXPECT_EQ(v.results->TryRecv(&extra), common::chan::Status::kNotReady);

  // The plain fake looks.
  auto fake = NewFaker();
  EXPECT_TRUE(common::errors::Is(fake->VerifyHeader(chain, junk, false), ErrUnknownAncestor));
  // The uncle count is reported although the chain is empty too, so the plain fake checks it
  // before it looks up ancestors.
  EXPECT_TRUE(common::errors::Is(fake->VerifyUncles(chain, *many), errTooManyUncles));
}

}  // namespace
}  // namespace state::consensus::ethash
