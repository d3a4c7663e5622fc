/*
 * Checks the block providers against generated chains in temporary files and databases. The
 * export-file tests write chains in several encodings, read them back and compare hashes, then
 * feed in damaged input and check the error text and the largest allocation. The URI tests use an
 * opener that records its path and fails, so they show which source is chosen without a real
 * database. The database tests fill a chain first, then check numbering, the end of the chain,
 * that reading leaves the file unchanged and that Close lets go of it.
 */
#include "cmd/state/stateless/block_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "birch/db.h"
#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "ethdb/failing_database_testing.h"
#include "testutil/alloc_counter.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
using testing::EncodeBlocks;
using testing::Gzip;
using testing::MakeChain;
using testing::WriteFile;

using ::state::cmd::state::testing::TempDir;

std::string Text(const Error& e) { return fmt::format("{}", e); }

// One chain of 300 blocks in three files: plain RLP, one gzip member and three gzip members. With
// 97 as the last argument of MakeChain, blocks 96, 193 and 290 carry a 100 KiB payload each. Gzip
// splits by byte count, so a block may begin in one member and end in the next.
struct ExportFiles {
  TempDir dir;
  // Some 300 KiB: blocks straddle read chunks, and a few are longer than one.
  std::vector<std::shared_ptr<core::types::Block>> chain = MakeChain(300, 7, 0, 4, 97);
  std::vector<std::string> paths;
  ExportFiles() {
    std::vector<uint8_t> raw = EncodeBlocks(chain);
    paths = {dir.File("chain.rlp"), dir.File("chain.rlp.gz"), dir.File("members.rlp.gz")};
    WriteFile(paths[0], raw);
    WriteFile(paths[1], Gzip(raw));
    WriteFile(paths[2], Gzip(raw, 3));
  }
};

std::unique_ptr<BlockProvider> Open(const std::string& path) {
  auto [p, err] = NewBlockProviderFromExportFile(path);
  EXPECT_FALSE(err) << path << ": " << fmt::format("{}", err);
  return std::move(p);
}

TEST(ExportFileProvider, YieldsEveryBlockInOrderThenNothing) {
  ExportFiles f;
  for (const std::string& path : f.paths) {
    auto p = Open(path);
    ASSERT_TRUE(p);
    for (const auto& want : f.chain) {
      auto [b, err] = p->NextBlock();
      ASSERT_FALSE(err) << path << ": " << fmt::format("{}", err);
      ASSERT_TRUE(b) << path;
      EXPECT_EQ(b->Hash(), want->Hash()) << path << " block " << want->NumberU64();
      EXPECT_EQ(b->Transactions().size(), want->Transactions().size());
    }
    // The end must be stable: asking again after the last block gives the same empty answer, not
    // an error.
    for (int again = 0; again < 2; ++again) {
      auto [b, err] = p->NextBlock();
      EXPECT_FALSE(b);
      EXPECT_FALSE(err) << fmt::format("{}", err);
    }
    EXPECT_FALSE(p->Close());
  }
}

TEST(ExportFileProvider, FastFwd) {
  ExportFiles f;
  // Reaching block `to` means decoding the ones before it and stopping at to - 1. For 2 that is
  // block 1, so 2 comes next; 0 and 1 both decode just block 0, so both continue at 1. For 300 the
  // last block, 299, is consumed and nothing is left; 1000 runs off the end, which is no error.
  struct Case {
    uint64_t to;
    std::optional<uint64_t> next;  // the number NextBlock gives afterwards
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {97, 97}, {299, 299}, {300, std::nullopt}, {1000, std::nullopt}};
  for (const std::string& path : f.paths) {
    for (const Case& c : cases) {
      auto p = Open(path);
      ASSERT_FALSE(p->FastFwd(c.to)) << c.to;
      auto [b, err] = p->NextBlock();
      ASSERT_FALSE(err);
      if (!c.next) {
        EXPECT_FALSE(b) << c.to;
        continue;
      }
      ASSERT_TRUE(b) << c.to;
      EXPECT_EQ(b->NumberU64(), *c.next) << path << " to " << c.to;
    }
  }
}

