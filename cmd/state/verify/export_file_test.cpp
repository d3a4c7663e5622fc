// The export-file check over export files and chain databases of generated
// chains: the exact output of every way a run ends, and no watcher left
// behind.
#include "cmd/state/verify/export_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "common/io/io.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/testing/chain_maker.h"
#include "metrics/thread.h"
#include "params/networks.h"

namespace state::cmd::state::verify {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using common::errors::Error;

// Generated blocks are numbered 1 to 12; with the genesis a full export holds 13, so a complete
// run prints progress for 0 to 12.
constexpr size_t kBlocks = 12;
// The side branch leaves the main chain after this block.
constexpr size_t kForkAfter = 5;

struct Outcome {
  Error err;
  std::string out;
};

// The text is captured on failure as well, so a test can tell how many pairs matched before the
// error.
Outcome Verify(const std::string& file, const std::string& chaindata) {
  std::ostringstream out;
  Outcome o;
  o.err = ExportFile(file, chaindata, out);
  o.out = out.str();
  return o;
}

// "checking blocks..." and the progress text of blocks first to last.
std::string Progress(uint64_t first, uint64_t last) {
  // Both ends are included: Progress(0, 8) holds nine texts. They follow each other without line
  // ends, since each begins with its own carriage return.
  std::string s = "checking blocks...\n";
  for (uint64_t n = first; n <= last; ++n) s += ProgressText(n).View();
  return s;
}
// The leading line end closes the progress line, which has none of its own.
const std::string kVerified = "\nExport file verified OK\n";

// The chains are generated once and shared by the tests, which only read them. Databases and
// export files are made anew in each test's own directory, so names such as "chain.rlp" can be
// used again in another test without a clash.
class ExportFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::StartTool();
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    maker_ = new core::testing::ChainMaker(core::testing::FundedGenesis(config));
    // The genesis is not among the generated blocks, so block n is at index n - 1 of main_. The
    // index arithmetic in the tests rests on this.
    auto [main, err] =
        maker_->Generate(*maker_->Genesis(), kBlocks, core::testing::RandomWorkload(5));
    ASSERT_FALSE(err);
    main_ = new core::types::Blocks(std::move(main));
    // The parent is block 5 (index 4), so the three side blocks are numbered 6 to 8 and compete
    // with main blocks of the same numbers.
    auto [side, serr] =
        maker_->Generate(*(*main_)[kForkAfter - 1], 3, core::testing::RandomWorkload(6));
    ASSERT_FALSE(serr);
    side_ = new core::types::Blocks(std::move(side));
  }
  static void TearDownTestSuite() {
    delete side_;
    delete main_;
    delete maker_;
  }

  // A chain database holding the main chain up to block head.
  std::string Database(size_t head, const std::string& name = "chaindata") {
    // head must be between 1 and kBlocks, as it is turned into an index by taking one off. The
    // database is closed before its path is returned, because ExportFile opens it by path itself.
    const std::string path = dir_.File(name);
    auto [db, err] = ethdb::NewBirchDatabase(path);
    EXPECT_FALSE(err);
    EXPECT_FALSE(maker_->WriteToDatabase(*db, (*main_)[head - 1]->Hash()));
    db->Close();
    return path;
  }
  // The export of the chain ending at head, from the genesis on.
  std::string Export(const common::Hash& head, const std::string& name) {
    // Compression follows from the name, by the same ".gz" ending that ExportFile goes by when it
    // reads the file.
    const std::string path = dir_.File(name);
    EXPECT_FALSE(maker_->WriteExport(path, head, name.ends_with(".gz")));
    return path;
  }

  static core::testing::ChainMaker* maker_;
  static core::types::Blocks* main_;
  static core::types::Blocks* side_;
  TempDir dir_;
};
core::testing::ChainMaker* ExportFileTest::maker_ = nullptr;
core::types::Blocks* ExportFileTest::main_ = nullptr;
core::types::Blocks* ExportFileTest::side_ = nullptr;

