// Batch writes and reads, deleting nested buckets, sequences and statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "birch/bucket.h"
#include "birch/store_testing.h"

namespace state::birch {
namespace {

using testing::B;
using testing::Mode;
using testing::PanicText;
using testing::Store;
using testing::Str;

using Values = std::vector<std::optional<ByteView>>;

// Shows one level of the bucket: a nested bucket appears as the text "<bucket>" and its own keys
// are not listed.
std::map<std::string, std::string> Contents(Bucket& b) {
  std::map<std::string, std::string> out;
  b.ForEach([&](ByteView k, std::optional<ByteView> v) {
    out[Str(k)] = v ? Str(*v) : "<bucket>";
    return Error();
  });
  return out;
}

// Each case runs against a fresh bucket that holds the value x and the nested bucket n. The batch
// is committed even when MultiPut fails, so the expected contents show exactly which pairs had
// been applied before the error.
TEST(MultiPut, Table) {
  // One byte over the limit. It is declared ahead of the table because the case that uses it holds
  // a view of these bytes.
  std::string big_key(kMaxKeySize + 1, 'k');
  struct Case {
    const char* name;
    Values kvs;
    Error want;
    std::map<std::string, std::string> left;
  } cases[] = {
      {"three arguments",
       {B("a"), B("1"), B("b")},
       ErrInvalidArgNumber,
       {{"x", "0"}, {"n", "<bucket>"}}},
      {"no arguments", {}, ErrInvalidArgNumber, {{"x", "0"}, {"n", "<bucket>"}}},
      {"absent value deletes",
       {B("a"), B("1"), B("x"), std::nullopt},
       {},
       {{"a", "1"}, {"n", "<bucket>"}}},
      {"absent value of a missing key",
       {B("b"), std::nullopt},
       {},
       {{"x", "0"}, {"n", "<bucket>"}}},
      {"empty value is stored", {B("e"), B("")}, {}, {{"e", ""}, {"x", "0"}, {"n", "<bucket>"}}},
      {"equal neighbours: the later wins",
       {B("a"), B("1"), B("a"), B("2")},
       {},
       {{"a", "2"}, {"x", "0"}, {"n", "<bucket>"}}},
      {"descending keys after earlier pairs",
       {B("a"), B("1"), B("c"), B("3"), B("b"), B("2"), B("d"), B("4")},
       ErrUnsortedKeys,
       {{"a", "1"}, {"c", "3"}, {"x", "0"}, {"n", "<bucket>"}}},
      {"a nested bucket's name",
       {B("a"), B("1"), B("n"), B("v")},
       ErrIncompatibleValue,
       {{"a", "1"}, {"x", "0"}, {"n", "<bucket>"}}},
      {"empty key", {B(""), B("v")}, ErrKeyRequired, {{"x", "0"}, {"n", "<bucket>"}}},
      {"absent key", {std::nullopt, B("v")}, ErrKeyRequired, {{"x", "0"}, {"n", "<bucket>"}}},
      {"key too large", {B(big_key), B("v")}, ErrKeyTooLarge, {{"x", "0"}, {"n", "<bucket>"}}},
  };
  for (const Case& c : cases) {
    Store s(Mode{"memory", true, false});
    ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
      auto [b, err] = tx.CreateBucket(B("b"), false);
      if (err) return err;
      b->Put(B("x"), B("0"));
      return b->CreateBucket(B("n"), false).second;
    }));
    // The lambda returns success whatever MultiPut gave; returning its error instead would keep
    // the partly applied batch from being committed and compared.
    ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
      Bucket* b = tx.Bucket(B("b"));
      EXPECT_EQ(b->MultiPut(c.kvs), c.want) << c.name;
      return {};
    }));
    // Read back in a separate transaction, so the comparison sees what the commit stored.
    ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
      EXPECT_EQ(Contents(*tx.Bucket(B("b"))), c.left) << c.name;
      return {};
    }));
  }
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) { return tx.CreateBucket(B("b"), false).second; }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(tx.Bucket(B("b"))->MultiPut(Values{B("a"), B("1")}), ErrTxNotWritable);
    return {};
  }));
  EXPECT_EQ(Error(ErrInvalidArgNumber).Message(), "invalid number of arguments for MultiPut");
}

