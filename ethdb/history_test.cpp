// Reads as of a past block over small hand-made histories: the edge cases of
// single reads, change sets and both walks, inconsistent or damaged history,
// and the fatal paths.
#include "ethdb/history.h"

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/types/accounts/account.h"
#include "ethdb/birch_database.h"
#include "ethdb/change_sets_testing.h"
#include "ethdb/split_cursor.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::ethdb {
namespace {

namespace dbutils = common::dbutils;
namespace changeset = common::changeset;
using core::types::accounts::Account;

// Checks historical reads against histories small enough to work out by hand. The History fixture
// writes current values, history indexes and change sets separately, so a test can also leave them
// at odds with each other, and reads them back through AsOf and Walk. Tests outside the fixture
// build their own databases to control which buckets exist, to drive splitCursor directly and to
// reach the fatal paths. The keys' first bytes set their order in the store, and with it the order
// the walks are expected to report.
ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }
const ByteView kCST = Name(dbutils::CurrentStateBucket);
const ByteView kHAT = Name(dbutils::AccountsHistoryBucket);
const ByteView kHST = Name(dbutils::StorageHistoryBucket);

// The first byte tells keys apart and orders them, the fill makes up the rest: Hash(0xA0) is A0
// followed by 31 bytes of 11. A fill of 0 gives the lowest key with that first byte, which suits a
// walk's start.
Bytes Hash(uint8_t first, uint8_t fill = 0x11) {
  Bytes h(32, fill);
  h[0] = first;
  return h;
}

Bytes Cat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Builds the stored form of an account, so that expected values can be compared byte for byte.
// Without a codeHash argument the field keeps what Reset() gave it, which is the state
// HistoricalAccount looks for before it consults the code bucket.
Bytes Record(uint64_t nonce, uint64_t incarnation = 0, const Bytes& codeHash = {}) {
  Account a;
  a.Reset();
  a.Nonce = nonce;
  a.Incarnation = incarnation;
  for (size_t i = 0; i < codeHash.size() && i < 32; ++i) a.CodeHash[i] = codeHash[i];
  Bytes out(a.EncodingLengthForStorage());
  a.EncodeForStorage(out);
  return out;
}

// A read as of block n and its answer.
struct ReadCase {
  std::string name;
  Bytes key;
  uint64_t n;
  Bytes want;
  Error err;
};

// A database with helpers that write history the way the world state does.
class History : public ::testing::Test {
 protected:
  // Writes the key's whole index in one Put, so a second call for the same key replaces the first.
  // The blocks are given in ascending order. No change set is written, which lets a test name a
  // block that has none.
  void Index(ByteView bucket, const Bytes& key, std::initializer_list<uint64_t> blocks) {
    dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(Bytes());
    for (uint64_t b : blocks) index.Append(b);
    ASSERT_FALSE(db_->Put(bucket, key, index.Bytes()));
  }
  void Accounts(uint64_t block, const std::vector<std::pair<Bytes, Bytes>>& changes) {
    testing::PutChangeSet(*db_, testing::SetKind::kAccounts, block, changes);
  }
  void Storage(uint64_t block, const std::vector<std::pair<Bytes, Bytes>>& changes) {
    testing::PutChangeSet(*db_, testing::SetKind::kStorage, block, changes);
  }
  // An assertion that fails inside a helper such as this leaves only the helper; the test itself
  // runs on with the failure recorded.
  void Current(const Bytes& key, const Bytes& value) { ASSERT_FALSE(db_->Put(kCST, key, value)); }

