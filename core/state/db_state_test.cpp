// The historical reader on small chains written block by block as the
// database state writer lays them out: reads at every block, the storage
// overlay, the walks and their limits, and failing databases.
#include "core/state/db_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/change_set.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "common/hasher.h"
#include "core/state/state_testing.h"
#include "ethdb/birch_database.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
namespace changeset = common::changeset;
using common::math::BigInt;
using ethdb::ByteView;
using testing::AccountText;
using testing::Addr;
using testing::Word;

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

Hash Keccak(ByteView b) { return common::HashData(b).first; }

// The balance follows from the nonce, so a test that knows the nonce can check both: nonce 7 goes
// with balance 1007. A zero codeHash leaves the code hash as Reset set it.
Account Record(uint64_t nonce, uint64_t incarnation = 0, const Hash& codeHash = {}) {
  Account a;
  a.Reset();
  a.Nonce = nonce;
  a.Balance = 1000 + nonce;
  a.Incarnation = incarnation;
  if (codeHash != Hash()) a.CodeHash = codeHash;
  return a;
}

Bytes Encode(const Account& a) {
  // The buffer gets its exact size first, because EncodeForStorage writes into the space it is
  // given.
  Bytes out(a.EncodingLengthForStorage());
  a.EncodeForStorage(out);
  return out;
}

// A hash with the given leading bytes, zeros after.
Hash Prefixed(std::initializer_list<uint8_t> lead) {
  // The list may hold at most 32 bytes, as the copy below does not check the length. Hashes made
  // this way have a known order, which Keccak hashes of small keys do not.
  Hash h;
  std::copy(lead.begin(), lead.end(), h.data());
  return h;
}

// A nibble prefix: the packed bytes, and whether the last holds one nibble.
trie::Keybytes Nibbles(std::vector<uint8_t> data, bool odd) {
  trie::Keybytes k;
  k.Data = std::move(data);
  k.Odd = odd;
  return k;
}

// The error-level records a capture got (the database logs lookups at debug level).
std::vector<log::Record> Errors(log::testing::Capture& capture) {
  std::vector<log::Record> out;
  for (log::Record& r : capture.Records()) {
    if (r.lvl == log::LvlError) out.push_back(std::move(r));
  }
  return out;
}

// Every call of one kind forwarded, or failed with a given error.
class FailingGetter final : public ethdb::Getter {
 public:
  explicit FailingGetter(ethdb::Getter& db) : db_(db) {}
  // An error set here makes the matching call fail from then on, and an empty Error lets it
  // through again. Since DbState keeps a pointer to its getter, a test can switch failures while
  // one reader lives.
  Error getAsOf, walkAsOf, get;
  int gets = 0;

  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override {
    // Counted before the error is looked at, so failed calls count as well.
    ++gets;
    if (get) return {Bytes(), get};
    return db_.Get(bucket, key);
  }
  std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                  uint64_t timestamp) override {
    if (getAsOf) return {Bytes(), getAsOf};
    return db_.GetAsOf(bucket, hBucket, key, timestamp);
  }
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override {
    return db_.Has(bucket, key);
  }
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const ethdb::MultiWalker& walker) override {
    return db_.MultiWalk(bucket, startkeys, fixedbits, walker);
  }
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
             const ethdb::Walker& walker) override {
    return db_.Walk(bucket, startkey, fixedbits, walker);
  }
  Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                 uint64_t timestamp, const ethdb::Walker& walker) override {
    if (walkAsOf) return walkAsOf;
    return db_.WalkAsOf(bucket, hBucket, startkey, fixedbits, timestamp, walker);
  }

 private:
  ethdb::Getter& db_;
};

// The changes of one block: accounts (nullopt deletes) and slots (an empty
// value deletes), by address hash so that accounts without a known address
// fit as well.
struct Changes {
  // The order of the entries does not matter for distinct keys. A key should appear once per
  // block, because a second entry would record the value just written as the one before the block.
  std::vector<std::pair<Hash, std::optional<Account>>> accounts;
  std::vector<std::tuple<Hash, uint64_t, Hash, Bytes>> slots;  // addrHash, inc, seckey, value
};

// Gives each test an empty in-memory database and writes blocks into it by hand, so that the
// expected values do not depend on the state writer. Logging is discarded unless a test installs a
// capture.
class DbStateTest : public ::testing::Test {
 protected:
  DbStateTest() { log::Root().SetHandler(log::DiscardHandler()); }

