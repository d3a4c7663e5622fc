// The state command-line tool.
#include <iostream>

#include "cmd/state/commands/commands.h"
#include "cmd/state/startup.h"
#ifdef STATE_HEAP_SAMPLES
#include "internal/debug/heap_sample.h"
#endif

// Startup sees the arguments before the command tree does; the result of Execute becomes the exit
// status of the process.
int main(int argc, char** argv) {
#ifdef STATE_HEAP_SAMPLES
  state::internal::debug::StartHeapSampling();
#endif
  state::cmd::state::Startup(argc, argv);
  return state::cmd::state::commands::Execute(argc, argv, std::cout);
}
