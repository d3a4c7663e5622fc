// Buckets: keys across commits and reopens in every mode, values larger than
// a page, nested buckets, inline and paged forms, the counted flag, the
// errors, the limits, the lifetime of values and a randomised comparison with
// std::map.
#include "birch/bucket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>

#include "birch/store_testing.h"
#include "metrics/thread.h"

namespace state::birch {
namespace {

using testing::B;
using testing::Mode;
using testing::PanicText;
using testing::Store;
using testing::Str;

// Tests written with TEST_P on this fixture run once for each entry of testing::kModes.
class BucketModes : public ::testing::TestWithParam<Mode> {};

// The mode's name becomes the end of the test's name, so it has to consist of letters, digits and
// underscores, as GoogleTest demands of such names.
INSTANTIATE_TEST_SUITE_P(Modes, BucketModes, ::testing::ValuesIn(testing::kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Every key and value of b in order, nested buckets as "name/" + their own.
void Dump(Bucket& b, const std::string& path, std::map<std::string, std::string>& out) {
  // A sequence of 0 leaves no entry. An empty nested bucket with sequence 0 therefore adds nothing
  // to the map, and a test that cares about such a bucket has to look for it separately.
  if (b.Sequence() != 0) out[path + "#seq"] = std::to_string(b.Sequence());
  // A fatal assertion here returns from this call of Dump and not from the test, so a caller goes
  // on with a partly filled map.
  ASSERT_FALSE(b.ForEach([&](ByteView k, std::optional<ByteView> v) -> Error {
    if (v) {
      out[path + Str(k)] = Str(*v);
    } else {
      Bucket* child = b.Nested(k);
      EXPECT_NE(child, nullptr) << Str(k);
      // The expectation above does not stop the walk, so the null case is skipped to let the test
      // report it rather than crash.
      if (child) Dump(*child, path + Str(k) + "/", out);
    }
    return {};
  }));
}

// The walk starts at the root bucket with an empty path, so a key in a top-level bucket comes out
// as "widgets/account-00001".
std::map<std::string, std::string> DumpAll(Tx& tx) {
  std::map<std::string, std::string> out;
  Dump(tx.RootBucket(), "", out);
  return out;
}

// The stored value of name in b (a nested bucket's header and inline page).
Bytes RawValue(Bucket& b, ByteView name) {
  // The raw cursor shows the stored bytes of a nested bucket, where Get and ForEach report no
  // value. They are returned as a copy, which stays usable after the transaction ends.
  Cursor c = b.Cursor();
  Cursor::Entry e = c.SeekRaw(name);
  EXPECT_TRUE(e.found && e.KeyIs(name));
  return Bytes(e.value.begin(), e.value.end());
}

// Fills, thins out and rereads one bucket, with a reopen after each commit so that the next step
// works from what was stored.
TEST_P(BucketModes, PutGetDeleteAcrossCommitsAndReopens) {
  Store s(GetParam());
  std::map<std::string, std::string> want;
  // Enough keys with a shared head to split into several leaves and a branch.
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("widgets"), false);
    if (err) return err;
    for (int i = 0; i < 600; ++i) {
      // 7 and 600 share no factor, so i * 7 % 600 reaches each number once and out of order: 0, 7,
      // 14 and so on to 595, then 2. All 600 keys are written without a repeat, and the inserts
      // land all over the key range.
      std::string k = fmt::format("account-{:05}", i * 7 % 600), v = fmt::format("v{}", i);
      if (Error e = b->Put(B(k), B(v))) return e;
      want["widgets/" + k] = v;
    }
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("widgets"));
    EXPECT_NE(b, nullptr);
    // Removes a third of the keys, 200 of them, spread evenly so that each leaf is affected.
    for (int i = 0; i < 600; i += 3) {
      std::string k = fmt::format("account-{:05}", i);
      if (Error e = b->Delete(B(k))) return e;
      want.erase("widgets/" + k);
    }
    // 1 is not a multiple of 3, so this key survived the loop and the put replaces a value instead
    // of adding one.
    if (Error e = b->Put(B("account-00001"), B("replaced"))) return e;
    want["widgets/account-00001"] = "replaced";
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(DumpAll(tx), want);
    Bucket* b = tx.Bucket(B("widgets"));
    EXPECT_EQ(Str(b->Get(B("account-00001")).first), "replaced");
    EXPECT_EQ(b->Get(B("account-00003")).first, std::nullopt);
    EXPECT_EQ(b->Get(B("account-00001")).second, 0u);
    // A root other than 0 means the bucket has pages of its own.
    EXPECT_EQ(b->Root() != 0, true) << "600 keys do not fit inline";
    return {};
  }));
}