  // Writes block n: current state, change sets with the values before the
  // block, and the block appended to each changed key's index.
  void Commit(uint64_t n, const Changes& c) {
    // Blocks have to be committed in rising order: the current state is taken as the state before
    // block n, and n is appended to the end of each index.
    auto acs = changeset::NewAccountChangeSet();
    auto scs = changeset::NewStorageChangeSet();
    auto before = [&](const Bytes& key) {
      // The error is left out on purpose of the result: a missing key gives an empty value, which
      // is how a change set says that the key did not exist before the block.
      return db_->Get(Name(dbutils::CurrentStateBucket), key).first;
    };
    auto index = [&](std::string_view bucket, const Bytes& key) {
      // For a key that has not changed before, the lookup gives no bytes and the index starts
      // empty.
      auto idx = dbutils::WrapHistoryIndex(db_->Get(Name(bucket), key).first);
      idx.Append(n);
      ASSERT_FALSE(db_->Put(Name(bucket), key, idx.Bytes()));
    };
    auto write = [&](const Bytes& key, const std::optional<Bytes>& value) {
      if (value) {
        ASSERT_FALSE(db_->Put(Name(dbutils::CurrentStateBucket), key, *value));
      } else {
        ASSERT_FALSE(db_->Delete(Name(dbutils::CurrentStateBucket), key));
      }
    };
    for (const auto& [addrHash, acc] : c.accounts) {
      const Bytes key = addrHash.Bytes();
      // The old value has to be recorded before write replaces it. In the other order the change
      // set would hold the new value, and reads at earlier blocks would return it.
      ASSERT_FALSE(acs.Add(key, before(key)));
      index(dbutils::AccountsHistoryBucket, key);
      write(key, acc ? std::optional<Bytes>(Encode(*acc)) : std::nullopt);
    }
    for (const auto& [addrHash, inc, seckey, value] : c.slots) {
      const Bytes key = dbutils::GenerateCompositeStorageKey(addrHash, inc, seckey);
      ASSERT_FALSE(scs.Add(key, before(key)));
      // The state and the change set are keyed with the incarnation, but the index is keyed by
      // address hash and slot hash alone, so all lives of an address share one index for a slot.
      index(dbutils::StorageHistoryBucket, dbutils::GenerateCompositeTrieKey(addrHash, seckey));
      // An empty value removes the key, so a cleared slot is absent from the current state and not
      // stored as an empty entry.
      write(key, value.empty() ? std::nullopt : std::optional<Bytes>(value));
    }
    // Written even when the block changed no account, as in a block that touches storage only. The
    // storage change set is written just for blocks that changed slots.
    ASSERT_FALSE(db_->Put(Name(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(n),
                          changeset::EncodeAccounts(acs).first));
    if (scs.Len() > 0) {
      ASSERT_FALSE(db_->Put(Name(dbutils::StorageChangeSetBucket), dbutils::EncodeTimestamp(n),
                            changeset::EncodeStorage(scs).first));
    }
  }

  void Preimage(const Hash& hash, const Bytes& preimage) {
    ASSERT_FALSE(db_->Put(Name(dbutils::PreimagePrefix), hash.View(), preimage));
  }
  // The hash of an address, its preimage stored.
  Hash Known(const Address& a) {
    const Hash h = Keccak(a.View());
    Preimage(h, a.Bytes());
    return h;
  }

  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  const Context ctx_ = common::Background();
};

TEST_F(DbStateTest, ReadsTheStateAfterItsBlock) {
  const Address a = Addr(1), b = Addr(2);
  const Hash ha = Keccak(a.View()), hb = Keccak(b.View());
  const Hash slot = Word(5), other = Word(6);
  const Hash seckey = Keccak(slot.View()), otherKey = Keccak(other.View());
  // Traced for block 2: the reader asks for the state as of 3, the next change of account a is in
  // block 3, and that block's change set holds the value from before it, nonce 2. The slot gives
  // 0x01 0x07 in the same way.
  Commit(1, {{{ha, Record(1, 1)}}, {{ha, 1, seckey, {0x05}}}});
  Commit(2, {{{ha, Record(2, 1)}, {hb, Record(7)}}, {{ha, 1, seckey, {0x01, 0x07}}}});
  Commit(3, {{{ha, Record(3, 1)}}, {{ha, 1, seckey, {}}, {ha, 1, otherKey, {0x09}}}});
  // Deletes b without touching a, so the reads at block 4 find a's last record unchanged while b
  // is gone.
  Commit(4, {{{hb, std::nullopt}}, {}});

  struct Case {
    uint64_t block;
    std::optional<uint64_t> nonceA, nonceB;
    Bytes slot, other;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, {}, {}},  // before the chain: nothing
      {1, 1, std::nullopt, {0x05}, {}},
      {2, 2, 7, {0x01, 0x07}, {}},
      {3, 3, 7, {}, {0x09}},  // a cleared slot reads as nothing
      {4, 3, std::nullopt, {}, {0x09}},
      {9, 3, std::nullopt, {}, {0x09}},  // beyond the history: the current state
  };
  // One reader is moved through all the cases, which also shows that nothing read at one block is
  // carried over to the next.
  DbState s(*db_, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    s.SetBlockNr(c.block);
    for (auto [address, nonce] : {std::pair{a, c.nonceA}, std::pair{b, c.nonceB}}) {
      auto [acc, err] = s.ReadAccountData(address);
      ASSERT_FALSE(err) << err.Message();
      ASSERT_EQ(acc.has_value(), nonce.has_value());
      if (acc) {
        EXPECT_TRUE(acc->Initialised);
        EXPECT_EQ(acc->Nonce, *nonce);
        // Record derives the balance from the nonce, so this ties the balance to the same version
        // of the account.
        EXPECT_EQ(acc->Balance, BigInt(1000 + *nonce));
      }
    }
    EXPECT_EQ(s.ReadAccountStorage(a, 1, slot), (std::pair<Bytes, Error>{c.slot, Error()}));
    EXPECT_EQ(s.ReadAccountStorage(a, 1, other), (std::pair<Bytes, Error>{c.other, Error()}));
  }
}

