// The state tool with a commit clock that moves on by STATE_CLOCK_STEP
// seconds (default 20) each time it is read: a replay then commits its state
// file every few blocks, so a test that kills it at random needs no minutes.
#include <cstdlib>
#include <iostream>

#include "cmd/state/commands/commands.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"

int main(int argc, char** argv) {
  state::cmd::state::Startup(argc, argv);
  const char* step = std::getenv("STATE_CLOCK_STEP");
  static state::cmd::state::stateless::testing::StepClock clock(
      std::chrono::seconds(step != nullptr ? std::atoi(step) : 20));
  state::cmd::state::commands::SetCommitClockForTest(&clock);
  return state::cmd::state::commands::Execute(argc, argv, std::cout);
}