// Stores two values that need overflow pages around a small one, then deletes one of the large
// ones and checks that its neighbours are intact.
TEST_P(BucketModes, ValuesLargerThanAPage) {
  Store s(GetParam());
  std::string big(3 * 4096 + 17, 'x'), bigger(9000, 'y');
  // The pattern repeats after 26 bytes, and 4096 is not a multiple of 26 (the remainder is 14). A
  // value put together from pages in the wrong order would therefore differ from the original.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("blobs"), false);
    if (err) return err;
    if (Error e = b->Put(B("big"), B(big))) return e;
    if (Error e = b->Put(B("small"), B("s"))) return e;
    return b->Put(B("bigger"), B(bigger));
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("blobs"));
    EXPECT_EQ(Str(b->Get(B("big")).first), big);
    EXPECT_EQ(Str(b->Get(B("bigger")).first), bigger);
    // The key "bigger" sorts between "big" and "small", so the delete leaves an entry on either
    // side to check afterwards.
    return b->Delete(B("bigger"));
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("blobs"));
    EXPECT_EQ(Str(b->Get(B("big")).first), big);
    EXPECT_EQ(b->Get(B("bigger")).first, std::nullopt);
    EXPECT_EQ(Str(b->Get(B("small")).first), "s");
    return {};
  }));
}

// Builds a chain of nested buckets, each with more keys than the one above, then changes a bucket
// in the middle of it and compares the whole tree.
TEST_P(BucketModes, NestedBucketsSeveralLevelsDeep) {
  Store s(GetParam());
  std::map<std::string, std::string> want;
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [a, err] = tx.CreateBucket(B("a"), false);
    if (err) return err;
    Bucket* cur = a;
    std::string path = "a/";
    for (int level = 0; level < 5; ++level) {
      // The counts are 3, 43, 83, 123 and 163, so both small and large buckets occur along the
      // chain.
      for (int i = 0; i < 3 + level * 40; ++i) {
        std::string k = fmt::format("k{:03}", i);
        // Each value is its own full path, so a key that ended up in the wrong bucket would show
        // in the comparison.
        if (Error e = cur->Put(B(k), B(path + k))) return e;
        want[path + k] = path + k;
      }
      // The counted flag alternates with the level: sub1 and sub3 have it. The last bucket, sub4,
      // gets no keys and so does not appear in the dump.
      auto [next, cerr] = cur->CreateBucket(B(fmt::format("sub{}", level)), level % 2 == 1);
      if (cerr) return cerr;
      path += fmt::format("sub{}/", level);
      cur = next;
    }
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    EXPECT_EQ(DumpAll(tx), want);
    // A change deep down rewrites every bucket on the path.
    Bucket* b = tx.Bucket(B("a"))->Nested(B("sub0"))->Nested(B("sub1"))->Nested(B("sub2"));
    if (Error e = b->Put(B("deep"), B("change"))) return e;
    want["a/sub0/sub1/sub2/deep"] = "change";
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(DumpAll(tx), want);
    return {};
  }));
}

// Follows one bucket through three commits: small, then too large for the inline form, then small
// again. The pages used in between must end up free.
TEST_P(BucketModes, InlineThenPagedThenInlineFreesThePages) {
  Store s(GetParam());
  auto header = [&](Tx& tx) {
    // Reads the header from the stored value, so it shows the form the last commit chose.
    return BucketHeader::Load(RawValue(tx.RootBucket(), B("b")).data());
  };
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    return b->Put(B("k"), B("v"));
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(header(tx).root, 0u) << "a small bucket is inline";
    // Bucket header 24, page header 24, element header 16, one byte of key and one of value: 66
    // bytes.
    EXPECT_EQ(RawValue(tx.RootBucket(), B("b")).size(), 24u + 24 + 16 + 1 + 1);
    return {};
  }));
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    // Each entry takes 16 + 7 + 20 bytes, about 12900 in total, so several leaves are needed even
    // after shared prefixes are saved.
    for (int i = 0; i < 300; ++i) {
      if (Error e = b->Put(B(fmt::format("key{:04}", i)), B(std::string(20, 'v')))) return e;
    }
    return {};
  }));
  std::vector<Pgid> paged;
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_NE(header(tx).root, 0u) << "outgrew a quarter page";
    // The ids are kept outside the transaction so that the final check can ask for the same pages
    // again.
    tx.Bucket(B("b"))->ForEachPage([&](const PageView& p, int) { paged.push_back(p.id()); });
    EXPECT_GT(paged.size(), 1u);
    return {};
  }));
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    // Starts at 1 and leaves key0000, so two entries remain: 24 + 18 + 43 = 85 bytes, which fits
    // inline again.
    for (int i = 1; i < 300; ++i) {
      if (Error e = b->Delete(B(fmt::format("key{:04}", i)))) return e;
    }
    return {};
  }));
  s.Reopen();
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    EXPECT_EQ(header(tx).root, 0u) << "small again: inline";
    for (Pgid id : paged) {
      auto [info, err] = tx.Page(id);
      // Returning to the inline form must give back the old pages; one that is still in use here
      // would be lost to the store.
      EXPECT_TRUE(info && info->Type == "free") << "page " << id;
    }
    std::map<std::string, std::string> want{{"b/k", "v"}, {"b/key0000", std::string(20, 'v')}};
    EXPECT_EQ(DumpAll(tx), want);
    return {};
  }));
}

