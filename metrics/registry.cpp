// The standard registry, its key maps and JSON, and the process-wide
// registries.
#include "metrics/registry.h"

#include <cmath>

#include "metrics/format.h"

namespace state::metrics {

using common::errors::Error;

namespace {
// Fractions and keys are paired by index, and FillHistogram indexes the keys by the number of
// results. A fraction added here needs its key at the same position.
constexpr double kHistogramFractions[] = {0.5, 0.75, 0.95, 0.99, 0.999};
constexpr const char* kHistogramKeys[] = {"median", "75%", "95%", "99%", "99.9%"};

template <class H>
void FillHistogram(KeyMap& values, H& h) {
  values["count"] = h.Count();
  values["min"] = h.Min();
  values["max"] = h.Max();
  values["mean"] = h.Mean();
  values["stddev"] = h.StdDev();
  auto ps = h.Percentiles(kHistogramFractions);
  for (size_t i = 0; i < ps.size(); ++i) values[kHistogramKeys[i]] = ps[i];
}

template <class M>
void FillRates(KeyMap& values, M& m) {
  values["1m.rate"] = m.Rate1();
  values["5m.rate"] = m.Rate5();
  values["15m.rate"] = m.Rate15();
  values["mean.rate"] = m.RateMean();
}
}  // namespace

void StandardRegistry::Each(const std::function<void(const std::string&, const Metric&)>& f) {
  // The lock is already released when f runs, so f can still be given a metric that another thread
  // has just unregistered.
  for (const auto& [name, m] : registered()) f(name, m);
}

Metric StandardRegistry::Get(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = metrics_.find(std::string(name));
  return it == metrics_.end() ? Metric() : it->second;
}

std::map<std::string, KeyMap> StandardRegistry::GetAll() {
  std::map<std::string, KeyMap> data;
  Each([&](const std::string& name, const Metric& m) {
    KeyMap values;
    switch (m.kind()) {
      case Kind::kCounter:
        values["count"] = m.As<Counter>()->Count();
        break;
      case Kind::kGauge:
        values["value"] = m.As<Gauge>()->Value();
        break;
      case Kind::kGaugeFloat64:
        values["value"] = m.As<GaugeFloat64>()->Value();
        break;
      case Kind::kHealthcheck: {
        auto h = m.As<Healthcheck>();
        // Null is set first and replaced only on failure, so a passing check still reports the
        // key. Check must run before Error, which reads its outcome.
        values["error"] = std::monostate{};
        h->Check();
        if (Error err = h->Error()) values["error"] = err.Message();
        break;
      }
      case Kind::kHistogram: {
        // All figures come from one snapshot, so count, mean and percentiles describe the same
        // moment even while other threads update the metric.
        auto h = m.As<Histogram>()->Snapshot();
        FillHistogram(values, *h);
        break;
      }
      case Kind::kMeter: {
        auto s = m.As<Meter>()->Snapshot();
        values["count"] = s->Count();
        FillRates(values, *s);
        break;
      }
      case Kind::kTimer: {
        auto t = m.As<Timer>()->Snapshot();
        FillHistogram(values, *t);
        FillRates(values, *t);
        break;
      }
      // Resetting timers come here and keep an empty map, which is still stored below, so their
      // name appears in the JSON as {}.
      default:
        break;
    }
    data[name] = std::move(values);
  });
  return data;
}

Metric StandardRegistry::GetOrRegister(std::string_view name, Metric m) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = metrics_.find(std::string(name));
  if (it != metrics_.end()) return it->second;
  // The search and the insertion share one lock, so two threads asking for the same free name get
  // the same metric. The error can be ignored because the name was just found free. m is passed by
  // copy, as it is returned afterwards.
  registerLocked(name, m);
  return m;
}

Metric StandardRegistry::GetOrRegister(std::string_view name, const MetricConstructor& ctor) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = metrics_.find(std::string(name));
  if (it != metrics_.end()) return it->second;
  // If ctor throws, nothing has been stored and the guard releases the lock.
  Metric m = ctor();
  registerLocked(name, m);
  return m;
}

