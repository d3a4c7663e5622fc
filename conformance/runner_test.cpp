// The runner on a small copy of the fixture layout: one good and one broken
// case per family kind, taken from the shared fixtures; and the child
// processes' handling of cases that crash, hang or throw.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "conformance/command_testing.h"
#include "conformance/runner.h"
#include "testutil/fixtures.h"

#ifndef CONFORMANCE_BIN
#error "CONFORMANCE_BIN must name the runner binary"
#endif

namespace state::conformance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kOne = "0x" + std::string(63, '0') + "1";

// A fresh folder removed at the end; STATE_FIXTURES points at it meanwhile.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "conformance-test-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const char* old = std::getenv("STATE_FIXTURES");
    if (old != nullptr) old_ = old;
    hadOld_ = old != nullptr;
    ::setenv("STATE_FIXTURES", dir_.c_str(), 1);
  }
  ~TempRoot() {
    if (hadOld_)
      ::setenv("STATE_FIXTURES", old_.c_str(), 1);
    else
      ::unsetenv("STATE_FIXTURES");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }

 private:
  fs::path dir_;
  std::string old_;
  bool hadOld_ = false;
};

// The smallest file of a family in the shared fixtures, parsed.
json smallest(const fs::path& real, const std::string& folder, const std::string& prefix = "") {
  fs::path best;
  uintmax_t size = UINTMAX_MAX;
  for (const auto& e : fs::recursive_directory_iterator(real / folder)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    if (!e.path().filename().string().starts_with(prefix)) continue;
    if (e.file_size() < size) size = e.file_size(), best = e.path();
  }
  EXPECT_FALSE(best.empty()) << folder;
  std::ifstream in(best);
  return json::parse(in);
}

// The first test of doc as a good and a broken copy (broken by edit).
json pair(const json& doc, const std::function<void(json&)>& pick,
          const std::function<void(json&)>& breakIt) {
  json good = doc.begin().value();
  pick(good);
  json bad = good;
  breakIt(bad);
  return json{{"good", good}, {"broken", bad}};
}

using testing::Outcome;

Outcome runBinary(const std::string& args) {
  return testing::RunCommand(std::string(CONFORMANCE_BIN) + " " + args);
}

