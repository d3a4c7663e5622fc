// Registry rules, key maps and JSON.
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "metrics/counter.h"
#include "metrics/ewma.h"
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

TEST(Registry, DuplicateNameIsRefusedAndTheFirstStays) {
  StandardRegistry r;
  auto first = std::make_shared<StandardCounter>();
  auto second = std::make_shared<StandardGauge>();
  // Register returns an Error, which is false on success.
  EXPECT_FALSE(r.Register("db/preimage/total", first));
  auto err = r.Register("db/preimage/total", second);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "duplicate metric: db/preimage/total");
  // The refusal can be recognised by its type, so callers need not parse the message to learn the
  // name.
  ASSERT_NE(err.As<DuplicateMetric>(), nullptr);
  EXPECT_EQ(err.As<DuplicateMetric>()->Name(), "db/preimage/total");
  // Compares pointers: the counter itself must still be there, not the gauge from the refused
  // call.
  EXPECT_EQ(r.Get("db/preimage/total").As<Counter>(), first);
}

TEST(Registry, ValuesOfNoRegistrableKindAreNotStored) {
  StandardRegistry r;
  // None of these five can be stored, yet each call reports success. The last is a null pointer of
  // a type that could otherwise be registered, which shows that the static type alone is not
  // enough.
  EXPECT_FALSE(r.Register("ewma", NewEWMA1()));
  EXPECT_FALSE(r.Register("sample", std::make_shared<SampleSnapshot>(0, std::vector<int64_t>{})));
  EXPECT_FALSE(r.Register("number", std::make_shared<int>(5)));
  EXPECT_FALSE(r.Register("none", Metric()));
  EXPECT_FALSE(r.Register("null", std::shared_ptr<Counter>()));
  for (const char* name : {"ewma", "sample", "number", "none", "null"}) {
    EXPECT_FALSE(r.Get(name)) << name;
  }
  // An unstored value is still handed back by GetOrRegister.
  auto n = std::make_shared<int>(7);
  // The earlier Register of 5 left the name free, so this call hands back its own argument. The
  // pointer comparison below proves it is that same object.
  Metric got = r.GetOrRegister("number", n);
  EXPECT_EQ(got.kind(), Kind::kOther);
  EXPECT_EQ(got.get(), n.get());
  EXPECT_FALSE(r.Get("number"));
}