// The inline limit counts the shared key prefix once: 24 + sum(16 + k + v)
// - (n - 1) * prefix against a quarter page.
TEST(Bucket, InlineLimitCountsThePrefixOnce) {
  // The cases come in pairs on either side of the 1024-byte limit, with compression on and off.
  struct Case {
    bool no_compression;
    int keys;
    bool inline_;
  } cases[] = {
      // 40-byte keys sharing 38 bytes, 4-byte values: 60 bytes each.
      {false, 43, true},   // 24 + 43 * 60 - 42 * 38 = 1008 <= 1024
      {false, 44, false},  // 1030
      {true, 16, true},    // 24 + 16 * 60 = 984
      {true, 17, false},   // 1044
  };
  for (const Case& c : cases) {
    // The third field of Mode switches prefix compression off; the other two are the same for all
    // cases.
    Store s(Mode{"file", false, c.no_compression});
    ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
      auto [b, err] = tx.CreateBucket(B("b"), false);
      if (err) return err;
      for (int i = 0; i < c.keys; ++i) {
        // 36 zeros and a four-digit number make 40 bytes. With fewer than 100 keys the number also
        // starts with two zeros, so the shared prefix is 38 bytes.
        if (Error e = b->Put(B(fmt::format("{:036}{:04}", 0, i)), B("vvvv"))) return e;
      }
      return {};
    }));
    ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
      Bytes v = RawValue(tx.RootBucket(), B("b"));
      // Root 0 marks the inline form, where the page follows the header in the same value.
      EXPECT_EQ(BucketHeader::Load(v.data()).root == 0, c.inline_)
          << c.keys << " keys, compression off: " << c.no_compression;
      return {};
    }));
  }
}

// A counted bucket differs from its uncounted twin only in byte 16 of its
// stored header, through inline, paged and inline again.
TEST(Bucket, CountedFlagIsOnlyRecorded) {
  // Takes a new store through four commits and keeps a copy of the whole file after each. Two runs
  // that differ in the flag alone can then be compared byte by byte.
  auto run = [](bool counted, std::vector<Bytes>& files) {
    Store s(Mode{"file", false, false});
    auto step = [&](const std::function<Error(Bucket&)>& fn) {
      ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
        // The first step creates the bucket with the flag; the later steps find it there and open
        // it.
        auto [b, err] = tx.CreateBucketIfNotExists(B("c"), counted);
        if (err) return err;
        return fn(*b);
      }));
      // Read after Update has returned, so the copy includes that step's commit.
      std::ifstream in(s.path(), std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    step([](Bucket& b) { return b.Put(B("one"), B("1")); });
    // Outgrows the inline form: 200 entries of 16 + 4 + 5 bytes are 5000 bytes, far over the limit
    // even with the shared prefix saved.
    step([](Bucket& b) {
      for (int i = 0; i < 200; ++i) {
        if (Error e = b.Put(B(fmt::format("k{:03}", i)), B("value"))) return e;
      }
      return Error();
    });
    // Leaves just the key "one", so the bucket is small enough to be inline again.
    step([](Bucket& b) {
      for (int i = 0; i < 200; ++i) {
        if (Error e = b.Delete(B(fmt::format("k{:03}", i)))) return e;
      }
      return Error();
    });
    // Gives the bucket a nested one, created as counted in both runs so that it adds no
    // difference.
    step([](Bucket& b) { return b.CreateBucket(B("inner"), true).second; });
  };
  std::vector<Bytes> plain, counted;
  run(false, plain);
  run(true, counted);
  // Both runs must have produced the same number of copies, since the loop indexes the two lists
  // together.
  ASSERT_EQ(plain.size(), counted.size());
  for (size_t step = 0; step < plain.size(); ++step) {
    // Sizes have to agree before the byte loop, which uses one index for both files. A flag that
    // changed the page layout could already show here.
    ASSERT_EQ(plain[step].size(), counted[step].size()) << "step " << step;
    int diffs = 0;
    for (size_t i = 0; i < plain[step].size(); ++i) {
      if (plain[step][i] == counted[step][i]) continue;
      ++diffs;
      // A differing byte must be 0 without the flag and 1 with it; other values would mean the
      // flag influenced something beyond its own byte.
      EXPECT_EQ(plain[step][i], 0) << "step " << step << " byte " << i;
      EXPECT_EQ(counted[step][i], 1) << "step " << step << " byte " << i;
    }
    // Without a lower bound the test would also pass if the flag were dropped and the files were
    // identical.
    EXPECT_GE(diffs, 1) << "step " << step << ": the flag is stored";
  }
  // And the header byte itself, read back.
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    EXPECT_FALSE(tx.CreateBucket(B("x"), true).second);
    EXPECT_FALSE(tx.CreateBucket(B("y"), false).second);
    return {};
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bytes x = RawValue(tx.RootBucket(), B("x")), y = RawValue(tx.RootBucket(), B("y"));
    // An empty bucket is a 24-byte header followed by an empty inline page, which is a page header
    // of 24 bytes.
    EXPECT_EQ(x.size(), 48u);
    EXPECT_EQ(x[16], 1);
    // With the flag byte cleared, the remaining 47 bytes must match those of the uncounted bucket.
    x[16] = 0;
    EXPECT_EQ(x, y);
    EXPECT_TRUE(tx.Bucket(B("x"))->Header().counted);
    return {};
  }));
}

