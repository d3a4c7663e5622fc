// Cursors: the moves as a table over pages and over materialised nodes, the
// page-prefix cases, the forward re-seek against Seek on random data, and
// damaged pages on the search path.
#include "birch/cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "birch/store_testing.h"

namespace state::birch {
namespace {

using testing::B;
using testing::Mode;
using testing::PanicText;
using testing::Store;
using testing::Str;

// "key=value", "key/" for a nested bucket, "-" for none.
std::string Show(const KeyValue& kv) {
  if (!kv.first) return kv.second ? "value without key" : "-";
  return Str(*kv.first) + (kv.second ? "=" + Str(*kv.second) : "/");
}

// Runs moves like "first", "seek:c", "seekto:c", "delete" and returns what
// each gave.
std::vector<std::string> RunMoves(Cursor& c, const std::vector<std::string>& moves) {
  std::vector<std::string> out;
  for (const std::string& m : moves) {
    if (m == "first") out.push_back(Show(c.First()));
    if (m == "last") out.push_back(Show(c.Last()));
    if (m == "next") out.push_back(Show(c.Next()));
    if (m == "prev") out.push_back(Show(c.Prev()));
    if (m.rfind("seek:", 0) == 0) out.push_back(Show(c.Seek(B(m.substr(5)))));
    if (m.rfind("seekto:", 0) == 0) out.push_back(Show(c.SeekTo(B(m.substr(7)))));
    if (m == "delete") {
      Error err = c.Delete();
      out.push_back(err ? err.Message() : "ok");
    }
  }
  return out;
}

enum class Where { kReader, kWriterPages, kWriterNodes };

// Runs fn on bucket "b" in a reader, in a writer reading pages, and in a
// writer whose nodes are materialised (a put and delete of a scratch key).
void InEveryForm(Store& s, const std::function<void(Bucket&, Where)>& fn) {
  for (Where w : {Where::kReader, Where::kWriterPages, Where::kWriterNodes}) {
    auto tx = s.Begin(w != Where::kReader);
    Bucket* b = tx->Bucket(B("b"));
    ASSERT_NE(b, nullptr);
    if (w == Where::kWriterNodes) {
      ASSERT_FALSE(b->Put(B("scratch"), B("x")));
      ASSERT_FALSE(b->Delete(B("scratch")));
    }
    fn(*b, w);
    ASSERT_FALSE(tx->Rollback());
  }
}

void Fill(Store& s, const std::function<Error(Bucket&)>& fn) {
  ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
    auto [b, err] = tx.CreateBucket(B("b"), false);
    if (err) return err;
    return fn(*b);
  }));
}

TEST(Cursor, MovesTable) {
  struct Case {
    std::vector<std::string> moves;
    std::vector<std::string> want;
  } cases[] = {
      {{"first", "next", "next", "next", "next"}, {"b=1", "d=2", "e/", "f=3", "-"}},
      {{"last", "prev", "prev", "prev", "prev"}, {"f=3", "e/", "d=2", "b=1", "-"}},
      {{"seek:z"}, {"-"}},
      {{"seek:c", "seek:e", "seek:a", "seek:b"}, {"d=2", "e/", "b=1", "b=1"}},
      // At the end the cursor stays on the last entry.
      {{"last", "next", "prev"}, {"f=3", "-", "e/"}},
      {{"seek:f", "next", "next", "prev"}, {"f=3", "-", "-", "e/"}},
      // Before the first entry it loses its position.
      {{"first", "prev", "next", "next"}, {"b=1", "-", "-", "-"}},
      {{"next"}, {"-"}},
      {{"prev"}, {"-"}},
      // A re-seek of an unpositioned cursor is a seek.
      {{"seekto:c"}, {"d=2"}},
      {{"seekto:c", "seekto:e", "seekto:f", "seekto:g"}, {"d=2", "e/", "f=3", "-"}},
      {{"seek:d", "seekto:a"}, {"d=2", "b=1"}},
  };
  Store s(Mode{"memory", true, false});
  Fill(s, [](Bucket& b) -> Error {
    b.Put(B("b"), B("1"));
    b.Put(B("d"), B("2"));
    b.Put(B("f"), B("3"));
    return b.CreateBucket(B("e"), false).second;
  });
  InEveryForm(s, [&](Bucket& b, Where w) {
    for (const Case& c : cases) {
      Cursor cur = b.Cursor();
      EXPECT_EQ(RunMoves(cur, c.moves), c.want)
          << ::testing::PrintToString(c.moves) << " in form " << static_cast<int>(w);
    }
  });
}