TEST(Runner, SmallLayoutGivesItsCountsAndFailureLines) {
  const fs::path real = testutil::FixturesRoot();
  ASSERT_TRUE(fs::is_directory(real)) << real;
  TempRoot root;

  // State tests: one post entry of one fork.
  const auto onePost = [](json& t) {
    auto post = t["post"];
    const std::string fork = post.begin().key();
    t["post"] = json{{fork, json::array({post.begin().value()[0]})}};
  };
  root.write("GeneralStateTests/stX/a.json",
             pair(smallest(real, "GeneralStateTests"), onePost,
                  [](json& t) { t["post"].begin().value()[0]["hash"] = kOne; })
                 .dump());
  // The Constantinople-era copy breaks by naming a fork nobody knows.
  root.write("LegacyTests/Constantinople/GeneralStateTests/stX/a.json",
             pair(smallest(real, "LegacyTests/Constantinople/GeneralStateTests"), onePost,
                  [](json& t) {
                    t["post"] = json{{"Atlantis", t["post"].begin().value()}};
                  })
                 .dump());
  // Chains: the broken copy expects another head.
  const auto keep = [](json&) {};
  const auto otherHead = [](json& t) { t["lastblockhash"] = kOne; };
  for (const char* folder :
       {"BlockchainTests/ValidBlocks", "BlockchainTests/InvalidBlocks",
        "BlockchainTests/TransitionTests", "BlockchainTests/GeneralStateTests",
        "LegacyTests/Constantinople/BlockchainTests/ValidBlocks",
        "LegacyTests/Constantinople/BlockchainTests/GeneralStateTests"}) {
    root.write(std::string(folder) + "/bcX/a.json", pair(smallest(real, folder), keep, otherHead).dump());
  }
  // LegacyTests/Constantinople/BlockchainTests/InvalidBlocks is left out: a
  // missing family folder is a failure.

  // Transactions: one fork entry; the broken copy turns its expectation
  // round (valid into refused, or refused into valid with some sender).
  root.write("TransactionTests/ttX/a.json",
             pair(smallest(real, "TransactionTests"),
                  [](json& c) {
                    for (const auto& [k, v] : c.items())
                      if (k != "rlp" && !k.starts_with("_")) {
                        c = json{{"rlp", c["rlp"]}, {k, v}};
                        break;
                      }
                  },
                  [](json& c) {
                    for (auto& [k, v] : c.items())
                      if (k != "rlp")
                        v = v.empty() ? json{{"hash", std::string(64, '0')},
                                             {"sender", std::string(40, '0')}}
                                      : json::object();
                  })
                 .dump());
  // The machine: the broken copy expects other logs, or a normal end where
  // the case halts; beside it, a file that does not parse.
  root.write("VMTests/vmX/a.json",
             pair(smallest(real, "VMTests"), keep, [](json& t) {
               if (t.contains("post"))
                 t["logs"] = kOne;
               else
                 t["post"] = json::object();
             }).dump());
  root.write("VMTests/vmX/b.json", "{ not json");
  // Difficulty: the file name picks the rule.
  root.write("BasicTests/difficultyFrontier.json",
             pair(smallest(real, "BasicTests", "difficultyFrontier"), keep,
                  [](json& t) { t["currentDifficulty"] = "1"; })
                 .dump());
  root.write("BasicTests/keyaddrtest.json", "[]");  // not a difficulty file: not read
  // A network part no rule knows; and the two known deviations, which are
  // not read (their content does not matter).
  root.write("BasicTests/difficultyOlimpic.json", "{}");
  root.write("BasicTests/difficultyMorden.json", "{ not json");
  root.write("TransactionTests/ttGasLimit/TransactionWithGasLimitxPriceOverflow.json",
             "{ not json");

  const Outcome r = runBinary("-j 3");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::map<std::string, std::string> summaries{
      {"GeneralStateTests", "1 passed, 1 failed, 0 skipped"},
      {"LegacyTests/Constantinople/GeneralStateTests", "1 passed, 1 failed, 0 skipped"},
      {"BlockchainTests/ValidBlocks", "1 passed, 1 failed, 0 skipped"},
      {"BlockchainTests/InvalidBlocks", "1 passed, 1 failed, 0 skipped"},
      {"BlockchainTests/TransitionTests", "1 passed, 1 failed, 0 skipped"},
      {"BlockchainTests/GeneralStateTests", "1 passed, 1 failed, 0 skipped"},
      {"LegacyTests/Constantinople/BlockchainTests/ValidBlocks", "1 passed, 1 failed, 0 skipped"},
      {"LegacyTests/Constantinople/BlockchainTests/InvalidBlocks", "0 passed, 1 failed, 0 skipped"},
      {"LegacyTests/Constantinople/BlockchainTests/GeneralStateTests",
       "1 passed, 1 failed, 0 skipped"},
      {"stateless/BlockchainTests/ValidBlocks", "1 passed, 1 failed, 0 skipped"},
      {"stateless/BlockchainTests/TransitionTests", "1 passed, 1 failed, 0 skipped"},
      {"stateless/BlockchainTests/GeneralStateTests", "1 passed, 1 failed, 0 skipped"},
      {"stateless/LegacyTests/Constantinople/BlockchainTests/GeneralStateTests",
       "1 passed, 1 failed, 0 skipped"},
      {"TransactionTests", "1 passed, 1 failed, 1 skipped"},
      {"VMTests", "1 passed, 2 failed, 0 skipped"},
      {"BasicTests/difficulty", "1 passed, 2 failed, 1 skipped"},
  };
  for (const auto& [family, counts] : summaries)
    EXPECT_NE(r.out.find("\n" + family + ": " + counts + "\n"), std::string::npos)
        << family << "\n" << r.out;
  for (const char* line : {
           "FAIL GeneralStateTests/stX/a.json broken ",
           "FAIL LegacyTests/Constantinople/GeneralStateTests/stX/a.json broken Atlantis #0: ",
           "FAIL BlockchainTests/ValidBlocks/bcX/a.json broken Istanbul: head ",
           // The replay walks back from the head the case names.
           "FAIL BlockchainTests/ValidBlocks/bcX/a.json broken Istanbul: export: no block ",
           "FAIL LegacyTests/Constantinople/BlockchainTests/InvalidBlocks: fixture folder missing",
           "FAIL TransactionTests/ttX/a.json broken ",
           "FAIL VMTests/vmX/a.json broken: ",
           "FAIL VMTests/vmX/b.json: does not parse",
           "FAIL BasicTests/difficultyFrontier.json broken: difficulty ",
           "FAIL BasicTests/difficultyOlimpic.json: no rule is known for this difficulty file",
           "SKIP BasicTests/difficultyMorden.json: the retired test network's rules cannot be "
           "reconstructed from its name\n",
           "SKIP TransactionTests/ttGasLimit/TransactionWithGasLimitxPriceOverflow.json: the gas "
           "limit is a 64-bit field by design",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("FAIL GeneralStateTests/stX/a.json good"), std::string::npos) << r.out;

  // One family alone; and a family nobody knows.
  const Outcome one = runBinary("-f BasicTests/difficulty");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out.find("VMTests"), std::string::npos) << one.out;
  EXPECT_EQ(runBinary("-f Nothing").status, 2);
}

