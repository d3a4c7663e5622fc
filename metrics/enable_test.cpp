// The start-up scan of the command line.
#include "metrics/enable.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "metrics/test_support.h"

namespace state::metrics {
namespace {

TEST(ScanCommandLine, Table) {
  struct Case {
    std::vector<std::string_view> words;
    bool enabled, expensive;
  } cases[] = {
      {{"state"}, false, false},
      {{"state", "metrics"}, true, false},
      {{"state", "-metrics"}, true, false},
      {{"state", "--metrics"}, true, false},
      {{"state", "---metrics"}, true, false},
      {{"state", "--metrics=1"}, false, false},
      {{"state", "--metrics=true"}, false, false},
      {{"state", "--Metrics"}, false, false},
      {{"state", "--metricsx"}, false, false},
      {{"state", "--metrics.expensive"}, false, true},
      {{"state", "--metrics", "--metrics.expensive"}, true, true},
      // A bare word given as another flag's value counts as well.
      {{"state", "--datadir", "metrics"}, true, false},
      // The program's own name is scanned too.
      {{"metrics"}, true, false},
      {{"--"}, false, false},
      {{""}, false, false},
  };
  for (const auto& c : cases) {
    bool enabled = false, expensive = false;
    ScanCommandLine(c.words, enabled, expensive);
    std::string line;
    for (auto w : c.words) line += std::string(w) + " ";
    EXPECT_EQ(enabled, c.enabled) << line;
    EXPECT_EQ(expensive, c.expensive) << line;
  }
}

TEST(ScanCommandLine, EachSwitchIsLoggedOnce) {
  metricstest::LogCapture logs;
  bool enabled = false, expensive = false;
  std::vector<std::string_view> words = {"state", "--metrics", "metrics", "--metrics.expensive",
                                         "-metrics.expensive"};
  ScanCommandLine(words, enabled, expensive);
  EXPECT_EQ(logs.Lines(), std::vector<std::string>({"info Enabling metrics collection",
                                                    "info Enabling expensive metrics collection"}));
  // A switch that is already on is not announced again.
  ScanCommandLine(words, enabled, expensive);
  EXPECT_EQ(logs.Lines().size(), 2u);
}

}  // namespace
}  // namespace state::metrics