  std::pair<Bytes, Error> AsOf(const Bytes& key, uint64_t n, ByteView h = kHAT) {
    return db_->GetAsOf(kCST, h, key, n);
  }
  // Every (key, value) of a walk; the walker's answer after `stopAfter` calls is false.
  std::pair<std::vector<std::pair<Bytes, Bytes>>, Error> Walk(ByteView h, const Bytes& start,
                                                              unsigned bits, uint64_t n,
                                                              size_t stopAfter = SIZE_MAX) {
    std::vector<std::pair<Bytes, Bytes>> got;
    Error err = db_->WalkAsOf(
        kCST, h, start, bits, n, [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
          got.emplace_back(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
          // The size is taken after the entry was added, so stopAfter = 1 answers false on the
          // very first call and got still holds that entry. The default of SIZE_MAX never stops a
          // walk.
          return {got.size() < stopAfter, Error()};
        });
    return {std::move(got), err};
  }

  std::unique_ptr<BirchDatabase> db_ = NewMemDatabase();
};

TEST_F(History, GetAsOfAccounts) {
  const Bytes a = Hash(0xA0), created = Hash(0xB0), absent = Hash(0xC0);
  // a changed in blocks 5 and 9; created came to be in block 7.
  Index(kHAT, a, {5, 9});
  Index(kHAT, created, {7});
  Accounts(5, {{a, Record(1)}});
  Accounts(7, {{created, Bytes()}});
  Accounts(9, {{a, Record(2)}});
  Current(a, Record(3));
  Current(created, Record(7));
  // For a the index is {5, 9}. As of 6 the first block not below 6 is 9, whose set holds
  // Record(2), the value before block 9. As of 10 no block is left and the current Record(3)
  // answers. The key created in block 7 reads as empty without an error up to 7, unlike absent,
  // which has neither history nor a current value.
  const ReadCase cases[] = {
      {"before the first change: block 5's record", a, 3, Record(1), Error()},
      {"at the first change", a, 5, Record(1), Error()},
      {"between the changes: block 9's record", a, 6, Record(2), Error()},
      {"after the last change: current", a, 10, Record(3), Error()},
      {"created at 7, asked as of 7: empty", created, 7, Bytes(), Error()},
      {"created at 7, asked as of 0: empty", created, 0, Bytes(), Error()},
      {"created at 7, asked as of 8: current", created, 8, Record(7), Error()},
      {"no history, no current value", absent, 4, Bytes(), ErrKeyNotFound},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Value and error are compared as a pair, so a miss must also come with empty bytes.
    EXPECT_EQ(AsOf(c.key, c.n), (std::pair<Bytes, Error>{c.want, c.err}));
  }

  // A batch answers from its database: pending history and state are not seen.
  auto batch = db_->NewBatch();
  // Two kinds of pending write: one over a value the database holds and one for a key it lacks.
  // Either showing up below would mean that the batch had answered from its own contents.
  ASSERT_FALSE(batch->Put(kCST, a, Record(99)));
  ASSERT_FALSE(batch->Put(kCST, absent, Record(98)));
  EXPECT_EQ(batch->GetAsOf(kCST, kHAT, a, 10).first, Record(3));
  EXPECT_EQ(batch->GetAsOf(kCST, kHAT, absent, 10).second, ErrKeyNotFound);
  std::vector<Bytes> walked;
  ASSERT_FALSE(batch->WalkAsOf(kCST, kHAT, Bytes(), 0, 10,
                               [&](ByteView k, ByteView) -> std::pair<bool, Error> {
                                 walked.emplace_back(k.begin(), k.end());
                                 return {true, Error()};
                               }));
  // Block 10 lies past all recorded blocks, so the walk reports current entries alone. The pending
  // key absent would come last if it were seen.
  EXPECT_EQ(walked, (std::vector<Bytes>{a, created}));
}

TEST_F(History, ContractRecordTakesItsLifesCodeHash) {
  const Bytes a = Hash(0xA0), code = Hash(0xCC, 0x22);
  Index(kHAT, a, {4});
  // The change set keeps incarnation 2 without a code hash; the life's code
  // hash is stored under (address hash, inverted incarnation 2).
  Accounts(4, {{a, Record(1, 2)}});
  ASSERT_FALSE(
      db_->Put(Name(dbutils::ContractCodeBucket), dbutils::GenerateStoragePrefix(a, 2), code));
  // The record found in block 4's set has incarnation 2 and an empty code hash, so
  // HistoricalAccount fetches the hash and encodes the record again. The expected bytes therefore
  // differ from those the change set holds.
  EXPECT_EQ(AsOf(a, 4), (std::pair<Bytes, Error>{Record(1, 2, code), Error()}));
  auto [walked, err] = Walk(kHAT, Bytes(), 0, 4);
  ASSERT_FALSE(err);
  // The walk has to apply the same rule as the single read. a has no current entry here, so it is
  // reported from its history alone.
  EXPECT_EQ(walked, (std::vector<std::pair<Bytes, Bytes>>{{a, Record(1, 2, code)}}));

  // The code hash is read at the current state, not as of the block asked for.
  const Bytes later = Hash(0xDD, 0x33);
  ASSERT_FALSE(
      db_->Put(Name(dbutils::ContractCodeBucket), dbutils::GenerateStoragePrefix(a, 2), later));
  EXPECT_EQ(AsOf(a, 4).first, Record(1, 2, later));

  // A short stored value is right-aligned into the hash.
  ASSERT_FALSE(db_->Put(Name(dbutils::ContractCodeBucket), dbutils::GenerateStoragePrefix(a, 2),
                        Bytes{0x01, 0x02}));
  Bytes aligned(32, 0);
  aligned[30] = 0x01;
  aligned[31] = 0x02;
  // Two stored bytes make n = 2 in HistoricalAccount, which copies them to offset 30 and leaves
  // the 30 bytes before them zero.
  EXPECT_EQ(AsOf(a, 4).first, Record(1, 2, aligned));

  // Without a stored code hash, and for incarnation 0, the bytes stay as found.
  ASSERT_FALSE(
      db_->Delete(Name(dbutils::ContractCodeBucket), dbutils::GenerateStoragePrefix(a, 2)));
  EXPECT_EQ(AsOf(a, 4).first, Record(1, 2));
}

TEST_F(History, GetAsOfStorageDropsTheIncarnation) {
  const Bytes a = Hash(0xA0), slot = Hash(0x5E), other = Hash(0x5F);
  const Bytes key1 = dbutils::GenerateCompositeStorageKey(a, 1, slot);
  const Bytes key2 = dbutils::GenerateCompositeStorageKey(a, 2, slot);
  // The index key is the 64 bytes of address hash and slot-key hash, so key1 and key2 lead to the
  // same entry. The change set, by contrast, is written with the full 72-byte key of life 1.
  Index(kHST, dbutils::GenerateCompositeTrieKey(a, slot), {6});
  Storage(6, {{key1, Bytes{0x07}}});
  Current(key2, Bytes{0x09});
  // As of 6 both lives hit block 6 and get 07. As of 7 the index has no block left and the full
  // key decides: key2 has a current value, key1 has none.
  const ReadCase cases[] = {
      {"the life that changed it", key1, 6, Bytes{0x07}, Error()},
      {"another life reads the same history", key2, 6, Bytes{0x07}, Error()},
      {"after the change: current of that life", key2, 7, Bytes{0x09}, Error()},
      {"after the change, a life without a current value", key1, 7, Bytes(), ErrKeyNotFound},
      {"a slot the set does not hold", dbutils::GenerateCompositeStorageKey(a, 1, other), 6,
       Bytes(), ErrKeyNotFound},
      // Shorter than address hash and incarnation: no history, no current value.
      {"39-byte key", Bytes(key1.begin(), key1.begin() + 39), 6, Bytes(), ErrKeyNotFound},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AsOf(c.key, c.n, kHST), (std::pair<Bytes, Error>{c.want, c.err}));
  }
  // A short key with a current value gets that value.
  const Bytes shortKey(key1.begin(), key1.begin() + 39);
  Current(shortKey, Bytes{0x42});
  // The fallback belongs to GetAsOf and not to the history lookup: for the same 39-byte key
  // BirchDBFindByHistory reports ErrKeyNotFound below, although a current value exists.
  EXPECT_EQ(AsOf(shortKey, 6, kHST), (std::pair<Bytes, Error>{Bytes{0x42}, Error()}));
  ASSERT_FALSE(db_->KV()->View([&](birch::Tx& tx) {
    EXPECT_EQ(BirchDBFindByHistory(tx, kHST, shortKey, 6).second, ErrKeyNotFound);
    EXPECT_EQ(BirchDBFindByHistory(tx, kHST, key2, 6),
              (std::pair<Bytes, Error>{Bytes{0x07}, Error()}));
    return Error();
  }));
}