Error StandardRegistry::Register(std::string_view name, Metric m) {
  std::lock_guard<std::mutex> lock(mu_);
  return registerLocked(name, std::move(m));
}

Error StandardRegistry::registerLocked(std::string_view name, Metric m) {
  std::string key(name);
  // Checked before the kind, so even a value that would not be stored gets the duplicate error
  // under a taken name.
  if (metrics_.count(key) != 0) return Error::Make<DuplicateMetric>(std::move(key));
  if (m.kind() == Kind::kNone || m.kind() == Kind::kOther) return Error();
  metrics_.emplace(std::move(key), std::move(m));
  return Error();
}

std::unordered_map<std::string, Metric> StandardRegistry::registered() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the copying happens under the lock, so a slow callback in Each does not hold up other
  // threads.
  std::unordered_map<std::string, Metric> copy(metrics_.size());
  for (const auto& [name, m] : metrics_) copy.emplace(name, m);
  return copy;
}

void StandardRegistry::RunHealthchecks() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [name, m] : metrics_) {
    // As gives null for every other kind, which skips it. Check runs with mu_ held, so it must not
    // call this registry, and a slow one delays all other operations.
    if (auto h = m.As<Healthcheck>()) h->Check();
  }
}

void StandardRegistry::stopLocked(const std::string& name) {
  auto it = metrics_.find(name);
  if (it == metrics_.end()) return;
  // Null for metrics that have nothing to stop.
  if (Stoppable* s = it->second.AsStoppable()) s->Stop();
}

void StandardRegistry::Unregister(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string key(name);
  // Stopped while the map still holds it. Callers may keep their own pointer to the metric, so
  // erasing alone would leave a meter running.
  stopLocked(key);
  metrics_.erase(key);
}

void StandardRegistry::UnregisterAll() {
  std::lock_guard<std::mutex> lock(mu_);
  // stopLocked only looks names up and never changes the map, so the iteration stays valid. The
  // entries go in one step afterwards.
  for (const auto& [name, m] : metrics_) stopLocked(name);
  metrics_.clear();
}

std::pair<std::string, Error> StandardRegistry::MarshalJSON() {
  std::string out = "{";
  bool firstMetric = true;
  // GetAll returns ordered maps, and that alone gives the text its ascending order of names and
  // keys.
  for (const auto& [name, values] : GetAll()) {
    if (!firstMetric) out += ',';
    firstMetric = false;
    AppendJSONString(out, name);
    out += ":{";
    bool firstKey = true;
    for (const auto& [key, value] : values) {
      if (!firstKey) out += ',';
      firstKey = false;
      AppendJSONString(out, key);
      out += ':';
      if (std::holds_alternative<std::monostate>(value)) {
        out += "null";
      } else if (auto* i = std::get_if<int64_t>(&value)) {
        AppendInt(out, *i);
      } else if (auto* d = std::get_if<double>(&value)) {
        // Returning here drops the text built so far, so a caller never gets half an object. The
        // message names the value, its key and the metric.
        if (!std::isfinite(*d)) {
          return {std::string(), common::errors::Errorf("json: unsupported value: {} ({} of {})",
                                                        FormatFloat(*d), key, name)};
        }
        AppendFloat(out, *d);
      } else {
        // The other three alternatives were ruled out above, so std::get cannot throw.
        AppendJSONString(out, std::get<std::string>(value));
      }
    }
    out += '}';
  }
  out += '}';
  return {std::move(out), Error()};
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<StandardRegistry>(); }

// Leaked on purpose: background threads use them until the process ends.
Registry& DefaultRegistry() {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together.
  static Registry* r = new StandardRegistry();
  return *r;
}

Registry& EphemeralRegistry() {
  static Registry* r = new StandardRegistry();
  return *r;
}

Registry& AccountingRegistry() {
  static Registry* r = new StandardRegistry();
  return *r;
}

}  // namespace state::metrics