TEST(Registry, KindsAreTaggedInOrder) {
  metricstest::ScopedEnabled on(true);
  struct Case {
    // The kind follows the interface a value implements and not its concrete class, so the Nil
    // variants are tagged like the standard ones.
    Metric m;
    Kind kind;
  } cases[] = {
      {std::make_shared<StandardCounter>(), Kind::kCounter},
      {std::make_shared<StandardGauge>(), Kind::kGauge},
      {std::make_shared<metricstest::FloatGauge>(1), Kind::kGaugeFloat64},
      {std::make_shared<metricstest::TestCheck>(), Kind::kHealthcheck},
      {NilHistogram::Instance(), Kind::kHistogram},
      {NilMeter::Instance(), Kind::kMeter},
      {NilTimer::Instance(), Kind::kTimer},
      {NilResettingTimer::Instance(), Kind::kResettingTimer},
      {NewEWMA1(), Kind::kOther},
      {Metric(), Kind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.kind(), c.kind) << c.m.TypeName();
  // The name is the full class name with its namespace, in readable form, and an empty Metric has
  // a fixed text of its own.
  EXPECT_EQ(Metric(std::make_shared<StandardCounter>()).TypeName(),
            "state::metrics::StandardCounter");
  EXPECT_EQ(Metric().TypeName(), "<nil>");
}

TEST(Registry, GetOrRegisterCallsTheConstructorOnlyForAFreeName) {
  StandardRegistry r;
  int calls = 0;
  auto ctor = [&]() -> Metric {
    ++calls;
    return std::make_shared<StandardCounter>();
  };
  Metric a = r.GetOrRegister("c", ctor);
  Metric b = r.GetOrRegister("c", ctor);
  EXPECT_EQ(calls, 1);
  // Compares addresses, since two new counters would have equal values.
  EXPECT_EQ(a.get(), b.get());
  // A stored metric of another kind comes back whatever the argument is.
  Metric c = r.GetOrRegister("c", std::make_shared<StandardGauge>());
  EXPECT_EQ(c.kind(), Kind::kCounter);
  EXPECT_EQ(c.get(), a.get());
  // The kind's plain constructors serve as constructors too.
  metricstest::ScopedEnabled on(true);
  // A function that returns a pointer to a metric converts to MetricConstructor without a wrapper.
  EXPECT_EQ(r.GetOrRegister("g", NewGauge).kind(), Kind::kGauge);
}

TEST(Registry, RegisteringConstructorsIgnoreATakenName) {
  metricstest::ScopedEnabled on(true);
  StandardRegistry r;
  auto first = NewRegisteredCounter("x", &r);
  auto second = NewRegisteredCounter("x", &r);
  // The second call still returns a working counter, but one the registry does not know. Its
  // Inc(3) is therefore not seen under "x", where the first counter stays at 0.
  EXPECT_NE(first, second);
  second->Inc(3);
  EXPECT_EQ(r.Get("x").As<Counter>(), first);
  EXPECT_EQ(first->Count(), 0);
  auto g = NewRegisteredGauge("g", &r);
  auto t = NewRegisteredTimer("t", &r);
  auto rt = NewRegisteredResettingTimer("rt", &r);
  auto m = NewRegisteredMeter("m", &r);
  EXPECT_EQ(r.Get("g").As<Gauge>(), g);
  EXPECT_EQ(r.Get("t").As<Timer>(), t);
  EXPECT_EQ(r.Get("rt").As<ResettingTimer>(), rt);
  EXPECT_EQ(r.Get("m").As<Meter>(), m);
  // Also stops the meter and the timer, which dropping the registry's pointers would not do.
  r.UnregisterAll();
  EXPECT_FALSE(r.Get("x"));
  EXPECT_FALSE(r.Get("m"));
}

TEST(Registry, UnregisterStopsAMeter) {
  MeterArbiter arbiter(std::make_unique<ManualTicker>());
  ManualClock clock;
  StandardRegistry r;
  // The test keeps its own pointer, so the meter outlives its removal and can be checked
  // afterwards.
  auto m = NewStandardMeter(arbiter, clock);
  r.Register("chain/reorg/add", m);
  m->Mark(2);
  r.Unregister("chain/reorg/add");
  r.Unregister("never/registered");
  // Stopping took the meter out of the arbiter, so it will not be ticked again.
  EXPECT_EQ(arbiter.Size(), 0u);
  // A stopped meter ignores marks: the count stays at 2 and does not become 7.
  m->Mark(5);
  EXPECT_EQ(m->Count(), 2);
  EXPECT_FALSE(r.Get("chain/reorg/add"));
}

TEST(Registry, EachWorksOnACopy) {
  StandardRegistry r;
  r.Register("a", std::make_shared<StandardCounter>());
  r.Register("b", std::make_shared<StandardCounter>());
  int seen = 0;
  // The callback may use the registry.
  r.Each([&](const std::string& name, const Metric&) {
    // Only "a" and "b" are visited. The names "a+" and "b+" added during the walk are not in the
    // copy, so the count ends at 2. Without a copy, the changes below would alter the map while it
    // is being walked.
    ++seen;
    r.Unregister(name);
    r.Register(name + "+", std::make_shared<StandardCounter>());
  });
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(r.Get("a+"));
  EXPECT_FALSE(r.Get("a"));
}

TEST(Registry, HealthchecksRunOnRequest) {
  StandardRegistry r;
  auto pass = std::make_shared<metricstest::TestCheck>();
  r.Register("pass", pass);
  r.RunHealthchecks();
  r.RunHealthchecks();
  // Two runs give two checks, so registering the check did not run it.
  EXPECT_EQ(pass->checks, 2);
}

// A registry holding one metric of every kind, with known values.
class GetAllTest : public testing::Test {
 protected:
  GetAllTest() : arbiter_(std::make_unique<ManualTicker>()) {
    auto c = std::make_shared<StandardCounter>();
    c->Inc(5);
    r_.Register("db/preimage/total", c);
    auto g = std::make_shared<StandardGauge>();
    g->Update(-3);
    r_.Register("chain/head/block", g);
    r_.Register("float", std::make_shared<metricstest::FloatGauge>(0.25));
    r_.Register("check/pass", std::make_shared<metricstest::TestCheck>());
    r_.Register("check/fail", std::make_shared<metricstest::TestCheck>("disk full"));
    auto meter = NewStandardMeter(arbiter_, clock_);
    // The clock moves after the meter is made, because the mean rate counts from its creation: 500
    // events in 5 s give 100 per second. The single tick then starts all three moving rates at
    // that same 100.
    clock_.Advance(seconds(5));
    meter->Mark(500);
    meter->tick();
    r_.Register("chain/reorg/add", meter);
    // The reservoir holds 100 values and only 10 are added, so none is dropped and the statistics
    // are exact whatever the random source gives.
    auto sample = std::make_shared<ExpDecaySample>(100, kTimerAlpha, clock_, random_);
    auto h = std::make_shared<StandardHistogram>(sample);
    for (int v = 1; v <= 10; ++v) h->Update(v);
    r_.Register("hist", h);
    auto timer = std::make_shared<StandardTimer>(
        std::make_shared<StandardHistogram>(
            std::make_shared<ExpDecaySample>(100, kTimerAlpha, clock_, random_)),
        NewStandardMeter(arbiter_, clock_), clock_);
    // Four updates 2 s after the timer was made give a mean rate of 2. Its meter is never ticked,
    // so the moving rates stay 0.
    clock_.Advance(seconds(2));
    for (int i = 0; i < 4; ++i) timer->Update(milliseconds(15));
    r_.Register("chain/inserts", timer);
    auto rt = std::make_shared<StandardResettingTimer>(clock_);
    rt->Update(milliseconds(1));
    r_.Register("trie/memcache/flush/time", rt);
  }

  // The order matters at destruction. Members go in reverse, so r_ releases its metrics while the
  // clock, the random source and the arbiter they refer to still exist.
  ManualClock clock_;
  LockedRandom random_{1};
  MeterArbiter arbiter_;
  StandardRegistry r_;
};

TEST_F(GetAllTest, KeyMaps) {
  auto all = r_.GetAll();
  EXPECT_EQ(all.size(), 9u);
  // The int64_t is spelled out because variants are equal only if they hold the same alternative:
  // a double 5.0 would not match.
  EXPECT_EQ(all["db/preimage/total"], (KeyMap{{"count", int64_t{5}}}));
  EXPECT_EQ(all["chain/head/block"], (KeyMap{{"value", int64_t{-3}}}));
  EXPECT_EQ(all["float"], (KeyMap{{"value", 0.25}}));
  EXPECT_EQ(all["check/pass"], (KeyMap{{"error", std::monostate{}}}));
  EXPECT_EQ(all["check/fail"], (KeyMap{{"error", std::string("disk full")}}));
  // The mean is still 100 although the clock moved on by 2 s after the tick. Worked out at read
  // time it would be 500 / 7, about 71.
  EXPECT_EQ(all["chain/reorg/add"], (KeyMap{{"count", int64_t{500}},
                                            {"1m.rate", 100.0},
                                            {"5m.rate", 100.0},
                                            {"15m.rate", 100.0},
                                            {"mean.rate", 100.0}}));
  // For the values 1 to 10 the variance is 8.25, dividing by 10 and not by 9. A percentile sits at
  // position p * (n + 1): 0.75 * 11 = 8.25 lies a quarter of the way from 8 to 9. 0.95 * 11 =
  // 10.45 is past the end and gives the maximum.
  EXPECT_EQ(all["hist"], (KeyMap{{"count", int64_t{10}},
                                 {"min", int64_t{1}},
                                 {"max", int64_t{10}},
                                 {"mean", 5.5},
                                 {"stddev", std::sqrt(8.25)},
                                 {"median", 5.5},
                                 {"75%", 8.25},
                                 {"95%", 10.0},
                                 {"99%", 10.0},
                                 {"99.9%", 10.0}}));
  KeyMap timer = all["chain/inserts"];
  // Ten keys from FillHistogram and four from FillRates.
  EXPECT_EQ(timer.size(), 14u);
  EXPECT_EQ(timer["count"], Value(int64_t{4}));
  // Durations are reported in nanoseconds, so 15 ms is 1.5e7. Percentiles are doubles, even when
  // every value is the same integer.
  EXPECT_EQ(timer["99.9%"], Value(1.5e7));
  EXPECT_EQ(timer["mean.rate"], Value(2.0));
  EXPECT_EQ(timer["1m.rate"], Value(0.0));
  // Resetting timers have no keys here, and are left untouched.
  EXPECT_TRUE(all["trie/memcache/flush/time"].empty());
  // The value is still there, so GetAll did not empty the timer for a later reader.
  EXPECT_EQ(r_.Get("trie/memcache/flush/time").As<ResettingTimer>()->Values().size(), 1u);
}

TEST_F(GetAllTest, MarshalJSON) {
  auto [json, err] = r_.MarshalJSON();
  ASSERT_FALSE(err) << err.Message();
  // Integers and floats differ in the text: max is 15000000 while the equal mean is 1.5e+07, and a
  // whole float such as 100 has no decimal point. In byte order "15m.rate" comes before "1m.rate",
  // because '5' is less than 'm'.
  EXPECT_EQ(json,
            "{\"chain/head/block\":{\"value\":-3},"
            "\"chain/inserts\":{\"15m.rate\":0,\"1m.rate\":0,\"5m.rate\":0,\"75%\":1.5e+07,"
            "\"95%\":1.5e+07,\"99%\":1.5e+07,\"99.9%\":1.5e+07,\"count\":4,\"max\":15000000,"
            "\"mean\":1.5e+07,\"mean.rate\":2,\"median\":1.5e+07,\"min\":15000000,\"stddev\":0},"
            "\"chain/reorg/add\":{\"15m.rate\":100,\"1m.rate\":100,\"5m.rate\":100,\"count\":500,"
            "\"mean.rate\":100},"
            "\"check/fail\":{\"error\":\"disk full\"},"
            "\"check/pass\":{\"error\":null},"
            "\"db/preimage/total\":{\"count\":5},"
            "\"float\":{\"value\":0.25},"
            "\"hist\":{\"75%\":8.25,\"95%\":10,\"99%\":10,\"99.9%\":10,\"count\":10,\"max\":10,"
            "\"mean\":5.5,\"median\":5.5,\"min\":1,\"stddev\":2.8722813232690143},"
            "\"trie/memcache/flush/time\":{}}");
}

TEST(Registry, MarshalJSONRefusesWhatJSONCannotHold) {
  StandardRegistry r;
  // NaN is found only after part of the object has been written, so the empty text shows that this
  // part was dropped.
  r.Register("bad", std::make_shared<metricstest::FloatGauge>(std::nan("")));
  auto [json, err] = r.MarshalJSON();
  EXPECT_TRUE(err);
  EXPECT_TRUE(json.empty());
}

TEST(Registry, ProcessRegistriesAreDistinct) {
  // Compares addresses, as the contents of two registries could be equal.
  EXPECT_NE(&DefaultRegistry(), &EphemeralRegistry());
  EXPECT_NE(&EphemeralRegistry(), &AccountingRegistry());
  EXPECT_EQ(&DefaultRegistry(), &RegistryOrDefault(nullptr));
}

}  // namespace
}  // namespace state::metrics
