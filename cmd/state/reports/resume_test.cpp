// Resumption: a reporter stopped right after any of its commits, or by an
// interrupt, and run again on the same progress store writes the files of
// one uninterrupted run; so does a run whose read transactions are given up
// and reopened every few keys.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "cmd/state/reports/gas_limits.h"
#include "cmd/state/reports/reports_testing.h"
#include "cmd/state/reports/state_growth.h"
#include "core/types/block.h"
#include "rlp/rlp.h"

namespace state::cmd::state::reports {
namespace {

using namespace testing;

// Accounts and their slots with random lives over blocks 1..~250 (head 180):
// each history record is a creation when the item did not exist before it,
// otherwise a change that may have deleted it; items alive at the end are in
// the current state.
void FillLives(RemoteStore& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  r.SetHead(180);
  r.Put(dbutils::PreimagePrefix, H(1), B("preimage"));
  auto life = [&](const std::function<void(uint64_t block, bool creation)>& put) {
    uint64_t block = 1 + rng() % 20;
    bool exists = false;
    for (int events = 1 + static_cast<int>(rng() % 6); events > 0; --events) {
      put(block, !exists);
      exists = !exists || rng() % 2 == 0;
      block += 1 + rng() % 40;
    }
    return exists;
  };
  History h;
  const Bytes was = B("was");
  for (uint8_t a = 2; a < 40; ++a) {
    if (life([&](uint64_t b, bool c) { h.Account(a, b, c ? ByteView() : ByteView(was)); })) {
      r.Put(dbutils::CurrentStateBucket, H(a), B("account"));
    }
    for (uint8_t s = 1, n = static_cast<uint8_t>(rng() % 4); s <= n; ++s) {
      if (life([&](uint64_t b, bool c) { h.Storage(a, s, b, c ? ByteView() : ByteView(was)); })) {
        r.Put(dbutils::CurrentStateBucket, StorageItem(a, s), B("v"));
      }
    }
  }
  // The last block of each history pass holds a creation: a run that
  // resumes after the end of that pass must not take it a second time.
  h.Account(0xff, 179, {});
  h.Storage(0xff, 0xff, 179, {});
  h.WriteTo(r);
}

// Forty canonical headers (head 35) with side-chain headers among them.
void FillHeaders(RemoteStore& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  r.SetHead(35);
  for (uint64_t n = 0; n < 40; ++n) {
    for (int sibling = 0; sibling < (rng() % 3 == 0 ? 2 : 1); ++sibling) {
      core::types::Header h;
      h.Number = common::math::BigInt(n);
      h.GasLimit = 1000000 + rng() % 1000;
      h.Extra = {static_cast<uint8_t>(sibling)};
      const common::Hash hash = h.Hash();
      r.Put(dbutils::HeaderPrefix, dbutils::HeaderKey(n, hash), rlp::EncodeToBytes(h).first);
      if (sibling == 0) r.Put(dbutils::HeaderPrefix, dbutils::HeaderHashKey(n), ByteView(hash.data(), hash.size()));
    }
  }
}

enum class Kind { kAccounts, kStorage, kGasLimits };

struct Reporter {
  Kind kind;
  const char* csv;
};
const Reporter kReporters[] = {
    {Kind::kAccounts, "accounts_growth.csv"},
    {Kind::kStorage, "storage_growth.csv"},
    {Kind::kGasLimits, "gas_limits.csv"},
};

void RunReporter(Kind kind, const common::Context& ctx, RemoteStore& remote, WorkDir& dir, Options opts) {
  switch (kind) {
    case Kind::kAccounts:
      NewStateGrowth1Reporter(ctx, remote.KV(), dir.Progress(), std::move(opts))->StateGrowth1(ctx);
      break;
    case Kind::kStorage:
      NewStateGrowth2Reporter(ctx, remote.KV(), dir.Progress(), std::move(opts))->StateGrowth2(ctx);
      break;
    case Kind::kGasLimits:
      NewGasLimitReporter(ctx, remote.KV(), dir.Progress(), std::move(opts))->GasLimits(ctx);
      break;
  }
}

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint64_t seed = std::random_device()();
    std::cout << "seed " << seed << "\n";
    FillLives(remote_, seed);
    FillHeaders(remote_, seed);
    for (const Reporter& r : kReporters) {
      RunReporter(r.kind, common::Context(), remote_, dir_, To(out_));
      want_[static_cast<int>(r.kind)] = dir_.Read(r.csv);
    }
    ASSERT_NE(want_[0], "");
    ASSERT_NE(want_[1], "");
    ASSERT_NE(want_[2], "");
  }
  const std::string& Want(Kind k) const { return want_[static_cast<int>(k)]; }

