// The walkthrough of docs/usage.md on the sample chain, through the state
// binary in an empty folder, step by step as a user types it: import the
// export file, check the chain database against it, check its change sets,
// replay it from the database, snapshot a past block and verify the
// snapshot, serve it to the reporters, and chart what they and the replay
// wrote. Each step's status and output are checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/chart/chart_testing.h"
#include "cmd/state/sample/sample_testing.h"
#include "cmd/state/stateless/files_testing.h"
#include "common/dbutils/buckets.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The last line of a CSV file of the reporters: "block, net, total".
std::string LastLine(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// The accounts the chain database's current state holds.
size_t CountAccounts(const std::string& path) {
  birch::Options o;
  o.ReadOnly = true;
  auto [db, err] = birch::DB::Open(path, 0, &o);
  EXPECT_FALSE(err) << err.Message();
  size_t accounts = 0;
  EXPECT_FALSE(db->View([&](birch::Tx& tx) -> common::errors::Error {
    birch::Cursor c(tx.Bucket(common::dbutils::NameBytes(common::dbutils::CurrentStateBucket)));
    for (auto [k, v] = c.First(); k; std::tie(k, v) = c.Next()) {
      if (k->size() == 32) ++accounts;
    }
    return {};
  }));
  db->Close();
  return accounts;
}

// The block's state root as the chain database's replay prints it.
std::string RootLine(const core::types::Block& b) {
  return fmt::format("Block number: {}\nBlock root hash: {:x}\n", b.NumberU64(), b.Root());
}

class Walkthrough : public ::testing::Test {
 protected:
  // Runs the binary in the walkthrough's folder (or a folder below it).
  testing::ProcessResult State(const std::vector<std::string>& args, const fs::path& sub = {}) {
    return testing::Run(STATE_BINARY, dir_.path() / sub, args, env_);
  }
  TempDir dir_;
  // The reporters keep their progress stores under $TMPDIR: inside the
  // folder, so the walkthrough leaves nothing behind.
  std::map<std::string, std::string> env_{{"TMPDIR", dir_.File("tmp")}};
};

TEST_F(Walkthrough, EverySevenStepsOnTheSample) {
  const std::string chaindata = dir_.File("chaindata");
  fs::create_directory(dir_.path() / "tmp");
  const core::types::Blocks& blocks = TheSample().blocks;

  // 1. Import: every block in, nothing but the chain database written.
  testing::ProcessResult r = State({"import", "--chaindata", "chaindata", "--blockSource",
                                    "exportfile://" + kSampleExport, "--genesis", kSampleGenesis});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Source of blocks: export file @ " + kSampleExport + "\nImported 300 blocks in "))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "; chain database chaindata holds blocks 0 to 300, ")) << r.out;
  std::set<std::string> listing;
  for (const auto& e : fs::directory_iterator(dir_.path())) listing.insert(e.path().filename().string());
  EXPECT_EQ(listing, (std::set<std::string>{"chaindata", "tmp"}));

  // 2. The chain database against the export file: every block matches.
  r = State({"verifyExportFile", "-f", kSampleExport, "--chaindata", "chaindata"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("Verified: blocks=     300\nExport file verified OK\n")) << r.out;

  // 3. Change sets: every block re-executed matches what the import stored.
  r = State({"checkChangeSets", "--chaindata", "chaindata", "--genesis", kSampleGenesis});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "Unexpected")) << r.out;
  EXPECT_TRUE(Contains(r.err, "Checked") && Contains(r.err, "blocks=301")) << r.err;

  // 4. The replay from the chain database gives the statistics of the
  // replay from the export file.
  for (const char* sub : {"from-db", "from-export"}) fs::create_directory(dir_.path() / sub);
  r = State({"stateless", "--blockSource", "db://" + chaindata, "--genesis", kSampleGenesis}, "from-db");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Source of blocks: db @ " + chaindata + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Processed 300 blocks\n")) << r.out;
  r = State({"stateless", "--blockSource", "exportfile://" + kSampleExport, "--genesis", kSampleGenesis},
            "from-export");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string stats = Slurp(dir_.path() / "from-export" / "stateless.csv");
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 301);
  EXPECT_EQ(Slurp(dir_.path() / "from-db" / "stateless.csv"), stats);

  // 5. A snapshot of block 150, checked against that block's root, and
  // verified again as a file of its own.
  r = State({"stateSnapshot", "--block", "150"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, RootLine(*blocks[149]))) << r.out;
  EXPECT_FALSE(Contains(r.out, "mismatching hash")) << r.out;
  r = State({"verifySnapshot", "--snapshot", "state_150"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "mismatching hash")) << r.out;

  // 6. The chain database served to the reporters.
  testing::Process server = testing::Start(STATE_BINARY, dir_.path(), {"serveDb", "--chaindata", "chaindata"});
  std::string addr;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       addr.empty() && std::chrono::steady_clock::now() < end;) {
    const std::string out = Slurp(server.io->File("out"));
    if (const size_t nl = out.find('\n'); nl != std::string::npos) {
      ASSERT_TRUE(out.starts_with("serving chaindata at 127.0.0.1:")) << out;
      addr = out.substr(std::string("serving chaindata at ").size(), nl - std::string("serving chaindata at ").size());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_FALSE(addr.empty()) << Slurp(server.io->File("err"));
  r = State({"gasLimits", "--remote-db-addr", addr});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string limits = Slurp(dir_.path() / "gas_limits.csv");
  EXPECT_EQ(std::count(limits.begin(), limits.end(), '\n'), 301) << limits.substr(0, 200);
  EXPECT_TRUE(limits.starts_with(fmt::format("0, {}\n", blocks[0]->GasLimit()))) << limits.substr(0, 200);
  r = State({"stateGrowth", "--remote-db-addr", addr});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.err, "Skipping a malformed remote key")) << r.err;
  // The accounts' running total ends at the accounts the state holds at
  // the head. The storage count takes nothing off for a slot cleared and
  // set again, so it only has to have rows, up to the head.
  const size_t accounts = CountAccounts(chaindata);
  const std::string accountRows = Slurp(dir_.path() / "accounts_growth.csv");
  EXPECT_TRUE(accountRows.starts_with("0, 8, 8\n")) << accountRows.substr(0, 100);
  EXPECT_TRUE(LastLine(accountRows).ends_with(fmt::format(", {}", accounts))) << LastLine(accountRows);
  const std::string storageRows = Slurp(dir_.path() / "storage_growth.csv");
  EXPECT_GT(std::count(storageRows.begin(), storageRows.end(), '\n'), 50) << storageRows;
  EXPECT_LE(std::stoull(LastLine(storageRows)), 300u) << storageRows;
  ASSERT_EQ(::kill(server.pid, SIGINT), 0);
  const testing::ProcessResult served = testing::Wait(server);
  EXPECT_EQ(served.status, 0) << served.out << served.err;
  EXPECT_EQ(served.out, "serving chaindata at " + addr + "\nstopped serving chaindata\n");

  // 7. The charts.
  for (const char* command : {"stateGrowthChart1", "stateGrowthChart2"}) {
    r = State({command});
    EXPECT_EQ(r.status, 0) << command << r.out << r.err;
  }
  r = State({"statelessChart", "--statsfile", "from-export/stateless.csv", "-o", "stateless.png",
             "--start-color", "0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* png : {"accounts_growth.png", "storage_growth.png", "stateless.png"}) {
    const chart::testing::Image img = chart::testing::DecodePNGFile(dir_.File(png));
    EXPECT_TRUE(img.ok) << png << ": " << img.error;
    EXPECT_GT(img.width, 0u) << png;
  }
}

}  // namespace
}  // namespace state::cmd::state::sample
