// The witness database's statistics file: one header however many runs
// append their rows.
#include "cmd/state/stateless/witness_stats_file.h"

#include <gtest/gtest.h>

#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::stateless {
namespace {

using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;

TEST(WitnessStatsFile, OneHeaderOverTheRowsOfEveryRun) {
  // Longer than the writer's buffer, so that it reaches the file in pieces
  // and the first piece holds no line end.
  const std::string longHeader(CsvWriter::kBufSize + 100, 'h');
  struct Case {
    const char* name;
    // Tells a missing file from an empty one; both have size 0 once opened, so both must receive
    // the header.
    bool exists;
    std::string before;
    std::string header;
    std::string want;
  };
  // In the third case the file is not empty, so "blockNum" is dropped and only 1 and 2 are added
  // after the 0 already there.
  const Case cases[] = {
      {"missing file", false, "", "blockNum", "blockNum\n1\n2\n"},
      {"empty file", true, "", "blockNum", "blockNum\n1\n2\n"},
      {"rows of a run before", true, "blockNum\n0\n", "blockNum", "blockNum\n0\n1\n2\n"},
      {"header in pieces, missing file", false, "", longHeader, longHeader + "\n1\n2\n"},
      {"header in pieces, rows before", true, "blockNum\n0\n", longHeader, "blockNum\n0\n1\n2\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.File("w.stats.csv");
    if (tc.exists) std::ofstream(path) << tc.before;
    {
      auto [f, err] = WitnessStatsFile::Open(path);
      ASSERT_FALSE(err) << err.Message();
      // Each string is a row of one field, and the first stands for the header.
      for (const std::string& field : {tc.header, std::string("1"), std::string("2")}) {
        ASSERT_FALSE(f->Csv().Write(std::span<const std::string>(&field, 1)));
      }
      // The destructor closes the descriptor without flushing, so rows still buffered have to be
      // flushed before the scope ends.
      ASSERT_FALSE(f->Csv().Flush());
    }
    EXPECT_EQ(Slurp(path), tc.want);
  }
}

TEST(WitnessStatsFile, OpenNamesThePath) {
  TempDir dir;
  // Opening creates a missing file but not its missing folder, which makes this path fail.
  const std::string path = dir.File("missing/w.stats.csv");
  auto [f, err] = WitnessStatsFile::Open(path);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err.Message(), "open " + path + ": No such file or directory");
}

TEST(WitnessStatsFile, AFailedWriteIsTheWritersToReturn) {
  // This device opens normally and reports size 0, so the header is not skipped; each write to it
  // fails for lack of space.
  auto [f, err] = WitnessStatsFile::Open("/dev/full");
  ASSERT_FALSE(err) << err.Message();
  const std::string header = "blockNum";
  // Succeeds because the short row only reaches the buffer; the flush is what meets the device's
  // error.
  ASSERT_FALSE(f->Csv().Write(std::span<const std::string>(&header, 1)));
  Error failed = f->Csv().Flush();
  ASSERT_TRUE(failed);
  EXPECT_EQ(f->Csv().Err(), failed);
}

}  // namespace
}  // namespace state::cmd::state::stateless