// A large sorted batch over a tree that already has pages gives what single
// puts and deletes give, in every mode and across a reopen.
TEST(MultiPut, LargeBatchEqualsSinglePuts) {
  for (const Mode& mode : testing::kModes) {
    Store s(mode);
    std::map<std::string, std::string> want;
    ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
      auto [b, err] = tx.CreateBucket(B("b"), false);
      if (err) return err;
      // Even numbers alone are stored here, 1500 keys, while the batch below names all 3000. Half
      // of its pairs therefore meet an existing key and half a missing one.
      for (int i = 0; i < 3000; i += 2) {
        // The zero padding makes byte order equal to number order, which MultiPut needs. The first
        // 24 bytes are the same in each key.
        std::string k = fmt::format("{:024x}{:08}", 0xfeed, i);
        want[k] = "old";
        if (Error e = b->Put(B(k), B("old"))) return e;
      }
      return {};
    }));
    // These own the bytes that kvs points at. They are filled completely before the first view is
    // taken, because a growing vector moves its strings and would leave earlier views dangling.
    std::vector<std::string> keys, vals;
    for (int i = 0; i < 3000; ++i) {
      keys.push_back(fmt::format("{:024x}{:08}", 0xfeed, i));
      // Lengths run from 0 to 49, so i = 50 stores an empty value, which must not be mistaken for
      // a delete.
      vals.push_back(std::string(i % 50, static_cast<char>('a' + i % 26)));
    }
    Values kvs;
    for (int i = 0; i < 3000; ++i) {
      kvs.push_back(B(keys[i]));
      // Deletes hit both kinds of key: 14 was stored above, while 7 is odd and was not, so
      // deleting it must change nothing.
      if (i % 7 == 0) {
        kvs.push_back(std::nullopt);
        want.erase(keys[i]);
      } else {
        kvs.push_back(B(vals[i]));
        want[keys[i]] = vals[i];
      }
    }
    ASSERT_FALSE(s.db().Update([&](Tx& tx) { return tx.Bucket(B("b"))->MultiPut(kvs); }));
    s.Reopen();
    ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
      EXPECT_EQ(Contents(*tx.Bucket(B("b"))), want) << mode.name;
      return {};
    }));
  }
}

// The bucket holds b = "B", the nested bucket bn and c = "C". In the first case the range (a, c)
// stops at b, and b also lies in (b, d), so both slots give "B". For (bn, bz) the search skips bn
// and reaches c, which is past the limit, so the slot stays empty.
TEST(MultiGet, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> ranges;
    // One entry for each pair, also when an error ends the call: the empty start in the second
    // pair leaves "B" and an empty slot. A list of the wrong length gives no entries at all.
    std::vector<std::string> want;  // "-" for none
    Error err;
  } cases[] = {
      {"(a, c) then (b, d) reuses b", {"a", "c", "b", "d"}, {"B", "B"}, {}},
      {"each its own", {"b", "c", "c", "d"}, {"B", "C"}, {}},
      {"a range without keys", {"ba", "bz", "c", "d"}, {"-", "C"}, {}},
      {"the limit is exclusive", {"a", "b", "c", "ca"}, {"-", "C"}, {}},
      {"nested buckets are passed over", {"bn", "bz", "ca", "z"}, {"-", "-"}, {}},
      {"the end of the bucket stops quietly", {"c", "d", "d", "e", "x", "y"}, {"C", "-", "-"}, {}},
      {"empty start", {"a", "c", "", "d"}, {"B", "-"}, ErrKeyRequired},
      {"odd list", {"a", "c", "d"}, {}, ErrInvalidArgNumber},
      {"empty list", {}, {}, ErrInvalidArgNumber},
  };
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    b->Put(B("b"), B("B"));
    b->Put(B("c"), B("C"));
    return b->CreateBucket(B("bn"), false).second;
  }));
  // The same table must hold in a reader and in a writer.
  for (bool writer : {false, true}) {
    auto tx = s.Begin(writer);
    Bucket* b = tx->Bucket(B("b"));
    for (const Case& c : cases) {
      std::vector<ByteView> ranges;
      for (const std::string& r : c.ranges) ranges.push_back(B(r));
      auto [values, err] = b->MultiGet(ranges);
      EXPECT_EQ(err, c.err) << c.name;
      std::vector<std::string> got;
      for (const auto& v : values) got.push_back(v ? Str(ByteView(*v)) : "-");
      EXPECT_EQ(got, c.want) << c.name;
    }
    ASSERT_FALSE(tx->Rollback());
    std::vector<ByteView> ranges{B("a"), B("c")};
    // The bucket is used after the rollback while tx still owns the transaction object. A read on
    // a closed transaction stops with an assertion rather than returning an error.
    EXPECT_EQ(PanicText([&] { b->MultiGet(ranges); }), "assertion failed: tx closed");
  }
}

