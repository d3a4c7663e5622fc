/*
 * Checks the exact keys and bytes that the block writer leaves in a map-backed database, reading
 * the buckets directly rather than through the state. A fixture supplies the database, a state at
 * block 5 and a writer; tests that need a clean change set make a new writer, because a writer
 * keeps what it has collected. Failure tests put a failing wrapper around the same map, so they
 * can inspect what was stored before the error.
 */
#include "core/state/db_state_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/changeset/account_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/history_index_check.h"
#include "core/state/state_testing.h"
#include "ethdb/failing_database_testing.h"
#include "ethdb/map_database_testing.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
using testing::Addr;
using testing::Word;

Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }
// The map's buckets have string keys, so hashes and composite keys are converted before a lookup.
std::string S(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
std::string S(std::string_view b) { return std::string(b); }

// Fields not set here keep their defaults. The failure tests pass incarnation 0 and a zero code
// hash, where just a storable account is needed.
std::shared_ptr<Account> Contract(uint64_t balance, uint64_t incarnation, const Hash& codeHash) {
  auto a = std::make_shared<Account>();
  a->Initialised = true;
  a->Balance = common::math::BigInt(balance);
  a->Incarnation = incarnation;
  a->CodeHash = codeHash;
  return a;
}

// Member order matters: the state is built on db and the writer points to the state, so they are
// created in that order and destroyed in reverse. Likewise addrHash is computed from addr.
class DbWriterTest : public ::testing::Test {
 protected:
  ethdb::testing::MapDatabase db;
  std::unique_ptr<TrieDbState> tds = NewTrieDbState(Hash(), db, 5);
  std::unique_ptr<DbStateWriter> w = tds->DbStateWriter();
  const Context ctx;  // carries no flags: the writer reads none
  const Address addr = Addr(1);
  const Hash addrHash = HashOf(addr.View());

  // Creates the bucket when it is absent, so a test can seed it or find it empty. The reference
  // dies with db.data.clear(), which is why the looping tests fetch it again in each round.
  ethdb::testing::MapDatabase::BucketMap& Bucket(std::string_view name) {
    return db.data[std::string(name)];
  }
  // Hashes the slot key itself; callers pass the plain key. The result is the 72-byte form found
  // both in the current state and in the storage change set.
  std::string SlotKey(uint64_t incarnation, const Hash& key) {
    return S(dbutils::GenerateCompositeStorageKey(addrHash.View(), incarnation,
                                                  HashOf(key.View()).View()));
  }
};

// Runs every case on a cleared database with a new writer, so that the change count of one case
// does not include the case before.
TEST_F(DbWriterTest, StorageWrites) {
  struct Case {
    const char* name;
    uint64_t incarnation;
    Hash original, value;
    bool stored;  // else the slot has no entry
    Bytes bytes;
    bool recorded;
  } cases[] = {
      {"equal values write and record nothing", 1, Word(3), Word(3), false, {}, false},
      {"leading zeros go", 1, Hash(), Word(1), true, {0x01}, true},
      {"zero deletes", 1, Word(1), Hash(), false, {}, true},
      {"incarnation 0 stays 0", 0, Hash(), Word(0x0102), true, {0x01, 0x02}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.data.clear();
    w = tds->DbStateWriter();
    // The old value 77 separates the three outcomes: it survives when original and value are
    // equal, is replaced by a stored value, and disappears when the slot is set to zero.
    Bucket(dbutils::CurrentStateBucket)[SlotKey(c.incarnation, Word(9))] = {0x77};
    ASSERT_FALSE(w->WriteAccountStorage(ctx, addr, c.incarnation, Word(9), c.original, c.value));
    auto& cst = Bucket(dbutils::CurrentStateBucket);
    if (c.stored) {
      // Checked before the indexing below, which would itself insert an empty entry for a missing
      // key.
      ASSERT_TRUE(cst.contains(SlotKey(c.incarnation, Word(9))));
      EXPECT_EQ(cst[SlotKey(c.incarnation, Word(9))], c.bytes);
    } else if (c.original == c.value) {
      EXPECT_EQ(cst[SlotKey(c.incarnation, Word(9))], Bytes{0x77});
    } else {
      EXPECT_FALSE(cst.contains(SlotKey(c.incarnation, Word(9))));
    }
    auto [changes, err] = w->ChangeSets().GetStorageChanges();
    ASSERT_FALSE(err);
    ASSERT_EQ(changes.Len(), c.recorded ? 1u : 0u);
    // An unchanged slot returns before its key is hashed, so there is neither a change nor a
    // preimage to look at.
    if (!c.recorded) continue;
    // The change set files incarnation 0 under 1: the two keys differ.
    EXPECT_EQ(S(changes.Changes[0].Key), SlotKey(c.incarnation == 0 ? 1 : c.incarnation, Word(9)));
    // The plain slot key must be stored under its hash for a deletion too, because the key is
    // hashed before the writer chooses between put and delete.
    const Hash keyHash = HashOf(Word(9).View());
    EXPECT_EQ(Bucket(dbutils::PreimagePrefix)[S(keyHash.View())], Word(9).Bytes());
  }
  // The composite key of incarnation 0 carries the all-ones complement.
  const std::string k = SlotKey(0, Word(9));
  // Bytes 32 to 39 lie between the address hash and the slot hash and hold the inverted
  // incarnation: 0 becomes eight ff bytes.
  EXPECT_EQ(k.substr(32, 8), std::string(8, '\xff'));
}

// Builds a contract with code, one slot and a record, then deletes it and checks that the record
// alone has gone.
TEST_F(DbWriterTest, DeleteAccountRemovesOnlyTheRecord) {
  const Bytes code = {0x60, 0x00};
  const Hash codeHash = HashOf(code);
  auto acc = Contract(7, 1, codeHash);
  ASSERT_FALSE(w->UpdateAccountCode(addrHash, 1, codeHash, code));
  ASSERT_FALSE(w->WriteAccountStorage(ctx, addr, 1, Word(1), Hash(), Word(2)));
  ASSERT_FALSE(w->UpdateAccountData(ctx, addr, Account(), acc));
  ASSERT_TRUE(Bucket(dbutils::CurrentStateBucket).contains(S(addrHash.View())));
  EXPECT_EQ(Bucket(dbutils::PreimagePrefix)[S(addrHash.View())], addr.Bytes());

  // A second writer stands for a later block. The first has already recorded this account with an
  // empty original, while this one must record the full contract.
  auto next = tds->DbStateWriter();
  ASSERT_FALSE(next->DeleteAccount(ctx, addr, *acc));
  auto& cst = Bucket(dbutils::CurrentStateBucket);
  EXPECT_FALSE(cst.contains(S(addrHash.View())));
  EXPECT_TRUE(cst.contains(SlotKey(1, Word(1))));
  EXPECT_EQ(Bucket(dbutils::CodeBucket).size(), 1u);
  EXPECT_EQ(Bucket(dbutils::ContractCodeBucket).size(), 1u);
  // The original is recorded with its code hash.
  auto [changes, err] = next->ChangeSets().GetAccountChanges();
  ASSERT_FALSE(err);
  ASSERT_EQ(changes.Len(), 1u);
  // Decodes the recorded bytes instead of comparing them, since the point is that the code hash
  // survives in the change set.
  Account recorded;
  ASSERT_FALSE(recorded.DecodeForStorage(*changes.Changes[0].Value));
  EXPECT_EQ(recorded.CodeHash, codeHash);
}

// Equal code for two addresses is put twice under one hash, leaving one code entry, while the
// prefixes, here with incarnations 1 and 3, keep two contract entries apart.
TEST_F(DbWriterTest, TwoContractsWithOneCode) {
  const Bytes code = {0x60, 0x01, 0x00};
  const Hash codeHash = HashOf(code);
  const Hash other = HashOf(Addr(2).View());
  ASSERT_FALSE(w->UpdateAccountCode(addrHash, 1, codeHash, code));
  ASSERT_FALSE(w->UpdateAccountCode(other, 3, codeHash, code));
  EXPECT_EQ(Bucket(dbutils::CodeBucket).size(), 1u);
  EXPECT_EQ(Bucket(dbutils::CodeBucket)[S(codeHash.View())], code);
  auto& cc = Bucket(dbutils::ContractCodeBucket);
  ASSERT_EQ(cc.size(), 2u);
  EXPECT_EQ(cc[S(dbutils::GenerateStoragePrefix(addrHash.View(), 1))], codeHash.Bytes());
  EXPECT_EQ(cc[S(dbutils::GenerateStoragePrefix(other.View(), 3))], codeHash.Bytes());
}

// Arms one fault at a time and checks that the cause can still be recognised in the error returned
// by the writer.
TEST_F(DbWriterTest, DatabaseFailuresAreReturned) {
  static constexpr common::errors::FixedError kBroken{"broken"};
  ethdb::testing::FailingDatabase failing(db);
  auto state = NewTrieDbState(Hash(), failing, 5);
  auto fw = state->DbStateWriter();
  const Bytes code = {0x00};

  // The number is how many matching operations succeed first; 0 makes the first put to the named
  // bucket fail.
  failing.Fail(ethdb::testing::Op::kPut, kBroken, {0, S(dbutils::CodeBucket)});
  EXPECT_TRUE(common::errors::Is(fw->UpdateAccountCode(addrHash, 1, HashOf(code), code), kBroken));
  EXPECT_TRUE(Bucket(dbutils::ContractCodeBucket).empty());  // not after a failed code put

  // This fault serves both calls below, as an account record and a slot are put into the same
  // bucket. Preimages go to another bucket and are not affected.
  failing.Fail(ethdb::testing::Op::kPut, kBroken, {0, S(dbutils::CurrentStateBucket)});
  EXPECT_TRUE(common::errors::Is(
      fw->UpdateAccountData(ctx, addr, Account(), Contract(1, 0, Hash())), kBroken));
  EXPECT_TRUE(common::errors::Is(
      fw->WriteAccountStorage(ctx, addr, 1, Word(1), Hash(), Word(1)), kBroken));
  failing.Fail(ethdb::testing::Op::kDelete, kBroken);
  EXPECT_TRUE(common::errors::Is(fw->DeleteAccount(ctx, addr, Account()), kBroken));
}

// The first case changes nothing at all, the second changes one slot but no account, so the
// account change set is empty in both.
TEST_F(DbWriterTest, ChangeSetKeysAndBuckets) {
  struct Case {
    uint64_t block;
    bool storage;
    Bytes key;
  } cases[] = {
      {1, false, {0x21}},
      {100, true, {0x40, 0x64}},
  };
  for (const Case& c : cases) {
    db.data.clear();
    // The key is derived from the state's block number, so the number has to be set before
    // WriteChangeSets runs.
    tds->SetBlockNr(c.block);
    w = tds->DbStateWriter();
    if (c.storage) {
      ASSERT_FALSE(w->WriteAccountStorage(ctx, addr, 1, Word(1), Hash(), Word(1)));
    }
    ASSERT_FALSE(w->WriteChangeSets());
    auto& acs = Bucket(dbutils::AccountChangeSetBucket);
    ASSERT_EQ(acs.size(), 1u) << "an empty account change set is stored too";
    auto empty = common::changeset::NewAccountChangeSet();
    EXPECT_EQ(acs.begin()->first, S(c.key));
    EXPECT_EQ(acs.begin()->second, common::changeset::EncodeAccounts(empty).first);
    auto& scs = Bucket(dbutils::StorageChangeSetBucket);
    // Without storage changes there must be no entry whatsoever, unlike the account side, where
    // the encoded empty set is expected.
    ASSERT_EQ(scs.size(), c.storage ? 1u : 0u);
    if (c.storage) {
      EXPECT_EQ(scs.begin()->first, S(c.key));
    }
  }
}

// Covers the three starting points of an index: existing (the first address's slot), empty (its
// account) and missing (the second address's slot).
TEST_F(DbWriterTest, HistoryAppendsTheBlock) {
  // The index that holds block 5 alone; every further block adds four bytes at the end and raises
  // the counts in front.
  const Bytes block5 = {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  auto acc = Contract(1, 2, Hash());
  // Slot 1 written in the account's second life; its index already lists 3.
  std::string slotIndexKey = S(addrHash.View()) + S(HashOf(Word(1).View()).View());
  // The key is 64 bytes, address hash and slot hash. The write below uses incarnation 2 and must
  // still find this index.
  Bucket(dbutils::StorageHistoryBucket)[slotIndexKey] = {1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
  Bucket(dbutils::AccountsHistoryBucket)[S(addrHash.View())] = {};  // empty: a new index
  ASSERT_FALSE(w->WriteAccountStorage(ctx, addr, 2, Word(1), Hash(), Word(1)));
  ASSERT_FALSE(w->WriteAccountStorage(ctx, Addr(2), 1, Word(1), Hash(), Word(1)));
  ASSERT_FALSE(w->UpdateAccountData(ctx, addr, Account(), acc));
  ASSERT_FALSE(w->WriteHistory());

  auto& hat = Bucket(dbutils::AccountsHistoryBucket);
  // The second address changed a slot but not its account record, so it gets no account index.
  ASSERT_EQ(hat.size(), 1u);
  EXPECT_EQ(hat[S(addrHash.View())], block5);
  auto& hst = Bucket(dbutils::StorageHistoryBucket);
  ASSERT_EQ(hst.size(), 2u);
  EXPECT_EQ(hst[slotIndexKey], (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  const std::string other =
      S(HashOf(Addr(2).View()).View()) + S(HashOf(Word(1).View()).View());
  EXPECT_EQ(hst[other], block5);

  // Writing again appends again.
  ASSERT_FALSE(w->WriteHistory());
  // Block 5 now stands twice: appending does not look for a number that is already there.
  EXPECT_EQ(hat[S(addrHash.View())], (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}));
}

TEST_F(DbWriterTest, FailedHistoryRead) {
  static constexpr common::errors::FixedError kBroken{"disk on fire"};
  ethdb::testing::FailingDatabase failing(db);
  auto state = NewTrieDbState(Hash(), failing, 5);
  auto fw = state->DbStateWriter();
  // Three changed accounts mean three index reads. The first passes, the second fails, and the
  // third is not reached.
  for (uint64_t i = 1; i <= 3; ++i) {
    ASSERT_FALSE(fw->UpdateAccountData(ctx, Addr(i), Account(), Contract(i, 0, Hash())));
  }
  failing.Fail(ethdb::testing::Op::kGet, kBroken, {1, S(dbutils::AccountsHistoryBucket)});
  const Error err = fw->WriteHistory();
  EXPECT_EQ(fmt::format("{}", err), "db.Get failed: disk on fire");
  EXPECT_TRUE(common::errors::Is(err, kBroken));
  // The first account's index was put before the second read failed, and nothing takes it back.
  EXPECT_EQ(Bucket(dbutils::AccountsHistoryBucket).size(), 1u) << "the index before stays";
}

TEST_F(DbWriterTest, DamagedIndexIsAnErrorNotAStop) {
  // Three kinds of damage: 3 bytes, too short even for the leading counts; 8 bytes that announce a
  // block but end before it; and 13 bytes, which is no multiple of four.
  for (const Bytes& damaged : {Bytes{1, 0, 0}, Bytes{1, 0, 0, 0, 1, 0, 0, 0}, Bytes(13, 0)}) {
    Bucket(dbutils::AccountsHistoryBucket)[S(addrHash.View())] = damaged;
    w = tds->DbStateWriter();
    ASSERT_FALSE(w->UpdateAccountData(ctx, addr, Account(), Contract(1, 0, Hash())));
    const Error err = w->WriteHistory();
    EXPECT_TRUE(common::errors::Is(err, ErrMalformedHistoryIndex)) << fmt::format("{}", err);
    // The check comes before the put, so the damaged bytes must be left exactly as they were.
    EXPECT_EQ(Bucket(dbutils::AccountsHistoryBucket)[S(addrHash.View())], damaged);
  }
}

}  // namespace
}  // namespace state::core::state
