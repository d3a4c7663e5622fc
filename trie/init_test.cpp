// The trie's metrics are registered under their names at start-up, and the
// resolvers time every rebuild in theirs.
#include "trie/init.h"

#include <gtest/gtest.h>

#include "ethdb/birch_database.h"
#include "metrics/enable.h"
#include "metrics/registry.h"
#include "metrics/timer.h"
#include "trie/resolver_stateful.h"
#include "trie/resolver_stateful_cached.h"
#include "trie/stateless_resolver.h"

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

// Runs after the test above, which turns the metrics on before they are made.
TEST(TrieInit, ResolversTimeEveryRebuild) {
  struct NoWitnesses final : WitnessStorage {
    std::pair<std::vector<uint8_t>, Error> GetWitnessesForBlock(uint64_t, uint32_t) override {
      return {{}, Error()};
    }
  } storage;
  auto db = ethdb::NewMemDatabase();
  const int64_t stateful = ResolveStatefulTimer()->Count(), ih = ResolveIHTimer()->Count(),
                stateless = ResolveStatelessTimer()->Count();
  EXPECT_FALSE(ResolverStateful(0, {}, hookSubtrie).RebuildTrie(db.get(), 1, true, false));
  EXPECT_FALSE(ResolverStatefulCached(0, {}, hookSubtrie).RebuildTrie(db.get(), 1, true, false, false));
  // An error still counts.
  EXPECT_TRUE(ResolverStatefulCached(0, {}, hookSubtrie).RebuildTrie(db.get(), 1, true, true, false));
  EXPECT_FALSE(ResolverStateless({}, hookSubtrie).RebuildTrie(storage, 1, 1, 0).second);
  EXPECT_EQ(ResolveStatefulTimer()->Count(), stateful + 1);
  EXPECT_EQ(ResolveIHTimer()->Count(), ih + 2);
  EXPECT_EQ(ResolveStatelessTimer()->Count(), stateless + 1);
}

}  // namespace
}  // namespace state::trie
