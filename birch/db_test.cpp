// The database handle and transactions: new files and the first commits byte
// for byte, mapping and growth, damaged and short files, locking against other
// handles and processes, closing, managed transactions, statistics, the
// in-memory mode and the remap that would wait on its own thread.
#include "birch/db.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "birch/tree_testing.h"
#include "common/errors/panic.h"

namespace state::birch {
namespace {

using common::errors::Panic;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Tests here declare it before the handle, so on scope exit the DB is destroyed first and the
// directory is removed after it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated buffer, not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "birch-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// Reads through a plain stream and not through the handle, so a test sees what the file really
// holds while the DB is still open. The advisory flock does not stop it.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// EXPECT is used because a fatal gtest assertion needs a void function. The binding db names part
// of the pair, so the return needs an explicit std::move to hand out the unique_ptr.
std::unique_ptr<DB> MustOpen(const std::string& path, const Options* o = nullptr) {
  auto [db, err] = DB::Open(path, 0600, o);
  EXPECT_FALSE(err) << err.Message();
  return std::move(db);
}

// The meta record starts 24 bytes into its page, so page 1's is read at 4096 + 24 = 4120. This
// holds only for files with 4096-byte pages.
Meta MetaOf(const Bytes& file, size_t page) { return Meta::Load(file.data() + page * 4096 + 24); }

// Parses the list from file bytes into a fresh Freelist, so the result does not depend on the open
// handle. The view runs to the end of the file, which leaves room for overflow pages.
std::vector<Pgid> FreelistIds(const Bytes& file, Pgid page) {
  Freelist f;
  f.Read(PageView::Run(file.data() + page * 4096, file.size() - page * 4096, 4096));
  return std::vector<Pgid>(f.ids().begin(), f.ids().end());
}

// Changes nothing and reports success, so Update still commits: the txid advances and the freelist
// is written to a new place.
Error Empty(Tx&) { return {}; }

TEST(Open, NewFileIsTheFourPages) {
  TempDir dir;
  std::string path = dir.File("new.db");
  auto db = MustOpen(path);
  EXPECT_EQ(ReadFile(path), NewFileImage(4096));
  // The handle counts only growth it has made itself, so this is 0 until the first commit although
  // the file already has four pages.
  EXPECT_EQ(db->Size(), 0);
  EXPECT_EQ(db->Path(), path);
  EXPECT_EQ(db->String(), "DB<\"" + path + "\">");
  EXPECT_EQ(db->DebugString(), "birch.DB{path:\"" + path + "\"}");
  EXPECT_FALSE(db->IsReadOnly());
  EXPECT_EQ(db->Info().PageSize, 4096);
  EXPECT_NE(db->Info().Data, 0u);
}

TEST(Open, PathQuoting) {
  // The static keeps the options alive after the lambda returns, since Open gets a pointer to
  // them. Memory mode keeps this odd path off the disk.
  auto [db, err] = DB::Open("in \"memory\"\\\n", 0600, [] {
    static Options o;
    o.MemOnly = true;
    return &o;
  }());
  ASSERT_FALSE(err);
  EXPECT_EQ(db->String(), "DB<\"in \\\"memory\\\"\\\\\\n\">");
}

TEST(Commit, FirstEmptyCommitsByteForByte) {
  TempDir dir;
  std::string path = dir.File("c.db");
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(db->Update(Empty));
    Bytes f = ReadFile(path);
    // Five pages need only 20480 bytes; the file is grown to the mapped size, whose minimum is
    // 32768.
    ASSERT_EQ(f.size(), 32768u);
    EXPECT_EQ(db->Size(), 32768);
    Meta m = MetaOf(f, 0);
    EXPECT_EQ(PageID(f.data()), 0u);
    EXPECT_EQ(m.txid, 2u);
    // The root stays on page 3 because nothing changed. The freelist moves from page 2 to page 4,
    // taken from the end, which raises the high-water mark from 4 to 5.
    EXPECT_EQ(m.root.root, 3u);
    EXPECT_EQ(m.freelist, 4u);
    EXPECT_EQ(m.pgid, 5u);
    // A literal sum catches a change of the meta encoding or of the checksum even when writer and
    // reader still agree with each other.
    EXPECT_EQ(m.checksum, 0xe6fe538abd837a5aull);
    EXPECT_FALSE(m.Validate());
    EXPECT_EQ(MetaOf(f, 1).txid, 1u) << "meta page 1 is untouched";
    EXPECT_EQ(PageFlags(f.data() + 4 * 4096), kFreelistPageFlag);
    EXPECT_EQ(FreelistIds(f, 4), (std::vector<Pgid>{2}));
  }
  {
    auto db = MustOpen(path);
    auto [tx, err] = db->Begin(false);
    ASSERT_FALSE(err);
    EXPECT_EQ(tx->ID(), 2u);
    EXPECT_EQ(tx->MetaCopy().freelist, 4u);
    // A transaction's size is its high-water mark times the page size, 20480, not the file's 32768
    // bytes.
    EXPECT_EQ(tx->Size(), 5 * 4096);
    ASSERT_FALSE(tx->Rollback());
    // Txid 3 goes to meta page 1 as txid 2 went to page 0, so the previous commit's meta survives.
    // The freelist swaps back from page 4 to page 2, and the mark stays at 5.
    ASSERT_FALSE(db->Update(Empty));
    Bytes f = ReadFile(path);
    Meta m = MetaOf(f, 1);
    EXPECT_EQ(PageID(f.data() + 4096), 1u);
    EXPECT_EQ(m.txid, 3u);
    EXPECT_EQ(m.freelist, 2u) << "the released page 2 is reused";
    EXPECT_EQ(m.pgid, 5u);
    EXPECT_EQ(FreelistIds(f, 2), (std::vector<Pgid>{4}));
    EXPECT_EQ(MetaOf(f, 0).txid, 2u);
  }
  auto db = MustOpen(path);
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  EXPECT_EQ(tx->ID(), 3u);
  EXPECT_EQ(tx->MetaCopy().freelist, 2u);
  // Page 4 is reported free, and its count of 1 matches the single id it held as the freelist.
  // Page 5 is the first id at the high-water mark: it gives no info, but no error either.
  struct Case {
    Pgid id;
    std::optional<PageInfo> want;
  } cases[] = {
      {0, PageInfo{0, "meta", 0, 0}},     {1, PageInfo{1, "meta", 0, 0}},
      {2, PageInfo{2, "freelist", 1, 0}}, {3, PageInfo{3, "leaf", 0, 0}},
      {4, PageInfo{4, "free", 1, 0}},     {5, std::nullopt},
  };
  for (const Case& c : cases) {
    auto [info, perr] = tx->Page(c.id);
    EXPECT_FALSE(perr);
    EXPECT_EQ(info, c.want) << c.id;
  }
  ASSERT_FALSE(tx->Rollback());
  EXPECT_EQ(tx->Page(0).second, ErrTxClosed);
}

// The cases fit doubling from 32768 up to 1 GiB and whole GiB steps above it: 32769 gives 65536,
// one byte over 1 GiB gives 2 GiB, and 5 GiB stays 5 GiB where doubling would give 8.
TEST(Mapping, MmapSize) {
  struct Case {
    uint64_t in, want;
    Error err;
  } cases[] = {
      {0, 32768, {}},
      {1, 32768, {}},
      {32768, 32768, {}},
      {32769, 65536, {}},
      {1ull << 30, 1ull << 30, {}},
      {(1ull << 30) + 1, 1ull << 31, {}},
      {5ull << 30, 5ull << 30, {}},
      {kMaxMapSize, kMaxMapSize, {}},
      {kMaxMapSize + 1, 0, Error()},
  };
  for (const Case& c : cases) {
    auto [got, err] = MmapSize(c.in, 4096);
    // Past the limit there is no size to compare, so this row is picked by its input and judged by
    // its message.
    if (c.in > kMaxMapSize) {
      EXPECT_EQ(err.Message(), "mmap too large");
      continue;
    }
    EXPECT_FALSE(err) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(Mapping, GrowthWithAndWithoutSync) {
  struct Case {
    const char* name;
    bool no_grow_sync;
    int64_t initial_mmap, alloc_size;
    // The two sizes part under NoGrowSync: the file ends after the last page written, 5 * 4096 =
    // 20480, while the handle already counts 32768.
    size_t file_size;  // on disk
    int64_t size;      // as the handle grew it
  } cases[] = {
      {"to the mapped size", false, 0, DefaultAllocSize, 32768, 32768},
      {"NoGrowSync leaves the length to the writes", true, 0, DefaultAllocSize, 5 * 4096, 32768},
      {"a larger first mapping", false, 1 << 20, DefaultAllocSize, 1 << 20, 1 << 20},
      {"mapping at AllocSize: the request plus AllocSize", false, 0, 32768, 6 * 4096 + 32768,
       6 * 4096 + 32768},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("g.db");
    Options o;
    o.NoGrowSync = c.no_grow_sync;
    o.InitialMmapSize = c.initial_mmap;
    auto db = MustOpen(path, &o);
    // Set before the first commit, since that is when the file grows. With 32768 the mapping is no
    // longer below AllocSize, so the file becomes the request plus AllocSize, 24576 + 32768 =
    // 57344, and not the mapped size.
    db->AllocSize = c.alloc_size;
    EXPECT_EQ(db->Size(), 0) << c.name;
    ASSERT_FALSE(db->Update(Empty));
    EXPECT_EQ(ReadFile(path).size(), c.file_size) << c.name;
    EXPECT_EQ(db->Size(), c.size) << c.name;
  }
}

TEST(Open, DamagedAndShortFiles) {
  auto image = [] { return NewFileImage(4096); };
  // Recomputes the checksum after the change, so the meta still passes its own validation and the
  // file must be refused by the checks that compare it with the rest of the file.
  auto remeta = [](Bytes& f, size_t page, auto change) {
    Meta m = MetaOf(f, page);
    change(m);
    m.checksum = m.Sum64();
    m.Encode(f.data() + page * 4096 + 24);
  };
  struct Case {
    const char* name;
    // A builder and not a stored image, so that every row damages a fresh copy.
    std::function<Bytes()> file;
    std::string want;  // "" opens; "tx N": opens on meta with txid N
  } cases[] = {
      {"damaged meta 0 falls back to meta 1",
       [&] {
         Bytes f = image();
         f[90] ^= 0xff;  // meta 0's checksum
         return f;
       },
       "tx 1"},
      {"damaged meta 1 keeps meta 0",
       [&] {
         Bytes f = image();
         f[4096 + 24] ^= 0xff;  // meta 1's magic
         return f;
       },
       "tx 0"},
      {"both damaged: meta 0's error",
       [&] {
         Bytes f = image();
         // The checksum is left stale too, so the expected text also shows that the version is
         // tested before the checksum. Meta 1 fails on its magic, which tells whose error is
         // reported.
         f[28] = 9;  // meta 0's version
         f[4096 + 24] ^= 0xff;
         return f;
       },
       "version mismatch"},
      {"one page with a valid meta",
       [&] {
         Bytes f = image();
         f.resize(4096);
         return f;
       },
       "file size too small"},
      {"shorter than a page",
       [&] {
         Bytes f = image();
         f.resize(100);
         return f;
       },
       "file size too small"},
      {"high-water mark beyond the file",
       [&] {
         Bytes f = image();
         // Both metas are changed, or opening could fall back to the intact one.
         for (size_t p : {0, 1}) remeta(f, p, [](Meta& m) { m.pgid = 100; });
         return f;
       },
       "invalid database"},
      {"root beyond the high-water mark",
       [&] {
         Bytes f = image();
         // A new file's high-water mark is 4, so 4 is the smallest root that is out of range.
         for (size_t p : {0, 1}) remeta(f, p, [](Meta& m) { m.root.root = 4; });
         return f;
       },
       "invalid database"},
      {"the meta in use disagrees on the page size",
       [&] {
         Bytes f = image();
         // With meta 0 damaged, meta 1 is the one in use, and its page size contradicts the file's
         // real layout.
         f[90] ^= 0xff;
         remeta(f, 1, [](Meta& m) { m.page_size = 8192; });
         return f;
       },
       "invalid database"},
      {"freelist names a meta page",
       [&] {
         Bytes f = image();
         for (size_t p : {0, 1}) remeta(f, p, [](Meta& m) { m.freelist = 1; });
         return f;
       },
       "invalid database"},
      {"freelist run reaches past the high-water mark",
       [&] {
         Bytes f = image();
         // The largest overflow also catches a sum done in 32 bits: 2 + 0xFFFFFFFF would wrap to 1
         // and seem to lie below the mark.
         SetPageOverflow(f.data() + 2 * 4096, 0xFFFFFFFF);
         return f;
       },
       "invalid database"},
      {"freelist page header names another page",
       [&] {
         Bytes f = image();
         SetPageID(f.data() + 2 * 4096, 3);
         return f;
       },
       "invalid database"},
      {"freelist page claims more ids than the file holds",
       [&] {
         Bytes f = image();
         // 3000 ids of 8 bytes need 24000 bytes, but only 8192 remain from page 2 to the end of
         // the file.
         SetPageCount(f.data() + 2 * 4096, 3000);
         return f;
       },
       "invalid database"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("d.db");
    WriteFile(path, c.file());
    auto [db, err] = DB::Open(path, 0600, nullptr);
    // Searching back from position 0 can match only there, so this is a prefix test. The reader's
    // txid then tells which meta was chosen: 0 or 1 in a new file.
    if (c.want.rfind("tx ", 0) == 0) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      auto [tx, terr] = db->Begin(false);
      ASSERT_FALSE(terr);
      EXPECT_EQ("tx " + std::to_string(tx->ID()), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.want)) << c.name;
    EXPECT_EQ(db, nullptr);
    // Nothing stays open: the file lock is free again.
    int fd = ::open(path.c_str(), O_RDWR);
    // flock belongs to the open file description, so a descriptor left behind by the failed Open
    // would block this one even within the same process.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << c.name;
    ::close(fd);
  }
}

TEST(Locking, TimeoutAgainstAChildProcess) {
  TempDir dir;
  std::string path = dir.File("l.db");
  // Creates the file and gives up its lock before the fork, so the child can take the lock at
  // once.
  MustOpen(path)->Close();
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  // The child makes only system calls and leaves by _exit, so it runs neither gtest's code nor the
  // TempDir destructor, which would delete the parent's directory.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
    if (::write(from_child[1], &c, 1) != 1) ::_exit(2);
    if (::read(to_child[0], &c, 1) < 0) ::_exit(2);  // wait until told to go
    ::_exit(0);
  }
  char c = 0;
  // Waiting for the byte ensures that the child holds the lock before the parent tries to open,
  // with no guess about timing.
  ASSERT_EQ(::read(from_child[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  Options o;
  o.Timeout = std::chrono::milliseconds(120);
  auto [db, err] = DB::Open(path, 0600, &o);
  EXPECT_EQ(err, ErrTimeout);
  EXPECT_EQ(err.Message(), "timeout");
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto [db2, err2] = DB::Open(path, 0600, &o);
  EXPECT_FALSE(err2) << "the lock went with the child";
}

TEST(Locking, TwoHandlesInOneProcessExcludeEachOther) {
  TempDir dir;
  std::string path = dir.File("l.db");
  auto first = MustOpen(path);
  Options o;
  o.Timeout = std::chrono::milliseconds(60);
  // The second Open has its own file description, so flock refuses it although the process is the
  // same.
  EXPECT_EQ(DB::Open(path, 0600, &o).second, ErrTimeout);

  // Timeout 0 waits for as long as it takes.
  std::atomic<bool> opened{false};
  std::thread waiter([&] {
    auto [db, err] = DB::Open(path, 0600, nullptr);
    EXPECT_FALSE(err);
    opened = true;
  });
  // A slow machine can make this check miss an early open, but cannot make it fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(opened.load()) << "opened while the file was locked";
  ASSERT_FALSE(first->Close());
  waiter.join();
  EXPECT_TRUE(opened.load());
}

TEST(Close, WaitsForReadersAndEndsTheHandle) {
  TempDir dir;
  auto db = MustOpen(dir.File("c.db"));
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  std::atomic<bool> closed{false};
  // Close blocks while the reader is open, so it runs on its own thread and this one stays free to
  // end the reader.
  std::thread closer([&] {
    EXPECT_FALSE(db->Close());
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load()) << "Close returned while a reader was open";
  ASSERT_FALSE(tx->Rollback());  // released on this thread, taken there: any thread may end it
  closer.join();
  EXPECT_TRUE(closed.load());

  EXPECT_EQ(db->Begin(false).second, ErrDatabaseNotOpen);
  EXPECT_EQ(db->Begin(true).second, ErrDatabaseNotOpen);
  EXPECT_EQ(db->Update(Empty), ErrDatabaseNotOpen);
  EXPECT_EQ(db->View(Empty), ErrDatabaseNotOpen);
  EXPECT_FALSE(db->Close()) << "a second Close does nothing";
}

TEST(Tx, CommitAndRollbackRules) {
  TempDir dir;
  auto db = MustOpen(dir.File("t.db"));
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  // A refused Commit does not end a read transaction; the caller must still roll it back, and only
  // that clears DB().
  EXPECT_EQ(tx->Commit(), ErrTxNotWritable);
  EXPECT_EQ(tx->DB(), db.get()) << "still open";
  EXPECT_FALSE(tx->Rollback());
  EXPECT_EQ(tx->DB(), nullptr);
  EXPECT_EQ(tx->Rollback(), ErrTxClosed);
  EXPECT_EQ(tx->Commit(), ErrTxClosed);

  ASSERT_FALSE(db->Update(Empty));
  auto [next, nerr] = db->Begin(false);
  ASSERT_FALSE(nerr);
  EXPECT_EQ(next->ID(), 2u) << "the next reader sees the committed txid";
  EXPECT_FALSE(next->Writable());
}

TEST(Tx, ManagedTransactionsRefuseCommitAndRollback) {
  TempDir dir;
  auto db = MustOpen(dir.File("m.db"));
  // Returns an empty string when nothing is thrown, so a missing panic shows up as a mismatch.
  auto text = [](auto f) -> std::string {
    try {
      f();
    } catch (const Panic& p) {
      return p.what();
    }
    return "";
  };
  EXPECT_EQ(text([&] { db->Update([](Tx& tx) { return tx.Commit(); }); }),
            "assertion failed: managed tx commit not allowed");
  EXPECT_EQ(text([&] { db->View([](Tx& tx) { return tx.Rollback(); }); }),
            "assertion failed: managed tx rollback not allowed");
  // Both were rolled back on the way out: the writer lock and the reader are free.
  EXPECT_FALSE(db->Update(Empty));
  // A panic that skipped the rollback would leave the View's reader counted here.
  EXPECT_EQ(db->Stats().OpenTxN, 0);
}

TEST(Tx, FailedOrThrowingUpdateLeavesTheFileUnchanged) {
  TempDir dir;
  std::string path = dir.File("u.db");
  auto db = MustOpen(path);
  ASSERT_FALSE(db->Update([](Tx& tx) {
    testing::TreePut(tx, "kept", "1");
    return Error();
  }));
  // Taken after a real commit, so comparing whole files catches a changed byte as well as a
  // changed length.
  Bytes before = ReadFile(path);
  // Errors are compared by identity, so one static object must serve all the lambdas; being
  // static, it also needs no capture.
  static constexpr FixedError ErrStop{"stop"};
  EXPECT_EQ(db->Update([](Tx& tx) {
    for (int i = 0; i < 500; ++i) testing::TreePut(tx, fmt::format("k{}", i), "v");
    return Error(ErrStop);
  }),
            ErrStop);
  EXPECT_EQ(ReadFile(path), before);
  // The body has no return statement, so without the explicit type the lambda would return void
  // and not fit Update.
  EXPECT_THROW(db->Update([](Tx& tx) -> Error {
    testing::TreePut(tx, "lost", "v");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_FALSE(db->View([](Tx& tx) {
    EXPECT_EQ(testing::TreeContents(tx), (std::map<std::string, std::string>{{"kept", "1"}}));
    return Error();
  }));
  EXPECT_EQ(db->View([](Tx&) { return Error(ErrStop); }), ErrStop);
}

TEST(Stats, CountersAndSub) {
  TempDir dir;
  auto db = MustOpen(dir.File("s.db"));
  Stats before = db->Stats();
  ASSERT_FALSE(db->Update([](Tx& tx) {
    for (int i = 0; i < 200; ++i) testing::TreePut(tx, fmt::format("key{:04}", i), "value");
    return Error();
  }));
  // Held open while the counters are read, so OpenTxN is 1. TxN is also 1 after an Update and this
  // Begin, so it counts read transactions only.
  auto [r, err] = db->Begin(false);
  ASSERT_FALSE(err);
  Stats mid = db->Stats();
  EXPECT_EQ(mid.TxN, 1);
  EXPECT_EQ(mid.OpenTxN, 1);
  const TxStats& ts = mid.TxStats;
  // All 200 puts land in one node, the root leaf; the further nodes come from splitting it.
  EXPECT_EQ(ts.NodeCount, 1);
  EXPECT_GE(ts.Split, 1);
  // One split leaves two pieces, and a new root above them makes 3 spills. With the freelist that
  // is 4 pages, so PageAlloc, which counts bytes, is 16384.
  EXPECT_EQ(ts.Spill, ts.Split + 2) << "every piece and the new root";
  EXPECT_EQ(ts.PageCount, ts.Spill + 1) << "plus the freelist";
  EXPECT_EQ(ts.PageAlloc, ts.PageCount * 4096);
  EXPECT_EQ(ts.Write, ts.PageAlloc + 1) << "data pages and one meta page";
  EXPECT_EQ(mid.PendingPageN, 2) << "the old root leaf and the old freelist";
  EXPECT_EQ(mid.FreeAlloc, 2 * 4096);
  // A 24-byte page header and two 8-byte ids, 40 bytes in all.
  EXPECT_EQ(mid.FreelistInuse, 24 + 2 * 8);
  ASSERT_FALSE(r->Rollback());

  Stats after = db->Stats();
  EXPECT_EQ(after.OpenTxN, 0);
  Stats d = after.Sub(&before);
  EXPECT_EQ(d.TxN, 1);
  EXPECT_EQ(d.OpenTxN, 0);
  EXPECT_EQ(d.PendingPageN, after.PendingPageN);
  EXPECT_EQ(d.TxStats.Write, ts.Write);
  // With no earlier snapshot, Sub keeps the counts as they are.
  EXPECT_EQ(after.Sub(nullptr).TxN, after.TxN);
  EXPECT_EQ(ts.Sub(ts), TxStats{});
}

TEST(InMemory, GrowsPastTheFirstBufferAndKeepsOldViews) {
  Options o;
  o.MemOnly = true;
  auto cwd_has = [] { return fs::exists("in-memory"); };
  // Compared with the state at the end, so a file of that name left by something else does not
  // fail the test.
  bool existed = cwd_has();
  auto db = MustOpen("in-memory", &o);
  EXPECT_FALSE(db->Sync());
  ASSERT_FALSE(db->Update([](Tx& tx) {
    testing::TreePut(tx, "first", "value");
    return Error();
  }));
  // A view into the first buffer, taken before the growth.
  const uint8_t* old_meta = nullptr;
  ASSERT_FALSE(db->View([&](Tx& tx) {
    // Kept past the end of its transaction on purpose; it may be read later only because growth
    // keeps the old buffer.
    old_meta = tx.LookupPage(0).data();
    return Error();
  }));
  uint64_t first_size = db->MappedSize();
  std::map<std::string, std::string> want{{"first", "value"}};
  ASSERT_FALSE(db->Update([&](Tx& tx) {
    // The values alone take 400 * 100 = 40000 bytes, more than the smallest mapping of 32768, so
    // this update must grow the buffer.
    for (int i = 0; i < 400; ++i) {
      std::string k = fmt::format("k{:05}", i), v(100, static_cast<char>('a' + i % 26));
      testing::TreePut(tx, k, v);
      want[k] = v;
    }
    return Error();
  }));
  EXPECT_GT(db->MappedSize(), first_size);
  EXPECT_EQ(PageFlags(old_meta), kMetaPageFlag) << "the old buffer is still alive";
  ASSERT_FALSE(db->View([&](Tx& tx) {
    EXPECT_EQ(testing::TreeContents(tx), want);
    return Error();
  }));
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(cwd_has(), existed) << "no file is made in memory";
}

// Readers load the meta pages when they begin; in memory a commit's meta
// write is a copy into the same buffer, so the two must not overlap (the
// thread sanitizer sees it; a torn copy would hand a reader a bad meta).
TEST(InMemory, ReadersBeginWhileTheWriterCommits) {
  Options o;
  o.MemOnly = true;
  auto db = MustOpen("in-memory", &o);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // Readers keep beginning until the last commit is done, so that Begin overlaps as many meta
      // writes as possible.
      while (!done.load()) {
        EXPECT_FALSE(db->View([](Tx& tx) {
          (void)testing::TreeContents(tx);
          return Error();
        }));
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(db->Update([i](Tx& tx) {
      testing::TreePut(tx, fmt::format("k{:04}", i), "v");
      return Error();
    }));
  }
  done = true;
  for (auto& t : readers) t.join();
  ASSERT_FALSE(db->Close());
}

TEST(Remap, WriterHeldBackByItsOwnReaderFailsInsteadOfHanging) {
  for (bool mem : {false, true}) {
    TempDir dir;
    std::string path = dir.File("w.db");
    Options o;
    o.MemOnly = mem;
    auto db = MustOpen(mem ? "in-memory" : path, &o);
    // Opened on the thread that will write, so a remap that waited for this reader would wait
    // forever.
    auto [reader, err] = db->Begin(false);
    ASSERT_FALSE(err);
    // Writes 40000 bytes of values, which do not fit the first mapping of 32768, so the commit
    // needs a remap.
    auto fill = [](Tx& tx) {
      for (int i = 0; i < 400; ++i)
        testing::TreePut(tx, fmt::format("k{:05}", i), std::string(100, 'v'));
      return Error();
    };
    Error uerr = db->Update(fill);
    ASSERT_TRUE(uerr) << mem;
    EXPECT_THAT(uerr.Message(), HasSubstr("mmap allocate error: the remap would wait"));
    if (!mem) {
      EXPECT_EQ(ReadFile(path).size(), 4u * 4096) << "rolled back: nothing written";
    }
    ASSERT_FALSE(reader->Rollback());
    // The same handle and the same data now succeed, which also shows that the failed Update gave
    // the writer lock back.
    EXPECT_FALSE(db->Update(fill)) << "once the reader is gone the remap runs";
    // A reader of another thread is waited for, not refused.
    std::atomic<bool> began{false};
    std::thread ender([&] {
      auto [other, oerr] = db->Begin(false);
      EXPECT_FALSE(oerr);
      began = true;
      // Keeps the reader open while the main thread starts its update; began is set only after
      // Begin, so the two are sure to overlap at first.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      other->Rollback();
    });
    while (!began) std::this_thread::yield();
    // 2000 values of 100 bytes add 200000 bytes, enough to force another remap, this time against
    // a reader that can end by itself.
    EXPECT_FALSE(db->Update([](Tx& tx) {
      for (int i = 0; i < 2000; ++i)
        testing::TreePut(tx, fmt::format("m{:05}", i), std::string(100, 'w'));
      return Error();
    }));
    ender.join();
  }
}

}  // namespace
}  // namespace state::birch
