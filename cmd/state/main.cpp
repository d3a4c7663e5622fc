// The state command-line tool.
#include <iostream>

#include "cmd/state/commands/commands.h"
#include "cmd/state/startup.h"

int main(int argc, char** argv) {
  state::cmd::state::Startup(argc, argv);
  return state::cmd::state::commands::Execute(argc, argv, std::cout);
}
