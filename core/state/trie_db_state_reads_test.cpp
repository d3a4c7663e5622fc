/*
 * Checks the read side of TrieDbState against an in-memory database, wrapped so that its
 * operations can be made to fail. Two states share that database: hidden, whose trie cannot answer
 * and so falls back, and empty, whose trie answers by itself that an account is absent. The tests
 * put records straight into the buckets under hashed keys, read them through TrieDbState and look
 * at the value, the error and what the current buffer recorded. Recording needs both resolveReads
 * and a started buffer.
 */
#include <gtest/gtest.h>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/trie_db_state.h"
#include "ethdb/failing_database_testing.h"
#include "ethdb/map_database_testing.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;

Address A(uint8_t b) {
  Address a;
  a.data()[19] = b;
  return a;
}

Hash HashOf(ethdb::ByteView b) { return common::HashData(b).first; }

// Buckets are keyed by std::string; building the string from a range keeps zero bytes inside keys
// and hashes.
std::string S(std::string_view n) { return std::string(n); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string S(const Hash& h) { return std::string(h.data(), h.data() + 32); }

Bytes Encode(const Account& a) {
  Bytes enc(a.EncodingLengthForStorage());
  a.EncodeForStorage(enc);
  return enc;
}

class ReadsTest : public ::testing::Test {
 protected:
  // Declaration order matters: db wraps inner, cst refers into it, and both states are built on
  // db.
  ethdb::testing::MapDatabase inner;
  ethdb::testing::FailingDatabase db{inner};
  ethdb::testing::MapDatabase::BucketMap& cst = inner.data[S(dbutils::CurrentStateBucket)];
  // A trie that is a hash node at the root: every read goes to the database.
  std::unique_ptr<TrieDbState> hidden = NewTrieDbState(HashOf(Bytes{1}), db, 0);
  std::unique_ptr<TrieDbState> empty = NewTrieDbState(Hash(), db, 0);
  const Address addr = A(1);
  const Hash addrHash = HashOf(addr.View());
};

TEST_F(ReadsTest, AccountFromTheTrieOrBehindAHashNode) {
  Account stored;
  stored.Nonce = 9;
  stored.Initialised = true;
  cst[S(addrHash)] = Encode(stored);

  auto [acc, err] = hidden->ReadAccountData(addr);
  ASSERT_FALSE(err);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->Nonce, 9u);

  // The trie reaches the place: its answer stands, the database is not asked.
  Account inTrie;
  // The database holds nonce 9 under the same hash, so reading 2 proves which source answered.
  inTrie.Nonce = 2;
  empty->Trie().UpdateAccount(addrHash.View(), inTrie);
  EXPECT_EQ(empty->ReadAccountData(addr).first->Nonce, 2u);
  EXPECT_FALSE(empty->ReadAccountData(A(2)).first);  // reached and absent

  // A damaged record must surface as an error, not pass for a missing account.
  cst[S(addrHash)] = Bytes{0xff, 0xff};
  EXPECT_TRUE(hidden->ReadAccountData(addr).second);  // undecodable
}

// The same two reads run under each injected error. Neither gives a value in either case; only the
// returned error tells a failed store from a missing key.
TEST_F(ReadsTest, FailedReadsAreErrorsMissingKeysAreAbsence) {
  const Hash key;
  struct Case {
    const char* name;
    Error err;
    bool fails;
  } cases[] = {
      {"key not found", ethdb::ErrKeyNotFound, false},
      {"store failure", common::errors::New("disk on fire"), true},
  };
  for (const Case& c : cases) {
    db.Fail(ethdb::testing::Op::kGet, c.err);
    auto [acc, aerr] = hidden->ReadAccountData(addr);
    EXPECT_EQ(bool(aerr), c.fails) << c.name;
    EXPECT_FALSE(acc) << c.name;
    auto [value, serr] = hidden->ReadAccountStorage(addr, 1, key);
    EXPECT_EQ(bool(serr), c.fails) << c.name;
    EXPECT_TRUE(value.empty()) << c.name;
  }
}

