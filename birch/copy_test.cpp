// Copies of a database: the image of a new file byte for byte, copies of file
// and in-memory handles that reopen with every key, CopyFile, the writer's
// errors, a copy from a write transaction, and a copy taken beside a writer
// that keeps committing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/tree_testing.h"

namespace state::birch {
namespace {

using testing::MustOpen;
using testing::ReadFile;
using testing::TempDir;
using testing::TreeContents;
using testing::TreePut;
using testing::WriteFile;

constexpr size_t kPs = 4096;

using Contents = std::map<std::string, std::string>;

Contents ContentsOf(DB& db) {
  Contents out;
  EXPECT_FALSE(db.View([&](Tx& tx) {
    out = TreeContents(tx);
    return Error();
  }));
  return out;
}

Contents Fill(DB& db, int n, int round) {
  Contents want;
  EXPECT_FALSE(db.Update([&](Tx& tx) {
    for (int i = 0; i < n; ++i) {
      std::string k = fmt::format("key{:05d}", (i * 7919) % n), v(20 + i % 300, 'a' + round % 26);
      TreePut(tx, k, v);
      want[k] = v;
    }
    return Error();
  }));
  return want;
}

std::pair<Bytes, Error> Image(Tx& tx) {
  Bytes out;
  auto [n, err] = tx.WriteTo([&](ByteView b) {
    out.insert(out.end(), b.begin(), b.end());
    return Error();
  });
  EXPECT_EQ(n, static_cast<int64_t>(out.size()));
  return {out, err};
}

TEST(Copy, ANewFileIsFourPagesAndOpensOnMeta0) {
  TempDir dir;
  std::string path = dir.File("new.db");
  auto db = MustOpen(path);
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  auto [image, werr] = Image(*tx);
  ASSERT_FALSE(werr) << werr.Message();
  ASSERT_EQ(image.size(), 4 * kPs);
  Bytes file = ReadFile(path);
  EXPECT_TRUE(std::equal(image.begin() + 2 * kPs, image.end(), file.begin() + 2 * kPs))
      << "pages 2 and 3 come from the file";
  Meta m0 = Meta::Load(image.data() + 24), m1 = Meta::Load(image.data() + kPs + 24);
  EXPECT_EQ(PageID(image.data()), 0u);
  EXPECT_EQ(PageID(image.data() + kPs), 1u);
  EXPECT_EQ(PageFlags(image.data()), kMetaPageFlag);
  EXPECT_EQ(m0.txid, tx->ID());
  EXPECT_EQ(m1.txid, tx->ID() - 1);
  EXPECT_FALSE(m0.Validate());
  EXPECT_FALSE(m1.Validate());
  EXPECT_EQ(ChooseMeta(m0, m1), 0);
  Meta mine = tx->MetaCopy();
  EXPECT_EQ(m0.root, mine.root);
  EXPECT_EQ(m0.freelist, mine.freelist);
  EXPECT_EQ(m0.pgid, mine.pgid);

  std::string copy = dir.File("copy.db");
  WriteFile(copy, image);
  auto reopened = MustOpen(copy);
  auto [rtx, rerr] = reopened->Begin(false);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(rtx->ID(), m0.txid);
}

// A file handle and an in-memory one (whose path is only a label, so its data
// pages must come from its own buffer) copy into files that reopen with every
// key and pass the check.
TEST(Copy, CopiesReopenWithEveryKey) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "file");
    TempDir dir;
    Options o;
    o.MemOnly = in_memory;
    auto db = MustOpen(in_memory ? "in-memory" : dir.File("src.db"), &o);
    Contents want = Fill(*db, 3000, 0);
    for (auto& [k, v] : Fill(*db, 500, 1)) want[k] = v;  // frees and reuses pages
    std::string copy = dir.File("copy.db");
    ASSERT_FALSE(db->View([&](Tx& tx) { return tx.CopyFile(copy, 0600); }));
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto reopened = MustOpen(copy);
    EXPECT_EQ(ContentsOf(*reopened), want);
    ASSERT_FALSE(reopened->View([](Tx& tx) {
      EXPECT_TRUE(tx.Check().All().empty());
      return Error();
    }));
  }
}

