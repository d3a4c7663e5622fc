/*
 * Checks fixture files of several kinds and lists the families that pair a checking function with
 * a folder. A checker parses its file as one JSON object, walks the entries, hands them to the
 * code under test and turns each answer into a Pass or a Fail. The results of cases go between
 * Start and Finish, which bound the group that the runner times and blames; a failure of the file
 * as a whole is reported outside a group. The checkers share no state, and an exception that
 * leaves one ends the checking of its file.
 */
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cmd/state/stateless/fixture_replay.h"
#include "consensus/ethash/difficulty_fixture.h"
#include "conformance/runner.h"
#include "core/state_test_driver.h"
#include "core/testing/insert_driver.h"
#include "core/tx_fixture.h"
#include "core/vm/vm_fixture.h"

namespace state::conformance {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The parsed file, or a failure line for it (and a null document).
bool readJSON(const fs::path& file, const std::string& where, Reporter& rep, json& doc) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Tests the stream again after the copy. An empty file passes here, because only the string
  // stream notes that nothing was copied, and it then fails as text that does not parse.
  if (!in) {
    rep.Fail(where, "cannot read the file");
    return false;
  }
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, so bad input becomes an ordinary failure line.
  doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    rep.Fail(where, "does not parse as a JSON object");
    return false;
  }
  return true;
}

// Every post entry of every fork: one group per test.
void checkStateFile(const fs::path& file, const std::string& where, Reporter& rep) {
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  for (const auto& [name, test] : doc.items()) {
    rep.Start(fmt::format("{} {}", where, name));
    // Puts the test back into an object under its own name, so that RunFile gets a file's text
    // with one test in it and its results fall into this test's group.
    const std::string one = json{{name, test}}.dump();
    for (const auto& c : core::statetest::RunFile(where, one, {})) {
      if (c.failure.empty())
        rep.Pass(c.where);
      else
        rep.Fail(c.where, c.failure);
    }
    rep.Finish();
  }
}

// A blockchain test named by file, test and network.
std::string chainCaseName(const std::string& where, const std::string& name, const json& testCase) {
  // Without a string "network" the name stops after the test, so a malformed case can still be
  // reported.
  auto net = testCase.find("network");
  if (net == testCase.end() || !net->is_string()) return fmt::format("{} {}", where, name);
  return fmt::format("{} {} {}", where, name, net->get<std::string>());
}

// One chain per test through the chain manager.
void checkChainFile(const fs::path& file, const std::string& where, Reporter& rep) {
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  for (const auto& [name, testCase] : doc.items()) {
    const std::string what = chainCaseName(where, name, testCase);
    rep.Start(what);
    const common::errors::Error err = core::testing::RunInsertCase(testCase);
    if (err)
      rep.Fail(what, err.Message());
    else
      rep.Pass(what);
    rep.Finish();
  }
}

// The canonical chain of every test replayed by the stateless replay, the
// export files alternately plain and gzip-compressed.
void checkReplayFile(const fs::path& file, const std::string& where, Reporter& rep) {
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  // Counts the cases of this file only: the flag passed below is false for the first (0 % 2), true
  // for the second (1 % 2), and so on.
  size_t n = 0;
  for (const auto& [name, testCase] : doc.items()) {
    const std::string what = chainCaseName(where, name, testCase);
    // Has to come before the replay call: Start changes the working folder, and current_path()
    // would otherwise name the folder in use before this group.
    rep.Start(what);
    // The group's fresh working folder holds the replay's files.
    const std::string failure =
        cmd::state::stateless::ReplayFixtureCase(testCase, fs::current_path(), n++ % 2 == 1);
    if (failure.empty())
      rep.Pass(what);
    else
      rep.Fail(what, failure);
    rep.Finish();
  }
}

// Every key of a case except "rlp" and those that start with "_" is taken as a fork name whose
// value is the expected outcome. A case with three forks thus gives three results in one group.
void checkTransactionFile(const fs::path& file, const std::string& where, Reporter& rep) {
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  for (const auto& [name, c] : doc.items()) {
    rep.Start(fmt::format("{} {}", where, name));
    auto rlp = c.find("rlp");
    // A case without the encoded transaction costs one failure, whatever the number of its forks,
    // and still reaches Finish.
    if (rlp == c.end() || !rlp->is_string()) {
      rep.Fail(fmt::format("{} {}", where, name), "no \"rlp\"");
    } else {
      for (const auto& [fork, want] : c.items()) {
        if (fork == "rlp" || fork.starts_with("_")) continue;
        const std::string what = fmt::format("{} {} {}", where, name, fork);
        const core::TxCaseResult r = core::CheckTransactionCase(rlp->get<std::string>(), fork, want);
        if (r.failure.empty())
          rep.Pass(what);
        else
          rep.Fail(what, r.failure);
      }
    }
    rep.Finish();
  }
}