TEST_F(History, GetAsOfFallsBackToTheCurrentValue) {
  // Callers treat any error as "no value", so an inconsistent history reads
  // as the current state rather than as an error.
  const Bytes a = Hash(0xA0), b = Hash(0xB0), damaged = Hash(0xD0);
  Index(kHAT, a, {5});  // no change set for block 5
  Index(kHAT, b, {6});  // block 6's set does not hold b
  Index(kHAT, damaged, {8});
  // This set holds a, but a's index names block 5, so the entry does not help a. For b it is the
  // reverse: the set exists and lacks the key.
  Accounts(6, {{a, Record(1)}});
  ASSERT_FALSE(db_->Put(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(8),
                        Bytes{0, 0, 0, 9, 1, 2}));  // nine changes claimed, two bytes held
  Current(a, Record(10));
  Current(b, Record(11));
  Current(damaged, Record(12));

  // The root logger is shared by the whole process, so the handler is replaced again once the
  // three reads are done. capture has to live for as long as its handler is installed.
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  // The three reads fail at different steps: no record for block 5, no entry for b in block 6's
  // set, and a set that cannot be decoded. BirchDBFindByHistory turns all of them into
  // ErrKeyNotFound, and the current value is used.
  EXPECT_EQ(AsOf(a, 2), (std::pair<Bytes, Error>{Record(10), Error()}));
  EXPECT_EQ(AsOf(b, 2), (std::pair<Bytes, Error>{Record(11), Error()}));
  EXPECT_EQ(AsOf(damaged, 2), (std::pair<Bytes, Error>{Record(12), Error()}));
  log::Root().SetHandler(log::DiscardHandler());
  const auto records = capture.Records();
  // One record for each fallback. The count is asserted first, so that the loop cannot pass on an
  // empty list.
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.lvl, log::LvlDebug);
    EXPECT_EQ(r.msg, "BirchDB BirchDBFindByHistory err");
  }
}

