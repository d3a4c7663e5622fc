// The snapshot of a chain database's state as of one block: against the
// historical state reader over an inserted chain, and over states written
// directly for the commits, the keys and the failures.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/snapshot.h"
#include "cmd/state/stateless/snapshot_testing.h"
#include "core/state/db_state.h"
#include "trie/constants.h"

namespace state::cmd::state::stateless {
namespace {

using cmd::state::testing::TempDir;
using core::types::accounts::Account;
using namespace testing;

class ConstructSnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "snapshot_construct_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  static const InsertedChain& Inserted() {
    static InsertedChain* c = new InsertedChain();
    return *c;
  }
  // The chain database of the inserted chain, in this test's folder.
  std::string ChainDb() {
    const std::string path = tmp_.File("chaindata");
    Inserted().Write(path);
    return path;
  }
  std::string Construct(const std::string& chaindata, uint64_t block) {
    auto [db, err] = ethdb::NewBirchDatabase(chaindata);
    EXPECT_FALSE(err);
    std::ostringstream out;
    constructSnapshot(*db, block, tmp_.path().string(), out);
    db->Close();
    return out.str();
  }
  std::string Snapshot(uint64_t block) { return tmp_.File(fmt::format("state_{}", block)); }

  TempDir tmp_;
};

std::string AddressHash(const common::Address& a) {
  const common::Hash h = crypto::Keccak256Hash(a.View());
  return std::string(h.begin(), h.end());
}

TEST_F(ConstructSnapshotTest, HoldsWhatTheHistoricalReaderReadsAtThePastBlock) {
  const std::string chaindata = ChainDb();
  const uint64_t n = Destructibles::kBlockN;
  EXPECT_EQ(Construct(chaindata, n), "");

  auto [db, err] = ethdb::NewBirchDatabase(chaindata);
  ASSERT_FALSE(err);
  core::state::DbState reader(*db, n);
  StateRecords want;
  std::map<common::Hash, Account> accounts;
  auto [complete, werr] = reader.WalkRangeOfAccounts({}, INT_MAX, [&](const common::Hash& h, const Account& a) {
    accounts[h] = a;
  });
  ASSERT_TRUE(complete);
  ASSERT_FALSE(werr);
  size_t contracts = 0;
  for (auto& [h, a] : accounts) {
    const std::string addrHash(h.begin(), h.end());
    StateRecords slots;
    if (a.Incarnation > 0) {
      ++contracts;
      auto [done, serr] = reader.WalkStorageRange(h, {}, INT_MAX, [&](const common::Hash& slot, const common::math::BigInt& v) {
        const std::vector<uint8_t> bytes = v.Bytes();
        const std::string key(slot.begin(), slot.end()), value(bytes.begin(), bytes.end());
        want[StorageKey(addrHash, a.Incarnation, key)] = value;
        slots[key] = value;
      });
      ASSERT_FALSE(serr);
    }
    // The reader gives an account changed after the block without its
    // storage root; the snapshot holds the root of the slots it had then.
    if (!slots.empty()) a.Root = SlotsRoot(slots);
    std::string enc(a.EncodingLengthForStorage(), '\0');
    a.EncodeForStorage({reinterpret_cast<uint8_t*>(enc.data()), enc.size()});
    want[addrHash] = enc;
  }
  db->Close();
  ASSERT_GT(contracts, 2u);
  const StateRecords got = CurrentState(Snapshot(n));
  EXPECT_EQ(got, want);

  // The slots of the contract destroyed after the block, as they were then
  // (slot 3 was written in the block itself); nothing of the one destroyed
  // before it.
  const std::string d2 = AddressHash(Inserted().contracts->d2);
  const StateRecords d2Slots{{StorageKey(d2, 1, HashText(1)), "\x25"},
                             {StorageKey(d2, 1, HashText(2)), "\x22"},
                             {StorageKey(d2, 1, HashText(3)), "\x26"}};
  for (const auto& [k, v] : d2Slots) EXPECT_EQ(got.count(k) ? got.at(k) : "<none>", v);
  const std::string d1 = AddressHash(Inserted().contracts->d1);
  for (const auto& [k, v] : got) EXPECT_FALSE(k.starts_with(d1));
  // D2 changed after the block, so its record came from a change set, which
  // left the root out: the snapshot's record has the root of those slots.
  ASSERT_TRUE(got.count(d2));
  Account acc;
  ASSERT_FALSE(acc.DecodeForStorage(Bytes(got.at(d2))));
  EXPECT_EQ(acc.Root, SlotsRoot({{HashText(1), "\x25"}, {HashText(2), "\x22"}, {HashText(3), "\x26"}}));
}

TEST_F(ConstructSnapshotTest, ASnapshotOfAPastBlockHashesToThatBlocksRoot) {
  const std::string chaindata = ChainDb();
  for (uint64_t n : {uint64_t{1}, Destructibles::kBlockN, uint64_t{8}}) {
    SCOPED_TRACE(n);
    Construct(chaindata, n);
    auto [db, err] = ethdb::NewBirchDatabase(Snapshot(n));
    ASSERT_FALSE(err);
    std::ostringstream out;
    EXPECT_FALSE(checkRoots(*db, Inserted().chain.blocks[n - 1]->Root(), n, out)) << out.str();
    db->Close();
  }
}