TEST(Cursor, EmptyBucket) {
  Store s(Mode{"memory", true, false});
  Fill(s, [](Bucket&) { return Error(); });
  InEveryForm(s, [&](Bucket& b, Where) {
    Cursor c = b.Cursor();
    EXPECT_EQ(RunMoves(c, {"first", "last", "next", "prev", "seek:a", "seekto:a", "last", "prev"}),
              std::vector<std::string>(8, "-"));
  });
}

TEST(Cursor, Delete) {
  struct Case {
    std::vector<std::string> moves;
    std::vector<std::string> want;
    std::string left;  // the keys afterwards
  } cases[] = {
      {{"last", "next", "delete"}, {"f=3", "-", "ok"}, "bde"},
      {{"seek:d", "delete", "seek:a", "delete"}, {"d=2", "ok", "b=1", "ok"}, "ef"},
      {{"seek:e", "delete"}, {"e/", "incompatible value"}, "bdef"},
      {{"delete"}, {"cursor not positioned"}, "bdef"},
      {{"first", "prev", "delete"}, {"b=1", "-", "cursor not positioned"}, "bdef"},
  };
  for (const Case& c : cases) {
    Store s(Mode{"memory", true, false});
    Fill(s, [](Bucket& b) -> Error {
      b.Put(B("b"), B("1"));
      b.Put(B("d"), B("2"));
      b.Put(B("f"), B("3"));
      return b.CreateBucket(B("e"), false).second;
    });
    ASSERT_FALSE(s.db().Update([&](Tx& tx) -> Error {
      Cursor cur = tx.Bucket(B("b"))->Cursor();
      EXPECT_EQ(RunMoves(cur, c.moves), c.want) << ::testing::PrintToString(c.moves);
      return {};
    }));
    ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
      std::string keys;
      tx.Bucket(B("b"))->ForEach([&](ByteView k, std::optional<ByteView>) {
        keys += Str(k);
        return Error();
      });
      EXPECT_EQ(keys, c.left) << ::testing::PrintToString(c.moves);
      return {};
    }));
  }
  Store s(Mode{"memory", true, false});
  Fill(s, [](Bucket& b) { return b.Put(B("k"), B("v")); });
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Cursor cur = tx.Bucket(B("b"))->Cursor();
    cur.First();
    EXPECT_EQ(cur.Delete(), ErrTxNotWritable);
    return {};
  }));
}

// One leaf whose keys all share the prefix "pqr": the prefix decides before
// any suffix is looked at.
TEST(Cursor, ThreeBytePrefix) {
  struct Case {
    std::string seek;
    std::string want;
  } cases[] = {
      {"pqa", "pqr1=1"},   // head less than the prefix: the first key
      {"a", "pqr1=1"},     //
      {"pq", "pqr1=1"},    // a proper prefix of the prefix is less
      {"pqr", "pqr1=1"},   //
      {"pqr5", "pqr5=5"},  //
      {"pqr6", "pqr9=9"},  //
      {"pqr95", "-"},      // past the last key
      {"pqs", "-"},        // head greater than the prefix: past the page
      {"pqsa", "-"},       //
      {"pqr0zzzz", "pqr1=1"},
  };
  for (bool off : {false, true}) {
    Store s(Mode{"file", false, off});
    Fill(s, [](Bucket& b) -> Error {
      for (const char* k : {"pqr1", "pqr5", "pqr9"}) b.Put(B(k), B(std::string(1, k[3])));
      return Error();
    });
    InEveryForm(s, [&](Bucket& b, Where w) {
      for (const Case& c : cases) {
        Cursor cur = b.Cursor();
        EXPECT_EQ(Show(cur.Seek(B(c.seek))), c.want)
            << c.seek << " form " << static_cast<int>(w) << " compression off " << off;
        Cursor fresh = b.Cursor();
        EXPECT_EQ(Show(fresh.SeekTo(B(c.seek))), c.want) << c.seek;
      }
    });
  }
  // Past a page by its prefix, Seek moves on to the next leaf.
  Store s(Mode{"file", false, false});
  Fill(s, [](Bucket& b) -> Error {
    for (int i = 0; i < 100; ++i) b.Put(B(fmt::format("pqr{:03}", i)), B(std::string(60, 'v')));
    for (int i = 0; i < 100; ++i) b.Put(B(fmt::format("pqt{:03}", i)), B(std::string(60, 'w')));
    return Error();
  });
  InEveryForm(s, [&](Bucket& b, Where) {
    Cursor cur = b.Cursor();
    EXPECT_EQ(Str(cur.Seek(B("pqs")).first), "pqt000");
    EXPECT_EQ(Str(cur.Seek(B("pqr0995")).first), "pqt000");
  });
}