// Names and contents disagree: raw RLP under .gz has to be read as it is, and gzip under .rlp or
// without an extension has to be unpacked. An empty file has no magic and counts as zero blocks,
// not as a truncated one.
TEST(ExportFileProvider, CompressionIsToldByContentNotName) {
  TempDir dir;
  const auto chain = MakeChain(5, 3);
  const std::vector<uint8_t> raw = EncodeBlocks(chain);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t blocks;
  } cases[] = {
      {"plain.gz", raw, 5},
      {"gzip.rlp", Gzip(raw), 5},
      {"gzip-without-extension", Gzip(raw, 2), 5},
      {"empty.gz", {}, 0},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    auto p = Open(dir.File(c.name));
    ASSERT_TRUE(p) << c.name;
    for (size_t i = 0; i < c.blocks; ++i) {
      auto [b, err] = p->NextBlock();
      ASSERT_FALSE(err) << c.name << ": " << Text(err);
      ASSERT_TRUE(b) << c.name;
      EXPECT_EQ(b->Hash(), chain[i]->Hash()) << c.name;
    }
    auto [end, err] = p->NextBlock();
    EXPECT_FALSE(end) << c.name;
    EXPECT_FALSE(err) << c.name << ": " << Text(err);
  }
}

TEST(ExportFileProvider, BadInput) {
  TempDir dir;
  std::vector<uint8_t> raw = EncodeBlocks(MakeChain(5, 3));
  std::vector<uint8_t> gz = Gzip(raw, 2);
  // Takes its copy by value, so raw and gz stay whole for the other cases. Dropping 10 bytes of
  // raw cuts into block 4, which leaves block 3 as the last complete one. Dropping 10 from gz
  // removes the 8-byte trailer and the end of the compressed data, so the block number is left
  // open there.
  auto cut = [](std::vector<uint8_t> v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
  };
  // A block and its header each claiming 4 GiB, then a hash cut short: the
  // stream reads what is there, no more.
  const std::vector<uint8_t> kHuge{0xfc, 0xff, 0xff, 0xff, 0xff, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xa0, 1, 2};
  std::vector<uint8_t> corruptGz = gz;
  corruptGz[gz.size() / 2] ^= 0xff;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string openErr;  // empty: opens
    std::string readErr;  // prefix of the first failing NextBlock's error
  } cases[] = {
      // The last complete block before the damage is named.
      {"truncated.rlp", cut(raw, 10), "", "error fast fwd: unexpected EOF after block 3"},
      {"truncated.rlp.gz", cut(gz, 10), "", "error fast fwd: unexpected EOF after block "},
      {"huge.rlp", kHuge, "", "error fast fwd: unexpected EOF (no complete block before it)"},
      {"huge.rlp.gz", Gzip(kHuge), "", "error fast fwd: unexpected EOF (no complete block before it)"},
      {"notalist.rlp", {0x83, 1, 2, 3}, "", "error fast fwd: "},
      {"corrupt.rlp.gz", corruptGz, "", "error fast fwd: "},
      {"magic-of-one-byte", {0x1f}, "", "error fast fwd: "},
      {"magic-without-method", {0x1f, 0x8b}, "unexpected EOF", ""},
      {"magic-with-another-method", {0x1f, 0x8b, 7, 0}, "gzip: invalid header", ""},
      {"gzip-then-garbage.rlp.gz", [&] {
         auto v = Gzip(raw);
         v.insert(v.end(), {1, 2, 3, 4});
         return v;
       }(), "", "error fast fwd: gzip: invalid header after block 4"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    WriteFile(path, c.bytes);
    auto [p, err] = NewBlockProviderFromExportFile(path);
    // Both magic bytes are needed for an error at opening: {0x1f, 0x8b} is taken for gzip and ends
    // inside its header, while {0x1f} alone opens as plain RLP and fails at the first block.
    if (!c.openErr.empty()) {
      EXPECT_EQ(Text(err), c.openErr) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << fmt::format("{}", err);
    Error readErr;
    testutil::AllocStats allocs = testutil::CountAllocations([&] {
      // The limit of 100 is well above the five blocks a file holds. A clean end breaks out with
      // readErr still empty, so damage mistaken for the end of the file fails the checks below.
      for (int i = 0; i < 100 && !readErr; ++i) {
        auto [b, e] = p->NextBlock();
        readErr = e;
        if (!b && !e) break;
      }
    });
    // Nothing near what a damaged length claims is ever asked for.
    EXPECT_LT(allocs.largest, size_t(1) << 20) << c.name;
    EXPECT_EQ(Text(readErr).rfind(c.readErr, 0), 0u) << c.name << ": " << fmt::format("{}", readErr);
    EXPECT_TRUE(readErr) << c.name;
    // FastFwd reports the same way.
    auto [q, qerr] = NewBlockProviderFromExportFile(path);
    EXPECT_EQ(Text(q->FastFwd(1000)).rfind("error fast fwd: ", 0), 0u) << c.name;
  }
  // A folder can be opened read-only on POSIX systems, so the provider has to refuse it itself,
  // with the same form of message as for a missing file.
  for (const std::string& path : {dir.File("missing.rlp"), dir.path().string()}) {
    auto [p, err] = NewBlockProviderFromExportFile(path);
    EXPECT_EQ(Text(err).rfind("open " + path + ": ", 0), 0u) << Text(err);
    EXPECT_FALSE(p);
  }
}

// Runs with the working folder and HOME at dir.
class InFolder {
 public:
  // back_ is set in the initializer list, before the working folder changes. HOME is copied into a
  // string, since setenv may invalidate the pointer getenv returned.
  explicit InFolder(const fs::path& dir) : back_(fs::current_path()) {
    const char* home = std::getenv("HOME");
    home_ = home != nullptr ? home : "";
    fs::current_path(dir);
    setenv("HOME", dir.c_str(), 1);
  }
  ~InFolder() {
    fs::current_path(back_);
    setenv("HOME", home_.c_str(), 1);
  }

 private:
  fs::path back_;
  std::string home_;
};

// Each row gives the printed line, the path passed to the opener and the start of the error.
// `chaindata` is a file of three bytes, so the opener is called for it; `sub` is a folder and
// /data/chaindata is expected to be missing, so those fail with dbPath empty, before the opener
// runs. The row with ?x=1 shows that a query is not part of the path.
TEST(BlockProviderForURI, SchemesAndPaths) {
  TempDir dir;
  WriteFile(dir.File("a b.rlp"), EncodeBlocks(MakeChain(2, 1)));
  WriteFile(dir.File("chaindata"), {1, 2, 3});
  fs::create_directory(dir.path() / "sub");
  WriteFile(dir.File("sub/x.rlp"), EncodeBlocks(MakeChain(2, 1)));
  // Declared after dir, so it is destroyed first: the working folder is back in its old place
  // before dir goes.
  InFolder in(dir.path());
  const std::string home = dir.path().string();
  struct Case {
    std::string uri;
    std::string out;      // what it prints
    std::string dbPath;   // the path the opener got; empty: not called
    std::string errText;  // prefix; empty: success
  } cases[] = {
      {"exportfile://" + dir.File("a%20b.rlp"), "Source of blocks: export file @ " + dir.File("a b.rlp") + "\n", "", ""},
      {"ExportFile:" + dir.File("a b.rlp"), "Source of blocks: export file @ " + dir.File("a b.rlp") + "\n", "", ""},
      // Relative paths, and the home folder.
      {"exportfile:a b.rlp", "Source of blocks: export file @ a b.rlp\n", "", ""},
      {"exportfile://sub/x.rlp", "Source of blocks: export file @ sub/x.rlp\n", "", ""},
      {"exportfile://~/sub/x.rlp", "Source of blocks: export file @ " + home + "/sub/x.rlp\n", "", ""},
      {"exportfile:~/a%20b.rlp", "Source of blocks: export file @ " + home + "/a b.rlp\n", "", ""},
      {"exportfile:///nonexistent/x.rlp", "Source of blocks: export file @ /nonexistent/x.rlp\n", "", "open /nonexistent/x.rlp: "},
      // A host is refused, whatever the scheme.
      {"exportfile://user@host/x.rlp", "", "", "parse \"exportfile://user@host/x.rlp\": names the host \"user@host\""},
      {"db://host:8545/chaindata", "", "", "parse \"db://host:8545/chaindata\": names the host \"host:8545\""},
      {"exportfile://[::1]/x.rlp", "", "", "parse \"exportfile://[::1]/x.rlp\": names the host \"[::1]\""},
      // A database source is opened only where a file is.
      {"db://" + dir.File("chaindata"), "Source of blocks: db @ " + dir.File("chaindata") + "\n", dir.File("chaindata"), "block source " + dir.File("chaindata") + " is not a chain database: open failed (an export file needs exportfile://)"},
      {"db://chaindata?x=1", "Source of blocks: db @ chaindata\n", "chaindata", "block source chaindata is not a chain database: open failed"},
      {"other:chaindata", "Source of blocks: db @ chaindata\n", "chaindata", "block source chaindata is not a chain database: open failed"},
      {"chaindata", "Source of blocks: db @ chaindata\n", "chaindata", "block source chaindata is not a chain database: open failed"},
      {"db:///data/chaindata", "Source of blocks: db @ /data/chaindata\n", "", "no such block source: /data/chaindata (an export file needs exportfile://)"},
      {"ftp://x/y", "Source of blocks: db @ x/y\n", "", "no such block source: x/y (an export file needs exportfile://)"},
      {"/plain/path", "Source of blocks: db @ /plain/path\n", "", "no such block source: /plain/path "},
      {"db:sub", "Source of blocks: db @ sub\n", "", "block source sub is not a chain database file (an export file needs exportfile://)"},
      {":nothing", "", "", "parse \":nothing\": missing protocol scheme"},
      {"db:///bad%zzescape", "", "", "parse \"db:///bad%zzescape\": invalid URL escape \"%zz\""},
      {"db:///ctl\x01", "", "", "parse "},
  };
  for (const Case& c : cases) {
    std::string opened;
    // Records the path and then fails, so a database row tests only that the opener is chosen and
    // what it is given; opened stays empty when it is not called.
    CreateDbFunc createDb = [&](const std::string& path) {
      opened = path;
      return std::pair<std::unique_ptr<ethdb::Database>, Error>(nullptr,
                                                                 common::errors::Wrap(Error(), "open failed"));
    };
    std::ostringstream out;
    auto [p, err] = BlockProviderForURI(c.uri, createDb, out);
    // The source line is expected even when opening fails, as for /nonexistent/x.rlp; a URI
    // refused while parsing prints nothing.
    EXPECT_EQ(out.str(), c.out) << c.uri;
    EXPECT_EQ(opened, c.dbPath) << c.uri;
    if (c.errText.empty()) {
      EXPECT_FALSE(err) << c.uri << ": " << fmt::format("{}", err);
      EXPECT_TRUE(p);
    } else {
      EXPECT_EQ(Text(err).rfind(c.errText, 0), 0u) << c.uri << ": " << fmt::format("{}", err);
    }
  }
}

TEST(OpenChainDb, ReadsWithoutChangingTheFile) {
  TempDir dir;
  const std::string path = dir.File("chaindata");
  {
    std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewBirchDatabase(path).first;
    for (const auto& b : MakeChain(3, 4)) {
      core::rawdb::WriteBlock(common::Background(), *db, *b);
      core::rawdb::WriteCanonicalHash(*db, b->Hash(), b->NumberU64());
    }
    db->Close();
  }
  // Taken after the writer has closed and compared after the reader has closed, so a change made
  // by opening, reading or closing would show.
  const std::string before = cmd::state::testing::Slurp(path);
  auto [db, err] = OpenChainDb(path, BirchReadOnlyOpener());
  ASSERT_FALSE(err) << Text(err);
  EXPECT_NE(core::rawdb::ReadCanonicalHash(*db, 2), common::Hash());
  db->Close();
  EXPECT_EQ(cmd::state::testing::Slurp(path), before);

  // A file that is no database says so and stays as it was.
  WriteFile(dir.File("text"), {'h', 'i', '\n'});
  auto [none, nerr] = OpenChainDb(dir.File("text"), BirchReadOnlyOpener());
  EXPECT_EQ(Text(nerr).rfind("chain database " + dir.File("text") + " is not a chain database: ", 0), 0u)
      << Text(nerr);
  // Nor is a missing one made.
  auto [missing, merr] = OpenChainDb(dir.File("missing"), BirchReadOnlyOpener());
  EXPECT_EQ(Text(merr), "no such chain database: " + dir.File("missing"));
  EXPECT_FALSE(fs::exists(dir.File("missing")));
  EXPECT_EQ(cmd::state::testing::Slurp(dir.File("text")), "hi\n");
}

TEST(BlockChainBlockProvider, NumbersFromZeroAndEndsAtTheFirstMissingBlock) {
  // The test keeps inner and hands the provider only a wrapper that refers to it, so inner can
  // still be asked after p.Close().
  std::unique_ptr<ethdb::BirchDatabase> inner = ethdb::NewMemDatabase();
  auto chain = MakeChain(5, 9);
  for (const auto& b : chain) {
    core::rawdb::WriteBlock(common::Background(), *inner, *b);
    core::rawdb::WriteCanonicalHash(*inner, b->Hash(), b->NumberU64());
  }
  auto db = std::make_unique<ethdb::testing::FailingDatabase>(*inner);
  // Moving the unique_ptr below hands over ownership but leaves the object where it is, so this
  // reference stays good for the reader function.
  ethdb::Database& reads = *db;
  BlockChainBlockProvider p(
      [&reads](uint64_t n) -> BlockPtr {
        common::Hash h = core::rawdb::ReadCanonicalHash(reads, n);
        if (h == common::Hash()) return nullptr;
        return core::rawdb::ReadBlock(reads, h, n);
      },
      std::move(db));
  for (const auto& want : chain) {
    auto [b, err] = p.NextBlock();
    ASSERT_FALSE(err);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Hash(), want->Hash());
  }
  auto [end, err] = p.NextBlock();
  EXPECT_FALSE(end);
  EXPECT_FALSE(err);
  // Positioning sets the next number outright, so after the end it can go back to block 3. Going
  // past the chain is no error either; the next read just finds nothing.
  EXPECT_FALSE(p.FastFwd(3));
  EXPECT_EQ(p.NextBlock().first->NumberU64(), 3u);
  EXPECT_FALSE(p.FastFwd(100));
  EXPECT_FALSE(p.NextBlock().first);
  EXPECT_FALSE(p.Close());
  // The provider closed the database it was given.
  EXPECT_TRUE(inner->Has(ethdb::AsBytes("b"), ethdb::AsBytes("k")).second);
}