TEST_F(ConstructSnapshotTest, TheHeadSnapshotHashesToTheHeadRoot) {
  const std::string chaindata = ChainDb();
  const auto& head = *Inserted().chain.blocks.back();
  Construct(chaindata, head.NumberU64());
  auto [db, err] = ethdb::NewBirchDatabase(Snapshot(head.NumberU64()));
  ASSERT_FALSE(err);
  std::ostringstream out;
  EXPECT_FALSE(checkRoots(*db, head.Root(), head.NumberU64(), out)) << out.str();
  db->Close();
}

// Account i of a state written directly: its address hash.
std::string Addr(uint64_t i) { return HashText(1000000 + i); }

TEST_F(ConstructSnapshotTest, CommitsEveryThousandRecordsOfEachWalk) {
  struct Case {
    const char* name;
    uint64_t accounts;
    uint64_t slots;  // of the first account
    std::string want;
  };
  const Case cases[] = {
      {"999 accounts", 999, 0, ""},
      {"1000 accounts", 1000, 0, "Committed 1000 records\n"},
      {"2000 accounts", 2000, 0, "Committed 1000 records\nCommitted 2000 records\n"},
      {"the count starts again for storage", 999, 999, ""},
      {"1000 of each", 1000, 1000, "Committed 1000 records\nCommitted 1000 records\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    StateRecords state;
    StateRecords slots;
    for (uint64_t s = 0; s < tc.slots; ++s) slots[HashText(s)] = "\x07";
    for (uint64_t i = 0; i < tc.accounts; ++i) {
      state[Addr(i)] = AccountBytes(i + 1, 1, i == 0 ? SlotsRoot(slots) : trie::EmptyRoot);
    }
    for (const auto& [k, v] : slots) state[StorageKey(Addr(0), 1, k)] = v;
    WriteState(dir.File("chaindata"), state);
    auto [db, err] = ethdb::NewBirchDatabase(dir.File("chaindata"));
    ASSERT_FALSE(err);
    std::ostringstream out;
    constructSnapshot(*db, 1, dir.path().string(), out);
    db->Close();
    EXPECT_EQ(out.str(), tc.want);
    EXPECT_EQ(CurrentState(dir.File("state_1")), state);
  }
}

TEST_F(ConstructSnapshotTest, StorageUnderTheAccountsLifeAndOnlyOfExistingAccounts) {
  // In key order an account's storage sits between it and the next account;
  // the walk goes on past it. An address without account keeps its slots
  // out of the snapshot.
  StateRecords state{
      {Addr(1), AccountBytes(1, 3, SlotsRoot({{HashText(1), "\x01"}, {HashText(2), "\x02"}}))},
      {StorageKey(Addr(1), 3, HashText(1)), "\x01"},
      {StorageKey(Addr(1), 3, HashText(2)), "\x02"},
      {Addr(2), AccountBytes(2, 0)},
      {Addr(3), AccountBytes(3, 1, SlotsRoot({{HashText(1), "\x03"}}))},
      {StorageKey(Addr(3), 1, HashText(1)), "\x03"},
  };
  StateRecords want = state;
  state[StorageKey(Addr(4), 1, HashText(1))] = "\x04";
  state[StorageKey(Addr(5), 2, HashText(9))] = "\x05";
  WriteState(tmp_.File("chaindata"), state);
  EXPECT_EQ(Construct(tmp_.File("chaindata"), 7), "");
  EXPECT_EQ(CurrentState(Snapshot(7)), want);
}

TEST_F(ConstructSnapshotTest, BadInputIsAFatalStopWithItsCause) {
  struct Case {
    const char* name;
    StateRecords state;
    std::string dir;  // "" for the test's folder
    bool twice;       // build the same snapshot a second time
    std::string want;
  };
  const Case cases[] = {
      {"snapshot already there", {{Addr(1), AccountBytes(1, 1)}}, "", true,
       "already holds a state (remove it to build it again): bucket already exists"},
      {"undecodable account", {{Addr(1), "\x7f\x01"}, {StorageKey(Addr(1), 1, HashText(1)), "\x01"}},
       "", false, ": storage: account "},
      {"no such folder", {{Addr(1), AccountBytes(1, 1)}}, "missing/folder", false, ": open: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    WriteState(dir.File("chaindata"), tc.state);
    auto [db, err] = ethdb::NewBirchDatabase(dir.File("chaindata"));
    ASSERT_FALSE(err);
    const std::string folder = dir.File(tc.dir);
    std::ostringstream out;
    if (tc.twice) constructSnapshot(*db, 1, folder, out);
    const StateRecords before = tc.twice ? CurrentState(dir.File("state_1")) : StateRecords();
    try {
      constructSnapshot(*db, 1, folder, out);
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& f) {
      EXPECT_TRUE(f.user);
      EXPECT_NE(f.text.find(tc.want), std::string::npos) << f.text;
    }
    db->Close();
    // The file was closed on the way out and kept what it held.
    if (tc.twice) {
      EXPECT_EQ(CurrentState(dir.File("state_1")), before);
    }
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
