/*
 * Tests the statistics file, the CSV writer under it and the witness database, using temporary
 * folders, an in-memory database and byte vectors as sinks. Small helpers build fixed statistics
 * and witnesses, so that the expected text and bytes can be spelled out or rebuilt. A writer that
 * fails every write shows when an error surfaces through the buffering.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/stats_file.h"
#include "cmd/state/stateless/witness_db.h"
#include "ethdb/birch_database.h"
#include "ethdb/errors.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;

// Gives every column its own value, so that swapped columns show. Stats(1) has total 100,
// structure 2, leaf keys 3, leaf values 4, codes 5 and hashes 6, which the file's column order
// turns into "1,100,5,3,4,2,6".
trie::BlockWitnessStats Stats(uint64_t base) {
  // Columns: structure, leaf_keys, leaf_values, codes, hashes.
  return trie::BlockWitnessStats(base * 100, {base + 1, base + 2, base + 3, base + 4, base + 5});
}

TEST(StatsFile, HeaderOnlyInANewFileAndRowsAppended) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string path = tmp.File("stateless.csv");
  std::ostringstream out;
  {
    auto [f, err] = StatsFile::New(path, out);
    ASSERT_FALSE(err) << fmt::format("{}", err);
    EXPECT_FALSE(f->AddRow(1, Stats(1)));
    EXPECT_FALSE(f->AddRow(2, Stats(2)));
    EXPECT_FALSE(f->Close());
  }
  EXPECT_EQ(out.str(), "writing header\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // No permission bit for group or others may be set; the umask can only take bits away from 0600.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  {
    auto [f, err] = StatsFile::New(path, out);
    ASSERT_FALSE(err);
    EXPECT_FALSE(f->AddRow(3, Stats(3)));
    EXPECT_FALSE(f->Close());
  }
  EXPECT_EQ(out.str(), "writing header\n") << "a second run writes no header";
  EXPECT_EQ(Slurp(path),
            "BlockNumber,BlockWitnessSize,CodesSize,LeafKeysSize,LeafValuesSize,StructureSize,"
            "HashesSize\n"
            "1,100,5,3,4,2,6\n"
            "2,200,6,4,5,3,7\n"
            "3,300,7,5,6,4,8\n");
  // Opening creates a missing file but not its missing folder, so New has to return the error.
  auto [f, err] = StatsFile::New((dir / "missing" / "x.csv").string(), out);
  EXPECT_TRUE(err);
}

// A writer that fails every write.
class BrokenWriter final : public common::io::Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t>) override {
    return {0, common::errors::Wrap(Error(), "disk full")};
  }
};

TEST(CsvWriter, QuotesWhereNeededAndKeepsTheFirstFailure) {
  std::vector<uint8_t> bytes;
  common::io::VectorWriter sink(bytes);
  CsvWriter w(sink);
  // A comma, a quote, a leading space and a line break each force quoting, and inner quotes are
  // doubled. Plain and empty fields stay bare.
  const std::string rec[] = {"plain", "a,b", "say \"hi\"", " lead", "two\nlines", ""};
  EXPECT_FALSE(w.Write(rec));
  EXPECT_TRUE(bytes.empty()) << "buffered until flushed";
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "plain,\"a,b\",\"say \"\"hi\"\"\",\" lead\",\"two\nlines\",\n");

  BrokenWriter broken;
  CsvWriter b(broken);
  // This write succeeds because it only fills the buffer. The failure appears at the flush, and a
  // later write returns the same one again.
  EXPECT_FALSE(b.Write(rec));
  EXPECT_EQ(fmt::format("{}", b.Flush()), "disk full");
  EXPECT_EQ(fmt::format("{}", b.Write(rec)), "disk full");
}

std::vector<trie::Witness> ThreeWitnesses() {
  trie::Witness w1, w2, w3;
  common::Hash h;
  h.data()[0] = 0xAB;
  w1.Operators.push_back(trie::OperatorHash{h});
  w2.Operators.push_back(trie::OperatorEmptyRoot{});
  w3.Operators.push_back(trie::OperatorLeafValue{{1, 2, 3, 16}, std::vector<uint8_t>{7, 7}});
  return {w1, w2, w3};
}

std::vector<uint8_t> Serialised(const trie::Witness& w) {
  std::vector<uint8_t> out;
  common::io::VectorWriter sink(out);
  auto [stats, err] = w.WriteTo(sink);
  EXPECT_FALSE(err);
  return out;
}

// The key is the block number in eight bytes followed by the limit in four, both with the lowest
// byte first. For the limit 4194304, which is 0x400000, the 0x40 is the third limit byte and so
// lands at index 10.
TEST(WitnessDb, KeyLayout) {
  struct Case {
    uint64_t block;
    uint32_t limit;
    std::array<uint8_t, 12> want;
  } cases[] = {
      {0, 0, {}},
      {0x0102030405060708, 0x0a0b0c0d, {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a}},
      {1, 4194304, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(deriveDbKey(c.block, c.limit), c.want) << c.block;
}

TEST(WitnessDb, StoresWitnessesJoinedAndReadsByBlockAndLimit) {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  std::vector<uint8_t> csv;
  common::io::VectorWriter sink(csv);
  CsvWriter stats(sink);
  auto [w, err] = WitnessDBWriter::New(*db, stats);
  ASSERT_FALSE(err);
  std::vector<trie::Witness> ws = ThreeWitnesses();
  w->MustUpsert(7, 1000, ws);
  // A single witness, whose stored value must be its plain serialisation with no joining byte.
  w->MustUpsert(8, 1000, std::span(ws).first(1));

  std::vector<uint8_t> want = Serialised(ws[0]);
  for (size_t i = 1; i < ws.size(); ++i) {
    // One byte stands between neighbours and none at either end, so three witnesses are joined by
    // two of them.
    want.push_back(0xBB);
    std::vector<uint8_t> s = Serialised(ws[i]);
    want.insert(want.end(), s.begin(), s.end());
  }
  WitnessDBReader r(*db);
  auto [got, gerr] = r.GetWitnessesForBlock(7, 1000);
  ASSERT_FALSE(gerr);
  EXPECT_EQ(got, want);
  // The stored value reads back as the three witnesses.
  common::io::SpanReader in(got);
  for (const trie::Witness& w0 : ws) {
    // All the calls share one reader, so each must leave it where the next witness can be read,
    // past the joining byte.
    auto [back, rerr] = trie::NewWitnessFromReader(in, false);
    ASSERT_FALSE(rerr) << fmt::format("{}", rerr);
    EXPECT_EQ(back, w0);
  }
  EXPECT_EQ(r.GetWitnessesForBlock(8, 1000).first, Serialised(ws[0]));
  // One pair misses by its limit and the other by its block, as both are part of the key.
  for (auto [block, limit] : {std::pair<uint64_t, uint32_t>{7, 999}, {9, 1000}}) {
    auto [none, nerr] = r.GetWitnessesForBlock(block, limit);
    EXPECT_TRUE(common::errors::Is(nerr, ethdb::ErrKeyNotFound)) << fmt::format("{}", nerr);
  }
  // The test never flushes the CSV writer itself, so the rows must have reached the sink by the
  // time MustUpsert returns.
  EXPECT_EQ(std::string(csv.begin(), csv.end()),
            "blockNum,maxTrieSize,witnessesSize\n7,1000," + std::to_string(want.size()) +
                "\n8,1000," + std::to_string(Serialised(ws[0]).size()) + "\n");
}

TEST(WitnessDbDeathTest, AStatisticsFailureIsFatal) {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  BrokenWriter broken;
  CsvWriter stats(broken);
  auto [w, err] = WitnessDBWriter::New(*db, stats);  // buffered: no failure yet
  ASSERT_FALSE(err);
  std::vector<trie::Witness> ws = ThreeWitnesses();
  // The statement runs in a child process, and the message is matched against what that child
  // prints to stderr.
  EXPECT_DEATH(w->MustUpsert(1, 1, ws), "error while writing stats: disk full");
}

}  // namespace
}  // namespace state::cmd::state::stateless