TEST(Copy, CopyFileTruncatesAnExistingFile) {
  TempDir dir;
  auto db = testing::MustOpenMemory();
  Contents want = Fill(*db, 10, 0);
  std::string copy = dir.File("copy.db");
  WriteFile(copy, Bytes(1 << 20, 0xee));
  ASSERT_FALSE(db->View([&](Tx& tx) { return tx.CopyFile(copy, 0600); }));
  auto reopened = MustOpen(copy);
  EXPECT_EQ(ContentsOf(*reopened), want);
  EXPECT_LT(ReadFile(copy).size(), size_t{1} << 20);
}

// Copying onto the database's own file, by its name or another, would
// truncate what is being copied: refused, and the database is intact.
TEST(Copy, CopyFileRefusesTheDatabaseItself) {
  TempDir dir;
  std::string path = dir.File("self.db"), link = dir.File("link.db");
  auto db = MustOpen(path);
  Contents want = Fill(*db, 200, 0);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  const Bytes before = ReadFile(path);
  for (const std::string& target : {path, link}) {
    Error err = db->View([&](Tx& tx) { return tx.CopyFile(target, 0600); });
    EXPECT_EQ(err.Message(), "copy file: the target is the database file itself") << target;
  }
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ContentsOf(*db), want);
}

// WriteFlag reaches the open of the file: O_DIRECT reads need aligned buffers.
TEST(Copy, WriteFlagOpensTheFileForDirectReads) {
  TempDir dir;
  std::string path = dir.File("direct.db");
  int probe = ::open(path.c_str(), O_RDWR | O_CREAT | O_DIRECT, 0600);
  if (probe < 0) GTEST_SKIP() << "no O_DIRECT on this file system";
  ::close(probe);
  ::unlink(path.c_str());
  auto db = MustOpen(path);
  Contents want = Fill(*db, 500, 0);
  std::string copy = dir.File("copy.db");
  ASSERT_FALSE(db->View([&](Tx& tx) {
    tx.WriteFlag = O_DIRECT;
    return tx.CopyFile(copy, 0600);
  }));
  auto reopened = MustOpen(copy);
  EXPECT_EQ(ContentsOf(*reopened), want);
}

TEST(Copy, WriterErrorsNameTheirStep) {
  auto db = testing::MustOpenMemory();
  Fill(*db, 10, 0);
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  struct Case {
    int fail_at;  // the call of the writer that fails (1-based)
    std::string want;
    int64_t written;
  };
  for (const Case& c : {Case{1, "meta 0 copy: full", 0}, Case{2, "meta 1 copy: full", 4096},
                        Case{3, "full", 8192}}) {
    int calls = 0;
    auto [n, werr] = tx->WriteTo(
        [&](ByteView) { return ++calls == c.fail_at ? common::errors::New("full") : Error(); });
    EXPECT_EQ(werr.Message(), c.want);
    EXPECT_EQ(n, c.written);
  }
  std::string missing = "/nonexistent-dir/x.db";
  EXPECT_THAT(tx->CopyFile(missing, 0600).Message(), ::testing::HasSubstr("No such file"));
  ASSERT_FALSE(tx->Rollback());
  EXPECT_EQ(tx->WriteTo([](ByteView) { return Error(); }).second, ErrTxClosed);
}

// A write transaction copies what was committed when it began, not its own
// changes.
TEST(Copy, AWriteTransactionCopiesTheCommittedState) {
  TempDir dir;
  auto db = MustOpen(dir.File("w.db"));
  Contents want = Fill(*db, 100, 0);
  auto [tx, err] = db->Begin(true);
  ASSERT_FALSE(err);
  TreePut(*tx, "uncommitted", "x");
  std::string copy = dir.File("copy.db");
  ASSERT_FALSE(tx->CopyFile(copy, 0600));
  ASSERT_FALSE(tx->Commit());
  auto reopened = MustOpen(copy);
  EXPECT_EQ(ContentsOf(*reopened), want);
}

// A reader copies while a writer keeps rewriting every key: the copy holds
// exactly the state the reader began on.
TEST(Copy, ACopyBesideACommittingWriterIsConsistent) {
  TempDir dir;
  auto db = MustOpen(dir.File("busy.db"));
  db->NoSync = true;
  Fill(*db, 2000, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; !stop; ++round) Fill(*db, 2000, round);
  });
  std::string copy = dir.File("copy.db");
  ASSERT_FALSE(db->View([&](Tx& tx) {
    Contents seen = TreeContents(tx);
    if (Error err = tx.CopyFile(copy, 0600)) return err;
    auto reopened = MustOpen(copy);
    EXPECT_EQ(ContentsOf(*reopened), seen);
    return Error();
  }));
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace state::birch
