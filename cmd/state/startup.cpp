#include "cmd/state/startup.h"

#include "common/errors/panic.h"

namespace state::cmd::state {

void Startup(int argc, char** argv) {
  (void)argc;
  (void)argv;
  common::errors::InstallTerminateHandler();
}

}  // namespace state::cmd::state