TEST_F(DbStateTest, StorageReadsKeepTheIncarnationAndTrimLeadingZeros) {
  const Address a = Addr(1);
  const Hash ha = Keccak(a.View());
  // The value is stored with two leading zero bytes, 00 00 0A, and must read back as the single
  // byte 0A. The slot belongs to incarnation 2, so the same key read with 1 or 3 finds nothing.
  Commit(1, {{{ha, Record(1, 2)}}, {{ha, 2, Keccak(Word(1).View()), {0x00, 0x00, 0x0A}}}});
  DbState s(*db_, 1);
  EXPECT_EQ(s.ReadAccountStorage(a, 2, Word(1)).first, Bytes{0x0A});
  EXPECT_EQ(s.ReadAccountStorage(a, 1, Word(1)).first, Bytes()) << "another life's key";
  EXPECT_EQ(s.ReadAccountStorage(a, 3, Word(1)).first, Bytes());
}

TEST_F(DbStateTest, ContractRecordFromAChangeSetGetsItsCodeHash) {
  // The change set keeps the record without its code hash; the life's code
  // hash is in "contractCode".
  const Address a = Addr(1);
  const Hash ha = Keccak(a.View()), codeHash = Word(0xC0DE);
  // This record becomes the old value in block 2's change set, which is where the read at block 1
  // finds it.
  Commit(1, {{{ha, Record(1, 1)}}, {}});  // the stored record omits the code hash
  // The key is the address hash followed by the incarnation, so each life of a contract has its
  // own code hash.
  ASSERT_FALSE(db_->Put(Name(dbutils::ContractCodeBucket), dbutils::GenerateStoragePrefix(ha, 1),
                        codeHash.View()));
  Commit(2, {{{ha, Record(2, 1, codeHash)}}, {}});
  auto [acc, err] = DbState(*db_, 1).ReadAccountData(a);
  ASSERT_FALSE(err);
  ASSERT_TRUE(acc);
  // Nonce 1 shows that the record came from the change set, since the current one has nonce 2. The
  // code hash on the next line can then only have been filled in from the contract code bucket.
  EXPECT_EQ(acc->Nonce, 1u);
  EXPECT_EQ(acc->CodeHash, codeHash);
}