// Cases that take their child down, hang or throw, each in its own file;
// then a case that checks its working directory is its own.
TEST(Runner, ChildrenThatDieHangOrThrowAreFailures) {
  TempRoot root;
  for (const char* name : {"abort", "hang", "throw", "fresh1", "fresh2"})
    root.write(std::string("Fake/") + name + ".json", "{}");
  Family fake{"Fake", "Fake", {}, [](const fs::path& file, const std::string& where, Reporter& rep) {
                const std::string kind = file.stem().string();
                rep.Start(where);
                if (kind == "abort") {
                  std::printf("about to fall over\n");
                  std::fflush(stdout);
                  std::abort();
                }
                if (kind == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
                if (kind == "throw") throw std::runtime_error("thrown from a case");
                // Each case starts in an empty directory of its own.
                const bool fresh = fs::is_empty(fs::current_path()) &&
                                   fs::current_path() != fs::temp_directory_path();
                std::ofstream("left-behind") << "x";
                if (fresh)
                  rep.Pass(where);
                else
                  rep.Fail(where, "the working directory is not fresh");
                rep.Finish();
              }};
  Options options;
  options.workers = 5;
  options.caseLimit = std::chrono::seconds(2);
  FILE* out = std::tmpfile();
  // The children's folders go below a temporary directory of the test's own,
  // which must be empty again however the children ended.
  const fs::path tmp = root.dir() / "tmp";
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const auto tallies = conformance::Run({fake}, options, out);
  if (oldTmp != nullptr)
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  std::rewind(out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  ASSERT_EQ(tallies.size(), 1u);
  EXPECT_EQ(tallies[0].passed, 2u) << text;
  EXPECT_EQ(tallies[0].failed, 3u) << text;
  EXPECT_NE(text.find("FAIL Fake/abort.json: the child process died (killed by signal 6); last "
                      "output: about to fall over"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("FAIL Fake/hang.json: ran past the 2 s limit"), std::string::npos) << text;
  EXPECT_NE(text.find("FAIL Fake/throw.json: threw: thrown from a case"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Fake: 2 passed, 3 failed, 0 skipped"), std::string::npos) << text;
}

}  // namespace
}  // namespace state::conformance
