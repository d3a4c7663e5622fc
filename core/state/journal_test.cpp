/*
 * Checks the journal's per-account entry counts and the undoing of changes through
 * IntraBlockState, over a reader that counts its account reads. Snapshot ids taken before a change
 * go back to RevertToSnapshot, and counts, balances and reads are compared afterwards. A table
 * then passes sample entries straight to dirtied, which yields the account's address or null.
 */
#include "core/state/journal.h"

#include <gtest/gtest.h>

#include "core/state/ibs_fixture.h"

namespace state::core::state {
namespace {

const Address A = Addr(0xa);

TEST_F(IbsTest, JournalCounts) {
  reader.Put(A, 1);
  ASSERT_TRUE(s.Exist(A));
  const int start = s.Snapshot();
  s.RevertToSnapshot(start);  // to the current length: nothing changes
  EXPECT_EQ(s.JournalDirtyCount(A), 0);

  s.AddBalance(A, 1);
  const int mid = s.Snapshot();
  s.AddBalance(A, 1);
  EXPECT_EQ(s.JournalDirtyCount(A), 2);
  s.RevertToSnapshot(mid);
  EXPECT_EQ(s.JournalDirtyCount(A), 1);
  // 1 from the reader plus the one AddBalance that survived.
  EXPECT_EQ(s.GetBalance(A), 2);

  // Entries that concern no account leave the counts alone.
  s.AddRefund(1);
  s.AddPreimage(Word(1), Bytes{1});
  s.AddLog(std::make_shared<types::Log>());
  // One balance entry survived the revert, and refund, preimage and log add one each: 1 + 3 = 4.
  EXPECT_EQ(s.JournalLength(), 4u);
  EXPECT_EQ(s.JournalDirtyCount(A), 1);
}

TEST_F(IbsTest, UndoneCreationReadsAfresh) {
  reader.Put(A, 1);
  const int id = s.Snapshot();
  s.CreateAccount(A, false);  // replaces nothing: A was never looked up
  EXPECT_EQ(reader.accountReads, 0);
  s.RevertToSnapshot(id);
  // Undoing the creation leaves no cached account behind, so this balance has to come from the
  // reader.
  EXPECT_EQ(s.GetBalance(A), 1);
  EXPECT_EQ(reader.accountReads, 1);
}

TEST(JournalEntry, Dirtied) {
  const Address a = Addr(1);
  struct Case {
    journalEntry entry;
    bool concerns;
  };
  Case cases[] = {
      {createObjectChange{a, nullptr, false}, true},
      {resetObjectChange{}, false},
      {suicideChange{a, false, BigInt(0)}, true},
      {touchChange{a}, true},
      {balanceChange{a, BigInt(0)}, true},
      {nonceChange{a, 0}, true},
      {storageSizeChange{a, false, 0}, true},
      {codeChange{a, nullptr, Hash{}}, true},
      {storageChange{a, Hash{}, Hash{}}, true},
      {refundChange{0}, false},
      {addLogChange{Hash{}}, false},
      {addPreimageChange{Hash{}}, false},
  };
  for (const Case& tc : cases) {
    const Address* got = dirtied(tc.entry);
    EXPECT_EQ(got != nullptr, tc.concerns) << tc.entry.index();
    if (got) {
      EXPECT_EQ(*got, a);
    }
  }
}

}  // namespace
}  // namespace state::core::state