TEST_F(DbStateTest, CodeComesFromTheCurrentState) {
  const Hash known = Word(0xC0DE);
  ASSERT_FALSE(db_->Put(Name(dbutils::CodeBucket), known.View(), Bytes{0x60, 0x00, 0x56}));
  // No error is set, so this getter forwards its calls and just counts the Get calls. The reader
  // stands at block 0, before any block was written, and still has to find the code.
  FailingGetter counting(*db_);
  DbState s(counting, 0);
  struct Case {
    const char* name;
    Hash codeHash;
    Bytes code;
    Error err;
  };
  const Case cases[] = {
      {"empty code", types::accounts::emptyCodeHash, {}, Error()},
      {"known code", known, {0x60, 0x00, 0x56}, Error()},
      {"unknown code", Word(0xBAD), {}, ethdb::ErrKeyNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counting.gets = 0;
    auto [code, err] = s.ReadAccountCode(Addr(1), c.codeHash);
    EXPECT_EQ(code, c.code);
    if (c.err) {
      EXPECT_TRUE(common::errors::Is(err, c.err)) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    auto [size, serr] = s.ReadAccountCodeSize(Addr(1), c.codeHash);
    EXPECT_EQ(size, static_cast<int64_t>(c.code.size()));
    EXPECT_EQ(bool(serr), bool(c.err));
    // One Get for the code and one for its size. The hash of empty code is answered without asking
    // the database at all.
    EXPECT_EQ(counting.gets, c.codeHash == types::accounts::emptyCodeHash ? 0 : 2);
  }
}

TEST_F(DbStateTest, OnlyAMissingKeyIsAbsence) {
  const Address a = Addr(1);
  const Hash ha = Keccak(a.View());
  Commit(1, {{{ha, Record(1, 1)}}, {{ha, 1, Keccak(Word(1).View()), {0x01}}}});
  FailingGetter failing(*db_);
  DbState s(failing, 0);
  // Stands for a failure that says nothing about whether the key exists, so it must reach the
  // caller and not turn into a missing account.
  const Error storeFailure = common::errors::New("store: page checksum mismatch");
  struct Case {
    const char* name;
    Error err;
    bool fails;
  };
  const Case cases[] = {
      {"missing key", ethdb::ErrKeyNotFound, false},
      {"missing key, wrapped", common::errors::Errorf("history: {}", Error(ethdb::ErrKeyNotFound)),
       false},
      {"store failure", storeFailure, true},
      {"undecodable index", common::errors::New("history index: 9 entries claimed, 2 held"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set while the reader already exists, so its next lookups fail. The wrapped case shows that a
    // missing key is recognised through the chain of errors and not by comparing messages.
    failing.getAsOf = c.err;
    auto [acc, aerr] = s.ReadAccountData(a);
    EXPECT_FALSE(acc);
    EXPECT_EQ(bool(aerr), c.fails) << aerr.Message();
    if (c.fails) {
      // The message must arrive unchanged, without a prefix added on the way.
      EXPECT_EQ(aerr.Message(), c.err.Message());
    }
    auto [value, serr] = s.ReadAccountStorage(a, 1, Word(1));
    EXPECT_EQ(value, Bytes());
    EXPECT_EQ(bool(serr), c.fails) << serr.Message();
    // The walk begins by looking up the account to learn its incarnation, so a failure there is
    // returned, while a missing account just leaves no slots to deliver.
    Error ferr = s.ForEachStorage(
        a, Hash(), [](auto&&...) { return true; }, 10);
    EXPECT_EQ(bool(ferr), c.fails) << ferr.Message();
  }
  failing.getAsOf = Error();
  // Block 1 recorded an empty old value for this account, and at block 0 that reads as a missing
  // account without an error.
  EXPECT_EQ(s.ReadAccountData(a).first.has_value(), false) << "block 0: nothing yet";
  s.SetBlockNr(1);
  EXPECT_EQ(s.ReadAccountData(a).first.value().Nonce, 1u) << "a healthy database reads as before";
}

TEST_F(DbStateTest, DamagedRecordIsAnError) {
  const Address a = Addr(1);
  const Hash ha = Keccak(a.View());
  // Written directly, without a change set or an index, so a read at any block falls through to
  // this current record. The length byte says 5, but no bytes follow it.
  ASSERT_FALSE(db_->Put(Name(dbutils::CurrentStateBucket), ha.View(),
                        Bytes{0x01, 0x05}));  // nonce: 5 bytes claimed
  DbState s(*db_, 0);
  auto [acc, err] = s.ReadAccountData(a);
  EXPECT_FALSE(acc);
  EXPECT_TRUE(err);
  log::testing::Capture capture;
  // The capture is installed just for the walk and taken out before the records are checked, so
  // that one logged error is exactly what the walk produced.
  log::Root().SetHandler(capture.Handler());
  EXPECT_TRUE(s.ForEachStorage(
      a, Hash(), [](auto&&...) { return true; }, 10));
  log::Root().SetHandler(log::DiscardHandler());
  const auto records = Errors(capture);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "Error decoding account");
  // This message logs its error under "error", while the preimage and walk messages use "err".
  EXPECT_EQ(*records[0].ctx.at(0).Text(), "error");
}

// (key, seckey, value) triples as ForEachStorage delivers them.
using Slots = std::vector<std::tuple<Hash, Hash, Hash>>;

// Adds a contract at block 1 and a helper that collects a storage walk, so tests can compare whole
// deliveries including their order.
class ForEachStorageTest : public DbStateTest {
 protected:
  // A contract of incarnation 1 with the given slots (seckey -> value).
  void Contract(const Address& a, const std::vector<std::pair<Hash, Bytes>>& slots) {
    const Hash ha = Keccak(a.View());
    Changes c{{{ha, Record(1, 1)}}, {}};
    for (const auto& [seckey, value] : slots) c.slots.emplace_back(ha, 1, seckey, value);
    // Uses up block 1, so a test calls this once and reads from block 1 on.
    Commit(1, c);
  }
  std::pair<Slots, Error> Storage(DbState& s, const Address& a, int max, const Hash& start = {}) {
    Slots out;
    Error err = s.ForEachStorage(
        a, start,
        [&](const Hash& k, const Hash& sk, const Hash& v) {
          out.emplace_back(k, sk, v);
          return false;  // not consulted
        },
        max);
    return {out, err};
  }
};

TEST_F(ForEachStorageTest, OverlayLiesOverTheStoredSlots) {
  const Address a = Addr(1);
  // Stored: keys 1, 2, 3 (preimages known). Overlay: 2 cleared, 3 replaced,
  // 4 new, and slot 0, whose key is all zero bytes and has no stored preimage.
  std::vector<std::pair<Hash, Bytes>> stored;
  // Stores the values 0x11, 0x12 and 0x13 for keys 1 to 3. Each preimage is needed because a
  // stored slot has only its hash, and the walk delivers the key.
  for (uint64_t k : {1, 2, 3}) {
    const Hash sk = Keccak(Word(k).View());
    Preimage(sk, Word(k).Bytes());
    stored.emplace_back(sk, Bytes{static_cast<uint8_t>(0x10 + k)});
  }
  Contract(a, stored);
  DbState s(*db_, 1);
  ASSERT_FALSE(s.WriteAccountStorage(ctx_, a, 1, Word(2), Word(0x12), Hash()));
  ASSERT_FALSE(s.WriteAccountStorage(ctx_, a, 1, Word(3), Word(0x13), Word(0x99)));
  // The second write to key 3 replaces the first, so 0x33 is delivered once and 0x99 not at all.
  ASSERT_FALSE(s.WriteAccountStorage(ctx_, a, 1, Word(3), Word(0x13), Word(0x33)));  // replaces
  ASSERT_FALSE(s.WriteAccountStorage(ctx_, a, 1, Word(4), Hash(), Word(0x44)));
  ASSERT_FALSE(s.WriteAccountStorage(ctx_, a, 1, Word(0), Hash(), Word(0x40)));
  ASSERT_FALSE(s.DeleteAccount(ctx_, a, Record(1, 1)));  // keeps the overlay
  // The new record has incarnation 0. If it were kept, the walk would look for another life's
  // slots, so finding the stored ones below shows that it was dropped.
  ASSERT_FALSE(s.UpdateAccountData(ctx_, a, Record(1, 1), std::make_shared<Account>(Record(2))));

  Slots want = {{Word(1), Keccak(Word(1).View()), Word(0x11)},
                {Word(3), Keccak(Word(3).View()), Word(0x33)},
                {Word(4), Keccak(Word(4).View()), Word(0x44)},
                {Word(0), Keccak(Word(0).View()), Word(0x40)}};
  // Slots are delivered by the hash of their key, which has no relation to the order 1, 3, 4, 0 in
  // which the list was written.
  std::sort(want.begin(), want.end(),
            [](const auto& x, const auto& y) { return std::get<1>(x) < std::get<1>(y); });
  auto [got, err] = Storage(s, a, 10);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(got, want);

  // Reads never see the overlay.
  EXPECT_EQ(s.ReadAccountStorage(a, 1, Word(2)).first, Bytes{0x12});
  EXPECT_EQ(s.ReadAccountStorage(a, 1, Word(4)).first, Bytes());

  // From a start: lower hashes are left out on both sides.
  const Hash start = std::get<1>(want[2]);
  auto [tail, terr] = Storage(s, a, 10, start);
  ASSERT_FALSE(terr);
  EXPECT_EQ(tail, Slots(want.begin() + 2, want.end()));

  // A created contract starts without overlay.
  ASSERT_FALSE(s.CreateContract(a));
  auto [plain, perr] = Storage(s, a, 10);
  ASSERT_FALSE(perr);
  // Without the overlay the three stored slots are back, including key 2, which had been cleared,
  // while keys 4 and 0 are gone.
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& [k, sk, v] : plain) EXPECT_EQ(Keccak(k.View()), sk);
}

TEST_F(ForEachStorageTest, MissingPreimageEndsTheDeliveryWithTheError) {
  const Address a = Addr(1);
  // Chosen values instead of real hashes, to fix the order of the walk: the slot without a
  // preimage has to lie between two that have one.
  const Hash low = Prefixed({0x10}), mid = Prefixed({0x20}), high = Prefixed({0x30});
  Preimage(low, Word(0x10).Bytes());
  Preimage(high, Word(0x30).Bytes());
  Contract(a, {{low, {0x01}}, {mid, {0x02}}, {high, {0x03}}});
  DbState s(*db_, 1);
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  auto [got, err] = Storage(s, a, 10);
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_TRUE(common::errors::Is(err, ethdb::ErrKeyNotFound)) << err.Message();
  // The slot before the gap is delivered. The one after it is not, although its preimage is
  // stored.
  EXPECT_EQ(got, (Slots{{Word(0x10), low, Word(0x01)}}));
  const auto records = Errors(capture);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "Error getting preimage");
  EXPECT_EQ(*records[0].ctx.at(0).Text(), "err");

  // A preimage longer than a key gives its first 32 bytes.
  Bytes longer = Word(0x20).Bytes();
  // With 33 bytes stored, the key must be the first 32. Taking the last 32 instead would shift it
  // by one byte and end it in 0xFF.
  longer.push_back(0xFF);
  Preimage(mid, longer);
  auto [all, aerr] = Storage(s, a, 10);
  ASSERT_FALSE(aerr);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::get<0>(all[1]), Word(0x20));
}