TEST_F(History, GetChangeSetByBlock) {
  Accounts(3, {{Hash(0xA0), Record(1)}});
  // The argument names the history bucket, not the change-set bucket: kHAT selects the account
  // sets and kHST the storage sets.
  auto [acs, err] = db_->GetChangeSetByBlock(kHAT, 3);
  ASSERT_FALSE(err);
  ASSERT_TRUE(acs);
  // The set is returned as its raw stored bytes, undecoded.
  EXPECT_EQ(*acs,
            db_->Get(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(3)).first);
  EXPECT_EQ(db_->GetChangeSetByBlock(kHST, 3),
            (std::pair<std::optional<Bytes>, Error>{std::nullopt, Error()}))
      << "a block without storage changes";
  // One above the largest number the timestamp encoding can hold. It has to read as a block
  // without changes, not as an error.
  EXPECT_EQ(db_->GetChangeSetByBlock(kHAT, dbutils::kMaxTimestamp + 1),
            (std::pair<std::optional<Bytes>, Error>{std::nullopt, Error()}));
}

TEST_F(History, AccountWalk) {
  const Bytes kept = Hash(0x10), changed = Hash(0x20), gone = Hash(0x30), created = Hash(0x40),
              deletedLater = Hash(0x50);
  // A 72-byte key that begins with kept's hash, so it sorts directly after kept and before
  // changed. The account walk reports it with its current value.
  const Bytes slot = dbutils::GenerateCompositeStorageKey(kept, 1, Hash(0x5E));
  Current(kept, Record(1));
  Current(slot, Bytes{0x01});
  Index(kHAT, changed, {4});
  // gone has no current entry. As of 2 its index yields block 2 and the value Record(8); as of 3
  // no block is left, so the walk must leave it out.
  Index(kHAT, gone, {1, 2});  // deleted in block 2
  Index(kHAT, created, {5});  // created in block 5
  // Has history but no current entry, so as of 3 it is found on the history side alone, and as of
  // 7 it is not reported.
  Index(kHAT, deletedLater, {6});
  Accounts(1, {{gone, Bytes()}});
  Accounts(2, {{gone, Record(8)}});
  Accounts(4, {{changed, Record(2)}});
  Accounts(5, {{created, Bytes()}});
  Accounts(6, {{deletedLater, Record(9)}});
  Current(changed, Record(3));
  Current(created, Record(5));
  using Entries = std::vector<std::pair<Bytes, Bytes>>;
  // As of 3, changed and created take their values from blocks 4 and 5 even though both also have
  // current entries: history wins the merge for a key present on both sides. created is reported
  // with an empty value rather than dropped. As of 7 all indexes are exhausted and the current
  // entries remain.
  struct Case {
    std::string name;
    Bytes start;
    // Two fixed bits of 0x40 admit first bytes 0x40 to 0x7F, hence both created and deletedLater.
    // Four bits of 0x30 admit 0x30 to 0x3F, where only gone lies. The zero fill of these start
    // keys puts them below the stored keys, whose fill is 0x11.
    unsigned bits;
    uint64_t n;
    Entries want;
  } cases[] = {
      {"as of 3, whole bucket",
       Bytes(),
       0,
       3,
       {{kept, Record(1)},
        {slot, Bytes{0x01}},
        {changed, Record(2)},
        {created, Bytes()},
        {deletedLater, Record(9)}}},
      {"as of 7: current state only",
       Bytes(),
       0,
       7,
       {{kept, Record(1)}, {slot, Bytes{0x01}}, {changed, Record(3)}, {created, Record(5)}}},
      {"as of 2: gone is still there",
       Bytes(),
       0,
       2,
       {{kept, Record(1)},
        {slot, Bytes{0x01}},
        {changed, Record(2)},
        {gone, Record(8)},
        {created, Bytes()},
        {deletedLater, Record(9)}}},
      {"fixed first byte 0x20", Hash(0x20, 0), 8, 3, {{changed, Record(2)}}},
      {"fixed top 2 bits 01", Hash(0x40, 0), 2, 3, {{created, Bytes()}, {deletedLater, Record(9)}}},
      {"fixed top 4 bits 0011: gone before 3", Hash(0x30, 0), 4, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, err] = Walk(kHAT, c.start, c.bits, c.n);
    EXPECT_FALSE(err);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(History, StorageWalkReportsKeysWithoutIncarnation) {
  const Bytes a = Hash(0xA0);
  const Bytes s1 = Hash(0x01), s2 = Hash(0x02), s3 = Hash(0x03);
  // One slot for each way through the merge: s1 exists only in the current state, s2 only in
  // history, and s3 in both, where the empty value from block 5 must win over the current 33.
  Current(a, Record(1, 1));
  Current(dbutils::GenerateCompositeStorageKey(a, 1, s1), Bytes{0x11});
  Current(dbutils::GenerateCompositeStorageKey(a, 1, s3), Bytes{0x33});
  Index(kHST, dbutils::GenerateCompositeTrieKey(a, s2), {4});  // cleared in block 4
  Index(kHST, dbutils::GenerateCompositeTrieKey(a, s3), {5});  // created in block 5
  Storage(4, {{dbutils::GenerateCompositeStorageKey(a, 1, s2), Bytes{0x22}}});
  Storage(5, {{dbutils::GenerateCompositeStorageKey(a, 1, s3), Bytes()}});
  const Bytes start = dbutils::GenerateStoragePrefix(a, 1);
  // 320 and 256 bits take the walk of one address, 0 bits the walk of the whole range. With one
  // address and one life in the database they have to agree, down to keys of address hash and
  // slot-key hash without the incarnation between them.
  for (unsigned bits : {320u, 256u, 0u}) {
    SCOPED_TRACE(bits);
    auto [got, err] = Walk(kHST, start, bits, 3);
    ASSERT_FALSE(err);
    EXPECT_EQ(got,
              (std::vector<std::pair<Bytes, Bytes>>{
                  {Cat(a, s1), Bytes{0x11}}, {Cat(a, s2), Bytes{0x22}}, {Cat(a, s3), Bytes()}}));
  }
}

TEST_F(History, FalseStopsBothWalks) {
  // Each walk has further entries after its first: the account walk would go on to the two slots
  // and b, the storage walk to the second slot. A count of 1 therefore shows that false ended it.
  const Bytes a = Hash(0xA0), b = Hash(0xB0);
  Current(a, Record(1));
  Current(b, Record(2));
  Index(kHAT, a, {4});
  Accounts(4, {{a, Record(0)}});
  Current(dbutils::GenerateCompositeStorageKey(a, 1, Hash(1)), Bytes{1});
  Current(dbutils::GenerateCompositeStorageKey(a, 1, Hash(2)), Bytes{2});
  for (ByteView h : {kHAT, kHST}) {
    const Bytes start = dbutils::GenerateStoragePrefix(a, 1);
    // h is a copy of one of the two constants, so comparing data pointers tells which. The storage
    // walk needs at least 40 bytes of start key, while the account walk can begin with none.
    auto [got, err] = Walk(h, h.data() == kHAT.data() ? Bytes() : start, 0, 3, 1);
    EXPECT_FALSE(err);
    EXPECT_EQ(got.size(), 1u);
  }
}

TEST_F(History, FirstWalkerErrorEndsTheWalk) {
  const Bytes a = Hash(0xA0);
  for (uint8_t i = 1; i <= 3; ++i) {
    // These account keys begin with 01 to 03 and sort before the start key, which begins with A0.
    // In both walks it is the storage entries of a that reach the walker.
    Current(Hash(i), Record(i));
    Current(dbutils::GenerateCompositeStorageKey(a, 1, Hash(i)), Bytes{i});
  }
  const Error boom = common::errors::New("boom");
  for (ByteView h : {kHAT, kHST}) {
    int calls = 0;
    // Later calls succeed; the first error must still be the walk's result.
    Error err = db_->WalkAsOf(kCST, h, dbutils::GenerateStoragePrefix(a, 1), 0, 1,
                              [&](ByteView, ByteView) -> std::pair<bool, Error> {
                                // true comes together with the error on purpose: the error has to
                                // end the walk even when the flag asks to go on.
                                return {true, ++calls == 1 ? boom : Error()};
                              });
    EXPECT_EQ(err, boom);
    // A walk that continued and merely remembered the first error would return boom as well; the
    // call count rules that out.
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(History, WalkErrors) {
  const Bytes a = Hash(0xA0), slot = Hash(0x5E);
  // Both indexes name block 5 and the current state stays empty, so at query time 3 the first
  // entry of either walk comes from history and needs block 5's change set.
  Index(kHAT, a, {5});
  Index(kHST, dbutils::GenerateCompositeTrieKey(a, slot), {5});
  const Bytes start = dbutils::GenerateStoragePrefix(a, 1);
  // The messages name keys in hex. A storage key appears as address hash and slot-key hash, 128
  // digits, without the incarnation.
  const std::string hexA = common::Bytes2Hex(a), hexSlot = common::Bytes2Hex(slot);
  // The length cases differ by a single byte. A 39-byte storage start fails even with 0 fixed
  // bits; 328 bits need 41 bytes where start has 40; 32 bits need 4 bytes where Bytes(3) has 3.
  struct Case {
    std::string name;
    // Setups write into the one database shared by all cases, and their effects last. The two
    // cases without a change set therefore have to come before those that write one for block 5.
    std::function<void()> setup;
    ByteView h;
    Bytes start;
    unsigned bits;
    std::string want;
  } cases[] = {
      {"no account change set", [] {}, kHAT, Bytes(), 0,
       "could not find ChangeSet record for index entry 5 (query timestamp 3)"},
      {"no storage change set", [] {}, kHST, start, 320,
       "could not find ChangeSet record for index entry 5 (query timestamp 3)"},
      {"account not in the set",
       [&] {
         Accounts(5, {{Hash(0xB0), Record(1)}});
       },
       kHAT, Bytes(), 0,
       "could not find key " + hexA +
           " in the ChangeSet record for index entry 5 (query timestamp 3)"},
      {"slot not in the set",
       [&] {
         Storage(5, {{dbutils::GenerateCompositeStorageKey(a, 1, Hash(0x5F)), Bytes{1}}});
       },
       kHST, start, 320,
       "could not find key " + hexA + hexSlot +
           " in the ChangeSet record for index entry 5 (query timestamp 3): not found"},
      {"record shorter than its count",
       [&] {
         // Two bytes are too few for the count a set begins with. The walk words this exactly like
         // a key that is not in the set, so the message does not reveal the damage.
         ASSERT_FALSE(db_->Put(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(5),
                               Bytes{0, 1}));
       },
       kHAT, Bytes(), 0,
       "could not find key " + hexA +
           " in the ChangeSet record for index entry 5 (query timestamp 3)"},
      {"storage start key shorter than 40 bytes", [] {}, kHST,
       Bytes(start.begin(), start.end() - 1), 0, Error(ErrShortStorageStartKey).Message()},
      {"start key shorter than its fixed bits", [] {}, kHST, start, 328,
       Error(ErrShortStartKey).Message()},
      {"account start key shorter than its fixed bits", [] {}, kHAT, Bytes(3), 32,
       Error(ErrShortStartKey).Message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto [got, err] = Walk(c.h, c.start, c.bits, 3);
    EXPECT_EQ(err.Message(), c.want);
    // The error has to come before the first call to the walker, not after a partly reported
    // range.
    EXPECT_TRUE(got.empty());
  }
  // An undecodable record ends the account walk with the decoder's error.
  Accounts(5, {{a, Bytes{0x01}}});  // nonce announced, not there
  auto [got, err] = Walk(kHAT, Bytes(), 0, 3);
  // Only the presence of an error is checked, since its text belongs to the account decoder.
  EXPECT_TRUE(err);
  EXPECT_TRUE(got.empty());
}

TEST(HistoryBuckets, WalksWithoutTheirBuckets) {
  struct Case {
    // Each row adds one bucket to the row before it, which pins the order of the checks: current
    // state, history, then change sets. The two walks name the current-state bucket differently in
    // their messages.
    std::vector<std::string_view> present;
    ByteView h;
    std::string want;
  } cases[] = {
      {{}, kHAT, "currentStateBucket not found"},
      {{dbutils::CurrentStateBucket}, kHAT, "accountsHistoryBucket not found"},
      {{dbutils::CurrentStateBucket, dbutils::AccountsHistoryBucket},
       kHAT,
       "accountChangeBucket not found"},
      {{}, kHST, "storageBucket not found"},
      {{dbutils::CurrentStateBucket}, kHST, "storageHistoryBucket not found"},
      {{dbutils::CurrentStateBucket, dbutils::StorageHistoryBucket},
       kHST,
       "storageChangeBucket not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto [db, kv] = NewMemDatabase2();
    // Putting any entry creates the bucket. The database made above starts without these buckets,
    // as the rows with an empty list rely on.
    for (std::string_view name : c.present) ASSERT_FALSE(db->Put(Name(name), Bytes{1}, Bytes{}));
    // 40 zero bytes are just enough for the storage walk, so the length check cannot hide the
    // bucket error.
    Error err = db->WalkAsOf(kCST, c.h, Bytes(40, 0), 0, 1,
                             [](ByteView, ByteView) -> std::pair<bool, Error> {
                               return {true, Error()};
                             });
    EXPECT_EQ(err.Message(), c.want);
    // Single reads take missing buckets as missing history.
    EXPECT_EQ(db->GetAsOf(kCST, c.h, Bytes(72, 1), 1).second, ErrKeyNotFound);
    // A bucket that is not there counts as a block without changes, where the walk above reports
    // an error.
    EXPECT_EQ(db->GetChangeSetByBlock(c.h, 1),
              (std::pair<std::optional<Bytes>, Error>{std::nullopt, Error()}));
    db->Close();
  }
}

TEST(SplitCursor, PassesOverKeysItCannotSplit) {
  auto db = NewMemDatabase();
  const Bytes a = Hash(0xA0);
  const Bytes k72 = dbutils::GenerateCompositeStorageKey(a, 1, Hash(0x01));
  const Bytes k72b = dbutils::GenerateCompositeStorageKey(a, 1, Hash(0x02));
  ASSERT_FALSE(db->Put(kCST, a, Bytes{1}));                       // 32 bytes
  ASSERT_FALSE(db->Put(kCST, Cat(a, Bytes(4, 0xFF)), Bytes{2}));  // 36 bytes
  ASSERT_FALSE(db->Put(kCST, k72, Bytes{3}));
  // Sorts directly between k72 and k72b, so a cursor that accepts it yields 3, 4, 5, and one that
  // stopped there instead of skipping it would lose 5.
  ASSERT_FALSE(db->Put(kCST, Cat(k72, Bytes{0}), Bytes{4}));  // 73 bytes
  ASSERT_FALSE(db->Put(kCST, k72b, Bytes{5}));
  ASSERT_FALSE(db->Put(kCST, Hash(0xB0), Bytes{6}));
  ASSERT_FALSE(db->KV()->View([&](birch::Tx& tx) {
    // A key length of 72 turns away the 73-byte key, and 0 admits any key long enough to split at
    // byte 40. The 32-byte and 36-byte keys are passed over either way, including the account at
    // B0 that 0 fixed bits bring into range.
    struct Case {
      unsigned bits;
      size_t keylen;
      std::vector<uint8_t> values;
    } cases[] = {
        {256, 72, {3, 5}},
        {256, 0, {3, 4, 5}},
        {0, 72, {3, 5}},
        {8, 0, {3, 4, 5}},
    };
    for (const Case& c : cases) {
      // The first part ends at byte 32 and the second starts at byte 40, so the 8 incarnation
      // bytes between them belong to neither.
      splitCursor sc(*tx.Bucket(kCST), a, c.bits, 32, 40, c.keylen);
      std::vector<uint8_t> values;
      for (SplitEntry e = sc.Seek(); e.ok; e = sc.Next()) {
        EXPECT_EQ(Bytes(e.part1.begin(), e.part1.end()), a);
        // The second part runs to the end of the key: 73 - 40 = 33 bytes for the entry with value
        // 4, 72 - 40 = 32 for the others.
        EXPECT_EQ(e.part2.size(), e.value[0] == 4 ? 33u : 32u);
        values.push_back(e.value[0]);
      }
      EXPECT_EQ(values, c.values) << c.bits << " bits, key length " << c.keylen;
    }
    return Error();
  }));
  db->Close();
}

TEST(HistoryDeathTest, FatalPaths) {
  // In this style the child process runs the test again from its start up to the statement that
  // should die, so the set-up above each EXPECT_DEATH is repeated there. The parent's database
  // stays open and usable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto db = NewMemDatabase();
  auto walker = [](ByteView, ByteView) -> std::pair<bool, Error> { return {true, Error()}; };
  // Each of the two bucket arguments is wrong once while the other is right, so both have to be
  // checked.
  EXPECT_DEATH(db->WalkAsOf(Name(dbutils::CodeBucket), kHAT, Bytes(), 0, 1, walker),
               "Not implemented for arbitrary buckets");
  EXPECT_DEATH(db->WalkAsOf(kCST, Name(dbutils::CodeBucket), Bytes(), 0, 1, walker),
               "Not implemented for arbitrary buckets");
  EXPECT_DEATH(db->GetChangeSetByBlock(kCST, 1), "wrong bucket");
  // A history hit in a bucket that has no change sets.
  dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(Bytes());
  // Block 5 lies at or after the query's 3, so the search succeeds and the read goes on to ask for
  // the bucket's change sets, which is the fatal step. A query as of 6 would find no block and
  // never reach it.
  index.Append(5);
  ASSERT_FALSE(db->Put(Name(dbutils::CodeBucket), Bytes{1}, index.Bytes()));
  EXPECT_DEATH(db->GetAsOf(kCST, Name(dbutils::CodeBucket), Bytes{1}, 3), "wrong bucket");
  db->Close();
}

}  // namespace
}  // namespace state::ethdb
