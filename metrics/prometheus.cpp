// The Prometheus page.
#include <algorithm>
#include <string>
#include <vector>

#include "log/logger.h"
#include "metrics/format.h"
#include "metrics/pages.h"

namespace state::metrics {

namespace {
// These are fractions of 1 while the resetting timer's list below is in percent, as each kind's
// Percentiles expects. Values and labels are paired by index, so each list must change together
// with its labels.
constexpr double kQuantiles[] = {0.5, 0.75, 0.95, 0.99, 0.999, 0.9999};
constexpr const char* kQuantileLabels[] = {"0.5", "0.75", "0.95", "0.99", "0.999", "0.9999"};
constexpr double kResettingPercentages[] = {50, 95, 99};
constexpr const char* kResettingLabels[] = {"0.50", "0.95", "0.99"};

// The exposed name: a scraper rejects the whole page over one name outside
// [a-zA-Z_:][a-zA-Z0-9_:]*, so every other byte becomes '_' and a leading
// digit gets one in front.
std::string MutateKey(std::string name) {
  for (char& c : name) {
    // Explicit ranges do not depend on the locale, and they reject every byte of a multi-byte
    // character, which becomes one '_' per byte. "a.b" gives "a_b", and "1x" gives "_1x".
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':';
    if (!ok) c = '_';
  }
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
  return name;
}

class Collector {
 public:
  template <class V>
  void Gauge(const std::string& name, V value) {
    std::string key = MutateKey(name);
    buff_ += "# TYPE " + key + " gauge\n";
    KeyValue(key, value);
  }

  template <class V>
  void Summary(const std::string& name, int64_t count, std::span<const char* const> labels,
               const std::vector<V>& values) {
    // The count is a metric of its own with its own TYPE line. The suffix is added before the name
    // is cleaned, so "1x" gives "_1x_count" beside "_1x".
    std::string countKey = MutateKey(name + "_count");
    buff_ += "# TYPE " + countKey + " counter\n";
    KeyValue(countKey, count);
    std::string key = MutateKey(name);
    buff_ += "# TYPE " + key + " summary\n";
    // Stops at the shorter list, so a label without a value is left out.
    for (size_t i = 0; i < labels.size() && i < values.size(); ++i) {
      buff_ += key;
      buff_ += " {quantile=\"";
      buff_ += labels[i];
      buff_ += "\"} ";
      Number(values[i]);
      buff_ += "\n\n";
    }
  }

  std::string Take() { return std::move(buff_); }

 private:
  template <class V>
  void KeyValue(const std::string& key, V value) {
    buff_ += key;
    buff_ += ' ';
    Number(value);
    buff_ += "\n\n";
  }
  // The overload follows the metric's value type: integers keep all their digits and do not pass
  // through a double.
  void Number(int64_t v) { AppendInt(buff_, v); }
  void Number(double v) { AppendFloat(buff_, v); }

  std::string buff_;
};

template <class H>
void HistogramSummary(Collector& c, const std::string& name, H& h) {
  c.Summary(name, h.Count(), kQuantileLabels, h.Percentiles(kQuantiles));
}
}  // namespace

Page Handler(Registry& r) {
  std::vector<std::string> names;
  r.Each([&](const std::string& name, const Metric&) { names.push_back(name); });
  // Each has no fixed order, so sorting keeps the page's order the same from one request to the
  // next.
  std::sort(names.begin(), names.end());

  Collector c;
  for (const auto& name : names) {
    // Looked up again after the names were copied. A metric unregistered in between comes back
    // empty and ends in the default branch, which logs it and writes nothing.
    Metric m = r.Get(name);
    switch (m.kind()) {
      case Kind::kCounter:
        c.Gauge(name, m.As<Counter>()->Snapshot()->Count());
        break;
      case Kind::kGauge:
        c.Gauge(name, m.As<metrics::Gauge>()->Snapshot()->Value());
        break;
      case Kind::kGaugeFloat64:
        c.Gauge(name, m.As<GaugeFloat64>()->Snapshot()->Value());
        break;
      case Kind::kHistogram:
        HistogramSummary(c, name, *m.As<Histogram>()->Snapshot());
        break;
      case Kind::kTimer:
        HistogramSummary(c, name, *m.As<Timer>()->Snapshot());
        break;
      case Kind::kMeter:
        c.Gauge(name, m.As<Meter>()->Snapshot()->Count());
        break;
      case Kind::kResettingTimer: {
        auto s = m.As<ResettingTimer>()->Snapshot();
        auto n = static_cast<int64_t>(s->Values().size());
        // With no values there is nothing to summarise, so the name is left off the page, its
        // count included.
        if (n == 0) break;
        c.Summary(name, n, kResettingLabels, s->Percentiles(kResettingPercentages));
        break;
      }
      // Registered health checks land here too, as they have no number to expose.
      default:
        log::Warn("Unknown Prometheus metric type", "type", m.TypeName());
    }
  }
  Page page;
  page.body = c.Take();
  page.headers.emplace_back("Content-Type", "text/plain");
  // Taken after the body is in place, because the length must match the bytes sent.
  page.headers.emplace_back("Content-Length", std::to_string(page.body.size()));
  return page;
}

}  // namespace state::metrics