// Goes through the refusals for buckets and values, first in a writer and then in a reader. The
// errors are checked inside the transaction, which carries on after each of them and commits.
TEST(Bucket, CreateErrors) {
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    EXPECT_FALSE(b->Put(B("plain"), B("v")));
    EXPECT_FALSE(b->CreateBucket(B("nested"), false).second);
    struct Case {
      std::string name;
      Error want;
    } cases[] = {
        {"", ErrBucketNameRequired},
        {"nested", ErrBucketExists},
        {"plain", ErrIncompatibleValue},
        {std::string(kMaxKeySize + 1, 'n'), ErrKeyTooLarge},
    };
    // One table covers an empty name, a name taken by a bucket, a name taken by a value and a name
    // one byte too long. No bucket may be returned for any of them.
    for (const Case& c : cases) {
      auto [got, cerr] = b->CreateBucket(B(c.name), false);
      EXPECT_EQ(got, nullptr);
      // The message shows just the first ten characters, since one of the names is longer than the
      // largest key.
      EXPECT_EQ(cerr, c.want) << c.name.substr(0, 10) << ": " << cerr.Message();
    }
    auto [again, aerr] = b->CreateBucketIfNotExists(B("nested"), false);
    EXPECT_FALSE(aerr);
    // Both calls give the same object, so changes made through one pointer are seen through the
    // other.
    EXPECT_EQ(again, b->Nested(B("nested")));
    EXPECT_EQ(b->CreateBucketIfNotExists(B("plain"), false).second, ErrIncompatibleValue);
    EXPECT_EQ(b->CreateBucketIfNotExists(B(""), false).second, ErrBucketNameRequired);
    // Nested answers null both for a plain value and for a missing name; it does not tell the two
    // apart.
    EXPECT_EQ(b->Nested(B("plain")), nullptr);
    EXPECT_EQ(b->Nested(B("missing")), nullptr);
    EXPECT_EQ(b->Get(B("nested")).first, std::nullopt) << "a bucket has no value";
    // A name belongs either to a value or to a bucket, so Put and Delete refuse a bucket's name.
    EXPECT_EQ(b->Put(B("nested"), B("v")), ErrIncompatibleValue);
    EXPECT_EQ(b->Delete(B("nested")), ErrIncompatibleValue);
    return {};
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    // Looking up an existing bucket needs no write, so this succeeds in a reader; creating a new
    // one below is refused.
    auto [got, err] = b->CreateBucketIfNotExists(B("nested"), false);
    EXPECT_FALSE(err) << "an existing bucket is returned in a reader too";
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(b->CreateBucketIfNotExists(B("new"), false).second, ErrTxNotWritable);
    EXPECT_EQ(b->CreateBucket(B("new"), false).second, ErrTxNotWritable);
    EXPECT_EQ(b->Put(B("k"), B("v")), ErrTxNotWritable);
    EXPECT_EQ(b->Delete(B("k")), ErrTxNotWritable);
    return {};
  }));
}

// A chain of buckets at the nesting limit commits, passes the strict check,
// reports its statistics and is deleted whole; one more level is refused and
// the transaction goes on.
void NestToTheLimit(Store& s) {
  // Set before the first write, so the commit below already runs with it.
  s.db().StrictMode = true;
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = &tx.RootBucket();
    // The root bucket is level 0, so the chain holds kMaxBucketNesting buckets below it.
    for (int level = 1; level <= kMaxBucketNesting; ++level) {
      auto [child, err] = b->CreateBucket(B("n"), false);
      if (err) return err;
      EXPECT_EQ(child->Nesting(), level);
      // A value large enough that every level has pages of its own.
      if (Error perr = child->Put(B("k"), B(std::string(1500, 'v')))) return perr;
      b = child;
    }
    // b is now the deepest bucket allowed. Both ways of creating one more must be refused, and the
    // put that follows shows that the transaction is still usable.
    EXPECT_EQ(b->CreateBucket(B("deeper"), false).second, ErrNestingTooDeep);
    EXPECT_EQ(b->CreateBucketIfNotExists(B("deeper"), false).second, ErrNestingTooDeep);
    return b->Put(B("after"), B("the refusal"));
  }));
  s.Reopen();
  s.db().StrictMode = true;
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    // The chain and the root bucket itself, hence one more than the limit.
    EXPECT_EQ(tx.RootBucket().Stats().BucketN, kMaxBucketNesting + 1);
    Bucket* b = &tx.RootBucket();
    // The condition on b ends the loop at a missing level, and the expectation after it then
    // reports the failure without a null pointer being followed.
    for (int level = 1; level <= kMaxBucketNesting && b; ++level) b = b->Nested(B("n"));
    EXPECT_NE(b, nullptr);
    if (b) {
      EXPECT_EQ(Str(b->Get(B("after")).first), "the refusal");
    }
    EXPECT_THAT(tx.Check().All(), ::testing::ElementsAre());
    return {};
  }));
  // Deleting the top of the chain recurses through all the levels, so this also exercises
  // DeleteBucket at its greatest depth.
  ASSERT_FALSE(s.db().Update([](Tx& tx) { return tx.DeleteBucket(B("n")); }));
  ASSERT_FALSE(s.db().View([](Tx& tx) -> Error {
    EXPECT_THAT(tx.Check().All(), ::testing::ElementsAre()) << "every page freed";
    return {};
  }));
}