TEST_F(ReadsTest, StorageOfDeletedAccountsAndRecording) {
  const Hash k1 = common::BytesToHash(Bytes{1}), k2 = common::BytesToHash(Bytes{2});
  const Hash s1 = HashOf(k1.View()), s2 = HashOf(k2.View());
  cst[S(dbutils::GenerateCompositeStorageKey(addrHash.View(), 1, s1.View()))] = Bytes{0x2a};
  hidden->resolveReads = true;
  hidden->StartNewBuffer();
  // This update must not suppress the later read of s2, since only the buffer current at the time
  // of the read counts.
  hidden->CurrentBuffer()->storageUpdates[addrHash][s2] = std::make_shared<const Bytes>();
  hidden->StartNewBuffer();  // s2 written in an earlier buffer only

  EXPECT_EQ(hidden->ReadAccountStorage(addr, 1, k1).first, Bytes{0x2a});
  EXPECT_TRUE(hidden->ReadAccountStorage(addr, 2, k1).first.empty());  // other incarnation
  hidden->ReadAccountStorage(addr, 1, k2);
  // Three reads, two entries: the set holds slot hashes without the incarnation, so k1 under 1 and
  // under 2 is one entry and k2 the other.
  EXPECT_EQ(hidden->CurrentBuffer()->storageReads[addrHash].size(), 2u);

  // Written in the current buffer: not recorded.
  const Address other = A(3);
  const Hash otherHash = HashOf(other.View());
  hidden->CurrentBuffer()->storageUpdates[otherHash][s1] = std::make_shared<const Bytes>();
  hidden->ReadAccountStorage(other, 1, k1);
  EXPECT_FALSE(hidden->CurrentBuffer()->storageReads.contains(otherHash));

  // Deleted in a buffer not yet applied: no value, nothing recorded.
  hidden->CurrentBuffer()->storageReads.clear();
  // Each pass marks the deletion in one buffer only. The slot still holds 0x2a in the database, so
  // the empty result comes from the mark.
  for (bool inAggregate : {false, true}) {
    hidden->CurrentBuffer()->deleted.clear();
    hidden->AggregateBuffer()->deleted.clear();
    (inAggregate ? hidden->AggregateBuffer() : hidden->CurrentBuffer())->deleted.insert(addrHash);
    EXPECT_TRUE(hidden->ReadAccountStorage(addr, 1, k1).first.empty()) << inAggregate;
    EXPECT_TRUE(hidden->CurrentBuffer()->storageReads.empty()) << inAggregate;
  }
}

TEST_F(ReadsTest, CodeReadsAndTheirRecording) {
  const Bytes code{0x60, 0x01};
  const Hash codeHash = HashOf(code);
  inner.data[S(dbutils::CodeBucket)][S(codeHash)] = code;
  hidden->resolveReads = true;
  hidden->StartNewBuffer();
  Buffer& b = *hidden->CurrentBuffer();
  const Hash& none = types::accounts::emptyCodeHash;

  // The empty code hash returns before the recording step, so accountReads is still empty here.
  EXPECT_TRUE(hidden->ReadAccountCode(addr, none).first.empty());
  EXPECT_TRUE(b.accountReads.empty());
  EXPECT_EQ(hidden->ReadAccountCode(addr, codeHash).first, code);
  EXPECT_EQ(b.codeReads[addrHash], codeHash);
  EXPECT_TRUE(b.accountReads.contains(addrHash));
  EXPECT_TRUE(hidden->ResolveSetBuilder().proofCodes().contains(codeHash));

  const Address a2 = A(2);
  const Hash h2 = HashOf(a2.View());
  auto [size, err] = hidden->ReadAccountCodeSize(a2, none);
  EXPECT_FALSE(err);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(b.codeSizeReads[h2], none);  // recorded all the same
  // Two is the byte length of code, measured on the database value because this trie cannot give a
  // size.
  EXPECT_EQ(hidden->ReadAccountCodeSize(addr, codeHash).first, 2);

  // The failed load returns before the recording step, so the account shows up in neither
  // collection.
  const Address a3 = A(3);
  const Hash missing = HashOf(Bytes{7});
  auto [msize, merr] = hidden->ReadAccountCodeSize(a3, missing);
  EXPECT_TRUE(common::errors::Is(merr, ethdb::ErrKeyNotFound));
  EXPECT_FALSE(b.codeSizeReads.contains(HashOf(a3.View())));
  EXPECT_FALSE(b.accountReads.contains(HashOf(a3.View())));

  // An account updated in the current buffer is not an account read.
  const Address a4 = A(4);
  b.accountUpdates[HashOf(a4.View())] = std::make_shared<Account>();
  hidden->ReadAccountData(a4);
  EXPECT_FALSE(b.accountReads.contains(HashOf(a4.View())));
}