// With the cursor on m of a leaf starting at k, a re-seek of a smaller key
// stays in that leaf and answers k, although an earlier leaf holds keys
// between.
TEST(Cursor, SeekToNeverGoesBackToAnEarlierLeaf) {
  Store s(Mode{"file", false, false});
  Fill(s, [](Bucket& b) -> Error {
    for (int i = 0; i < 400; ++i) b.Put(B(fmt::format("key{:04}", i)), B(std::string(50, 'v')));
    return Error();
  });
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    Bucket* b = tx.Bucket(B("b"));
    std::vector<std::vector<std::string>> leaves;
    b->ForEachPage([&](const PageView& p, int) {
      if (!p.IsLeaf()) return;
      std::vector<std::string> keys;
      for (size_t i = 0; i < p.count(); ++i)
        keys.push_back(Str(p.Prefix()) + Str(p.Leaf(i).suffix));
      leaves.push_back(keys);
    });
    EXPECT_GE(leaves.size(), 3u);
    std::sort(leaves.begin(), leaves.end());
    const auto& leaf = leaves[2];
    std::string k = leaf.front(), m = leaf[leaf.size() / 2], a = leaves[1][1];
    Cursor c = b->Cursor();
    EXPECT_EQ(Str(c.Seek(B(m)).first), m);
    EXPECT_EQ(Str(c.SeekTo(B(a)).first), k) << "a=" << a << " k=" << k << " m=" << m;
    EXPECT_EQ(Str(c.Seek(B(a)).first), a) << "a fresh seek finds it";
    return {};
  }));
}

TEST(Cursor, SortedSeekToEqualsSeekOnRandomData) {
  uint64_t seed = std::random_device{}();
  if (const char* e = std::getenv("BIRCH_SEED")) seed = std::strtoull(e, nullptr, 10);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (BIRCH_SEED=" << seed << " replays)");
  std::mt19937_64 rng(seed);
  auto rand_key = [&] {
    static const std::string heads[] = {"", "acct", "acct-0000000000000000", "b"};
    std::string k = heads[rng() % 4];
    for (size_t n = 1 + rng() % 12; n > 0; --n) k += static_cast<char>('0' + rng() % 4);
    return k;
  };
  for (bool off : {false, true}) {
    Store s(Mode{"file", false, off});
    std::set<std::string> keys;
    for (int i = 0; i < 3000; ++i) keys.insert(rand_key());
    Fill(s, [&](Bucket& b) -> Error {
      for (const std::string& k : keys) {
        if (Error e = b.Put(B(k), B(std::string(rng() % 80, 'v')))) return e;
      }
      return Error();
    });
    InEveryForm(s, [&](Bucket& b, Where w) {
      // Nodes on some paths: a few uncommitted puts.
      if (w == Where::kWriterNodes) {
        for (int i = 0; i < 50; ++i) ASSERT_FALSE(b.Put(B(rand_key()), B("n")));
      }
      std::vector<std::string> probes;
      for (int i = 0; i < 2000; ++i) probes.push_back(rand_key());
      std::sort(probes.begin(), probes.end());
      Cursor re = b.Cursor();
      std::string at;  // the key re stands on after a Next
      for (const std::string& p : probes) {
        if (p < at) continue;  // a re-seek only moves forward
        Cursor fresh = b.Cursor();
        std::string want = Show(fresh.Seek(B(p)));
        ASSERT_EQ(Show(re.SeekTo(B(p))), want) << p << " form " << static_cast<int>(w);
        if (rng() % 8 == 0) {
          KeyValue next = re.Next();
          ASSERT_EQ(Show(next), Show(fresh.Next())) << "after " << p;
          if (!next.first) break;
          at = Str(next.first);
        }
      }
    });
  }
}

TEST(Cursor, WrongPageTypeOnTheSearchPath) {
  Store s(Mode{"file", false, false});
  Fill(s, [](Bucket& b) { return b.Put(B("k"), B("v")); });
  Pgid root = 0;
  ASSERT_FALSE(s.db().View([&](Tx& tx) -> Error {
    root = tx.MetaCopy().root.root;
    return {};
  }));
  ASSERT_FALSE(s.db().Close());
  {
    std::fstream f(s.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(root * 4096 + 8));
    char flags[2] = {0x10, 0};
    f.write(flags, 2);
  }
  s.Open();
  EXPECT_EQ(PanicText([&] {
              s.db().View([](Tx& tx) -> Error {
                tx.Bucket(B("b"));
                return {};
              });
            }),
            fmt::format("invalid page type: {}: 10", root));
}

}  // namespace
}  // namespace state::birch
