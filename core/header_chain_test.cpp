/*
 * Checks how a header chain picks its head, validates and inserts runs, walks ancestors, rewinds,
 * caches and reacts to failed commits. Most tests share a fixture that stores a genesis with total
 * difficulty 100 in an in-memory database and opens the chain on it. Headers are built as linked
 * runs, then either written through the chain or handed to validation and insertion with a fake
 * engine. Results are often read twice, through the chain and straight from the database, so that
 * a cache or in-memory head that disagrees with the stored records shows up. The last group runs
 * each case in a child process, because a failed commit ends the process.
 */
#include "core/header_chain.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "consensus/errors.h"
#include "consensus/fake_engine_testing.h"
#include "core/bad_hashes.h"
#include "core/records_testing.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "ethdb/birch_database.h"
#include "ethdb/map_database_testing.h"
#include "log/handler.h"
#include "log/logger.h"
#include "log/testing.h"
#include "params/networks.h"

namespace state::core {
namespace {

using common::Hash;
using common::errors::Error;
using types::Header;

using testing::Records;

// Builds the header without storing it. The difficulty is the header's own, not a total, and
// parent.Number must be set because it is dereferenced. Two children of one parent with equal
// difficulty and branch are the same header with the same hash, so competing runs need different
// branch values.
Header Child(const Header& parent, uint64_t difficulty, uint8_t branch = 0) {
  Header h;
  h.ParentHash = parent.Hash();
  h.Number = BigInt(parent.Number->Uint64() + 1);
  h.Difficulty = BigInt(difficulty);
  h.Time = parent.Time + 15;
  h.Extra = {branch};  // keeps the branches' hashes apart
  return h;
}

// Gives each test its own database, engine and chain holding only a genesis. A test that needs a
// second start can replace db and call SetUp again.
class HeaderChainTest : public ::testing::Test {
 protected:
  // The three genesis records must be in the database before the chain is opened, since opening
  // fails without block 0. The stored total difficulty matters as well: a child is refused when
  // its parent has none. For genesis it equals its own difficulty, 100.
  void SetUp() override {
    genesis.Number = BigInt(0);
    genesis.Difficulty = BigInt(100);
    genesis.Time = 1000;
    rawdb::WriteHeader(common::Background(), *db, genesis);
    rawdb::WriteTd(*db, genesis.Hash(), 0, *genesis.Difficulty);
    rawdb::WriteCanonicalHash(*db, genesis.Hash(), 0);
    // The callback reads the member at the time of the call, so a test can switch the interrupt on
    // and off after the chain is built.
    auto [chain, err] = NewHeaderChain(*db, params::AllEthashProtocolChanges(), engine,
                                       [this] { return interrupted; });
    ASSERT_FALSE(err) << err.Message();
    hc = std::move(chain);
  }

  // Writes a run of children of parent with the given difficulties.
  std::vector<Header> Extend(const Header& parent, const std::vector<uint64_t>& diffs,
                             uint8_t branch = 0) {
    // Only builds the run; nothing reaches the database. Element i has number parent + 1 + i, so
    // {10, 30} on a header with number 1 gives numbers 2 and 3.
    std::vector<Header> out;
    const Header* p = &parent;
    for (uint64_t d : diffs) {
      out.push_back(Child(*p, d, branch));
      // Taken again after each push_back, because growing the vector may move its elements and
      // leave the old pointer dangling.
      p = &out.back();
    }
    out.reserve(out.size());
    return out;
  }
  // Sends each header through WriteHeader in order, parent first, so the head may move with every
  // step. A failed write is reported but does not stop the run.
  std::vector<Header> Write(const Header& parent, const std::vector<uint64_t>& diffs,
                            uint8_t branch = 0) {
    auto hs = Extend(parent, diffs, branch);
    for (const auto& h : hs) {
      auto [status, err] = hc->WriteHeader(common::Background(), h);
      EXPECT_FALSE(err) << err.Message();
    }
    return hs;
  }