// On a thread of the project's own start, so that every recursive walk at
// the limit is shown to fit such a thread's stack.
TEST(Bucket, NestingAtTheLimitWorksAndOneDeeperIsRefused) {
  Store s(Mode{"file", false, false});
  std::promise<void> done;
  // A failed ASSERT inside NestToTheLimit returns from that function alone, so the promise is
  // still fulfilled and the test does not wait forever.
  metrics::StartThread([&] {
    NestToTheLimit(s);
    done.set_value();
  });
  // The thread uses s and done by reference, so the test must not leave this scope before the work
  // has finished.
  done.get_future().wait();
}

TEST(Bucket, DeleteOfMissingKeysChangesNothing) {
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    EXPECT_FALSE(b->Put(B("a"), B("1")));
    EXPECT_FALSE(b->CreateBucket(B("c"), false).second);
    EXPECT_FALSE(b->Put(B("d"), B("4")));
    return {};
  }));
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    // The bucket holds a, the nested bucket c, and d. The keys cover the gaps: "0" sorts before
    // the first entry, "b" and "bb" between a and c, "c0" directly after the nested bucket, and
    // "z" after the last entry.
    for (const char* k : {"b", "bb", "0", "z", "c0"}) EXPECT_FALSE(b->Delete(B(k))) << k;
    EXPECT_EQ(b->Delete(B("c")), ErrIncompatibleValue);
    return {};
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    std::map<std::string, std::string> want{{"b/a", "1"}, {"b/d", "4"}};
    EXPECT_EQ(DumpAll(tx), want);
    // The nested bucket is empty and leaves no trace in the dump, so it is looked up by name.
    EXPECT_NE(tx.Bucket(B("b"))->Nested(B("c")), nullptr);
    return {};
  }));
}

TEST(Bucket, KeyAndValueLimits) {
  Store s(Mode{"memory", true, false});
  // A region the size of the largest value plus one, mapped but never touched.
  size_t huge = kMaxValueSize + 1;
  // MAP_NORESERVE asks the kernel not to set aside swap space for the region, so the test can name
  // a value this large without needing the memory for it.
  void* region =
      ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    std::string max_key(kMaxKeySize, 'k');
    // A key of exactly the largest size is accepted; the next line adds one byte and is refused.
    EXPECT_FALSE(b->Put(B(max_key), B("v")));
    EXPECT_EQ(b->Put(B(max_key + "k"), B("v")), ErrKeyTooLarge);
    EXPECT_EQ(b->Put(B(""), B("v")), ErrKeyRequired);
    EXPECT_EQ(b->Put(B("k"), ByteView(static_cast<const uint8_t*>(region), huge)),
              ErrValueTooLarge);
    EXPECT_FALSE(b->Put(B("empty"), B("")));
    return {};
  }));
  ::munmap(region, huge);
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    EXPECT_EQ(Str(b->Get(B(std::string(kMaxKeySize, 'k'))).first), "v");
    // An empty value and a missing key must stay distinct: the first is a present optional of size
    // 0, the second is nullopt, as the refused key "k" shows below.
    auto empty = b->Get(B("empty")).first;
    EXPECT_TRUE(empty.has_value()) << "an empty value is present";
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(b->Get(B("k")).first, std::nullopt);
    return {};
  }));
}