TEST(BlockChainBlockProvider, CloseReleasesTheDatabaseFile) {
  cmd::state::testing::TempDir dir;
  const std::string path = dir.File("chaindata");
  {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    ASSERT_FALSE(err);
    for (const auto& b : MakeChain(2, 3)) {
      core::rawdb::WriteTd(*db, b->Hash(), b->NumberU64(), b->Difficulty());
      core::rawdb::WriteBlock(common::Background(), *db, *b);
      core::rawdb::WriteCanonicalHash(*db, b->Hash(), b->NumberU64());
    }
    // The same arguments give the same chain, so this is the hash of the last block written above.
    core::rawdb::WriteHeadBlockHash(*db, MakeChain(2, 3).back()->Hash());
    db->Close();
  }
  // Whether another handle can lock the file now.
  auto lockable = [&] {
    birch::Options opts;
    // With a short timeout a lock held elsewhere makes Open fail, which lockable reports as false.
    opts.Timeout = std::chrono::milliseconds(50);
    auto [h, err] = birch::DB::Open(path, 0600, &opts);
    if (err) return false;
    h->Close();
    return true;
  };
  auto [p, err] = NewBlockProviderFromDb(path, BirchOpener());
  ASSERT_FALSE(err) << fmt::format("{}", err);
  EXPECT_TRUE(p->NextBlock().first);
  EXPECT_FALSE(lockable());
  EXPECT_FALSE(p->Close());
  EXPECT_TRUE(lockable());
  // After Close a read gives no block instead of reaching into the closed database.
  EXPECT_FALSE(p->NextBlock().first);
}

}  // namespace
}  // namespace state::cmd::state::stateless