TEST_F(ForEachStorageTest, StoredSlotsOfTheIncarnationAtTheBlock) {
  // Life 1 with a slot, deleted in block 2 leaving it behind; life 2 with its
  // own slot in block 3.
  const Address a = Addr(1);
  const Hash ha = Keccak(a.View());
  const Hash s1 = Prefixed({0x01}), s2 = Prefixed({0x02});
  Preimage(s1, Word(1).Bytes());
  Preimage(s2, Word(2).Bytes());
  Commit(1, {{{ha, Record(1, 1)}}, {{ha, 1, s1, {0x11}}}});
  Commit(2, {{{ha, std::nullopt}}, {}});
  Commit(3, {{{ha, Record(1, 2)}}, {{ha, 2, s2, {0x22}}}});
  // Slot s1 is still in the current state, but under incarnation 1. The account at block 3 has
  // incarnation 2, so the walk stays within that life and delivers s2 alone.
  DbState s(*db_, 3);
  auto [now, err] = Storage(s, a, 10);
  ASSERT_FALSE(err);
  EXPECT_EQ(now, (Slots{{Word(2), s2, Word(0x22)}}));
  // At block 1 the account comes from block 2's change set with incarnation 1, so the same reader
  // now walks the first life and s2 is not part of it.
  s.SetBlockNr(1);
  auto [then, terr] = Storage(s, a, 10);
  ASSERT_FALSE(terr);
  EXPECT_EQ(then, (Slots{{Word(1), s1, Word(0x11)}}));
}

