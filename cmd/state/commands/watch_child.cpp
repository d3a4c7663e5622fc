// A child for the signal test: installs the log handler as the pre-run hook
// does, makes argv[1] root contexts, says "ready", and says "done" once every
// context has ended.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cmd/state/commands/root_context.h"
#include "internal/debug/flags.h"
#include "internal/debug/setup.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace debug = state::internal::debug;
  debug::Startup();
  if (debug::SetupCobra(debug::FlagValues::Defaults())) return 2;
  std::vector<std::unique_ptr<state::cmd::state::commands::RootContext>> roots;
  for (int i = 0; i < std::atoi(argv[1]); ++i) roots.push_back(state::cmd::state::commands::rootContext());
  std::printf("ready\n");
  std::fflush(stdout);
  for (const auto& r : roots) r->Context().Wait();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