// The pages a bucket and every bucket under it stand on.
void CollectPages(Bucket& b, std::vector<Pgid>& out) {
  // An inline bucket lives inside its parent's page and has none of its own to report. For a run
  // with overflow pages, the id of the first page is recorded.
  if (!b.IsInline()) b.ForEachPage([&](const PageView& p, int) { out.push_back(p.id()); });
  b.ForEach([&](ByteView k, std::optional<ByteView> v) {
    if (!v) CollectPages(*b.Nested(k), out);
    return Error();
  });
}

// Builds top with three children and a grandchild in each, notes the pages they stand on, changes
// parts of the tree and deletes it in the same transaction. A later transaction must find each
// noted page free.
TEST(DeleteBucket, NestedTreeFreesEveryPage) {
  Store s(Mode{"file", false, false});
  auto fill = [](Bucket& b, int n) -> Error {
    for (int i = 0; i < n; ++i) {
      if (Error e = b.Put(B(fmt::format("key{:04}", i)), B(std::string(40, 'v')))) return e;
    }
    return {};
  };
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [top, err] = tx.CreateBucket(B("top"), false);
    if (err) return err;
    fill(*top, 200);
    for (const char* n : {"a", "b", "c"}) {
      auto [child, cerr] = top->CreateBucket(B(n), false);
      if (cerr) return cerr;
      fill(*child, 150);
      auto [grand, gerr] = child->CreateBucket(B("g"), true);
      if (gerr) return gerr;
      // Two entries of 16 + 7 + 40 bytes and a 24-byte page header make 150 bytes, well inside the
      // quarter page allowed for an inline bucket. With 120 entries the bucket needs pages.
      fill(*grand, n[0] == 'b' ? 2 : 120);  // one inline grandchild
    }
    return tx.CreateBucket(B("keep"), false).second;
  }));
  std::vector<Pgid> pages;
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* top = tx.Bucket(B("top"));
    // Taken before the changes below, so these are the ids of pages that an earlier commit wrote.
    CollectPages(*top, pages);
    // Materialised leaves under the deleted tree, and a fresh nested bucket.
    EXPECT_FALSE(top->Put(B("key0000"), B("changed")));
    EXPECT_FALSE(top->Nested(B("a"))->Put(B("key0001"), B("changed")));
    EXPECT_FALSE(top->Nested(B("c"))->CreateBucket(B("new"), false).second);
    return tx.DeleteBucket(B("top"));
  }));
  // Without this the loop over pages could pass by having nothing to look at.
  EXPECT_GT(pages.size(), 10u);
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    EXPECT_EQ(tx.Bucket(B("top")), nullptr);
    EXPECT_NE(tx.Bucket(B("keep")), nullptr);
    for (Pgid id : pages) {
      auto [info, err] = tx.Page(id);
      EXPECT_TRUE(info && info->Type == "free") << "page " << id;
    }
    // The second delete finds no entry, which shows that the name went away together with the
    // pages.
    EXPECT_EQ(tx.DeleteBucket(B("top")), ErrBucketNotFound);
    auto [keep, kerr] = tx.CreateBucketIfNotExists(B("keep"), false);
    EXPECT_FALSE(keep->Put(B("plain"), B("v")));
    // A plain value under the name is refused with a different error than a missing name.
    EXPECT_EQ(keep->DeleteBucket(B("plain")), ErrIncompatibleValue);
    EXPECT_EQ(keep->DeleteBucket(B("nothing")), ErrBucketNotFound);
    return kerr;
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(tx.DeleteBucket(B("keep")), ErrTxNotWritable);
    return {};
  }));
}