TEST_F(ReadsTest, NextIncarnation) {
  // A slot entry has address hash, incarnation and slot hash in its key; a code entry's key ends
  // after the incarnation.
  auto slot = [&](const Hash& h, uint64_t inc) {
    cst[S(dbutils::GenerateCompositeStorageKey(h.View(), inc, HashOf(Bytes{9}).View()))] = Bytes{1};
  };
  auto code = [&](const Hash& h, uint64_t inc) {
    inner.data[S(dbutils::ContractCodeBucket)][S(dbutils::GenerateStoragePrefix(h.View(), inc))] =
        HashOf(Bytes{7}).Bytes();
  };
  const Hash fresh = HashOf(Bytes{1}), twice = HashOf(Bytes{2}), mapped = HashOf(Bytes{3}),
             coded = HashOf(Bytes{4});
  cst[S(twice)] = Bytes{0x01};  // the account record itself is passed over
  slot(twice, 1);
  slot(twice, 3);
  slot(mapped, 1);
  empty->incarnationMap[mapped] = 4;
  // Lives that left code but no storage count too.
  slot(coded, 1);
  code(coded, 2);
  code(twice, 2);
  // fresh has no entries and gets 1; twice has slots up to 3, so 4; mapped takes 4 from the map
  // over its slot under 1, so 5; coded has code under 2 above its slot under 1, so 3.
  struct Case {
    Hash h;
    uint64_t want;
  } cases[] = {{fresh, 1}, {twice, 4}, {mapped, 5}, {coded, 3}};
  for (const Case& c : cases) {
    auto [inc, err] = empty->nextIncarnation(c.h);
    ASSERT_FALSE(err);
    EXPECT_EQ(inc, c.want);
  }
}

TEST_F(ReadsTest, PreimagesAreStoredOnceAndOnlyWhenAsked) {
  auto& pre = inner.data[S(dbutils::PreimagePrefix)];
  // Hashing alone must leave the bucket untouched.
  ASSERT_FALSE(empty->HashAddress(addr, false).second);
  EXPECT_TRUE(pre.empty());
  auto [h, err] = empty->HashAddress(addr, true);
  ASSERT_FALSE(err);
  EXPECT_EQ(h, addrHash);
  EXPECT_EQ(pre[S(addrHash)], addr.Bytes());
  EXPECT_EQ(empty->GetKey(addrHash.View()), addr.Bytes());
  pre[S(addrHash)] = Bytes{0x01};  // a present value is never overwritten
  empty->HashAddress(addr, true);
  EXPECT_EQ(pre[S(addrHash)], Bytes{0x01});

  const Hash key = common::BytesToHash(Bytes{5});
  // Switching preimages off wins over save being true, and GetKey then answers with an empty value
  // for the unknown hash.
  empty->EnablePreimages(false);
  empty->HashKey(key, true);
  EXPECT_FALSE(pre.contains(S(HashOf(key.View()))));
  EXPECT_TRUE(empty->GetKey(HashOf(key.View()).View()).empty());
}

}  // namespace
}  // namespace state::core::state