void checkVMFile(const fs::path& file, const std::string& where, Reporter& rep) {
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  for (const auto& [name, t] : doc.items()) {
    const std::string what = fmt::format("{} {}", where, name);
    rep.Start(what);
    std::string failure;
    // These two exception types are caught per case, so that a malformed one fails alone and the
    // loop goes on. Any other exception leaves the function and the file's remaining cases are not
    // run.
    try {
      failure = core::vm::CheckVMTest(t);
    } catch (const json::exception& e) {
      failure = fmt::format("malformed case: {}", e.what());
    } catch (const std::invalid_argument& e) {
      failure = fmt::format("malformed case: {}", e.what());
    }
    if (failure.empty())
      rep.Pass(what);
    else
      rep.Fail(what, failure);
    rep.Finish();
  }
}

// Looks at the file name alone, not at its folders. A file accepted here for which no rule is
// known fails in checkDifficultyFile instead of dropping out unnoticed.
bool isDifficultyFile(const fs::path& file) {
  return file.filename().string().starts_with("difficulty");
}

void checkDifficultyFile(const fs::path& file, const std::string& where, Reporter& rep) {
  const params::ChainConfig* rule = consensus::ethash::DifficultyFileRule(file.filename().string());
  if (rule == nullptr) return rep.Fail(where, "no rule is known for this difficulty file");
  json doc;
  if (!readJSON(file, where, rep, doc)) return;
  // The whole file is a single group, unlike in the other checkers, so the time limit covers all
  // its cases together.
  rep.Start(where);
  for (const auto& [name, t] : doc.items()) {
    const std::string what = fmt::format("{} {}", where, name);
    const std::string failure = consensus::ethash::CheckDifficultyCase(*rule, t);
    if (failure.empty())
      rep.Pass(what);
    else
      rep.Fail(what, failure);
  }
  rep.Finish();
}

// For a family named after its folder. The check comes before the optional filter here, while the
// fields of Family have them the other way round.
Family family(std::string folder, decltype(Family::check) check,
              decltype(Family::accepts) accepts = {}) {
  return Family{folder, folder, std::move(accepts), std::move(check)};
}

}  // namespace

const std::vector<Family>& Families() {
  // Built on the first call and never freed, so references to it stay valid until the process
  // ends. Names have to differ because families are chosen by name; the "stateless/" prefix tells
  // apart two families that read the same folder.
  static const auto* all = new std::vector<Family>{
      family("GeneralStateTests", checkStateFile),
      family("LegacyTests/Constantinople/GeneralStateTests", checkStateFile),
      family("BlockchainTests/ValidBlocks", checkChainFile),
      family("BlockchainTests/InvalidBlocks", checkChainFile),
      family("BlockchainTests/TransitionTests", checkChainFile),
      family("BlockchainTests/GeneralStateTests", checkChainFile),
      family("LegacyTests/Constantinople/BlockchainTests/ValidBlocks", checkChainFile),
      family("LegacyTests/Constantinople/BlockchainTests/InvalidBlocks", checkChainFile),
      family("LegacyTests/Constantinople/BlockchainTests/GeneralStateTests", checkChainFile),
      Family{"stateless/BlockchainTests/ValidBlocks", "BlockchainTests/ValidBlocks", {},
             checkReplayFile},
      Family{"stateless/BlockchainTests/TransitionTests", "BlockchainTests/TransitionTests", {},
             checkReplayFile},
      Family{"stateless/BlockchainTests/GeneralStateTests", "BlockchainTests/GeneralStateTests", {},
             checkReplayFile},
      Family{"stateless/LegacyTests/Constantinople/BlockchainTests/GeneralStateTests",
             "LegacyTests/Constantinople/BlockchainTests/GeneralStateTests", {}, checkReplayFile},
      family("TransactionTests", checkTransactionFile),
      family("VMTests", checkVMFile),
      Family{"BasicTests/difficulty", "BasicTests", isDifficultyFile, checkDifficultyFile},
  };
  return *all;
}

}  // namespace state::conformance