// Put copies the caller's buffer; values read stay valid through later
// changes of the same transaction (run under ASan to see the fault).
TEST(Bucket, ValuesOutliveCallerBuffersAndLaterChanges) {
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    for (int i = 0; i < 100; ++i) {
      // The text is short enough that the string may keep it inside its own object, so the object
      // itself is placed on the heap. Freeing it then invalidates the bytes in either case.
      auto buf = std::make_unique<std::string>(fmt::format("value-{:03}", i));
      if (Error e = b->Put(B(fmt::format("k{:03}", i)), B(*buf))) return e;
      buf->assign(buf->size(), '#');  // reused ...
      buf.reset();                    // ... and freed at once
    }
    return {};
  }));
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    // Views of values that an earlier transaction committed, taken before this one changes or
    // deletes their keys.
    ByteView v5 = *b->Get(B("k005")).first;
    ByteView v6 = *b->Get(B("k006")).first;
    EXPECT_FALSE(b->Put(B("k005"), B("overwritten")));
    EXPECT_FALSE(b->Delete(B("k006")));
    // 400 further entries make the bucket's nodes grow a good deal while v5 and v6 are still held.
    for (int i = 0; i < 400; ++i) EXPECT_FALSE(b->Put(B(fmt::format("n{:04}", i)), B("x")));
    EXPECT_EQ(Str(v5), "value-005");
    EXPECT_EQ(Str(v6), "value-006");
    return {};
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    for (int i = 0; i < 100; ++i) {
      // Key 5 was overwritten and key 6 deleted; the rest must still read as they were written,
      // not as the '#' characters put into the reused buffers.
      std::string want = i == 5 ? "overwritten" : i == 6 ? "<none>" : fmt::format("value-{:03}", i);
      EXPECT_EQ(Str(b->Get(B(fmt::format("k{:03}", i))).first), want);
    }
    return {};
  }));
}

// After the commit, tx still owns the transaction object, so the bucket and the cursor can be
// called. Calls that return an Error report ErrTxClosed; those with no Error in their result stop
// with an assertion.
TEST(Bucket, ClosedTransaction) {
  Store s(Mode{"memory", true, false});
  auto tx = s.Begin(true);
  auto [b, err] = tx->CreateBucket(B("b"), false);
  ASSERT_FALSE(err);
  ASSERT_FALSE(b->Put(B("k"), B("v")));
  // Made while the transaction is open, since the point is how an existing cursor behaves after
  // the commit.
  Cursor c = b->Cursor();
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(b->Put(B("k"), B("v")), ErrTxClosed);
  EXPECT_EQ(b->Delete(B("k")), ErrTxClosed);
  EXPECT_EQ(b->CreateBucket(B("n"), false).second, ErrTxClosed);
  EXPECT_EQ(b->CreateBucketIfNotExists(B("n"), false).second, ErrTxClosed);
  EXPECT_EQ(b->ForEach([](ByteView, std::optional<ByteView>) { return Error(); }), ErrTxClosed);
  EXPECT_EQ(tx->CreateBucket(B("n"), false).second, ErrTxClosed);
  EXPECT_EQ(c.Delete(), ErrTxClosed);
  EXPECT_EQ(PanicText([&] { b->Get(B("k")); }), "assertion failed: tx closed");
  EXPECT_EQ(PanicText([&] { c.First(); }), "assertion failed: tx closed");
  EXPECT_EQ(PanicText([&] { c.SeekTo(B("k")); }), "assertion failed: tx closed");
  EXPECT_EQ(PanicText([&] { tx->Bucket(B("b")); }), "assertion failed: tx closed");
}

TEST(Bucket, TxForEachAndCursorSeeTopLevelNames) {
  Store s(Mode{"memory", true, false});
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    // Created out of order, so the sorted names further down come from the tree and not from the
    // order of creation.
    for (const char* n : {"beta", "alpha", "gamma"}) {
      if (Error e = tx.CreateBucket(B(n), false).second) return e;
    }
    return {};
  }));
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    // Read before the lookup, so that the difference counts the cursors of that one call.
    int64_t before = tx.Stats().CursorCount;
    tx.Bucket(B("beta"));
    EXPECT_EQ(tx.Stats().CursorCount, before + 1) << "a lookup makes its own cursor";
    std::vector<std::string> names;
    EXPECT_FALSE(tx.ForEach([&](ByteView name, Bucket* b) -> Error {
      EXPECT_NE(b, nullptr);
      names.push_back(Str(name));
      return {};
    }));
    EXPECT_THAT(names, ::testing::ElementsAre("alpha", "beta", "gamma"));
    Cursor c = tx.Cursor();
    auto [k, v] = c.Last();
    EXPECT_EQ(Str(k), "gamma");
    EXPECT_EQ(v, std::nullopt) << "a bucket's value is absent";
    // The first error of the function ends the walk.
    int calls = 0;
    // Three buckets exist, but the function must be called once: its first error ends the walk and
    // is what ForEach returns.
    EXPECT_EQ(tx.ForEach([&](ByteView, Bucket*) -> Error {
      ++calls;
      return ErrKeyRequired;
    }),
              ErrKeyRequired);
    EXPECT_EQ(calls, 1);
    return {};
  }));
}

// --- randomised comparison with a model ------------------------------------------

struct Model {
  // A name stands in values or in buckets but not in both, as in a real bucket; the operations
  // below keep to this.
  std::map<std::string, std::string> values;
  std::map<std::string, Model> buckets;
  uint64_t seq = 0;
  // Writes the same paths and "#seq" entries as Dump, so the two maps can be compared directly.
  // Empty buckets leave no entry in either.
  void Flatten(const std::string& path, std::map<std::string, std::string>& out) const {
    if (seq != 0) out[path + "#seq"] = std::to_string(seq);
    for (auto& [k, v] : values) out[path + k] = v;
    for (auto& [k, b] : buckets) b.Flatten(path + k + "/", out);
  }
};

