// The chart commands of the built tool, run from a folder of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/state/chart/chart_testing.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::chart {
namespace {

namespace fs = std::filesystem;

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;

// A working folder for the tool, with its outputs kept beside it.
class ToolDir {
 public:
  // top_ is declared before work_, so the folder exists by the time the path inside it is built.
  ToolDir() : work_(top_.path() / "work") { fs::create_directory(work_); }
  const fs::path& work() const { return work_; }

  struct Run {
    int status;
    std::string out, err;
  };
  // args need no quoting.
  Run State(const std::string& args) const {
    const std::string out = top_.File("out"), err = top_.File("err");
    // STATE_BINARY is a string literal joined to its neighbours by the compiler. The paths are in
    // single quotes, while args is left bare for the shell to split into words.
    const std::string line = "cd '" + work_.string() + "' && '" STATE_BINARY "' " + args + " >'" +
                             out + "' 2>'" + err + "'";
    const int st = std::system(line.c_str());
    // A run that did not exit by itself, such as one ended by a signal, gives -1, which matches no
    // expected status.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(out), Slurp(err)};
  }

 private:
  TempDir top_;
  fs::path work_;
};

TEST(ChartCommands, StatelessChartTakesItsFlagsAndReportsErrors) {
  ToolDir dir;
  // Two rows are too few for the sliding averages, so the notice about raw data is expected twice
  // on stderr. With --from 2 a single row is left, and the count in the notice drops to 1.
  testing::WriteCsv((dir.work() / "stats.csv").string(),
                    {"blockNum", "maxTrieSize", "witnessesSize"},
                    {{"1", "2", "3"}, {"2", "4", "6"}});
  const std::string shortData = "len of data is too short for sliding avgs: 2, will use raw data\n";
  // An unknown filter value is reported on stdout and the chart is still written. The colour limit
  // follows from the palette: 6 colours less 2 series leaves 4 as the highest start. That case
  // expects the data notices too, so the data is read before the colour is refused.
  struct Case {
    std::string args;
    int status;
    std::string out, err;
    const char* file;  // written, or nullptr
  } cases[] = {
      {"statelessChart --statsfile stats.csv -o one.png --filter 1,7 --start-color 2", 0,
       "invalid filter value found: 7, ignoring\none.png\n", shortData + shortData, "one.png"},
      {"statelessChart --statsfile stats.csv --output two.png --from 2", 0, "two.png\n",
       "len of data is too short for sliding avgs: 1, will use raw data\n"
       "len of data is too short for sliding avgs: 1, will use raw data\n",
       "two.png"},
      {"statelessChart --statsfile stats.csv -o three.png --start-color 5", 1,
       "--start-color 5 is out of range: with 2 series it must be from 0 to 4 (the palette has 6 "
       "colours)\n",
       shortData + shortData, nullptr},
      {"statelessChart --statsfile none.csv -o four.png", 1,
       "open none.csv: No such file or directory\n", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolDir::Run r = dir.State(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.file != nullptr) {
      EXPECT_TRUE(fs::exists(dir.work() / c.file));
    }
  }
  // A refused run must not leave an image behind, not even a partial one.
  EXPECT_FALSE(fs::exists(dir.work() / "three.png"));
  EXPECT_FALSE(fs::exists(dir.work() / "four.png"));
}

TEST(ChartCommands, GrowthChartsReadTheWorkingDirectory) {
  ToolDir dir;
  // The folder is still empty, yet the error is about the window, so that flag is checked before
  // the input file is opened.
  ToolDir::Run r = dir.State("stateGrowthChart1 --window -3");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Fatal: window should be >= 1\n");
  // The fatal line goes to both streams, so it is seen even when one of them is redirected.
  EXPECT_EQ(r.err, r.out);

  // With a valid window the run gets as far as the missing file, and the message names the command
  // that makes it.
  r = dir.State("stateGrowthChart1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Fatal: open accounts_growth.csv: No such file or directory; the stateGrowth command "
            "writes it into the working directory\n");

  // Only the storage growth and the gas limits are supplied. Success therefore shows that the
  // second chart does not need accounts_growth.csv, and the last check that it does not write the
  // first chart's image.
  std::ofstream(dir.work() / "storage_growth.csv") << "0, 5, 5\n10, 5, 10\n20, 6, 16\n";
  std::ofstream(dir.work() / "gas_limits.csv") << "0, 5000\n1, 5000\n";
  r = dir.State("stateGrowthChart2 --start 10 --window 16");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(dir.work() / "storage_growth.png"));
  EXPECT_FALSE(fs::exists(dir.work() / "accounts_growth.png"));
}

}  // namespace
}  // namespace state::cmd::state::chart
