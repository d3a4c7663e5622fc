// The state command-line tool.
#include <CLI/CLI.hpp>

#include "cmd/state/startup.h"

int main(int argc, char** argv) {
  state::cmd::state::Startup(argc, argv);
  CLI::App app("state is a utility for Stateless ethereum clients", "state");
  app.require_subcommand(0);
  CLI11_PARSE(app, argc, argv);
  if (argc == 1) std::fputs(app.help().c_str(), stdout);
  return 0;
}
