// The start-up scan of the raw command line.
#include "metrics/enable.h"

#include <string>
#include <vector>

#include "log/logger.h"
#include "metrics/expvar.h"
#include "metrics/meter.h"
#include "metrics/registry.h"

namespace state::metrics {

// Turns metrics on from the raw arguments, before real flag parsing. Startup creates the shared
// objects, stores the arguments and scans them; "--metrics.expensive" alone leaves enabled
// unchanged.
void ScanCommandLine(std::span<const std::string_view> words, bool& enabled, bool& expensive) {
  for (std::string_view word : words) {
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    if (word == kEnablerFlag && !enabled) {
      log::Info("Enabling metrics collection");
      enabled = true;
    }
    if (word == kExpensiveEnablerFlag && !expensive) {
      log::Info("Enabling expensive metrics collection");
      expensive = true;
    }
  }
}

void Startup(int argc, char** argv) {
  Arbiter();
  DefaultRegistry();
  EphemeralRegistry();
  AccountingRegistry();
  std::vector<std::string> args(argv, argv + argc);
  SetCommandLine(args);
  // These views point into args, which must therefore stay alive and unmodified until the scan
  // returns.
  std::vector<std::string_view> words(args.begin(), args.end());
  ScanCommandLine(words, Enabled, EnabledExpensive);
}

}  // namespace state::metrics