TEST_F(ExportFileTest, ProgressTextIsRightAlignedInEightColumns) {
  // Eight columns are a minimum width: nine digits push the text wider instead of being cut. The
  // largest number has 20 digits, which makes 1 + 17 + 20 = 38 characters and still fits the 40 of
  // the buffer.
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {
      {0, "\rVerified: blocks=       0"},
      {7, "\rVerified: blocks=       7"},
      {12345678, "\rVerified: blocks=12345678"},
      {123456789, "\rVerified: blocks=123456789"},
      {UINT64_MAX, "\rVerified: blocks=18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.n).View(), c.want) << c.n;
}

TEST_F(ExportFileTest, TheSameChainVerifies) {
  const std::string db = Database(kBlocks);
  const common::Hash head = main_->back()->Hash();
  // The plain and the compressed export must give the same output to the byte.
  for (const char* name : {"chain.rlp", "chain.rlp.gz"}) {
    Outcome o = Verify(Export(head, name), db);
    EXPECT_FALSE(o.err) << name << ": " << o.err.Message();
    EXPECT_EQ(o.out, Progress(0, kBlocks) + kVerified) << name;
  }
  // Blocks the database holds beyond the file are never read.
  Outcome shorter = Verify(Export((*main_)[kForkAfter - 1]->Hash(), "short.rlp"), db);
  // The file ends with block 5 while the database goes on to 12; the end of the file decides, and
  // that is a success.
  EXPECT_FALSE(shorter.err) << shorter.err.Message();
  EXPECT_EQ(shorter.out, Progress(0, kForkAfter) + kVerified);
}

TEST_F(ExportFileTest, AnEmptyFileVerifies) {
  const std::string file = dir_.File("empty.rlp");
  std::ofstream(file).close();
  // The first read of the file yields no block, so the loop ends before the database is asked for
  // one and no progress text is printed.
  Outcome o = Verify(file, Database(kBlocks));
  EXPECT_FALSE(o.err) << o.err.Message();
  EXPECT_EQ(o.out, "checking blocks...\n" + kVerified);
}

TEST_F(ExportFileTest, TheFirstDifferenceIsTheError) {
  const std::string full = Export(main_->back()->Hash(), "chain.rlp");
  // An export from block 3 on, as the chain manager writes one.
  const std::string fromThree = dir_.File("from3.rlp");
  {
    // This database only feeds the chain manager; a name of its own keeps it apart from those the
    // cases create below.
    const std::string source = Database(kBlocks, "source");
    auto [db, err] = ethdb::NewBirchDatabase(source);
    ASSERT_FALSE(err);
    auto engine = consensus::ethash::NewFullFaker();
    auto [bc, berr] =
        core::NewBlockChain(*db, nullptr, maker_->Config(), *engine, core::vm::Config{});
    ASSERT_FALSE(berr);
    const int fd = open(fromThree.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    common::io::FileWriter w(fd);
    ASSERT_FALSE(bc->ExportN(w, 3, kBlocks));
    close(fd);
    // The chain manager was given the database by reference, so it is stopped and destroyed before
    // the database is closed.
    bc->Stop();
    bc.reset();
    db->Close();
  }
  // Both are block 6, the first after the fork: index 0 of the side branch and index 5 of the main
  // chain. Blocks 0 to 5 are common to both, hence the progress up to kForkAfter before the error.
  const common::Hash sideHash = (*side_)[0]->Hash(), mainHash = (*main_)[kForkAfter]->Hash();
  // The expected output ends at the last pair that matched. An export from block 3 meets database
  // block 0 in the first pair, so nothing follows the opening line; a database up to 8 lets nine
  // pairs through before block 9 is missed.
  struct Case {
    const char* name;
    std::string file;
    size_t head;  // of the database
    std::string out;
    std::string err;
  } cases[] = {
      {"an export that starts above block 0", fromThree, kBlocks, "checking blocks...\n",
       "block numbers mismatch: export=3 chaindata=0"},
      {"an export beyond the database", full, 8, Progress(0, 8),
       "could not find block #9 in chaindata"},
      {"a side branch", Export(side_->back()->Hash(), "side.rlp"), kBlocks, Progress(0, kForkAfter),
       fmt::format("hashes mismatch:\n\t<    export={:x}\n\t> chaindata={:x}\n", sideHash,
                   mainHash)},
  };
  for (const Case& c : cases) {
    // The index of the case names its database (db0, db1, db2), so no case writes into the
    // database of another.
    Outcome o = Verify(c.file, Database(c.head, fmt::format("db{}", &c - cases)));
    EXPECT_EQ(o.err.Message(), c.err) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

TEST_F(ExportFileTest, CompareBlocksChecksNumbersBeforeHashes) {
  // Index 2 is block 3, the number the expected messages carry.
  const core::types::Block& a = *(*main_)[2];
  struct Case {
    const char* name;
    const core::types::Block* chain;
    std::string err;
  } cases[] = {
      {"the same block", &a, ""},
      {"none", nullptr, "could not find block #3 in chaindata"},
      // Another block with another hash too: the numbers decide.
      {"another number", (*main_)[3].get(), "block numbers mismatch: export=3 chaindata=4"},
      {"the same number on another branch", nullptr, ""},
  };
  // A block numbered 3 of a branch of its own.
  auto [other, err] = maker_->Generate(*(*main_)[1], 1, [](core::testing::BlockGen& b) {
    b.SetExtra({1, 2, 3});
  });
  ASSERT_FALSE(err);
  // The last case can be completed only now that its block exists. The table keeps a bare pointer,
  // so the generated blocks must stay alive until the loop is done.
  cases[3].chain = other[0].get();
  cases[3].err = fmt::format("hashes mismatch:\n\t<    export={:x}\n\t> chaindata={:x}\n", a.Hash(),
                             other[0]->Hash());
  for (const Case& c : cases) EXPECT_EQ(compareBlocks(a, c.chain).Message(), c.err) << c.name;
}

TEST_F(ExportFileTest, BadSources) {
  const std::string full = Export(main_->back()->Hash(), "chain.rlp");
  const std::string bytes = Slurp(full);
  // The file cut inside its last block.
  const std::string truncated = dir_.File("truncated.rlp");
  // Ten bytes less leave blocks 0 to 11 whole and only block 12 broken, so the progress runs to
  // kBlocks - 1 before the error.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() - 10);
  const std::string nothing = dir_.File("nothing");

  Outcome o = Verify(truncated, Database(kBlocks));
  EXPECT_TRUE(o.err.Message().starts_with("error fast fwd: ")) << o.err.Message();
  EXPECT_EQ(o.out, Progress(0, kBlocks - 1));

  // The file is opened first: without it no database is made.
  o = Verify(dir_.File("missing.rlp"), nothing);
  EXPECT_TRUE(o.err) << o.out;
  EXPECT_NE(o.err.Message().find("missing.rlp"), std::string::npos) << o.err.Message();
  // Even the opening line is missing, because it is printed only once both sources are open.
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(nothing));

  // A chain-data path that names nothing is refused, and nothing is made.
  o = Verify(full, nothing);
  EXPECT_EQ(o.err.Message(), "no such chain database: " + nothing);
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(nothing));
}

TEST_F(ExportFileTest, NoWatcherOutlivesTheCall) {
  const std::string db = Database(kBlocks);
  const std::string file = Export(main_->back()->Hash(), "chain.rlp");
  using namespace std::chrono;
  // A stopped chain manager's ticker thread ends at its next tick, up to
  // five seconds on: the count is read once it held that long.
  auto settled = [] {
    // Each change of the count starts the wait afresh, so the value returned has stood still for
    // 5.5 seconds, longer than the slowest tick.
    int64_t count = metrics::LiveThreads();
    for (auto since = steady_clock::now(); steady_clock::now() - since < milliseconds(5500);) {
      std::this_thread::sleep_for(milliseconds(50));
      if (const int64_t now = metrics::LiveThreads(); now != count) {
        count = now;
        since = steady_clock::now();
      }
    }
    return count;
  };
  // This run is not measured: threads that a first run might leave for good are then part of the
  // count taken next.
  ASSERT_FALSE(Verify(file, db).err);
  const int64_t after = settled();
  const int64_t created = metrics::ThreadsCreated();
  ASSERT_FALSE(Verify(file, db).err);
  // Shows that the second run did start a thread; without that, an unchanged live count would
  // prove nothing.
  EXPECT_GT(metrics::ThreadsCreated(), created);
  int64_t now = metrics::LiveThreads();
  // The watcher reports that it is done just before its thread function returns, so the thread may
  // still be ending when ExportFile is back. The count therefore gets up to ten seconds to fall.
  for (auto start = steady_clock::now();
       now != after && steady_clock::now() - start < seconds(10);) {
    std::this_thread::sleep_for(milliseconds(50));
    now = metrics::LiveThreads();
  }
  EXPECT_EQ(now, after);
}

}  // namespace
}  // namespace state::cmd::state::verify