// Every page below the high-water mark is either reachable exactly once
// (metas, freelist run, bucket trees) or free: nothing leaks, nothing is
// used twice.
void ExpectPagesAccountedFor(Tx& tx) {
  std::map<Pgid, int> seen;
  // A page with overflow n takes up n + 1 ids in a row: id 7 with overflow 2 marks 7, 8 and 9.
  auto mark = [&](Pgid id, uint32_t overflow) {
    for (Pgid p = id; p <= id + overflow; ++p) seen[p]++;
  };
  // Pages 0 and 1 are the two metas, which no bucket refers to.
  mark(0, 0);
  mark(1, 0);
  mark(tx.MetaCopy().freelist, tx.LookupPage(tx.MetaCopy().freelist).overflow());
  // A std::function because the lambda has to call itself for nested buckets.
  std::function<void(Bucket&)> walk = [&](Bucket& b) {
    // An inline bucket's page is part of its parent's leaf and was marked with it; marking it
    // again would look like double use.
    if (!b.IsInline()) b.ForEachPage([&](const PageView& p, int) { mark(p.id(), p.overflow()); });
    b.ForEach([&](ByteView k, std::optional<ByteView> v) {
      if (!v) walk(*b.Nested(k));
      return Error();
    });
  };
  walk(tx.RootBucket());
  for (Pgid id = 0; id < tx.MetaCopy().pgid; ++id) {
    auto [info, err] = tx.Page(id);
    bool is_free = info && info->Type == "free";
    // A sum of 0 means a page that nothing refers to and that is not free, so it has leaked. A sum
    // of 2 or more means a page that is used twice, or is free while still in use.
    EXPECT_EQ(seen[id] + (is_free ? 1 : 0), 1)
        << "page " << id << " reached " << seen[id] << " times, free " << is_free;
  }
}

