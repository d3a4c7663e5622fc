// Goldens of what the per-transaction and block writers receive.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/change_set_writer.h"
#include "core/state/ibs_fixture.h"
#include "core/state/noop_writer.h"
#include "core/state/original_account.h"

namespace state::core::state {
namespace {

using testing::Short;
using Lines = std::vector<std::string>;

const Address C = Addr(0xc);  // a contract with storage
const Address D = Addr(0xd);  // self-destructs
const Address E = Addr(0xe);  // created in the block

// Gives a code hash in the shortened form the recorded lines use.
std::string CodeText(const Bytes& code) { return Short(Hash(crypto::keccak::Keccak256(code))); }

// Follows a changed contract, a self-destruct and a creation through two transactions and then the
// block commit. Each writer's calls are compared as text, so both the order of calls and the
// before and after values are fixed.
TEST_F(IbsTest, FlushShapesPerTransactionAndBlock) {
  const Bytes code{0x60, 0x00};
  // Balance 5, nonce 1, then code and incarnation 1, which the recorded lines show as n=1 b=5
  // inc=1.
  reader.Put(C, 5, 1, code, 1);
  reader.PutStorage(C, 1, Word(1), Bytes{0x01});
  reader.Put(D, 9);
  const std::string cc = CodeText(code), ec = CodeText(Bytes{0x61});
  const std::string eHash = Short(common::HashData(E.View()).first);

  RecordingWriter tx;
  // The incarnation is assigned when CreateContract is called, the last of E's calls. E's earlier
  // lines in this transaction therefore still show inc=0, while the block commit later shows
  // inc=1.
  tx.assignIncarnation = 1;  // as the trie writer does in CreateContract
  s.SetState(C, Word(1), Word(2));
  s.SetState(C, Word(2), Word(3));
  s.AddBalance(C, 1);
  ASSERT_TRUE(s.Suicide(D));
  s.CreateAccount(E, true);
  s.SetCode(E, Bytes{0x61});
  s.SetState(E, Word(1), Word(7));
  s.SetNonce(E, 1);
  ASSERT_FALSE(s.FinalizeTx(on, tx));
  const std::string cStart = "{init n=1 b=5 inc=1 code=" + cc + " root=empty}";
  // Storage goes out before the account record. Slot 1 starts from the reader's 0x1, slot 2 from
  // zero because the reader holds nothing for it.
  EXPECT_EQ(tx.CallsOf(C), (Lines{
                               "WriteAccountStorage 0xc inc=1 0x1 0x1 -> 0x2",
                               "WriteAccountStorage 0xc inc=1 0x2 0x0 -> 0x3",
                               "UpdateAccountData 0xc " + cStart +
                                   " -> {init n=1 b=6 inc=1 code=" + cc + " root=empty}",
                           }));
  EXPECT_EQ(tx.CallsOf(D), (Lines{"DeleteAccount 0xd {init n=0 b=9 inc=0 code=empty root=empty}"}));
  EXPECT_EQ(tx.CallsOf(E),
            (Lines{
                "WriteAccountStorage 0xe inc=0 0x1 0x0 -> 0x7",
                "UpdateAccountData 0xe {absent n=0 b=0 inc=0 code=zero root=zero} -> "
                "{init n=1 b=0 inc=0 code=" +
                    ec + " root=empty}",
                "CreateContract 0xe",
            }));
  // The code line names the address hash, so CallsOf does not find it.
  EXPECT_NE(std::find(tx.calls.begin(), tx.calls.end(),
                      "UpdateAccountCode " + eHash + " inc=0 " + ec + " len=1"),
            tx.calls.end());
  // Three calls for C, one for D, three for E, and the code write that CallsOf leaves out.
  EXPECT_EQ(tx.calls.size(), 8u);
  // The writer changed the object's own record.
  EXPECT_EQ(s.GetOrNewStateObject(E)->Data()->Incarnation, 1u);

  // Second transaction: every slot written so far again, block-start originals.
  tx.Clear();
  // Only slot 1 changes, yet slot 2 is expected again with the same 0x0 -> 0x3. Slot 1 reads 0x1
  // -> 0x4, not 0x2 -> 0x4, because originals date from the start of the block.
  s.SetState(C, Word(1), Word(4));
  ASSERT_FALSE(s.FinalizeTx(on, tx));
  EXPECT_EQ(tx.CallsOf(C), (Lines{
                               "WriteAccountStorage 0xc inc=1 0x1 0x1 -> 0x4",
                               "WriteAccountStorage 0xc inc=1 0x2 0x0 -> 0x3",
                               "UpdateAccountData 0xc " + cStart +
                                   " -> {init n=1 b=6 inc=1 code=" + cc + " root=empty}",
                           }));
  // All three belong to C: D and E were not touched in this transaction, so they are not flushed
  // again.
  EXPECT_EQ(tx.calls.size(), 3u);

  RecordingWriter block;
  ASSERT_FALSE(s.CommitBlock(on, block));
  // The last transaction and the block both compare with the block's start, so for C they agree
  // line by line.
  EXPECT_EQ(block.CallsOf(C), tx.CallsOf(C));
  EXPECT_EQ(block.CallsOf(D),
            (Lines{"DeleteAccount 0xd {init n=0 b=9 inc=0 code=empty root=empty}"}));
  EXPECT_EQ(block.CallsOf(E),
            (Lines{
                "WriteAccountStorage 0xe inc=1 0x1 0x0 -> 0x7",
                "UpdateAccountData 0xe {absent n=0 b=0 inc=0 code=zero root=zero} -> "
                "{init n=1 b=0 inc=1 code=" +
                    ec + " root=empty}",
            }));
  // Three for C, one for D, two for E and E's code. CreateContract is not repeated, since
  // finalizing the transaction cleared E's created mark.
  EXPECT_EQ(block.calls.size(), 7u);
}

// Runs the same zero-value touch with the rule on and off. Without the rule the empty account is
// written back unchanged instead of deleted.
TEST_F(IbsTest, EIP158DeletesTouchedEmptyAccounts) {
  struct Case {
    bool eip158;
    Lines want;
  };
  const Case cases[] = {
      {true, {"DeleteAccount 0x1 {init n=0 b=0 inc=0 code=empty root=empty}"}},
      {false,
       {"UpdateAccountData 0x1 {init n=0 b=0 inc=0 code=empty root=empty} -> "
        "{init n=0 b=0 inc=0 code=empty root=empty}"}},
  };
  for (const Case& tc : cases) {
    MapReader r;
    r.Put(Addr(1), 0);
    r.Put(Addr(2), 0);
    IntraBlockState st(r);
    ASSERT_TRUE(st.Empty(Addr(2)));  // cached, never touched: not examined
    // Adding zero changes no balance but marks the account as touched, which is what brings it
    // into the flush.
    st.AddBalance(Addr(1), 0);
    RecordingWriter w;
    ASSERT_FALSE(st.FinalizeTx(EIP158(tc.eip158), w));
    EXPECT_EQ(w.calls, tc.want) << tc.eip158;
    EXPECT_EQ(st.Exist(Addr(1)), !tc.eip158);
  }
}

TEST_F(IbsTest, WriterFailureStopsTheFlush) {
  const common::errors::FixedError kFail{"write failed"};
  reader.Put(C, 5, 1, Bytes{1}, 1);
  s.CreateAccount(E, true);
  s.SetCode(E, Bytes{0x61});
  s.SetState(E, Word(1), Word(7));
  s.AddRefund(3);
  // Taken before the failing flush, so the checks below can tell whether it consumed any of the
  // state's undo records.
  const size_t entries = s.JournalLength();
  const int id = s.Snapshot();

  RecordingWriter w;
  w.FailOn("UpdateAccountCode", kFail);
  EXPECT_EQ(s.FinalizeTx(on, w), kFail);
  // The code write comes first for a created contract, and its failure keeps the storage, data and
  // create calls from being made.
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_TRUE(w.calls[0].starts_with("FAILED UpdateAccountCode")) << w.calls[0];
  // Journal, snapshots and refund are as they were.
  EXPECT_EQ(s.JournalLength(), entries);
  EXPECT_EQ(s.GetRefund(), 3u);
  // Reverting to the earlier id works only if the failed flush kept the snapshot. E must still
  // count as created, or the retry would omit CreateContract.
  s.RevertToSnapshot(id);
  EXPECT_TRUE(s.GetOrNewStateObject(E)->Created());

  // After Clear the same writer accepts the code write, so the retry can run to the end and must
  // send everything, not just what was left.
  w.Clear();
  ASSERT_FALSE(s.FinalizeTx(on, w));
  EXPECT_EQ(w.calls.size(), 4u);  // code, storage, data, create
  EXPECT_FALSE(s.GetOrNewStateObject(E)->Created());

  RecordingWriter block;
  block.FailOn("WriteAccountStorage", kFail);
  EXPECT_EQ(s.CommitBlock(on, block), kFail);
  // The failed call is the last one recorded, so the commit stopped there. A result of 0 from
  // rfind means the text starts with the prefix.
  EXPECT_EQ(block.calls.back().rfind("FAILED WriteAccountStorage", 0), 0u);
}

// An account deleted in one transaction must reach the block writer as a
// deletion even when a later, reverted transaction re-created it.
TEST_F(IbsTest, DeletionSurvivesRevertedRecreation) {
  struct Case {
    const char* name;
    int64_t balance;
    bool suicide;  // else deleted as an empty touched account
    std::string original;
  };
  const Case cases[] = {
      {"self-destructed", 10, true, "{init n=1 b=10 inc=0 code=empty root=empty}"},
      {"empty and touched", 0, false, "{init n=1 b=0 inc=0 code=empty root=empty}"},
  };
  for (const Case& tc : cases) {
    MapReader r;
    r.Put(C, tc.balance, 1);
    // An account counts as empty only with nonce 0, so the touched case overrides the nonce 1
    // given to Put.
    r.accounts[C].Nonce = tc.suicide ? 1 : 0;
    IntraBlockState st(r);
    // Transaction output is discarded here; what matters is what the block writer receives at the
    // end.
    NoopWriter noop;
    if (tc.suicide) {
      ASSERT_TRUE(st.Suicide(C));
    } else {
      st.AddBalance(C, 0);
    }
    ASSERT_FALSE(st.FinalizeTx(on, noop));
    ASSERT_FALSE(st.Exist(C)) << tc.name;

    const int id = st.Snapshot();
    // Crediting the deleted account brings it back to life, and the revert has to restore the
    // deleted object rather than forget the address.
    st.AddBalance(C, 1);
    EXPECT_TRUE(st.Exist(C));
    st.RevertToSnapshot(id);
    ASSERT_FALSE(st.FinalizeTx(on, noop));

    EXPECT_FALSE(st.Exist(C)) << tc.name;
    EXPECT_EQ(st.GetBalance(C), 0) << tc.name;
    RecordingWriter block;
    ASSERT_FALSE(st.CommitBlock(on, block));
    std::string original = tc.original;
    // The touched case started from nonce 0, set through r.accounts above, so its original shows
    // n=0.
    if (!tc.suicide) original = "{init n=0 b=0 inc=0 code=empty root=empty}";
    EXPECT_EQ(block.calls, (Lines{"DeleteAccount 0xc " + original})) << tc.name;
    // The reader still holds the account, so a second read would resurrect it. One read shows that
    // the deleted object stayed cached throughout.
    EXPECT_EQ(r.accountReads, 1) << tc.name;
  }
}

// Deletes and re-creates one account twice within a block. The block writer must see a single
// update from the starting record to the final one, with no trace of the states between.
TEST_F(IbsTest, RecreationKeepsBlockStartOriginal) {
  reader.Put(C, 10, 1);
  NoopWriter noop;
  ASSERT_TRUE(s.Suicide(C));
  ASSERT_FALSE(s.FinalizeTx(on, noop));
  s.CreateAccount(C, true);
  s.AddBalance(C, 3);
  // The new object has balance 3, but its original is still the 10 read at the start of the block.
  EXPECT_EQ(s.GetOrNewStateObject(C)->Original().Balance, 10);
  ASSERT_FALSE(s.FinalizeTx(on, noop));
  ASSERT_TRUE(s.Suicide(C));
  ASSERT_FALSE(s.FinalizeTx(on, noop));
  ASSERT_FALSE(s.Exist(C));
  s.CreateAccount(C, false);  // and once more, as a plain account
  s.AddBalance(C, 4);
  ASSERT_FALSE(s.FinalizeTx(on, noop));

  RecordingWriter block;
  ASSERT_FALSE(s.CommitBlock(on, block));
  EXPECT_EQ(block.calls, (Lines{"UpdateAccountData 0xc {init n=1 b=10 inc=0 code=empty root=empty} "
                                "-> {init n=0 b=4 inc=0 code=empty root=empty}"}));
}

TEST_F(IbsTest, CommitBlockIntoChangeSetWriter) {
  const Address F = Addr(0xf), G = Addr(0x6);
  const Bytes code{0x60, 0x00};
  Account& cStart = reader.Put(C, 5, 1, code, 1);
  reader.PutStorage(C, 1, Word(1), Bytes{0x01});
  Account& dStart = reader.Put(D, 9, 0, code, 2);
  reader.Put(F, 1);
  Account& gStart = reader.Put(G, 2, 0, {}, 1);
  reader.PutStorage(G, 1, Word(5), Bytes{0x05, 0x00});
  // Copied by value before any state change, so the expected entries describe the accounts as the
  // block found them.
  const Account cAt = cStart, dAt = dStart, gAt = gStart;

  s.SetState(C, Word(1), Word(2));
  s.AddBalance(C, 1);
  ASSERT_TRUE(s.Suicide(D));
  s.CreateAccount(E, true);
  s.SetState(E, Word(3), Word(4));
  s.SetNonce(E, 1);
  // Loads F without changing it; the expected account changes have no entry for it.
  ASSERT_TRUE(s.Exist(F));
  s.SetState(G, Word(5), Word(6));  // storage only
  s.SetState(C, Word(9), Word(1));
  s.SetState(C, Word(9), Hash{});  // written and set back: recorded by nobody
  NoopWriter noop;
  ASSERT_FALSE(s.FinalizeTx(on, noop));

  ChangeSetWriter csw;
  ASSERT_FALSE(s.CommitBlock(on, csw));
  auto hashOf = [](const Address& a) { return common::HashData(a.View()).first; };
  using Entries = std::vector<std::pair<Bytes, Bytes>>;
  // Sorting takes the order of the recorded changes out of the comparison. An absent value and an
  // empty one are treated alike.
  auto sorted = [](const common::changeset::ChangeSet& cs) {
    Entries out;
    for (const auto& c : cs.Changes) out.emplace_back(c.Key, c.Value.value_or(Bytes{}));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto [accounts, aerr] = csw.GetAccountChanges();
  ASSERT_FALSE(aerr);
  // E has an empty value because it did not exist when the block began. G appears although only
  // its storage changed.
  Entries wantAccounts = {
      {hashOf(C).Bytes(), originalAccountData(cAt, true)},
      {hashOf(D).Bytes(), originalAccountData(dAt, false)},
      {hashOf(E).Bytes(), Bytes{}},
      {hashOf(G).Bytes(), originalAccountData(gAt, true)},
  };
  std::sort(wantAccounts.begin(), wantAccounts.end());
  EXPECT_EQ(sorted(accounts), wantAccounts);

  auto [storage, serr] = csw.GetStorageChanges();
  ASSERT_FALSE(serr);
  auto slot = [&](const Address& a, uint64_t inc, uint64_t key) {
    return common::dbutils::GenerateCompositeStorageKey(hashOf(a), inc,
                                                        common::HashData(Word(key).View()).first);
  };
  // The values are those from before the block: C's slot 1 gives 0x01, not the new 2, and G's
  // keeps both of its bytes, 05 00. C's slot 9 has no entry.
  Entries wantStorage = {
      {slot(C, 1, 1), Bytes{0x01}},
      {slot(E, 1, 3), Bytes{}},  // incarnation 0 is keyed as 1
      {slot(G, 1, 5), Bytes{0x05, 0x00}},
  };
  std::sort(wantStorage.begin(), wantStorage.end());
  EXPECT_EQ(sorted(storage), wantStorage);
}

}  // namespace
}  // namespace state::core::state
