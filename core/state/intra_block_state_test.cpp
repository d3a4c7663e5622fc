/*
 * Runs the state over an in-memory reader that counts reads and can be told to fail, so a test can
 * tell a cached answer from a fresh one. The usual path is to put accounts and slots into the
 * reader, change them through the state, then revert to a snapshot or finalize the transaction and
 * look at values, journal length and dirty counts. Misuse ends the process, so those cases run as
 * death tests. An Error converts to true when set, which is why ASSERT_FALSE around FinalizeTx or
 * Reset demands success.
 */
#include "core/state/intra_block_state.h"

#include <gtest/gtest.h>

#include "core/state/ibs_fixture.h"
#include "core/state/noop_writer.h"

namespace state::core::state {
namespace {

using types::accounts::emptyCodeHash;
using types::accounts::emptyRoot;

const Address A = Addr(0xa);
const Address B = Addr(0xb);

TEST_F(IbsTest, AbsentAccountSetAndRevertedWithoutSecondRead) {
  EXPECT_FALSE(s.Exist(A));
  const int id = s.Snapshot();
  s.AddBalance(A, 3);
  EXPECT_TRUE(s.Exist(A));
  EXPECT_EQ(s.GetBalance(A), 3);
  s.RevertToSnapshot(id);
  EXPECT_FALSE(s.Exist(A));
  EXPECT_EQ(s.GetBalance(A), 0);
  // The undo of the creation takes the object out of the cache but leaves the address in the
  // absent set, so the lookups after the revert don't reach the reader again.
  EXPECT_EQ(reader.accountReads, 1);
  // Each undone entry took back its own count, so a later flush would not visit A.
  EXPECT_EQ(s.JournalDirtyCount(A), 0);
}

TEST_F(IbsTest, ContractCreationOverLiveAccount) {
  reader.Put(A, 5, 7, Bytes{0x60, 0x00}, 1);
  // The 1 is the incarnation the slot is stored under and matches the one given to Put above; the
  // accounts put without one have their slots under 0.
  reader.PutStorage(A, 1, Word(1), Bytes{0x2a});
  stateObject* before = s.GetOrNewStateObject(A);
  const Hash code = before->CodeHash();
  EXPECT_EQ(s.GetState(A, Word(1)), Word(0x2a));

  const int id = s.Snapshot();
  s.CreateAccount(A, true);
  stateObject* obj = s.GetOrNewStateObject(A);
  // Comparing with the old pointer is sound because the journal entry now owns the replaced
  // object, so it is still allocated.
  EXPECT_NE(obj, before);
  EXPECT_EQ(obj->Balance(), 5);
  EXPECT_EQ(obj->Nonce(), 0u);
  EXPECT_EQ(obj->Data()->Incarnation, 0u);
  EXPECT_EQ(obj->Data()->Root, emptyRoot);
  // Only balance and code hash cross over; nonce, incarnation and root start afresh.
  EXPECT_EQ(obj->CodeHash(), code);
  EXPECT_TRUE(obj->Created());
  const int reads = reader.storageReads;
  EXPECT_EQ(s.GetState(A, Word(1)), Hash{});  // a created object reads zero...
  EXPECT_EQ(reader.storageReads, reads);      // ...without asking the reader
  EXPECT_EQ(obj->Original().Nonce, 7u);       // the original is carried over

  s.RevertToSnapshot(id);
  // The very same object returns, with its nonce and storage, since the undo moves the owning
  // pointer back into the cache.
  EXPECT_EQ(s.GetOrNewStateObject(A), before);
  EXPECT_EQ(s.GetNonce(A), 7u);
  EXPECT_EQ(s.GetState(A, Word(1)), Word(0x2a));
}

TEST_F(IbsTest, PlainCreationReplacesWithEmptyAccount) {
  reader.Put(A, 5, 7, Bytes{0x60, 0x00}, 1);
  reader.PutStorage(A, 1, Word(1), Bytes{0x2a});
  ASSERT_TRUE(s.Exist(A));
  const int id = s.Snapshot();
  s.AddBalance(A, 1);
  // The journal now holds a balance entry (previous value 5) below the creation entry, so the
  // revert has to undo the creation first.
  s.CreateAccount(A, false);
  EXPECT_EQ(s.GetBalance(A), 0);
  EXPECT_EQ(s.GetNonce(A), 0u);
  EXPECT_EQ(s.GetCodeHash(A), emptyCodeHash);
  EXPECT_EQ(s.GetState(A, Word(1)), Hash{});
  // This flag tells the two kinds of creation apart: the contract creation in the test above sets
  // it, the plain one does not.
  EXPECT_FALSE(s.GetOrNewStateObject(A)->Created());
  // The older balance entry still finds the replaced object on the way back.
  s.RevertToSnapshot(id);
  // The creation's undo brings back the object with balance 6, then the balance entry sets it to
  // 5. In the opposite order the 5 would land on the new object and the old one would return with
  // 6.
  EXPECT_EQ(s.GetBalance(A), 5);
  EXPECT_EQ(s.GetNonce(A), 7u);
}

TEST_F(IbsTest, Suicide) {
  reader.Put(A, 5, 1);
  // B does not exist, so nothing is marked and no object is created for it, as the empty journal
  // shows.
  EXPECT_FALSE(s.Suicide(B));
  EXPECT_EQ(s.JournalLength(), 0u);

  EXPECT_TRUE(s.Suicide(A));
  // One entry carries both the old flag and the old balance.
  EXPECT_EQ(s.JournalLength(), 1u);
  EXPECT_TRUE(s.HasSuicided(A));
  EXPECT_EQ(s.GetBalance(A), 0);
  EXPECT_TRUE(s.GetOrNewStateObject(A)->Data()->Initialised);
  EXPECT_TRUE(s.Exist(A));   // until a flush deletes it
  EXPECT_FALSE(s.Empty(A));  // nonce 1

  NoopWriter w;
  ASSERT_FALSE(s.FinalizeTx(off, w));
  EXPECT_FALSE(s.Exist(A));
  EXPECT_EQ(s.GetBalance(A), 0);
  // The account is gone after the flush, so there is no live object left to carry the flag.
  EXPECT_FALSE(s.HasSuicided(A));
}

TEST_F(IbsTest, SuicideUndoRestoresFlagAndBalance) {
  reader.Put(A, 5);
  const int id = s.Snapshot();
  ASSERT_TRUE(s.Suicide(A));
  s.RevertToSnapshot(id);
  EXPECT_FALSE(s.HasSuicided(A));
  EXPECT_EQ(s.GetBalance(A), 5);
}

TEST_F(IbsTest, ZeroAmounts) {
  reader.Put(A, 0);
  reader.Put(B, 9);
  struct Case {
    Address address;
    bool add;
    size_t entries;
  };
  // A touch changes no data. Its entry only gives the account a dirty count, which makes
  // FinalizeTx visit it.
  const Case cases[] = {
      {A, true, 1},   // an empty account is touched
      {B, true, 0},   // a non-empty one is not
      {A, false, 0},  // subtracting zero never touches
  };
  for (const Case& tc : cases) {
    // The cases share one state and its journal keeps growing, so each case measures the
    // difference.
    const size_t before = s.JournalLength();
    if (tc.add) {
      s.AddBalance(tc.address, 0);
    } else {
      s.SubBalance(tc.address, 0);
    }
    EXPECT_EQ(s.JournalLength() - before, tc.entries) << testing::Short(tc.address) << tc.add;
  }
}

TEST_F(IbsTest, SetStateToCurrentValueAppendsNothing) {
  reader.Put(A, 1);
  reader.PutStorage(A, 0, Word(1), Bytes{0x05});
  s.SetState(A, Word(1), Word(5));
  s.SetState(A, Word(2), Hash{});
  // Slot 1 already holds 5 and slot 2 is missing, which reads as zero, so both writes equal the
  // current value.
  EXPECT_EQ(s.JournalLength(), 0u);
  EXPECT_TRUE(s.GetOrNewStateObject(A)->DirtyStorage().empty());

  const int id = s.Snapshot();
  s.SetState(A, Word(1), Word(6));
  s.RevertToSnapshot(id);
  // The undone slot stays dirty with its previous value.
  EXPECT_EQ(s.GetOrNewStateObject(A)->DirtyStorage().at(Word(1)), Word(5));
  EXPECT_EQ(s.GetState(A, Word(1)), Word(5));
}

TEST_F(IbsTest, StorageReadForms) {
  reader.Put(A, 1);
  // One byte longer than a Hash, to show which end is cut.
  Bytes long33(33, 0);
  long33[0] = 0xff;  // dropped: only the last 32 bytes count
  long33[32] = 0x07;
  reader.PutStorage(A, 0, Word(1), Bytes{0x01, 0x02});
  reader.PutStorage(A, 0, Word(2), long33);
  // Short values are aligned to the right: bytes 01 02 become the number 0x0102, not a word
  // starting with 01.
  EXPECT_EQ(s.GetState(A, Word(1)), Word(0x0102));
  EXPECT_EQ(s.GetState(A, Word(2)), Word(7));
  EXPECT_EQ(s.GetState(A, Word(3)), Hash{});
  EXPECT_EQ(s.GetCommittedState(A, Word(1)), Word(0x0102));
  // Four reads touch three slots. The committed read of slot 1 is served from the cache.
  EXPECT_EQ(reader.storageReads, 3);  // each slot once
}

TEST_F(IbsTest, CommittedStateAdvancesPerTransaction) {
  reader.Put(A, 1);
  reader.PutStorage(A, 0, Word(1), Bytes{0x01});
  NoopWriter w;
  s.SetState(A, Word(1), Word(2));
  // The committed value is the one from before the running transaction, so the pending 2 is not
  // seen here.
  EXPECT_EQ(s.GetCommittedState(A, Word(1)), Word(1));
  ASSERT_FALSE(s.FinalizeTx(off, w));
  // The reader's map still holds 1, so the 2 can only come from the cached object, which took it
  // over when the transaction was finalized.
  EXPECT_EQ(s.GetCommittedState(A, Word(1)), Word(2));
}

TEST_F(IbsTest, Code) {
  reader.Put(A, 1, 0, Bytes{1, 2, 3});
  reader.Put(B, 1);
  EXPECT_EQ(s.GetCodeSize(A), 3);  // from the reader, code not loaded
  EXPECT_EQ(reader.codeReads, 0);
  ASSERT_NE(s.GetCode(A), nullptr);
  EXPECT_EQ(*s.GetCode(A), (Code{1, 2, 3}));
  EXPECT_EQ(reader.codeReads, 1);
  const int sizeReads = reader.codeSizeReads;
  EXPECT_EQ(s.GetCodeSize(A), 3);  // now from the cached code
  EXPECT_EQ(reader.codeSizeReads, sizeReads);

  EXPECT_EQ(s.GetCode(B), nullptr);  // the empty-code hash: no read
  EXPECT_EQ(reader.codeReads, 1);
  EXPECT_EQ(s.GetCodeSize(B), 0);
  EXPECT_EQ(s.GetCodeSize(Addr(0xdead)), 0);
  // An absent account gives the zero hash, whereas a live account without code gives
  // emptyCodeHash.
  EXPECT_EQ(s.GetCodeHash(Addr(0xdead)), Hash{});

  const int id = s.Snapshot();
  s.SetCode(A, Bytes{9});
  EXPECT_EQ(s.GetCodeSize(A), 1);
  s.RevertToSnapshot(id);
  EXPECT_EQ(*s.GetCode(A), (Code{1, 2, 3}));
  EXPECT_TRUE(s.GetOrNewStateObject(A)->DirtyCode());  // a restored code is still written
}

TEST_F(IbsTest, RipemdTouchSurvivesRevert) {
  struct Case {
    Address address;
    int countAfterRevert;
    std::vector<std::string> flushed;
  };
  const Case cases[] = {
      {ripemd, 1, {"DeleteAccount 0x3 {init n=0 b=0 inc=0 code=empty root=empty}"}},
      {Addr(0x4), 0, {}},
  };
  for (const Case& tc : cases) {
    // A fresh reader and state per case keep one address's dirty count out of the other's flush.
    MapReader r;
    r.Put(tc.address, 0);
    IntraBlockState st(r);
    // Loads the account first, so that AddBalance journals a touch and not a creation as well.
    ASSERT_TRUE(st.Exist(tc.address));
    const int id = st.Snapshot();
    st.AddBalance(tc.address, 0);
    // The touch entry counts once for either address; ripemd gets an extra mark that belongs to no
    // entry. The revert takes back one, leaving 2 - 1 = 1 for ripemd and 1 - 1 = 0 for the other.
    EXPECT_EQ(st.JournalDirtyCount(tc.address), tc.address == ripemd ? 2 : 1);
    st.RevertToSnapshot(id);
    EXPECT_EQ(st.JournalDirtyCount(tc.address), tc.countAfterRevert);
    RecordingWriter w;
    // Only an address that still has a count is visited, so the empty ripemd account is deleted
    // although its touch was reverted, and the other account is left alone.
    ASSERT_FALSE(st.FinalizeTx(on, w));
    EXPECT_EQ(w.calls, tc.flushed) << testing::Short(tc.address);
  }
}

TEST_F(IbsTest, SnapshotIds) {
  EXPECT_EQ(s.Snapshot(), 0);
  EXPECT_EQ(s.Snapshot(), 1);
  EXPECT_EQ(s.Snapshot(), 2);
  // Drops ids 1 and 2 and keeps 0. The id counter is not lowered, so the next snapshot gets 3.
  s.RevertToSnapshot(1);
  s.RevertToSnapshot(0);  // 0 survived the revert to 1
  EXPECT_EQ(s.Snapshot(), 3);
  NoopWriter w;
  ASSERT_FALSE(s.FinalizeTx(off, w));
  EXPECT_EQ(s.Snapshot(), 4);  // ids are never handed out twice
}

TEST_F(IbsTest, StaleSnapshotIdsAreFatal) {
  // EXPECT_EXIT runs its statement in a child process, so the snapshots taken there leave this
  // state unchanged.
  EXPECT_EXIT(
      {
        s.Snapshot();
        s.Snapshot();
        s.RevertToSnapshot(1);
        s.RevertToSnapshot(1);
      },
      ::testing::ExitedWithCode(1), "revision id 1 cannot be reverted");
  // The id is 0 again because the snapshots of the block above existed only in its child process.
  // Finalizing ends the transaction and with it the snapshot.
  EXPECT_EXIT(
      {
        const int id = s.Snapshot();
        NoopWriter w;
        (void)s.FinalizeTx(off, w);
        s.RevertToSnapshot(id);
      },
      ::testing::ExitedWithCode(1), "revision id 0 cannot be reverted");
  EXPECT_EXIT(s.RevertToSnapshot(-5), ::testing::ExitedWithCode(1),
              "revision id -5 cannot be reverted");
}

TEST_F(IbsTest, Refunds) {
  s.AddRefund(10);
  const int id = s.Snapshot();
  s.SubRefund(10);
  EXPECT_EQ(s.GetRefund(), 0u);
  s.RevertToSnapshot(id);
  EXPECT_EQ(s.GetRefund(), 10u);
  // The counter is 10, so 11 is one too many. The exit happens in the child, and the flush below
  // still runs here.
  EXPECT_EXIT(s.SubRefund(11), ::testing::ExitedWithCode(1), "Refund counter below zero");
  NoopWriter w;
  ASSERT_FALSE(s.FinalizeTx(off, w));
  EXPECT_EQ(s.GetRefund(), 0u);
}

TEST_F(IbsTest, ValueIsFatal) {
  stateObject* obj = s.GetOrNewStateObject(A);
  EXPECT_EXIT(obj->Value(), ::testing::ExitedWithCode(1),
              "Value on stateObject should never be called");
}

TEST_F(IbsTest, LogIndexesAcrossTheBlock) {
  const Hash tx1 = Word(0x71), tx2 = Word(0x72), block = Word(0xb1);
  NoopWriter w;
  s.Prepare(tx1, block, 0);
  s.AddLog(std::make_shared<types::Log>());
  s.AddLog(std::make_shared<types::Log>());
  ASSERT_FALSE(s.FinalizeTx(off, w));

  s.Prepare(tx2, block, 1);
  const int id = s.Snapshot();
  s.AddLog(std::make_shared<types::Log>());
  // The index counts over the block: the first transaction used 0 and 1.
  EXPECT_EQ(s.GetLogs(tx2).at(0)->Index, 2u);
  s.RevertToSnapshot(id);
  EXPECT_TRUE(s.GetLogs(tx2).empty());
  auto log = std::make_shared<types::Log>();
  s.AddLog(log);
  EXPECT_EQ(log->Index, 2u);  // the revert lowered the counter again
  EXPECT_EQ(log->TxHash, tx2);
  EXPECT_EQ(log->BlockHash, block);
  EXPECT_EQ(log->TxIndex, 1u);
  ASSERT_EQ(s.GetLogs(tx1).size(), 2u);
  EXPECT_EQ(s.GetLogs(tx1)[1]->Index, 1u);
  // Two logs of the first transaction and one of the second; the reverted log is gone.
  EXPECT_EQ(s.Logs().size(), 3u);
}

TEST_F(IbsTest, Preimages) {
  const Bytes pre{1, 2};
  s.AddPreimage(Word(1), pre);
  // The hash is already known, so the second call keeps the first bytes and adds no entry.
  s.AddPreimage(Word(1), Bytes{3});
  EXPECT_EQ(s.JournalLength(), 1u);
  EXPECT_EQ(s.Preimages().at(Word(1)), pre);
  // The comma operator takes two snapshots and reverts to the later one. Its position equals the
  // journal length, so no entry is undone.
  s.RevertToSnapshot((s.Snapshot(), s.Snapshot()));  // nothing after the snapshot
  EXPECT_EQ(s.Preimages().size(), 1u);
}

TEST_F(IbsTest, StorageSizes) {
  reader.Put(A, 1);
  reader.Put(B, 1);
  struct Case {
    const char* name;
    Address address;
    Hash current, key, value;
    std::pair<bool, uint64_t> want;
  };
  // The order matters: the cases share one state, and each expected size builds on the case before
  // it for the same address. A zero slot set to non-zero adds one, a non-zero slot cleared under a
  // non-zero key takes one away.
  const Case cases[] = {
      {"increase from none", A, Hash{}, Word(1), Word(5), {true, HugeNumber + 1}},
      {"increase again", A, Hash{}, Word(2), Word(5), {true, HugeNumber + 2}},
      {"decrease from none", B, Word(3), Word(1), Hash{}, {true, HugeNumber - 1}},
      {"zero key never decreases", B, Word(3), Hash{}, Hash{}, {true, HugeNumber - 1}},
      {"overwrite leaves the size", B, Word(3), Word(1), Word(4), {true, HugeNumber - 1}},
  };
  for (const Case& tc : cases) {
    s.SetStorageSize(tc.address, tc.current, tc.key, tc.value);
    EXPECT_EQ(s.StorageSize(tc.address), tc.want) << tc.name;
  }
  const int id = s.Snapshot();
  // This address does not exist yet, so the call creates it. The revert removes the account too,
  // and its size reads as {false, 0}.
  s.IncreaseStorageSize(Addr(0xc));
  EXPECT_EQ(s.StorageSize(Addr(0xc)), (std::pair<bool, uint64_t>{true, HugeNumber + 1}));
  s.GetOrNewStateObject(A)->SetStorageSize(1);
  s.RevertToSnapshot(id);
  EXPECT_EQ(s.StorageSize(A), (std::pair<bool, uint64_t>{true, HugeNumber + 2}));
  EXPECT_EQ(s.StorageSize(Addr(0xc)), (std::pair<bool, uint64_t>{false, 0}));
}

TEST_F(IbsTest, StorageSizeWraps) {
  reader.Put(A, 1).HasStorageSize = true;
  reader.accounts[A].StorageSize = ~uint64_t{0};
  s.IncreaseStorageSize(A);
  // Unsigned addition wraps from the largest value to 0. The flag stays true, which separates a
  // size of zero from having none.
  EXPECT_EQ(s.StorageSize(A), (std::pair<bool, uint64_t>{true, 0}));
}

TEST_F(IbsTest, ResetKeepsAbsentSetAndRevisionCounter) {
  EXPECT_FALSE(s.Exist(A));
  reader.Put(B, 4);
  s.AddBalance(B, 1);
  s.Snapshot();
  ASSERT_FALSE(s.Reset());
  EXPECT_EQ(s.GetBalance(B), 4);  // read afresh
  EXPECT_FALSE(s.Exist(A));
  // The absent set survives Reset, so A is asked for once; B's cached object does not, so it is
  // read before and after.
  EXPECT_EQ(reader.accountReads, 3);  // A once, B twice
  // Id 0 was handed out before the Reset, which does not restart the counter.
  EXPECT_EQ(s.Snapshot(), 1);
  EXPECT_EQ(s.JournalLength(), 0u);
}

// A reader failure never stops execution and shows in Error(); the first one
// is kept, and the failed read is retried.
TEST_F(IbsTest, ReadFailuresShowInError) {
  const common::errors::FixedError kAccount{"account read failed"};
  const common::errors::FixedError kStorage{"storage read failed"};
  const common::errors::FixedError kCode{"code read failed"};
  struct Case {
    const char* name;
    std::function<void(MapReader&)> inject;
    std::function<void(IntraBlockState&)> run;
    std::string message;
  };
  const Case cases[] = {
      {"account",
       [&](MapReader& r) {
         // The 1 is the number of reads that fail, so the second call in run gets the real
         // account.
         r.failAccount[A] = {kAccount, 1};
       },
       [](IntraBlockState& st) {
         EXPECT_FALSE(st.Exist(A));  // looks absent for that call...
         EXPECT_TRUE(st.Exist(A));   // ...and is read again
       },
       "account read failed"},
      {"storage",
       [&](MapReader& r) {
         r.failStorage[{A, Word(1)}] = {kStorage, 1};
       },
       [](IntraBlockState& st) {
         EXPECT_EQ(st.GetState(A, Word(1)), Hash{});
         EXPECT_EQ(st.GetState(A, Word(1)), Word(9));
       },
       "storage read failed"},
      {"code",
       [&](MapReader& r) {
         r.failCode[r.accounts[A].CodeHash] = {kCode, 1};
       },
       [](IntraBlockState& st) {
         EXPECT_EQ(st.GetCode(A), nullptr);
         EXPECT_NE(st.GetCode(A), nullptr);
       },
       "can't load code hash "},
      {"code size",
       [&](MapReader& r) {
         r.failCodeSize[A] = {kCode, 1};
       },
       [](IntraBlockState& st) { EXPECT_EQ(st.GetCodeSize(A), -1); },  // what the reader gave
       "code read failed"},
  };
  for (const Case& tc : cases) {
    MapReader r;
    r.Put(A, 1, 0, Bytes{1});
    r.PutStorage(A, 0, Word(1), Bytes{9});
    tc.inject(r);
    IntraBlockState st(r);
    tc.run(st);
    // Compares only the start because the code failure's message continues after the prefix given
    // in the table.
    EXPECT_TRUE(st.Error().Message().starts_with(tc.message))
        << tc.name << ": " << st.Error().Message();
  }

  // Only the first failure is kept, the object's included.
  reader.Put(A, 1);
  reader.failStorage[{A, Word(1)}] = {kStorage, -1};
  reader.failAccount[B] = {kAccount, -1};
  // The storage failure has to come first: the account failure that follows must not replace it.
  EXPECT_EQ(s.GetState(A, Word(1)), Hash{});
  EXPECT_FALSE(s.Exist(B));
  EXPECT_EQ(s.Error(), kStorage);
  EXPECT_EQ(s.GetOrNewStateObject(A)->DbErr(), kStorage);
}

// Records the calls in order. Its write hook returns an error to show that the state prints it and
// carries on.
class RecordingTracer : public StateTracer {
 public:
  std::vector<std::string> seen;
  Error CaptureAccountRead(const Address& a) override {
    seen.push_back("read " + testing::Short(a));
    return {};
  }
  Error CaptureAccountWrite(const Address& a) override {
    seen.push_back("write " + testing::Short(a));
    return common::errors::New("no");
  }
};

TEST_F(IbsTest, TraceLines) {
  reader.Put(A, 1, 0, Bytes{1, 2});
  RecordingTracer tracer;
  s.SetTracer(&tracer);
  s.SetTrace(true);
  ::testing::internal::CaptureStdout();
  s.GetCode(A);
  s.GetCode(B);
  s.AddBalance(A, 12);
  s.GetState(A, Word(1));  // not traced
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The order of the lines is part of the check: for GetCode the tracer's line comes before the
  // operation's own, for AddBalance after it.
  EXPECT_EQ(out,
            "CaptureAccountRead err <nil>\n"
            "GetCode 000000000000000000000000000000000000000a, returned 2\n"
            "CaptureAccountRead err <nil>\n"
            "GetCode 000000000000000000000000000000000000000b, returned nil\n"
            "AddBalance 000000000000000000000000000000000000000a, 12\n"
            "CaptureAccountWrite err no\n");
  EXPECT_EQ(tracer.seen, (std::vector<std::string>{"read 0xa", "read 0xb", "write 0xa"}));
  // 1 + 12. Read after the checks above, since GetBalance reports to the tracer as well.
  EXPECT_EQ(s.GetBalance(A), 13);  // the tracer's error changes nothing
}

}  // namespace
}  // namespace state::core::state