  RemoteStore remote_;
  WorkDir dir_;
  std::ostringstream out_;
  std::string want_[3];
};

struct Stopped {};

// Gas-limit rows are numbered from 0 in each run, so a run resumed in the
// second pass writes the last rows of an uninterrupted one, renumbered.
void ExpectResumedRows(const std::string& got, const std::string& want) {
  auto column = [](const std::string& csv, std::vector<std::string>& limits) {
    std::istringstream in(csv);
    size_t row = 0;
    for (std::string line; std::getline(in, line); ++row) {
      EXPECT_EQ(line.substr(0, line.find(',')), std::to_string(row));
      limits.push_back(line.substr(line.find(',')));
    }
  };
  std::vector<std::string> g, w;
  column(got, g);
  column(want, w);
  ASSERT_LE(g.size(), w.size());
  EXPECT_TRUE(std::equal(g.begin(), g.end(), w.end() - static_cast<std::ptrdiff_t>(g.size())));
}

// Runs r again on the progress store as it was left: it writes the files of
// an uninterrupted run.
void ExpectRerunCompletes(const Reporter& r, RemoteStore& remote, WorkDir& dir, std::ostream& out,
                          const std::string& want) {
  RunReporter(r.kind, common::Context(), remote, dir, To(out, {.commit = 5}));
  if (r.kind == Kind::kGasLimits) {
    ExpectResumedRows(dir.Read(r.csv), want);
  } else {
    EXPECT_EQ(dir.Read(r.csv), want);
  }
}

TEST_F(ResumeTest, StoppedRightAfterAnyCommit) {
  for (const Reporter& r : kReporters) {
    for (int stopAt = 1;; ++stopAt) {
      SCOPED_TRACE(fmt::format("{} stopped at commit {}", r.csv, stopAt));
      dir_.RemoveProgress();
      Options stopping = To(out_, {.commit = 5});
      int commits = 0;
      stopping.afterStep = [&](uint64_t, bool committed) {
        if (committed && ++commits == stopAt) throw Stopped{};
      };
      bool stopped = false;
      try {
        RunReporter(r.kind, common::Context(), remote_, dir_, stopping);
      } catch (const Stopped&) {
        stopped = true;
      }
      if (!stopped) {
        EXPECT_GT(stopAt, 3) << "too few commits to test";
        break;
      }
      ExpectRerunCompletes(r, remote_, dir_, out_, Want(r.kind));
    }
  }
}

// An interrupt cancels the context: the remote read fails, the reporter
// stops, and the progress store keeps its last commit.
TEST_F(ResumeTest, InterruptedAndRunAgain) {
  for (const Reporter& r : kReporters) {
    SCOPED_TRACE(r.csv);
    dir_.RemoveProgress();
    auto [ctx, cancel] = common::WithCancel(common::Context());
    Options interrupted = To(out_, {.commit = 5});
    int commits = 0;
    interrupted.afterStep = [&, cancel = cancel](uint64_t, bool committed) {
      if (committed && ++commits == 2) cancel();
    };
    try {
      RunReporter(r.kind, ctx, remote_, dir_, interrupted);
      ADD_FAILURE() << "not stopped";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.text, "context canceled");
    }
    ExpectRerunCompletes(r, remote_, dir_, out_, Want(r.kind));
  }
}

// The saved key is visited again in each new read transaction but taken
// once.
TEST_F(ResumeTest, ReadTransactionsReopened) {
  for (const uint64_t reopen : {2, 3, 7}) {
    for (const Reporter& r : kReporters) {
      SCOPED_TRACE(fmt::format("{} reopened every {}", r.csv, reopen));
      dir_.RemoveProgress();
      const uint64_t before = remote_.Server().Count(ethdb::remote::CmdBeginTx);
      RunReporter(r.kind, common::Context(), remote_, dir_, To(out_, {.commit = 4, .reopen = reopen}));
      EXPECT_EQ(dir_.Read(r.csv), Want(r.kind));
      EXPECT_GT(remote_.Server().Count(ethdb::remote::CmdBeginTx) - before, 5u);
    }
  }
}

}  // namespace
}  // namespace state::cmd::state::reports