// Sequences start at 0, survive a reopen and belong to one bucket each: setting "paged" to 41
// leaves "b" at 2.
TEST(Sequence, NextSetAndPersist) {
  Store s(Mode{"file", false, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    EXPECT_EQ(b->Sequence(), 0u);
    EXPECT_EQ(b->NextSequence(), (std::pair<uint64_t, Error>{1, Error()}));
    EXPECT_EQ(b->NextSequence(), (std::pair<uint64_t, Error>{2, Error()}));
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    EXPECT_EQ(b->Sequence(), 2u);
    // Only the sequence changes: the header is still rewritten.
    Bucket* other = tx.CreateBucket(B("paged"), false).first;
    // About 32 bytes for each of 300 entries is far above the inline limit, so this bucket has
    // pages of its own and its sequence is tested apart from the inline case.
    for (int i = 0; i < 300; ++i) other->Put(B(fmt::format("k{:04}", i)), B("value-value"));
    return {};
  }));
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    // No key is touched in this transaction, so nothing but SetSequence can cause the header to be
    // written.
    EXPECT_FALSE(tx.Bucket(B("paged"))->SetSequence(41));
    return {};
  }));
  s.Reopen();
  auto tx = s.Begin(false);
  EXPECT_EQ(tx->Bucket(B("paged"))->Sequence(), 41u);
  EXPECT_EQ(tx->Bucket(B("b"))->Sequence(), 2u);
  EXPECT_EQ(tx->Bucket(B("b"))->SetSequence(3), ErrTxNotWritable);
  EXPECT_EQ(tx->Bucket(B("b"))->NextSequence().second, ErrTxNotWritable);
  Bucket* b = tx->Bucket(B("b"));
  ASSERT_FALSE(tx->Rollback());
  // The same reader gave ErrTxNotWritable while it was open; once closed, the closed state is what
  // gets reported.
  EXPECT_EQ(b->NextSequence(), (std::pair<uint64_t, Error>{0, ErrTxClosed}));
  EXPECT_EQ(b->SetSequence(3), ErrTxClosed);
}

// Compares the figures with byte counts worked out by hand. Compression is off in this mode, since
// shared key prefixes would make the sums smaller.
TEST(Stats, InlineAndPagedBuckets) {
  Store s(Mode{"file", false, true});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [small, err] = tx.CreateBucket(B("small"), false);
    if (err) return err;
    small->Put(B("k"), B("v"));
    auto [big, berr] = tx.CreateBucket(B("big"), true);
    if (berr) return berr;
    for (int i = 0; i < 300; ++i) big->Put(B(fmt::format("key{:04}", i)), B(std::string(30, 'v')));
    auto [in, ierr] = big->CreateBucket(B("inner"), false);
    if (ierr) return ierr;
    return in->Put(B("ab"), B("cd"));
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    BucketStats small = tx.Bucket(B("small"))->Stats();
    BucketStats want_small;
    want_small.BucketN = 1;
    want_small.InlineBucketN = 1;
    want_small.KeyN = 1;
    want_small.Depth = 1;
    // Page header 24, element header 16, one byte of key and one of value: 42 bytes.
    want_small.InlineBucketInuse = 24 + 16 + 1 + 1;
    EXPECT_EQ(small, want_small);

    BucketStats big = tx.Bucket(B("big"))->Stats();
    // The bucket itself and "inner".
    EXPECT_EQ(big.BucketN, 2);
    EXPECT_EQ(big.InlineBucketN, 1);
    // The 300 keys and the entry for "inner" make 301; the last one is the key "ab" inside
    // "inner".
    EXPECT_EQ(big.KeyN, 301 + 1);
    EXPECT_EQ(big.InlineBucketInuse, 24 + 16 + 2 + 2);
    EXPECT_EQ(big.BranchPageN, 1);
    // The 300 entries take 53 bytes each, 15900 in all, which is more than three pages of 4096
    // bytes can hold.
    EXPECT_GE(big.LeafPageN, 4);
    // A branch over leaves makes two levels, and the inline bucket adds one below them.
    EXPECT_EQ(big.Depth, 2 + 1);
    EXPECT_EQ(big.LeafAlloc, (big.LeafPageN + big.LeafOverflowN) * 4096);
    EXPECT_EQ(big.BranchAlloc, 4096);
    // Every leaf byte: headers, keys and values (compression off: whole keys).
    int64_t leaf_bytes = 24 * big.LeafPageN + 300 * (16 + 7 + 30) + (16 + 5 + 24 + 44);
    // The last bracket is the entry for "inner": element header 16, name 5, bucket header 24 and
    // its inline page of 44 bytes. That page is counted here as part of a leaf value and again in
    // InlineBucketInuse.
    EXPECT_EQ(big.LeafInuse, leaf_bytes);
    // "inner" sorts first, so the first branch key is 5 bytes long.
    EXPECT_EQ(big.BranchInuse, 24 + big.LeafPageN * 16 + 5 + (big.LeafPageN - 1) * 7);
    return {};
  }));
  // Key counts add up, 1 + 2 = 3, while the depth stays at the larger value, 3.
  BucketStats a, b;
  a.Depth = 3;
  a.KeyN = 1;
  b.Depth = 2;
  b.KeyN = 2;
  a.Add(b);
  EXPECT_EQ(a.Depth, 3);
  EXPECT_EQ(a.KeyN, 3);
}

}  // namespace
}  // namespace state::birch
