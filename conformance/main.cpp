// conformance: runs the fixture families below $STATE_FIXTURES (or the
// shared copy beside the repository) and prints one line per failing case
// and one summary line per family. Exit status 0 only when nothing failed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "conformance/runner.h"
#include "core/state_test_driver.h"
#include "log/logger.h"

int main(int argc, char** argv) {
  using namespace state::conformance;
  CLI::App app{"Runs the conformance fixtures, family by family"};
  Options options;
  options.workers = std::max(1u, std::thread::hardware_concurrency());
  unsigned limit = static_cast<unsigned>(options.caseLimit.count());
  bool list = false;
  app.add_option("-f,--family", options.families, "families to run (all when none is given)");
  app.add_option("-j,--workers", options.workers, "child processes at once (one per processor)")
      ->check(CLI::PositiveNumber);
  app.add_option("--case-limit", limit, "seconds one case may run before it fails")
      ->check(CLI::PositiveNumber);
  app.add_option("--slowest", options.slowest, "print each family's N slowest groups of cases");
  app.add_flag("--list", list, "print the family names and exit");
  CLI11_PARSE(app, argc, argv);
  options.caseLimit = std::chrono::seconds(limit);

  if (list) {
    for (const Family& f : Families()) std::printf("%s\n", f.name.c_str());
    return 0;
  }
  for (const std::string& name : options.families) {
    if (std::none_of(Families().begin(), Families().end(),
                     [&](const Family& f) { return f.name == name; })) {
      std::fprintf(stderr, "unknown family %s (--list names them)\n", name.c_str());
      return 2;
    }
  }
  // Once, before any child is forked, so that every child inherits it.
  state::core::statetest::StartPackages();
  state::log::Root().SetHandler(state::log::DiscardHandler());
  size_t failed = 0;
  for (const Tally& t : Run(Families(), options, stdout)) failed += t.failed;
  return failed == 0 ? 0 : 1;
}