TEST_F(DbStateTest, ForEachAccountVisitsTheAccountsAtTheBlock) {
  const Address a = Addr(1), b = Addr(2), c = Addr(3);
  const Hash ha = Known(a), hb = Known(b), hc = Known(c);
  const Hash unknown = Prefixed({0x00, 0x01});  // no preimage, first in order
  // The first account has storage, whose entries sort right after it.
  Commit(1, {{{ha, Record(1)}, {hb, Record(2)}, {unknown, Record(3, 1)}},
             {{unknown, 1, Word(1), {0x01}}, {unknown, 1, Word(2), {0x02}}}});
  Commit(2, {{{hc, Record(4)}, {hb, std::nullopt}}, {}});
  using Visit = std::pair<std::optional<Address>, Hash>;
  // The addresses' hashes are not in the order of the addresses, so the expected visits are sorted
  // by hash.
  auto sorted = [](std::vector<Visit> v) {
    std::sort(v.begin(), v.end(),
              [](const Visit& x, const Visit& y) { return x.second < y.second; });
    return v;
  };
  struct Case {
    uint64_t block;
    Hash start;
    int max;
    std::vector<Visit> want;  // in hash order
  };
  // Block 2 deletes b and adds c, so b has to be visited at block 1 although it has left the
  // current state, and c must not be, although it is there.
  const std::vector<Visit> at1 = sorted({{std::nullopt, unknown}, {a, ha}, {b, hb}});
  const std::vector<Visit> at2 = sorted({{std::nullopt, unknown}, {a, ha}, {c, hc}});
  const Case cases[] = {
      {1, Hash(), 10, at1},
      {2, Hash(), 10, at2},
      {2, Hash(), 2, {at2[0], at2[1]}},
      {2, at2[1].second, 10, {at2[1], at2[2]}},
      {2, Hash(), 0, {at2[0]}},  // the first one is always visited
      {0, Hash(), 10, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << tc.block << " max " << tc.max);
    DbState s(*db_, tc.block);
    std::vector<Visit> got;
    s.ForEachAccount(
        tc.start.View(),
        [&](const std::optional<Address>& addr, const Hash& h) { got.emplace_back(addr, h); },
        tc.max);
    EXPECT_EQ(got, tc.want);
  }
}

