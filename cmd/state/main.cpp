// The state command-line tool.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "cmd/state/startup.h"
#include "common/errors/error.h"
#include "internal/debug/cli.h"
#include "internal/debug/flags.h"
#include "internal/debug/setup.h"

namespace {

namespace debug = state::internal::debug;
using state::common::errors::Error;

// A subcommand and what it runs.
struct Command {
  CLI::App* app;
  std::function<Error()> run;
};

// Every command runs between the diagnostics pre-run and post-run steps; a
// failed command skips the post-run step.
int Run(const debug::FlagSet& flags, const Command& cmd) {
  if (Error err = debug::SetupCobra(flags)) {
    fmt::print(stderr, "Fatal: {}\n", err);
    return 1;
  }
  if (Error err = cmd.run()) {
    fmt::print("{}\n", err);
    return 1;
  }
  debug::Exit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  state::cmd::state::Startup(argc, argv);
  CLI::App app("state is a utility for Stateless ethereum clients", "state");
  debug::FlagValues flags = debug::FlagValues::Defaults();
  debug::AddFlags(app, flags);
  app.require_subcommand(0, 1);
  std::vector<Command> commands;
  CLI11_PARSE(app, argc, argv);
  for (const Command& cmd : commands) {
    if (cmd.app->parsed()) return Run(flags, cmd);
  }
  // The root command runs nothing of its own.
  std::fputs(app.help().c_str(), stdout);
  return 0;
}
