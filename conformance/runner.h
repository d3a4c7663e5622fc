// The conformance runner: every case of every file of the chosen fixture
// families, each file's cases in a child process (so a crash, a Fatal or a
// case that never ends costs one failure, not the run), one line per failing
// case and one summary line per family.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace state::conformance {

// What a family's checker tells about the cases of one file, in order.
// Results fall between Start and Finish; one group may hold several results
// (a state test's post entries, say).
class Reporter {
 public:
  virtual ~Reporter() = default;
  // A group begins: its time limit starts and it runs in a fresh working
  // directory. name says what dies or hangs if the group never finishes.
  virtual void Start(const std::string& name) = 0;
  virtual void Finish() = 0;
  // what names the case: file, test, network or fork, indexes.
  virtual void Pass(const std::string& what) = 0;
  virtual void Fail(const std::string& what, const std::string& cause) = 0;
};

// A family: a folder below the fixture root, which of its files it reads,
// and how one file is checked. where is the file's path below the root.
struct Family {
  std::string name;
  std::string folder;
  std::function<bool(const std::filesystem::path&)> accepts;  // every file when empty
  std::function<void(const std::filesystem::path& file, const std::string& where, Reporter&)>
      check;
};

// The families of the fixture layout, in report order.
const std::vector<Family>& Families();

struct Options {
  std::vector<std::string> families;  // every family when empty
  unsigned workers = 1;
  std::chrono::seconds caseLimit{300};
  // How many of each family's slowest groups to print (none when 0).
  size_t slowest = 0;
};

struct Tally {
  std::string family;
  size_t passed = 0;
  size_t failed = 0;
  // Files of the known deviations (conformance/deviations), each printed as
  // "SKIP <file>: <reason>" and never run.
  size_t skipped = 0;
  // The slowest groups, slowest first: seconds and name (Options::slowest).
  std::vector<std::pair<double, std::string>> slowest;
};

// Runs the families below testutil::FixturesRoot(), printing failure and
// skip lines as they come and the summary lines ("<family>: N passed, N
// failed, N skipped") at the end to out.
std::vector<Tally> Run(const std::vector<Family>& families, const Options& options,
                       std::FILE* out);

}  // namespace state::conformance