TEST_F(DbStateTest, FailedWalksAreLogged) {
  FailingGetter failing(*db_);
  // Single lookups still work and only the walks fail. Addr(1) has no account in this empty
  // database, yet ForEachStorage is expected to walk and to return the failure.
  failing.walkAsOf = common::errors::New("store: read failed");
  DbState s(failing, 0);
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  s.ForEachAccount(
      {}, [](auto&&...) {}, 10);
  Error err = s.ForEachStorage(
      Addr(1), Hash(), [](auto&&...) { return true; }, 10);
  auto [complete, rerr] = s.WalkRangeOfAccounts({}, 10, [](auto&&...) {});
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_EQ(err.Message(), "store: read failed");
  EXPECT_EQ(rerr.Message(), "store: read failed");
  const auto records = Errors(capture);
  // Three walks failed but two were logged: WalkRangeOfAccounts leaves reporting to its caller and
  // just returns the error.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].msg, "ForEachAccount walk error");
  EXPECT_EQ(records[1].msg, "ForEachStorage walk error");
  for (const auto& r : records) EXPECT_EQ(*r.ctx.at(0).Text(), "err");
}

TEST_F(DbStateTest, WalkRangeOfAccounts) {
  // Four accounts under the nibble A, one of them under AB, two under B; the
  // first holds storage. The one at A8 is deleted in block 2.
  const Hash a0 = Prefixed({0xA0}), a5 = Prefixed({0xA5}), a8 = Prefixed({0xA8}),
             ab = Prefixed({0xAB, 0x01}), b0 = Prefixed({0xB0}), b5 = Prefixed({0xB5});
  // The slot of a0 sorts between a0 and a5, so it lies inside the range of prefix A and must
  // neither be visited nor count towards the limit.
  Commit(1, {{{a0, Record(1, 1)},
              {a5, Record(2)},
              {a8, Record(3)},
              {ab, Record(4)},
              {b0, Record(5)},
              {b5, Record(6)}},
             {{a0, 1, Word(1), {0x01}}}});
  Commit(2, {{{a8, std::nullopt}}, {}});
  struct Case {
    const char* name;
    uint64_t block;
    trie::Keybytes prefix;
    int max;
    std::vector<std::pair<Hash, uint64_t>> want;  // hash, nonce
    bool complete;
  };
  // The same byte 0xA0 means the nibble A when odd and the byte A0 when even. For completeness,
  // two of the three accounts under A at block 2 are incomplete with max 2, while b0 and b5 with
  // max 2 are complete, because no third account follows.
  const std::vector<Case> cases = {
      {"odd prefix A, room for all",
       1,
       Nibbles({0xA0}, true),
       10,
       {{a0, 1}, {a5, 2}, {a8, 3}, {ab, 4}},
       true},
      {"odd prefix A at block 2", 2, Nibbles({0xA0}, true), 10, {{a0, 1}, {a5, 2}, {ab, 4}}, true},
      {"two of three", 2, Nibbles({0xA0}, true), 2, {{a0, 1}, {a5, 2}}, false},
      {"two of two", 2, Nibbles({0xB0}, true), 2, {{b0, 5}, {b5, 6}}, true},
      {"even prefix A0 fixes the whole byte", 1, Nibbles({0xA0}, false), 10, {{a0, 1}}, true},
      {"prefix AB", 1, Nibbles({0xAB}, false), 10, {{ab, 4}}, true},
      {"empty prefix",
       2,
       Nibbles({}, false),
       10,
       {{a0, 1}, {a5, 2}, {ab, 4}, {b0, 5}, {b5, 6}},
       true},
      {"nothing under C", 2, Nibbles({0xC0}, true), 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbState s(*db_, c.block);
    std::vector<std::pair<Hash, uint64_t>> got;
    auto [complete, err] = s.WalkRangeOfAccounts(
        c.prefix, c.max,
        [&](const Hash& h, const Account& acc) { got.emplace_back(h, acc.Nonce); });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(complete, c.complete);
  }
}

TEST_F(DbStateTest, WalkRangeOfAccountsReturnsADecodingError) {
  // A single byte that does not decode as an account. It is put into the current state without any
  // history, so the walk meets it there at block 0.
  ASSERT_FALSE(db_->Put(Name(dbutils::CurrentStateBucket), Prefixed({0x10}).View(), Bytes{0x3F}));
  auto [complete, err] = DbState(*db_, 0).WalkRangeOfAccounts({}, 10, [](auto&&...) {});
  EXPECT_TRUE(err);
}

TEST_F(DbStateTest, WalkStorageRange) {
  const Hash ha = Prefixed({0x42});
  const Hash s0 = Prefixed({0x70}), s1 = Prefixed({0x75}), s2 = Prefixed({0x7F, 0x01}),
             s3 = Prefixed({0x80}), later = Prefixed({0x71});
  // The value of s1 has two bytes, 02 00, so it must arrive as the number 0x200 and show that the
  // bytes are read with the highest first.
  Commit(1, {{{ha, Record(1, 1)}},
             {{ha, 1, s0, {0x01}}, {ha, 1, s1, {0x02, 0x00}}, {ha, 1, s3, {0x04}}}});
  // Creates s2 and clears s1. At block 1 the change set gives s1 its old value back, while s2 has
  // an empty old value and is left out.
  Commit(2, {{}, {{ha, 1, s2, {0x03}}, {ha, 1, s1, {}}}});
  // The hash of this slot begins with the nibble 7 as well, so the prefix alone would not keep it
  // out at block 3. Its incarnation 2 does.
  Commit(3, {{{ha, Record(1, 2)}}, {{ha, 2, later, {0x09}}}});
  struct Case {
    const char* name;
    uint64_t block;
    trie::Keybytes prefix;
    int max;
    std::vector<std::pair<Hash, uint64_t>> want;
    bool complete;
  };
  const std::vector<Case> cases = {
      // s2 and the later life's slot did not exist at block 1: they are not
      // slots of value zero.
      {"odd prefix 7 at block 1", 1, Nibbles({0x70}, true), 10, {{s0, 1}, {s1, 0x200}}, true},
      {"odd prefix 7 at block 2", 2, Nibbles({0x70}, true), 10, {{s0, 1}, {s2, 3}}, true},
      {"one of two", 2, Nibbles({0x70}, true), 1, {{s0, 1}}, false},
      {"even prefix 70", 2, Nibbles({0x70}, false), 10, {{s0, 1}}, true},
      {"everything", 2, Nibbles({}, false), 10, {{s0, 1}, {s2, 3}, {s3, 4}}, true},
      {"a later life is not reached", 3, Nibbles({0x70}, true), 10, {{s0, 1}, {s2, 3}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbState s(*db_, c.block);
    std::vector<std::pair<Hash, uint64_t>> got;
    auto [complete, err] = s.WalkStorageRange(
        ha, c.prefix, c.max,
        [&](const Hash& k, const BigInt& v) { got.emplace_back(k, v.Uint64()); });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(complete, c.complete);
  }
}

TEST_F(DbStateTest, GetKey) {
  // The preimage has two bytes and is not a real one of this hash: GetKey returns the stored bytes
  // as they are, at whatever length.
  Preimage(Word(1), Bytes{0xAA, 0xBB});
  DbState s(*db_, 0);
  EXPECT_EQ(s.GetKey(Word(1)), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(s.GetKey(Word(2)), Bytes());
}

}  // namespace
}  // namespace state::core::state
