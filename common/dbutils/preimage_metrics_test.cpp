// The preimage counters are registered under their names and count.
#include "common/dbutils/preimage_metrics.h"

#include <gtest/gtest.h>

#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::common::dbutils {
namespace {

TEST(PreimageMetrics, RegisteredInTheDefaultRegistry) {
  metrics::Enabled = true;  // before the counters are first made
  Startup();
  PreimageCounter()->Inc(3);
  PreimageHitCounter()->Inc(2);
  PreimageCounter()->Inc(1);
  auto all = metrics::DefaultRegistry().GetAll();
  ASSERT_TRUE(all.count("db/preimage/total"));
  ASSERT_TRUE(all.count("db/preimage/hits"));
  EXPECT_EQ(all["db/preimage/total"]["count"], metrics::Value(int64_t{4}));
  EXPECT_EQ(all["db/preimage/hits"]["count"], metrics::Value(int64_t{2}));
  // Start-up again hands out the same counters.
  Startup();
  EXPECT_EQ(PreimageCounter()->Count(), 4);
}

}  // namespace
}  // namespace state::common::dbutils
