// Test support: the tool's start-up work, once per process.
#pragma once

#include "cmd/state/startup.h"

namespace state::cmd::state::testing {

// Execution needs the tables the start-up fills; later calls do nothing.
inline void StartTool() {
  static const bool started = [] {
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
    return true;
  }();
  (void)started;
}

}  // namespace state::cmd::state::testing