  // Members are destroyed in reverse order. The chain keeps references to the database and the
  // engine, so it has to stay declared after both.
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  consensus::testing::FakeEngine engine;
  bool interrupted = false;
  Header genesis;
  std::unique_ptr<HeaderChain> hc;
};

// Branch a is written first from genesis; branch b forks off a after
// `shared` headers and is written second.
TEST_F(HeaderChainTest, HeaviestBranchIsCanonicalBackToTheCommonAncestor) {
  struct Case {
    const char* name;
    std::vector<uint64_t> a;
    size_t shared;
    std::vector<uint64_t> b;
    double draw;
    bool bWins;
  };
  // In the first case a reaches totals 110, 120, 130. Branch b forks at 110 and reaches 120, still
  // on the side, then 150, which takes over. With {10, 5} it ends at 125 and loses. With {10, 10}
  // it ties at 130, and the draw decides: 0.49 wins and 0.5 does not, so the limit of one half is
  // exclusive.
  const Case cases[] = {
      {"higher td wins", {10, 10, 10}, 1, {10, 30}, 0.9, true},
      {"lower td stays side", {10, 10, 10}, 1, {10, 5}, 0.0, false},
      {"equal td, draw below half", {10, 10, 10}, 1, {10, 10}, 0.49, true},
      {"equal td, draw at half", {10, 10, 10}, 1, {10, 10}, 0.5, false},
      {"shorter heavier branch drops longer tail", {1, 1, 1, 1}, 0, {50}, 0.9, true},
      {"fork at genesis", {5, 5}, 0, {4, 7}, 0.9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // The new database must be in place before SetUp, which writes genesis into it and binds the
    // new chain to it. Without it the headers of the previous case would still be stored.
    db = ethdb::NewMemDatabase();
    SetUp();
    // Has to follow SetUp, which replaces the chain and with it any draw set before.
    hc->SetTieBreak([&] { return c.draw; });
    auto a = Write(genesis, c.a, 1);
    const Header& forkPoint = c.shared == 0 ? genesis : a[c.shared - 1];
    auto b = Extend(forkPoint, c.b, 2);
    // Only the status of the last header counts, since earlier headers of a winning branch may
    // still have been side headers when written.
    WriteStatus last{};
    for (const auto& h : b) {
      auto [status, err] = hc->WriteHeader(common::Background(), h);
      ASSERT_FALSE(err) << err.Message();
      last = status;
    }
    EXPECT_EQ(last, c.bWins ? WriteStatus::CanonStatTy : WriteStatus::SideStatTy);
    // The expected canonical chain, numbered from 1.
    std::vector<Hash> want;
    for (size_t i = 0; i < c.shared; ++i) want.push_back(a[i].Hash());
    if (c.bWins) {
      for (const auto& h : b) want.push_back(h.Hash());
    } else {
      for (size_t i = c.shared; i < a.size(); ++i) want.push_back(a[i].Hash());
    }
    // Runs to the end of the longer branch, so that entries left above a shorter winner are
    // noticed. With four headers in a and one heavier header in b, numbers 2 to 4 must give the
    // zero hash.
    for (size_t n = 1; n <= std::max(a.size(), c.shared + b.size()); ++n) {
      Hash expect = n <= want.size() ? want[n - 1] : Hash();
      EXPECT_EQ(hc->GetCanonicalHash(n), expect) << "number " << n;
    }
    EXPECT_EQ(hc->CurrentHeader()->Hash(), want.back());
    EXPECT_EQ(rawdb::ReadHeadHeaderHash(*db), want.back());
    // Both branches are stored, with their total difficulties.
    BigInt td = *genesis.Difficulty;
    // Sums genesis, the shared part and b; for the first case 100 + 10 + 10 + 30 = 150. The stored
    // total must be right for a losing branch too.
    for (size_t i = 0; i < c.shared; ++i) td += *a[i].Difficulty;
    for (const auto& h : b) td += *h.Difficulty;
    EXPECT_EQ(rawdb::ReadTd(*db, b.back().Hash(), b.back().Number->Uint64()), td);
    EXPECT_TRUE(rawdb::HasHeader(*db, a.back().Hash(), a.back().Number->Uint64()));
  }
}

TEST_F(HeaderChainTest, UnknownParentWritesNothing) {
  // The orphan has number 2, and the header it names as parent exists only as a temporary here.
  // The checks below cover each record a successful write would have left: header, total
  // difficulty, number and canonical entry.
  Header orphan = Child(Child(genesis, 1), 1);  // its parent was never written
  ::testing::internal::CaptureStdout();
  auto [status, err] = hc->WriteHeader(common::Background(), orphan);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(!out.empty() && out.back() == '\n');  // the stack trace, then a line end
  EXPECT_EQ(status, WriteStatus::NonStatTy);
  EXPECT_TRUE(err == consensus::ErrUnknownAncestor);
  EXPECT_FALSE(rawdb::HasHeader(*db, orphan.Hash(), 2));
  EXPECT_FALSE(rawdb::ReadTd(*db, orphan.Hash(), 2));
  EXPECT_FALSE(rawdb::ReadHeaderNumber(*db, orphan.Hash()));
  EXPECT_EQ(hc->GetCanonicalHash(2), Hash());
  EXPECT_FALSE(hc->GetHeaderByHash(orphan.Hash()));
}

// The shortened hash form used in the error texts: the first four bytes as eight hex digits and an
// ellipsis, so a hash starting 05 be f3 0e becomes "05bef30e…".
std::string Short(const Hash& h) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}\u2026", h[0], h[1], h[2], h[3]);
}

// Both the number and the parent hash must link neighbours. The returned index is 0 although the
// break lies between items 1 and 2; the position appears only in the message.
TEST_F(HeaderChainTest, NonContiguousRunsAreRefusedAtIndexZero) {
  // The run hangs on a made-up block 4 that is not in the database. That does not matter here,
  // because the run is refused for its inner links alone.
  Header h4 = genesis;
  h4.Number = BigInt(4);
  auto run = Extend(h4, {1, 1, 1, 1});  // numbers 5, 6, 7, 8
  Header stranger = Child(genesis, 9, 7);
  stranger.Number = BigInt(7);  // right number, wrong parent

  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::string want;
  };
  const Case cases[] = {
      {"gap 5, 6, 8",
       {run[0], run[1], run[3]},
       "non contiguous insert: item 1 is #6 [" + Short(run[1].Hash()) + "], item 2 is #8 [" +
           Short(run[3].Hash()) + "] (parent [" + Short(run[2].Hash()) + "])"},
      {"wrong parent",
       {run[0], run[1], stranger},
       "non contiguous insert: item 1 is #6 [" + Short(run[1].Hash()) + "], item 2 is #7 [" +
           Short(stranger.Hash()) + "] (parent [" + Short(genesis.Hash()) + "])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    auto [index, err] = hc->ValidateHeaderChain(c.headers, 1);
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(records.Lines(),
              std::vector<std::string>{"Non contiguous header insert number hash parent prevnumber "
                                       "prevhash"});
  }
  // Holds after both cases: contiguity is settled before any header is handed to the engine.
  EXPECT_TRUE(engine.Calls().empty());
}

// The flags tell the engine which headers get their seal checked. A frequency of 0 turns all of
// them off, even that of the last header.
TEST_F(HeaderChainTest, SealFlags) {
  auto hs = Extend(genesis, std::vector<uint64_t>(100, 1));
  auto [i0, e0] = hc->ValidateHeaderChain(hs, 0);
  ASSERT_FALSE(e0) << e0.Message();
  ASSERT_EQ(engine.Calls().size(), 1u);
  EXPECT_EQ(engine.Calls()[0], std::vector<bool>(100, false));

  // The positions are drawn at random, so one round could pass by luck; repeating makes a wrong
  // range likely to show.
  for (int round = 0; round < 20; ++round) {
    auto [i, e] = hc->ValidateHeaderChain(hs, 10);
    ASSERT_FALSE(e) << e.Message();
    const auto seals = engine.Calls().back();
    ASSERT_EQ(seals.size(), 100u);
    // The last header is flagged whatever the draw. The tenth run therefore holds one flag when
    // the draw hits index 99 itself, and two otherwise.
    EXPECT_TRUE(seals[99]);
    // One drawn flag in each run of ten; the last run may also hold the last.
    for (size_t k = 0; k < 10; ++k) {
      int set = 0;
      for (size_t j = k * 10; j < k * 10 + 10; ++j) set += seals[j];
      if (k < 9) {
        EXPECT_EQ(set, 1) << "run " << k;
      } else {
        EXPECT_TRUE(set == 1 || set == 2) << set;
      }
    }
  }
  // The engine's verification must be aborted after successful runs as well, not only after
  // failures.
  EXPECT_TRUE(engine.AllAborted());
}

TEST_F(HeaderChainTest, ValidationFailures) {
  auto hs = Extend(genesis, {1, 1, 1, 1, 1});
  // BadHashes is shared by the whole process, and another test checks its exact contents, so it is
  // put back at the end.
  const auto saved = BadHashes;
  struct Case {
    const char* name;
    int badHeader;      // index put into BadHashes, or -1
    int failingHeader;  // index the engine rejects, or -1
    bool interrupt;
    size_t wantIndex;
    std::string wantErr;  // empty: no error
  };
  // When two headers are bad, the lower index is reported: blacklisted at 1 and rejected at 3
  // gives 1. An interrupt reports index 0.
  const Case cases[] = {
      {"all pass", -1, -1, false, 0, ""},
      {"engine rejects", -1, 3, false, 3, "bad seal"},
      {"blacklisted", 2, -1, false, 2, "blacklisted hash"},
      {"blacklisted before a later rejection", 1, 3, false, 1, "blacklisted hash"},
      {"interrupted", -1, -1, true, 0, "aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case keeps a rejection set up for one case from leaking into the next.
    // It is declared before the chain that refers to it and so outlives it.
    consensus::testing::FakeEngine fresh;
    BadHashes = saved;
    if (c.badHeader >= 0) BadHashes.insert(hs[c.badHeader].Hash());
    interrupted = c.interrupt;
    auto [chain, err] = NewHeaderChain(*db, params::AllEthashProtocolChanges(), fresh,
                                       [this] { return interrupted; });
    ASSERT_FALSE(err);
    if (c.failingHeader >= 0)
      fresh.FailHeader(hs[c.failingHeader].Hash(), common::errors::New("bad seal"));
    auto [index, verr] = chain->ValidateHeaderChain(hs, 2);
    EXPECT_EQ(index, c.wantIndex);
    EXPECT_EQ(verr ? std::string(verr.Message()) : "", c.wantErr);
    // Compares the error itself as well as its text, since callers can tell errors apart by
    // identity.
    if (c.badHeader >= 0) {
      EXPECT_TRUE(verr == ErrBlacklistedHash);
    }
    EXPECT_TRUE(fresh.AllAborted());
  }
  BadHashes = saved;
  interrupted = false;
  // An empty run is a success at index 0. The write step passed to the insertion is null, so this
  // also shows that it is not called; calling an empty std::function would throw.
  EXPECT_EQ(hc->ValidateHeaderChain({}, 1), std::make_pair(size_t{0}, Error()));
  EXPECT_EQ(hc->InsertHeaderChain({}, nullptr, {}), std::make_pair(size_t{0}, Error()));
}

// The count together with both lookups pins the exact set, so an added, lost or changed entry
// fails.
TEST(BadHashes, HoldsTheKnownMainNetworkBlocks) {
  EXPECT_EQ(BadHashes.size(), 2u);
  EXPECT_TRUE(BadHashes.count(
      common::HexToHash("05bef30ef572270f654746da22639a7a0c97dd97a7050b9e252391996aaeb689")));
  EXPECT_TRUE(BadHashes.count(
      common::HexToHash("7d05d08cbc596a2e5e4f13b80a743e53e09221b5323c3a61946b20873e58583f")));
}

TEST_F(HeaderChainTest, InsertIgnoresKnownHeadersAndLogs) {
  auto hs = Extend(genesis, {3, 3, 3});
  int writes = 0;
  // Counts the calls before writing, so the test can tell headers that were skipped from headers
  // that were written again.
  auto write = [&](const Header& h) {
    ++writes;
    return hc->WriteHeader(common::Background(), h).second;
  };
  {
    Records records;
    auto [i, err] = hc->InsertHeaderChain(hs, write, std::chrono::steady_clock::now());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(writes, 3);
    // Header times are decades ago: "age" is present, nothing ignored.
    EXPECT_EQ(records.Lines(),
              std::vector<std::string>{"Imported new block headers count elapsed number hash age"});
    const std::string line = records.Pairs().at(0);
    // The spaces on both sides keep count=3 from matching a longer number such as count=30.
    EXPECT_NE(line.find(" count=3 "), std::string::npos) << line;
    EXPECT_NE(line.find(" hash=" + hs.back().Hash().Hex()), std::string::npos) << line;
  }
  {
    // Known again, with a total difficulty not above the head's.
    Records records;
    auto [i, err] = hc->InsertHeaderChain(hs, write, std::chrono::steady_clock::now());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(records.Lines(),
              std::vector<std::string>{"Imported new block headers count elapsed number hash age "
                                       "ignored"});
    const std::string line = records.Pairs().at(0);
    EXPECT_NE(line.find(" count=0 "), std::string::npos) << line;
    // The number is that of the last header passed in, even though nothing was written this time.
    EXPECT_NE(line.find(" number=3 "), std::string::npos) << line;
    EXPECT_NE(line.find(" ignored=3"), std::string::npos) << line;
  }
  {
    // A fresh header: no age.
    Records records;
    // Becomes the head at number 4 with total difficulty 112, that is 100 + 9 + 3. The two headers
    // built later on the same parent reach only 110 and 111 and stay on the side.
    Header recent = Child(hs.back(), 3);
    recent.Time = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    std::vector<Header> one{recent};
    auto [i, err] = hc->InsertHeaderChain(one, write, std::chrono::steady_clock::now());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(records.Lines(),
              std::vector<std::string>{"Imported new block headers count elapsed number hash"});
  }
  // A failing write step names its header; an interrupt stops at the next.
  auto more = Extend(hs.back(), {1, 1});
  auto failing = [&](const Header& h) {
    return h.Hash() == more[1].Hash() ? common::errors::New("disk full") : write(h);
  };
  // The first header is written before the second one fails, so a failure does not undo the
  // earlier part of the run.
  auto [fi, ferr] = hc->InsertHeaderChain(more, failing, std::chrono::steady_clock::now());
  EXPECT_EQ(fi, 1u);
  EXPECT_EQ(ferr ? std::string(ferr.Message()) : "", "disk full");
  interrupted = true;
  // The first header is already stored by now, yet the result is an abort at index 0 rather than a
  // skipped header.
  auto [ii, ierr] = hc->InsertHeaderChain(more, write, std::chrono::steady_clock::now());
  EXPECT_EQ(ii, 0u);
  EXPECT_EQ(ierr ? std::string(ierr.Message()) : "", "aborted");
}

TEST_F(HeaderChainTest, AncestorsAndHashes) {
  auto a = Write(genesis, {1, 1, 1, 1, 1}, 1);  // canonical 1..5
  // Its total difficulty is 103 against the head's 105, so it is stored without becoming
  // canonical.
  auto side = Write(a[1], {1}, 2);              // side header at 3 on a[1]
  ASSERT_EQ(hc->GetCanonicalHash(3), a[2].Hash());
  struct Case {
    const char* name;
    Hash hash;
    uint64_t number, distance, maxNonCanonical;
    Hash want;
    uint64_t wantNumber;
  };
  // A distance of one costs no allowance, even from a side header. From the side header at 3, a
  // distance of 2 needs one step off the chain to reach a[1], after which the canonical entries
  // lead to number 1. A distance greater than the number has no answer and gives the zero hash and
  // 0.
  const Case cases[] = {
      {"canonical jump", a[4].Hash(), 5, 3, 0, a[1].Hash(), 2},
      {"distance one", side[0].Hash(), 3, 1, 0, a[1].Hash(), 2},
      {"distance above number", a[1].Hash(), 2, 3, 5, Hash(), 0},
      {"to genesis", a[4].Hash(), 5, 5, 0, genesis.Hash(), 0},
      {"side, no steps allowed", side[0].Hash(), 3, 2, 0, Hash(), 0},
      {"side, one step allowed", side[0].Hash(), 3, 2, 1, a[0].Hash(), 1},
      {"distance zero", a[2].Hash(), 3, 0, 0, a[2].Hash(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GetAncestor counts the allowance down through the pointer, so each case passes a copy.
    uint64_t allowed = c.maxNonCanonical;
    auto [h, n] = hc->GetAncestor(c.hash, c.number, c.distance, &allowed);
    EXPECT_EQ(h, c.want);
    EXPECT_EQ(n, c.wantNumber);
  }

  // The starting hash is left out, and the list ends at genesis even when max allows more. A hash
  // that was never written, or genesis itself, gives an empty list.
  EXPECT_EQ(hc->GetBlockHashesFromHash(a[3].Hash(), 10),
            (std::vector<Hash>{a[2].Hash(), a[1].Hash(), a[0].Hash(), genesis.Hash()}));
  EXPECT_EQ(hc->GetBlockHashesFromHash(a[3].Hash(), 2),
            (std::vector<Hash>{a[2].Hash(), a[1].Hash()}));
  EXPECT_EQ(hc->GetBlockHashesFromHash(side[0].Hash(), 10),
            (std::vector<Hash>{a[1].Hash(), a[0].Hash(), genesis.Hash()}));
  EXPECT_TRUE(hc->GetBlockHashesFromHash(Child(a[4], 1).Hash(), 10).empty());
  EXPECT_TRUE(hc->GetBlockHashesFromHash(genesis.Hash(), 10).empty());
}

TEST_F(HeaderChainTest, SetHeadRemovesHeadersAboveIt) {
  auto a = Write(genesis, {1, 1, 1, 1, 1});
  // Warm the caches so a stale entry would show.
  for (const auto& h : a) ASSERT_TRUE(hc->GetHeader(h.Hash(), h.Number->Uint64()));
  std::vector<uint64_t> parents;
  std::vector<std::pair<Hash, uint64_t>> removed;
  hc->SetHead(
      2, [&](ethdb::Putter&, const Header& parent) { parents.push_back(parent.Number->Uint64()); },
      [&](ethdb::Deleter&, const Hash& h, uint64_t n) { removed.emplace_back(h, n); });
  // The update step receives the parent of each dropped header, from the top down: dropping 5, 4
  // and 3 reports 4, 3 and 2. The last parent reported is the new head.
  EXPECT_EQ(parents, (std::vector<uint64_t>{4, 3, 2}));
  EXPECT_EQ(removed, (std::vector<std::pair<Hash, uint64_t>>{
                         {a[4].Hash(), 5}, {a[3].Hash(), 4}, {a[2].Hash(), 3}}));
  EXPECT_EQ(hc->CurrentHeader()->Hash(), a[1].Hash());
  EXPECT_EQ(rawdb::ReadHeadHeaderHash(*db), a[1].Hash());
  // The header with number n sits at index n - 1. These reads would still succeed if the rewind
  // deleted the records but left the warmed caches alone.
  for (uint64_t n = 3; n <= 5; ++n) {
    const Hash h = a[n - 1].Hash();
    EXPECT_EQ(hc->GetCanonicalHash(n), Hash());
    EXPECT_FALSE(hc->GetHeader(h, n));
    EXPECT_FALSE(hc->HasHeader(h, n));
    EXPECT_FALSE(hc->GetTdByHash(h));
  }
  EXPECT_TRUE(hc->GetHeader(a[1].Hash(), 2));
  // Without steps, down to genesis.
  hc->SetHead(0, nullptr, nullptr);
  EXPECT_EQ(hc->CurrentHeader()->Hash(), genesis.Hash());
  EXPECT_EQ(hc->GetCanonicalHash(1), Hash());
}

TEST_F(HeaderChainTest, StartsFromTheHeadBlockMarker) {
  auto a = Write(genesis, {1, 1, 1});
  // The head-header marker points at 3, the head-block marker at 2.
  rawdb::WriteHeadBlockHash(*db, a[1].Hash());
  // Opens a second chain on the same database, whose head must come from the stored markers and
  // not from the first chain's memory. The null interrupt shows that the callback is optional.
  auto [chain, err] = NewHeaderChain(*db, params::AllEthashProtocolChanges(), engine, nullptr);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(chain->CurrentHeader()->Hash(), a[1].Hash());
  EXPECT_EQ(chain->Genesis()->Hash(), genesis.Hash());
  // The header chain gives no block, even for a hash whose header it holds.
  EXPECT_FALSE(chain->GetBlock(a[1].Hash(), 2));

  auto empty = ethdb::NewMemDatabase();
  auto [none, nerr] = NewHeaderChain(*empty, params::AllEthashProtocolChanges(), engine, nullptr);
  EXPECT_FALSE(none);
  EXPECT_EQ(nerr ? std::string(nerr.Message()) : "", "genesis not found in chain");
}

TEST_F(HeaderChainTest, ReadsCacheOnlyHits) {
  Header later = Child(genesis, 4);
  const Hash h = later.Hash();
  // These three reads miss before anything is stored. If a miss were cached, the same reads after
  // the direct writes below would still come back empty.
  EXPECT_FALSE(hc->GetHeader(h, 1));
  EXPECT_FALSE(hc->GetBlockNumber(*db, h));
  EXPECT_FALSE(hc->GetTd(*db, h, 1));
  // Written behind the chain's back: a miss must not have been remembered.
  rawdb::WriteHeader(common::Background(), *db, later);
  rawdb::WriteTd(*db, h, 1, BigInt(104));
  rawdb::WriteCanonicalHash(*db, h, 1);
  EXPECT_TRUE(hc->GetHeader(h, 1));
  EXPECT_EQ(hc->GetBlockNumber(*db, h), 1u);
  EXPECT_EQ(hc->GetTdByHash(h), BigInt(104));
  EXPECT_EQ(hc->GetHeaderByNumber(1)->Hash(), h);
  // GetTd reads the reader it is given.
  auto other = ethdb::NewMemDatabase();
  Header side = Child(genesis, 5, 3);
  rawdb::WriteTd(*other, side.Hash(), 1, BigInt(105));
  EXPECT_EQ(hc->GetTd(*other, side.Hash(), 1), BigInt(105));
  // The value exists only in the other database, which proves that GetTd used its argument and not
  // the chain's own database.
  EXPECT_FALSE(rawdb::ReadTd(*db, side.Hash(), 1));
}

constexpr common::errors::FixedError kBroken{"disk on fire"};

// Each case arms the database's failure at the commit under test, after the
// commits before it went through.
TEST(HeaderChainFailures, FailedCommitsStopTheProcess) {
  using Db = ethdb::testing::MapDatabase;
  // The pattern is a regular expression matched against what the child process writes to standard
  // error. The run function sets off the failure and is not expected to return.
  struct Case {
    const char* name;
    std::string pattern;
    std::function<void(HeaderChain&, Db&, const Header&)> run;
  };
  const Case cases[] = {
      {"header batch", "lvl=crit msg=\"Failed to write header into disk\" err=\".*disk on fire\"",
       [](HeaderChain& hc, Db& db, const Header& g) {
         // Armed before the write, so the very first commit fails.
         db.fail_multiput = kBroken;
         hc.WriteHeader(common::Background(), Child(g, 1));
       }},
      {"marker batch",
       "lvl=crit msg=\"Failed to write header markers into disk\" err=\".*disk on fire\"",
       [](HeaderChain& hc, Db& db, const Header& g) {
         // An equal total difficulty draws between the two commits.
         hc.SetTieBreak([&db] {
           // The draw happens after the header batch is committed and before the markers are,
           // which makes it the one place to fail only the second commit. Returning 0.0 lets the
           // new header win, so that the markers get written at all.
           db.fail_multiput = kBroken;
           return 0.0;
         });
         // Difficulty 0 leaves the child's total at 1, equal to that of genesis, which forces the
         // draw.
         hc.WriteHeader(common::Background(), Child(g, 0));
       }},
      {"rewind markers", "lvl=crit msg=\"Failed to update chain markers\" error=\".*disk on fire\"",
       [](HeaderChain& hc, Db& db, const Header& g) {
         hc.WriteHeader(common::Background(), Child(g, 1));
         // The update step runs while the marker batch is being filled, so the failure hits that
         // batch's commit.
         hc.SetHead(
             0, [&db](ethdb::Putter&, const Header&) { db.fail_multiput = kBroken; }, nullptr);
       }},
      {"rewind deletions", "Failed to commit the removal of headers: .*disk on fire",
       [](HeaderChain& hc, Db& db, const Header& g) {
         hc.WriteHeader(common::Background(), Child(g, 1));
         // The remove step runs once the markers are committed, so only the commit of the
         // deletions fails.
         hc.SetHead(0, nullptr,
                    [&db](ethdb::Deleter&, const Hash&, uint64_t) { db.fail_multiput = kBroken; });
       }},
  };
  // Runs a case on a fresh chain and exits 0 if the process survives it.
  auto survive = [](const Case& c) {
    // Sends the log to descriptor 2, standard error, because that is the stream the exit check
    // matches its pattern against.
    log::Root().SetHandler(log::StreamHandler(log::FdWriter(2), log::LogfmtFormat()));
    Db db;
    Header g;
    g.Number = BigInt(0);
    g.Difficulty = BigInt(1);
    rawdb::WriteHeader(common::Background(), db, g);
    rawdb::WriteTd(db, g.Hash(), 0, *g.Difficulty);
    rawdb::WriteCanonicalHash(db, g.Hash(), 0);
    consensus::testing::FakeEngine engine;
    auto chain = NewHeaderChain(db, params::AllEthashProtocolChanges(), engine, nullptr);
    // Exit code 2 keeps a broken setup apart from surviving the failure (0) and from the expected
    // stop (1).
    if (chain.second) std::exit(2);
    c.run(*chain.first, db, g);
    std::exit(0);
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so neither the exit nor the changed log handler
    // touches the test process.
    EXPECT_EXIT(survive(c), ::testing::ExitedWithCode(1), c.pattern) << c.name;
  }
}

}  // namespace
}  // namespace state::core
