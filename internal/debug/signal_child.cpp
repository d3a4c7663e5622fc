// A child for the signal test: runs the pre-run step with a CPU profile
// (argv[1]), subscribes to the signals as the command tree would, reports
// each signal on standard output, and obeys "restart" (a second CPU profile
// into argv[2]) and "stop" from standard input until it is killed.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "internal/debug/flags.h"
#include "internal/debug/handler.h"
#include "internal/debug/setup.h"
#include "internal/debug/signals.h"
#include "metrics/thread.h"

namespace debug = state::internal::debug;

namespace {
void Say(const std::string& line) {
  std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  debug::Startup();
  debug::FlagValues flags = debug::FlagValues::Defaults();
  flags.Set("cpuprofile", std::string(argv[1]));
  if (auto err = debug::SetupCobra(flags)) {
    Say(fmt::format("setup failed: {}", err));
    return 2;
  }
  auto q = debug::NotifySignals();
  state::metrics::StartThread([q] {
    for (int n = 1;; ++n) {
      q->Wait();
      Say(fmt::format("signal {}", n));
    }
  });
  Say("ready");
  std::string cmd;
  while (std::getline(std::cin, cmd)) {
    if (cmd == "restart") {
      auto err = debug::Handler().StartCPUProfile(argv[2]);
      Say(err ? fmt::format("restart failed: {}", err) : std::string("restarted"));
    } else if (cmd == "stop") {
      auto err = debug::Handler().StopCPUProfile();
      Say(err ? fmt::format("stop failed: {}", err) : std::string("stopped"));
    }
  }
  // Standard input closed: wait to be killed.
  for (;;) pause();
}
