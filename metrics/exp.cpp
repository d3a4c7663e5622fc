// The JSON page: metrics mirrored into published variables.
#include <mutex>
#include <set>

#include "common/errors/quote.h"
#include "log/logger.h"
#include "metrics/expvar.h"
#include "metrics/format.h"
#include "metrics/pages.h"

namespace state::metrics {

using common::errors::Error;

namespace {
// Renders all published variables as one JSON object, after copying the registry's current metrics
// into them. SyncToExpvar walks the registry and splits compound metrics into several variables
// named by suffix; ExpHandler then prints the table or turns a failure into an error page.
// Fractions and suffixes are paired by index, so both arrays must change together.
constexpr double kHistogramFractions[] = {0.5, 0.75, 0.95, 0.99, 0.999};
constexpr const char* kHistogramSuffixes[] = {".50-percentile", ".75-percentile", ".95-percentile",
                                              ".99-percentile", ".999-percentile"};
constexpr double kResettingPercentages[] = {50, 75, 95, 99};
constexpr const char* kResettingSuffixes[] = {".50-percentile", ".75-percentile", ".95-percentile",
                                              ".99-percentile"};

// A name that is taken by a variable of the other kind would otherwise let
// any client of the page stop the process; it is skipped and reported once.
void WarnTaken(const std::string& name) {
  static auto* mu = new std::mutex();
  static auto* warned = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(*mu);
    // insert reports false for a name already in the set, which ends the call before anything is
    // logged.
    if (!warned->insert(name).second) return;
  }
  // Logged after the lock is released, so slow log output does not hold up other page requests.
  log::Warn("Metric variable name taken by another kind, skipped", "name", name);
}

void SetInt(const std::string& name, int64_t v) {
  if (auto var = expvar::GetOrPublishInt(name)) {
    var->Set(v);
  } else {
    WarnTaken(name);
  }
}

void SetFloat(const std::string& name, double v) {
  if (auto var = expvar::GetOrPublishFloat(name)) {
    var->Set(v);
  } else {
    WarnTaken(name);
  }
}

// Serves both histogram and timer snapshots, which share these accessors. Callers pass a snapshot
// so that all the figures describe the same moment.
template <class H>
void MirrorHistogram(const std::string& name, H& h) {
  SetInt(name + ".count", h.Count());
  SetFloat(name + ".min", static_cast<double>(h.Min()));
  SetFloat(name + ".max", static_cast<double>(h.Max()));
  SetFloat(name + ".mean", h.Mean());
  SetFloat(name + ".std-dev", h.StdDev());
  auto ps = h.Percentiles(kHistogramFractions);
  for (size_t i = 0; i < ps.size(); ++i) SetFloat(name + kHistogramSuffixes[i], ps[i]);
}
}  // namespace

Error SyncToExpvar(Registry& r) {
  Error failure;
  r.Each([&](const std::string& name, const Metric& m) {
    // Each offers the callback no way to stop, so after a failure the remaining metrics are passed
    // over here. Variables set before the failure keep their new values.
    if (failure) return;
    switch (m.kind()) {
      case Kind::kCounter:
        SetInt(name, m.As<Counter>()->Count());
        break;
      case Kind::kGauge:
        SetInt(name, m.As<Gauge>()->Value());
        break;
      case Kind::kGaugeFloat64:
        SetFloat(name, m.As<GaugeFloat64>()->Value());
        break;
      case Kind::kHistogram:
        MirrorHistogram(name, *m.As<Histogram>()->Snapshot());
        break;
      case Kind::kMeter: {
        auto s = m.As<Meter>()->Snapshot();
        SetInt(name + ".count", s->Count());
        SetFloat(name + ".one-minute", s->Rate1());
        SetFloat(name + ".five-minute", s->Rate5());
        SetFloat(name + ".fifteen-minute", s->Rate15());
        SetFloat(name + ".mean", s->RateMean());
        break;
      }
      case Kind::kTimer: {
        auto s = m.As<Timer>()->Snapshot();
        MirrorHistogram(name, *s);
        SetFloat(name + ".one-minute", s->Rate1());
        SetFloat(name + ".five-minute", s->Rate5());
        SetFloat(name + ".fifteen-minute", s->Rate15());
        // Named differently from the meter's ".mean" because MirrorHistogram has already written
        // the mean duration under that name.
        SetFloat(name + ".mean-rate", s->RateMean());
        break;
      }
      case Kind::kResettingTimer: {
        // A snapshot takes the durations out of the timer, so each page request shows only those
        // recorded since the previous snapshot. It is taken once and used for all the figures
        // below.
        auto s = m.As<ResettingTimer>()->Snapshot();
        SetInt(name + ".count", static_cast<int64_t>(s->Values().size()));
        SetFloat(name + ".mean", s->Mean());
        auto ps = s->Percentiles(kResettingPercentages);
        // Unlike the histogram percentiles, these are published as integers.
        for (size_t i = 0; i < ps.size(); ++i) SetInt(name + kResettingSuffixes[i], ps[i]);
        break;
      }
      default:
        failure = common::errors::Errorf("unsupported type for '{}': {}", name, m.TypeName());
    }
  });
  return failure;
}

Page ExpHandler(Registry& r) {
  Page page;
  if (Error err = SyncToExpvar(r)) {
    page.status = 500;
    page.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    page.body = err.Message() + "\n";
    return page;
  }
  page.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  std::string& out = page.body;
  out = "{\n";
  bool first = true;
  expvar::Do([&](const std::string& name, const expvar::Var& v) {
    // The separator goes before every entry but the first, since JSON allows no trailing comma.
    if (!first) out += ",\n";
    first = false;
    out += common::errors::Quote(name);
    out += ": ";
    // Inserted as it stands, so String() of every variable must already return valid JSON.
    out += v.String();
  });
  out += "\n}\n";
  return page;
}

}  // namespace state::metrics
