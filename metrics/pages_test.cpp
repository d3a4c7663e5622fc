// The JSON and Prometheus pages over a fixture registry. The published
// variables are process-wide, so this binary holds only these tests.
#include "metrics/pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "metrics/counter.h"
#include "metrics/expvar.h"
#include "metrics/gauge.h"
#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/resetting_timer.h"
#include "metrics/sample.h"
#include "metrics/test_support.h"
#include "metrics/timer.h"

namespace state::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Returns the first header with this exact name. The "<absent>" marker makes a missing header show
// up plainly in a failed comparison.
std::string Header(const Page& p, const std::string& name) {
  for (const auto& [k, v] : p.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

// Counter, gauge with upper case, '.' and '-', meter, timer of 15 ms values,
// an empty and a filled resetting timer.
class PagesTest : public testing::Test {
 protected:
  // Builds the registry along a fixed time line, on which the expected rates in both golden pages
  // depend. Both meters are created at second 0, the timer is updated at second 2 and the plain
  // meter is marked at second 5.
  PagesTest() : arbiter_(std::make_unique<ManualTicker>()) {
    auto c = std::make_shared<StandardCounter>();
    c->Inc(5);
    r_.Register("db/preimage/total", c);
    auto g = std::make_shared<StandardGauge>();
    g->Update(42);
    r_.Register("Chain/head.block-number", g);
    auto meter = NewStandardMeter(arbiter_, clock_);
    auto timer = std::make_shared<StandardTimer>(
        std::make_shared<StandardHistogram>(
            std::make_shared<ExpDecaySample>(kTimerReservoirSize, kTimerAlpha, clock_, random_)),
        NewStandardMeter(arbiter_, clock_), clock_);
    // Three updates by second 2 give the timer a mean rate of 3 / 2 = 1.5, as the JSON page
    // expects.
    clock_.Advance(seconds(2));
    for (int i = 0; i < 3; ++i) timer->Update(milliseconds(15));
    clock_.Advance(seconds(3));
    meter->Mark(500);
    // Ticks this meter directly instead of through the arbiter. Its moving rates become 500 / 5 =
    // 100, while the timer's own meter has had no tick and still shows 0 for them.
    meter->tick();
    r_.Register("chain/reorg/add", meter);
    r_.Register("chain/inserts", timer);
    r_.Register("trie/memcache/commit/time", std::make_shared<StandardResettingTimer>(clock_));
    flush_ = std::make_shared<StandardResettingTimer>(clock_);
    // The values go in from 10 ms down to 1 ms, so correct percentiles cannot come from insertion
    // order.
    for (int v = 10; v >= 1; --v) flush_->Update(milliseconds(v));
    r_.Register("trie/memcache/flush/time", flush_);
  }

  // The clock and the random source are declared first and so destroyed last, after the arbiter,
  // the registry and the metrics that were built on them.
  ManualClock clock_;
  LockedRandom random_{3};
  MeterArbiter arbiter_;
  StandardRegistry r_;
  // Kept outside the registry as well, so that a test can refill this timer after a page has
  // emptied it.
  std::shared_ptr<StandardResettingTimer> flush_;
};

// The part of the page that is the same on every request. '/', '.' and '-' become '_' while letter
// case is kept, and the capital 'C' sorts before the lower-case names. Durations are in
// nanoseconds, so 15 ms reads 1.5e+07. The empty commit timer has no block here at all.
constexpr const char* kPrometheusPage =
    "# TYPE Chain_head_block_number gauge\n"
    "Chain_head_block_number 42\n\n"
    "# TYPE chain_inserts_count counter\n"
    "chain_inserts_count 3\n\n"
    "# TYPE chain_inserts summary\n"
    "chain_inserts {quantile=\"0.5\"} 1.5e+07\n\n"
    "chain_inserts {quantile=\"0.75\"} 1.5e+07\n\n"
    "chain_inserts {quantile=\"0.95\"} 1.5e+07\n\n"
    "chain_inserts {quantile=\"0.99\"} 1.5e+07\n\n"
    "chain_inserts {quantile=\"0.999\"} 1.5e+07\n\n"
    "chain_inserts {quantile=\"0.9999\"} 1.5e+07\n\n"
    "# TYPE chain_reorg_add gauge\n"
    "chain_reorg_add 500\n\n"
    "# TYPE db_preimage_total gauge\n"
    "db_preimage_total 5\n\n";

// Kept apart because it appears only while the flush timer holds values. Of the ten values from 1
// to 10 ms, the median is 5 ms, and both upper quantiles land on the largest, 10 ms. These print
// as whole numbers, unlike the quantiles of the ordinary timer.
constexpr const char* kPrometheusFlush =
    "# TYPE trie_memcache_flush_time_count counter\n"
    "trie_memcache_flush_time_count 10\n\n"
    "# TYPE trie_memcache_flush_time summary\n"
    "trie_memcache_flush_time {quantile=\"0.50\"} 5000000\n\n"
    "trie_memcache_flush_time {quantile=\"0.95\"} 10000000\n\n"
    "trie_memcache_flush_time {quantile=\"0.99\"} 10000000\n\n";

TEST_F(PagesTest, PrometheusTwiceInARow) {
  Page first = Handler(r_);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, std::string(kPrometheusPage) + kPrometheusFlush);
  EXPECT_EQ(Header(first, "Content-Type"), "text/plain");
  EXPECT_EQ(Header(first, "Content-Length"), std::to_string(first.body.size()));
  // The resetting timer was emptied by the first request.
  Page second = Handler(r_);
  // An emptied resetting timer drops out of the page entirely instead of showing a count of 0.
  EXPECT_EQ(second.body, kPrometheusPage);
  // One new value is its own median, which shows that the timer keeps collecting after it was
  // emptied.
  flush_->Update(milliseconds(7));
  Page third = Handler(r_);
  EXPECT_NE(third.body.find("trie_memcache_flush_time {quantile=\"0.50\"} 7000000\n\n"),
            std::string::npos);
}

// The JSON entries in byte order of their names, with cmdline and memstats sorted in among the
// metrics. Unlike the Prometheus page, this one shows the empty commit timer, with zeros. The
// flush timer's mean is 55 ms / 10 = 5.5 ms, written 5.5e+06.
constexpr const char* kJSONEntries =
    "\"Chain/head.block-number\": 42,\n"
    "\"chain/inserts.50-percentile\": 1.5e+07,\n"
    "\"chain/inserts.75-percentile\": 1.5e+07,\n"
    "\"chain/inserts.95-percentile\": 1.5e+07,\n"
    "\"chain/inserts.99-percentile\": 1.5e+07,\n"
    "\"chain/inserts.999-percentile\": 1.5e+07,\n"
    "\"chain/inserts.count\": 3,\n"
    "\"chain/inserts.fifteen-minute\": 0,\n"
    "\"chain/inserts.five-minute\": 0,\n"
    "\"chain/inserts.max\": 1.5e+07,\n"
    "\"chain/inserts.mean\": 1.5e+07,\n"
    "\"chain/inserts.mean-rate\": 1.5,\n"
    "\"chain/inserts.min\": 1.5e+07,\n"
    "\"chain/inserts.one-minute\": 0,\n"
    "\"chain/inserts.std-dev\": 0,\n"
    "\"chain/reorg/add.count\": 500,\n"
    "\"chain/reorg/add.fifteen-minute\": 100,\n"
    "\"chain/reorg/add.five-minute\": 100,\n"
    "\"chain/reorg/add.mean\": 100,\n"
    "\"chain/reorg/add.one-minute\": 100,\n"
    "\"cmdline\": [\"state\",\"--metrics\"],\n"
    "\"db/preimage/total\": 5,\n"
    "\"memstats\": <memstats>,\n"
    "\"trie/memcache/commit/time.50-percentile\": 0,\n"
    "\"trie/memcache/commit/time.75-percentile\": 0,\n"
    "\"trie/memcache/commit/time.95-percentile\": 0,\n"
    "\"trie/memcache/commit/time.99-percentile\": 0,\n"
    "\"trie/memcache/commit/time.count\": 0,\n"
    "\"trie/memcache/commit/time.mean\": 0,\n"
    "\"trie/memcache/flush/time.50-percentile\": 5000000,\n"
    "\"trie/memcache/flush/time.75-percentile\": 8000000,\n"
    "\"trie/memcache/flush/time.95-percentile\": 10000000,\n"
    "\"trie/memcache/flush/time.99-percentile\": 10000000,\n"
    "\"trie/memcache/flush/time.count\": 10,\n"
    "\"trie/memcache/flush/time.mean\": 5.5e+06";

// The page with the memstats value (which changes from run to run) replaced
// by a placeholder; the value must be a JSON object.
std::string MaskMemstats(std::string body) {
  const std::string key = "\"memstats\": ";
  size_t at = body.find(key);
  if (at == std::string::npos) return body;
  size_t start = at + key.size();
  // The first '}' is taken as the end of the value, so this works only while memstats is a flat
  // object without nested braces.
  size_t end = body.find('}', start);
  EXPECT_EQ(body[start], '{');
  return body.replace(start, end + 1 - start, "<memstats>");
}

// Runs first in this binary, before any other test publishes variables.
TEST_F(PagesTest, JSONGolden) {
  // Must come before the request, since the golden text expects exactly these two arguments under
  // "cmdline".
  SetCommandLine({"state", "--metrics"});
  Page page = ExpHandler(r_);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(Header(page, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(MaskMemstats(page.body), std::string("{\n") + kJSONEntries + "\n}\n");
  // The resetting timers were emptied; the other values stay.
  Page again = ExpHandler(r_);
  // The variable published by the first request is still there and is overwritten with the empty
  // snapshot's count, so the entry reads 0 instead of vanishing.
  EXPECT_NE(again.body.find("\"trie/memcache/flush/time.count\": 0,\n"), std::string::npos);
  EXPECT_NE(again.body.find("\"chain/reorg/add.count\": 500,\n"), std::string::npos);
}

// A name that already holds a variable of the other kind is skipped; the
// page still renders, and the first variable keeps its kind and value.
TEST(ExpPage, CollidingNamesAreSkipped) {
  StandardRegistry r;
  auto c = std::make_shared<StandardCounter>();
  c->Inc(9);
  // The name is chosen to equal the one the histogram "collide/x" produces for its minimum: a
  // counter publishes an integer there, a histogram a float.
  r.Register("collide/x.min", c);
  r.Register("cmdline", std::make_shared<StandardCounter>());
  auto h = std::make_shared<StandardHistogram>(
      std::make_shared<SampleSnapshot>(1, std::vector<int64_t>{4}));
  // A histogram over a snapshot cannot be updated; publish its ".min" first
  // as a float by mirroring it alone.
  StandardRegistry onlyHistogram;
  onlyHistogram.Register("collide/x", h);
  // Fixes "collide/x.min" as a float before the counter of that name is mirrored. Published
  // variables outlive the registry they came from, so the later requests on r meet a taken name.
  ASSERT_FALSE(SyncToExpvar(onlyHistogram));
  r.Register("collide/x", h);
  metricstest::LogCapture logs;
  for (int i = 0; i < 2; ++i) {
    Page page = ExpHandler(r);
    EXPECT_EQ(page.status, 200);
    // The histogram's minimum 4 shows, not the counter's 9.
    EXPECT_NE(page.body.find("\"collide/x.min\": 4,\n"), std::string::npos);
    EXPECT_NE(page.body.find("\"cmdline\": ["), std::string::npos);
  }
  EXPECT_NE(std::dynamic_pointer_cast<expvar::Float>(expvar::Get("collide/x.min")), nullptr);
  // One warning per name, however many requests.
  auto lines = logs.Lines();
  // Sorted so that the test does not depend on the order in which the registry visits its metrics.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, std::vector<std::string>(
                       {"warn Metric variable name taken by another kind, skipped name=cmdline",
                        "warn Metric variable name taken by another kind, skipped "
                        "name=collide/x.min"}));
}

TEST(ExpPage, UnsupportedKindEndsTheRequest) {
  StandardRegistry r;
  r.Register("health", std::make_shared<metricstest::TestCheck>());
  Page page = ExpHandler(r);
  EXPECT_EQ(page.status, 500);
  // The body is the bare error text and a line end, with none of the JSON framing.
  EXPECT_EQ(page.body, "unsupported type for 'health': metricstest::TestCheck\n");
  // The Prometheus page skips it and goes on.
  auto g = std::make_shared<StandardGauge>();
  g->Update(1);
  r.Register("z", g);
  metricstest::LogCapture logs;
  Page prom = Handler(r);
  EXPECT_EQ(logs.Lines(), std::vector<std::string>(
                              {"warn Unknown Prometheus metric type type=metricstest::TestCheck"}));
  EXPECT_EQ(prom.status, 200);
  EXPECT_EQ(prom.body, "# TYPE z gauge\nz 1\n\n");
}

TEST(ExpPage, FloatVariablesStayValidJSON) {
  StandardRegistry r;
  // JSON has no way to write NaN, so that page shows null, while the Prometheus text format
  // accepts NaN as it is.
  r.Register("nan/gauge", std::make_shared<metricstest::FloatGauge>(std::nan("")));
  r.Register("quarter/gauge", std::make_shared<metricstest::FloatGauge>(0.25));
  Page page = ExpHandler(r);
  EXPECT_NE(page.body.find("\"nan/gauge\": null"), std::string::npos);
  EXPECT_NE(page.body.find("\"quarter/gauge\": 0.25"), std::string::npos);
  EXPECT_EQ(Handler(r).body,
            "# TYPE nan_gauge gauge\nnan_gauge NaN\n\n"
            "# TYPE quarter_gauge gauge\nquarter_gauge 0.25\n\n");
}

TEST(ExpvarDeathTest, PublishingATakenNameIsFatal) {
  // EXPECT_DEATH runs the statement in a child process, so the fatal exit does not end the test
  // binary.
  EXPECT_DEATH(expvar::Publish("cmdline", std::make_shared<expvar::Int>()),
               "published variable name already taken: cmdline");
}

}  // namespace
}  // namespace state::metrics
