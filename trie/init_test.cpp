// The trie's metrics are registered under their names at start-up.
#include "trie/init.h"

#include <gtest/gtest.h>

#include "metrics/enable.h"
#include "metrics/registry.h"
#include "metrics/timer.h"

namespace state::trie {
namespace {

TEST(TrieInit, RegistersTheMetrics) {
  metrics::Enabled = true;  // before the metrics are first made
  Init();
  auto all = metrics::DefaultRegistry().GetAll();
  for (std::string_view name : kMetricNames) EXPECT_EQ(all.count(std::string(name)), 1u) << name;
  EXPECT_EQ(all.size(), std::size(kMetricNames));
  // The resolver timers are the registered ones.
  ResolveIHTimer()->Update(std::chrono::milliseconds(3));
  EXPECT_EQ(metrics::DefaultRegistry().GetAll()["trie/resolve/ih"]["count"],
            metrics::Value(int64_t{1}));
  Init();
  EXPECT_EQ(ResolveIHTimer()->Count(), 1);
}

}  // namespace
}  // namespace state::trie
