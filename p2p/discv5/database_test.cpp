/*
 * Exercises the node database against real files in a temporary directory. The tests go through
 * nodeDB's own operations and also read or write the bucket directly, which lets them check the
 * exact bytes and plant records that nodeDB would not write. Several close the store and reopen
 * the same path, to show what persists and how a read-only store behaves.
 */
#include "p2p/discv5/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "birch/keys.h"
#include "testutil/environment.h"

namespace state::p2p::discv5 {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a fresh, open database. A test that reopens it must close it first: in "db =
// Open()" the new store is opened before the old object is destroyed.
class NodeDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bytes 1 to 64: not the zero ID, so keys get the prefix, and all different, so a misplaced
    // byte would show.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i + 1);
    path = dir.File("nodes");
    db = Open();
  }

  std::unique_ptr<nodeDB> Open(const birch::Options* options = nullptr) {
    auto [d, err] = newNodeDB(path, self, options);
    EXPECT_FALSE(err) << err.Message();
    // A structured binding is not moved from implicitly, and a unique_ptr cannot be copied.
    return std::move(d);
  }

  // The raw value under key in bucket "b"; none when either is missing.
  std::optional<Bytes> Stored(const Bytes& key) {
    std::optional<Bytes> out;
    EXPECT_FALSE(db->lvl->View([&](birch::Tx& tx) {
      if (birch::Bucket* b = tx.Bucket(birch::AsBytes(dbbucket))) {
        // The bytes are copied inside the transaction, since they are not valid after it ends.
        if (auto v = b->Get(key).first) out.emplace(v->begin(), v->end());
      }
      return Error();
    }));
    return out;
  }

  bool HasBucket() {
    bool has = false;
    EXPECT_FALSE(db->lvl->View([&](birch::Tx& tx) {
      has = tx.Bucket(birch::AsBytes(dbbucket)) != nullptr;
      return Error();
    }));
    return has;
  }

  // Declared before db, so destroyed after it: the store is closed before its directory goes away.
  testutil::TempDir dir;
  std::string path;
  NodeID self, id;
  std::unique_ptr<nodeDB> db;
};

TEST_F(NodeDBTest, FetchOnAFreshFileCreatesNothing) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits, which stat reports in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{0, 0}));
  // Comes after the fetch, to show that reading did not make the bucket.
  EXPECT_FALSE(HasBucket());
}

TEST_F(NodeDBTest, CountersAreStoredBigEndian) {
  ASSERT_FALSE(db->updateTopicRegTickets(id, 7, 5));
  Bytes key = makeKey(id, nodeDBTopicRegTickets);
  ASSERT_EQ(key.size(), 74u);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 2), (Bytes{'n', ':'}));
  EXPECT_EQ(Bytes(key.begin() + 2, key.begin() + 66), id.Bytes());
  EXPECT_EQ(std::string(key.begin() + 66, key.end()), ":tickets");
  EXPECT_EQ(Stored(key), (Bytes{0, 0, 0, 7, 0, 0, 0, 5}));
  EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{7, 5}));

  // Replaced, not added to; and kept across a reopening.
  ASSERT_FALSE(db->updateTopicRegTickets(id, 0xfffffffe, 0x01020304));
  ASSERT_FALSE(db->close());
  db = Open();
  // The first serial has its high bit set and the second has four different bytes, so sign or
  // byte-order mistakes would show.
  EXPECT_EQ(Stored(key), (Bytes{0xff, 0xff, 0xff, 0xfe, 1, 2, 3, 4}));
  EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{0xfffffffe, 0x01020304}));
  NodeID other = id;
  // Changes only the last ID byte, from 64 to 65, so the two keys differ in a single byte.
  other[63] ^= 1;
  EXPECT_EQ(db->fetchTopicRegTickets(other), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST_F(NodeDBTest, TheZeroIDHasNoPrefix) {
  const Bytes tickets{':', 't', 'i', 'c', 'k', 'e', 't', 's'};
  EXPECT_EQ(makeKey(nodeDBNilNodeID, nodeDBTopicRegTickets), tickets);
  ASSERT_FALSE(db->updateTopicRegTickets(NodeID(), 1, 2));
  EXPECT_EQ(Stored(tickets), (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(db->fetchTopicRegTickets(NodeID()), (std::pair<uint32_t, uint32_t>{1, 2}));
}

TEST_F(NodeDBTest, OtherLengthsReadAsZero) {
  Bytes key = makeKey(id, nodeDBTopicRegTickets);
  // Takes in an empty value, both neighbours of the valid length 8, and its double.
  for (size_t n : {0u, 1u, 7u, 9u, 16u}) {
    SCOPED_TRACE(n);
    // Writes through the store itself, because updateTopicRegTickets can only produce eight-byte
    // values.
    ASSERT_FALSE(db->lvl->Update([&](birch::Tx& tx) {
      auto [b, err] = tx.CreateBucketIfNotExists(birch::AsBytes(dbbucket), false);
      if (err) return err;
      return b->Put(key, Bytes(n, 0x11));
    }));
    EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{0, 0}));
  }
}

TEST_F(NodeDBTest, WriteFailuresComeBack) {
  ASSERT_FALSE(db->close());
  birch::Options ro;
  ro.ReadOnly = true;
  // SetUp has already created the file, so the read-only open finds one.
  db = Open(&ro);
  // An Error is true when it holds a failure, so this expects the write to be refused.
  EXPECT_TRUE(db->updateTopicRegTickets(id, 1, 1));
  EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{0, 0}));
  ASSERT_FALSE(db->close());
  EXPECT_FALSE(db->close());  // a second close does nothing
  // A closed store: the write fails, the read is zero.
  EXPECT_TRUE(db->updateTopicRegTickets(id, 1, 1));
  EXPECT_EQ(db->fetchTopicRegTickets(id), (std::pair<uint32_t, uint32_t>{0, 0}));
}

}  // namespace
}  // namespace state::p2p::discv5
