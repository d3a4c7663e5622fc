/*
 * Checks the key layout, the fatal case, and that unload and load events mirror each other in the
 * bucket and the counters, using an in-memory map database and one that refuses writes. The
 * counters are shared by the whole process, so the tests compare them with values read at their
 * own start rather than with zero.
 */
#include "core/state/intermediate_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dbutils/buckets.h"
#include "ethdb/map_database_testing.h"
#include "log/logger.h"
#include "log/testing.h"
#include "metrics/enable.h"

namespace state::core::state {
namespace {

using Nibbles = std::vector<uint8_t>;

const std::string kBucket(common::dbutils::IntermediateTrieHashBucket);

// Consecutive bytes starting at b: HashOf(1) runs from 0x01 to 0x20 and differs from HashOf(2) in
// each byte, so swapped values show.
common::Hash HashOf(uint8_t b) {
  common::Hash h;
  for (size_t i = 0; i < common::Hash::kLength; ++i) h.data()[i] = static_cast<uint8_t>(b + i);
  return h;
}

// Gives key bytes the string form by which the tests look up entries in the map database.
std::string Text(const ethdb::Bytes& b) { return std::string(b.begin(), b.end()); }

// 64 nibbles of an address hash 0x11 0x22 ... then the storage part.
Nibbles StoragePath(size_t extraNibbles) {
  Nibbles p;
  for (size_t i = 0; i < 32; ++i) {
    // Both nibbles of byte i are (i + 1) & 0x0f, so byte 15 is 0x00 and the pattern repeats after
    // 16 bytes.
    p.push_back(static_cast<uint8_t>((i + 1) & 0x0f));
    p.push_back(static_cast<uint8_t>((i + 1) & 0x0f));
  }
  // The extra nibbles alternate 0x0c and 0x0d, so two of them pack to 0xcd.
  for (size_t i = 0; i < extraNibbles; ++i) p.push_back(static_cast<uint8_t>(0x0c + (i % 2)));
  return p;
}

// The packed form of StoragePath(0): multiplying a nibble by 0x11 puts it in both halves of the
// byte, 0x0a giving 0xaa.
ethdb::Bytes AddrHashBytes() {
  ethdb::Bytes b;
  for (size_t i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(((i + 1) & 0x0f) * 0x11));
  return b;
}

TEST(IntermediateHashKeyTest, Layout) {
  ethdb::Bytes storage = AddrHashBytes();
  // The bitwise inverse of 1 as eight big-endian bytes is seven times 0xff, then 0xfe.
  for (int i = 0; i < 7; ++i) storage.push_back(0xff);
  storage.push_back(0xfe);  // incarnation 1, inverted
  storage.push_back(0xcd);
  ethdb::Bytes account = AddrHashBytes();
  struct Case {
    const char* name;
    Nibbles path;
    uint64_t incarnation;
    ethdb::Bytes key;
  } cases[] = {
      {"two nibbles", {0x0a, 0x0b}, 0, {0xab}},
      {"account trie, full 32 bytes stays plain", StoragePath(0), 0, account},
      {"storage node at 66 nibbles", StoragePath(2), 1, storage},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntermediateHashKey(c.path, c.incarnation), c.key) << c.name;
}

TEST(IntermediateHashKeyTest, StorageNodeOfIncarnationZeroIsFatal) {
  const Nibbles p = StoragePath(2);
  // The statement runs in a child process, so its exit does not end the test binary; the message
  // is matched against what the child wrote to stderr.
  EXPECT_EXIT(IntermediateHashKey(p, 0), ::testing::ExitedWithCode(1), "0 incarnation");
}

// Counters count only when made with metrics on: they are made so before
// any test of the binary (the trie-state tests touch them too).
const bool kCounting = [] {
  metrics::Enabled = true;
  InsertCounter();
  DeleteCounter();
  return true;
}();

TEST(IntermediateHashesTest, UnloadStoresAndLoadDeletesTheSameKey) {
  ASSERT_TRUE(kCounting);
  const int64_t inserts = InsertCounter()->Count(), deletes = DeleteCounter()->Count();
  ethdb::testing::MapDatabase db;
  IntermediateHashes ih(&db, &db);
  trie::Observer& o = ih;
  const Nibbles account{0x0a, 0x0b};
  const Nibbles storage = StoragePath(2);
  o.WillUnloadBranchNode(account, HashOf(1), 0);
  o.WillUnloadBranchNode(storage, HashOf(2), 1);
  EXPECT_EQ(InsertCounter()->Count() - inserts, 2);
  auto& bucket = db.data[kBucket];
  ASSERT_EQ(bucket.size(), 2u);
  EXPECT_EQ(bucket[Text({0xab})], HashOf(1).Bytes());
  EXPECT_EQ(bucket[Text(IntermediateHashKey(storage, 1))], HashOf(2).Bytes());

  // The storage entry goes first and the account entry must survive it, which shows that a load
  // removes just its own key.
  o.BranchNodeLoaded(storage, 1);
  ASSERT_EQ(bucket.size(), 1u);
  EXPECT_EQ(bucket.count(Text({0xab})), 1u);
  o.BranchNodeLoaded(account, 0);
  EXPECT_TRUE(bucket.empty());
  EXPECT_EQ(DeleteCounter()->Count() - deletes, 2);
}

TEST(IntermediateHashesTest, RootAndOddDepthsAreSkippedUncounted) {
  ethdb::testing::MapDatabase db;
  IntermediateHashes ih(&db, &db);
  const int64_t inserts = InsertCounter()->Count(), deletes = DeleteCounter()->Count();
  // Lengths 0, 1 and 3: the empty path and two odd ones.
  for (const Nibbles& p : {Nibbles{}, Nibbles{0x01}, Nibbles{0x01, 0x02, 0x03}}) {
    ih.WillUnloadBranchNode(p, HashOf(3), 0);
    ih.BranchNodeLoaded(p, 0);
  }
  EXPECT_TRUE(db.data[kBucket].empty());
  EXPECT_EQ(InsertCounter()->Count(), inserts);
  EXPECT_EQ(DeleteCounter()->Count(), deletes);
}

// A database that refuses every write.
class RefusingDatabase final : public ethdb::Putter, public ethdb::Deleter {
 public:
  common::errors::Error Put(ethdb::ByteView, ethdb::ByteView, ethdb::ByteView) override {
    return common::errors::New("disk full");
  }
  common::errors::Error Delete(ethdb::ByteView, ethdb::ByteView) override {
    return common::errors::New("disk gone");
  }
};

TEST(IntermediateHashesTest, DatabaseErrorsAreWarnings) {
  log::testing::Capture capture;
  const log::HandlerPtr saved = log::Root().GetHandler();
  log::Root().SetHandler(capture.Handler());
  RefusingDatabase db;
  IntermediateHashes ih(&db, &db);
  ih.WillUnloadBranchNode(Nibbles{0x0a, 0x0b}, HashOf(4), 0);
  ih.BranchNodeLoaded(Nibbles{0x0a, 0x0b}, 0);
  // The root handler is shared by the process, so it is restored before the first ASSERT, which
  // could leave the test early.
  log::Root().SetHandler(saved);
  const std::vector<log::Record> records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].msg, "could not put intermediate trie hash");
  EXPECT_EQ(records[1].msg, "could not delete intermediate trie hash");
  for (const log::Record& r : records) {
    EXPECT_EQ(r.lvl, log::LvlWarn);
    // One key and its value: "err" and the error.
    ASSERT_EQ(r.ctx.size(), 2u);
  }
}

}  // namespace
}  // namespace state::core::state