// Applies the same random operations to the store and to a plain in-memory model and compares them
// in each round, before the end of the transaction and again after it.
TEST_P(BucketModes, RandomAgainstModel) {
  uint64_t seed = std::random_device{}();
  // A fixed seed in the environment replays a failing run; the trace below prints the seed that
  // was used.
  if (const char* e = std::getenv("BIRCH_SEED")) seed = std::strtoull(e, nullptr, 10);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (BIRCH_SEED=" << seed << " replays)");
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  Store s(GetParam());
  Model committed;

  auto key = [&] {
    // Hash-like keys with long shared heads, short keys, and a few names.
    switch (pick(3)) {
      case 0:
        // 32 fixed hex digits and a two-digit number, so these 34-byte keys share at least 32
        // bytes.
        return fmt::format("{:032x}{:02}", 0xabcdefull, pick(60));
      case 1:
        return fmt::format("k{}", pick(300));
      default:
        // One letter from a to d repeated one to three times gives just 12 names. Such small key
        // ranges make the operations meet existing values and buckets often.
        return std::string(1 + pick(3), static_cast<char>('a' + pick(4)));
    }
  };
  auto value = [&] {
    // About one value in twenty is 4096 to 13095 bytes long and needs overflow pages; the others
    // have 0 to 39 bytes, so empty values occur too.
    size_t n = pick(20) == 0 ? 4096 + pick(9000) : pick(40);
    std::string v(n, '\0');
    for (char& c : v) c = static_cast<char>('a' + pick(26));
    return v;
  };

  for (int round = 0; round < 150; ++round) {
    // The model is changed in a copy, which replaces committed after a commit and is dropped after
    // a rollback.
    Model work = committed;
    auto tx = s.Begin(true);
    for (int op = 0, n = 1 + static_cast<int>(pick(120)); op < n; ++op) {
      // Walk down to a random bucket (the root's keys are bucket names).
      Model* m = &work;
      Bucket* b = nullptr;
      std::string name = "top" + std::to_string(pick(3));
      auto [top, err] = tx->CreateBucketIfNotExists(B(name), false);
      ASSERT_FALSE(err) << err.Message();
      // The subscript creates the model bucket when it is missing, matching what
      // CreateBucketIfNotExists did in the store.
      m = &work.buckets[name];
      b = top;
      // Goes one level deeper with a chance of one in two as long as there is a nested bucket,
      // moving b and m together so that they name the same place.
      while (!m->buckets.empty() && pick(2) == 0) {
        auto it = std::next(m->buckets.begin(), static_cast<long>(pick(m->buckets.size())));
        b = b->Nested(B(it->first));
        ASSERT_NE(b, nullptr) << it->first;
        m = &it->second;
      }
      std::string k = key();
      // Looked up before the operation changes the model, because the expected error depends on
      // what the name held until then.
      bool is_bucket = m->buckets.count(k) != 0, is_value = m->values.count(k) != 0;
      switch (pick(14)) {
        case 10: {
          // A sorted batch with repeated keys and deletes.
          std::vector<std::string> keys, vals;
          for (size_t i = 0, n = 1 + pick(40); i < n; ++i) keys.push_back(key());
          // MultiPut demands ascending keys. Sorting has to come before the views are taken, as it
          // moves the strings about.
          std::sort(keys.begin(), keys.end());
          std::vector<std::optional<ByteView>> kvs;
          // kvs holds views into vals, and a reallocation would invalidate them. There is at most
          // one value for each key, so this capacity is enough.
          vals.reserve(keys.size());
          for (const std::string& kk : keys) {
            kvs.push_back(B(kk));
            if (pick(4) == 0) {
              kvs.push_back(std::nullopt);
            } else {
              vals.push_back(value());
              kvs.push_back(B(vals.back()));
            }
          }
          Error want;
          // The model follows MultiPut's rule for a failing batch: pairs before the first bucket
          // name are applied, and the rest are not.
          for (size_t i = 0; i < keys.size(); ++i) {
            if (m->buckets.count(keys[i])) {
              want = ErrIncompatibleValue;
              break;
            }
            if (kvs[2 * i + 1]) {
              m->values[keys[i]] = Str(*kvs[2 * i + 1]);
            } else {
              m->values.erase(keys[i]);
            }
          }
          ASSERT_EQ(b->MultiPut(kvs), want);
          break;
        }
        case 11: {
          if (m->buckets.empty()) break;
          auto it = std::next(m->buckets.begin(), static_cast<long>(pick(m->buckets.size())));
          // Picks a bucket that is known to exist, with everything inside it; case 13 tries an
          // arbitrary name and mostly checks the errors.
          ASSERT_FALSE(b->DeleteBucket(B(it->first))) << it->first;
          m->buckets.erase(it);
          break;
        }
        case 12: {
          auto [seq, serr] = b->NextSequence();
          ASSERT_FALSE(serr);
          // The model counts up in the comparison itself, so both sides advance by one.
          ASSERT_EQ(seq, ++m->seq);
          break;
        }
        case 13: {
          Error want = is_bucket  ? Error()
                       : is_value ? Error(ErrIncompatibleValue)
                                  : Error(ErrBucketNotFound);
          ASSERT_EQ(b->DeleteBucket(B(k)), want) << k;
          if (is_bucket) m->buckets.erase(k);
          break;
        }
        case 0: {
          auto [child, cerr] = b->CreateBucket(B(k), pick(2) == 0);
          Error want = is_bucket  ? Error(ErrBucketExists)
                       : is_value ? Error(ErrIncompatibleValue)
                                  : Error();
          ASSERT_EQ(cerr, want) << k;
          // On success an empty model bucket is added; on an error the model stays as it was.
          if (!want) m->buckets[k];
          break;
        }
        case 1:
        case 2:
        case 3: {
          Error derr = b->Delete(B(k));
          // Deleting a missing key is not an error, and erasing it from the model has no effect
          // either.
          ASSERT_EQ(derr, is_bucket ? Error(ErrIncompatibleValue) : Error()) << k;
          if (!is_bucket) m->values.erase(k);
          break;
        }
        // Covers the six numbers 4 to 9, so puts outnumber deletes two to one and the buckets tend
        // to grow.
        default: {
          std::string v = value();
          Error perr = b->Put(B(k), B(v));
          ASSERT_EQ(perr, is_bucket ? Error(ErrIncompatibleValue) : Error()) << k;
          if (!is_bucket) m->values[k] = v;
        }
      }
    }
    std::map<std::string, std::string> want;
    work.Flatten("", want);
    // The transaction has to see its own changes while they are still held in nodes, before the
    // commit writes pages.
    ASSERT_EQ(DumpAll(*tx), want) << "round " << round << ", before the commit";
    // About a quarter of the rounds are rolled back, after which the store must match the model of
    // the last commit.
    if (pick(4) == 0) {
      ASSERT_FALSE(tx->Rollback());
    } else {
      ASSERT_FALSE(tx->Commit());
      committed = work;
    }
    // Releases the transaction before the store may be reopened underneath it.
    tx.reset();
    if (pick(4) == 0) s.Reopen();
    std::map<std::string, std::string> stored;
    committed.Flatten("", stored);
    ASSERT_FALSE(s.db().View([&](Tx& rtx) -> Error {
      EXPECT_EQ(DumpAll(rtx), stored) << "round " << round;
      // Checked after each round, so a lost or doubly used page is noticed in the round that
      // caused it.
      ExpectPagesAccountedFor(rtx);
      for (const Error& e : rtx.Check().All()) ADD_FAILURE() << "check: " << e.Message();
      return {};
    }));
    // Stops at the first bad round, since the store and the model may no longer agree and later
    // rounds would only repeat the failure.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
}  // namespace state::birch
