// The registry: names mapped to metrics, and the three process-wide
// registries. DefaultRegistry holds every metric of the system; the other two
// are offered to callers and start empty.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/errors/error.h"
#include "metrics/metric.h"

namespace state::metrics {

// The error of a refused registration: "duplicate metric: <name>".
class DuplicateMetric final : public common::errors::ErrorInfo {
 public:
  explicit DuplicateMetric(std::string name) : name_(std::move(name)) {}
  std::string Message() const override { return "duplicate metric: " + name_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// One value of GetAll: none (a passing health check's "error"), an integer,
// a float or a text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
// The keys and values of one metric, as GetAll reports it.
using KeyMap = std::map<std::string, Value>;

// A metric constructor: called by GetOrRegister only when the name is free.
using MetricConstructor = std::function<Metric()>;

// Thread-safety: all operations are safe for concurrent use.
class Registry {
 public:
  virtual ~Registry() = default;
  // Calls f for every metric, over a copy taken under the lock (no fixed
  // order), so f may use the registry.
  virtual void Each(const std::function<void(const std::string&, const Metric&)>& f) = 0;
  // The metric under name, or an empty Metric.
  virtual Metric Get(std::string_view name) = 0;
  // Every metric's values, keyed by name.
  virtual std::map<std::string, KeyMap> GetAll() = 0;
  // The metric under name; if there is none, m is registered and returned
  // (also when it is of no registrable kind and so was not stored).
  virtual Metric GetOrRegister(std::string_view name, Metric m) = 0;
  // As above, calling ctor only when the name is free. ctor runs under the
  // registry's lock, which is not recursive: it must not use this registry.
  virtual Metric GetOrRegister(std::string_view name, const MetricConstructor& ctor) = 0;
  // Stores m under name. A taken name gives a DuplicateMetric error; a value
  // of no registrable kind is not stored and still reports success.
  virtual common::errors::Error Register(std::string_view name, Metric m) = 0;
  // Runs Check of every registered Healthcheck, under the lock.
  virtual void RunHealthchecks() = 0;
  // Stops the metric under name if it is a meter or a timer, then removes it;
  // an unknown name is ignored.
  virtual void Unregister(std::string_view name) = 0;
  // Unregister for every name.
  virtual void UnregisterAll() = 0;
};

class StandardRegistry final : public Registry {
 public:
  void Each(const std::function<void(const std::string&, const Metric&)>& f) override;
  Metric Get(std::string_view name) override;
  std::map<std::string, KeyMap> GetAll() override;
  Metric GetOrRegister(std::string_view name, Metric m) override;
  Metric GetOrRegister(std::string_view name, const MetricConstructor& ctor) override;
  common::errors::Error Register(std::string_view name, Metric m) override;
  void RunHealthchecks() override;
  void Unregister(std::string_view name) override;
  void UnregisterAll() override;

  // GetAll as one compact JSON object, members and keys in ascending byte
  // order. A float JSON cannot hold (NaN, infinities) gives an error and no
  // text.
  std::pair<std::string, common::errors::Error> MarshalJSON();

 private:
  // REQUIRES: mu_ held.
  common::errors::Error registerLocked(std::string_view name, Metric m);
  std::unordered_map<std::string, Metric> registered();
  // REQUIRES: mu_ held.
  void stopLocked(const std::string& name);

  std::mutex mu_;
  std::unordered_map<std::string, Metric> metrics_;
};

// A new, empty StandardRegistry.
std::shared_ptr<Registry> NewRegistry();

// The process-wide registries, made at start-up and never destroyed.
Registry& DefaultRegistry();
Registry& EphemeralRegistry();
Registry& AccountingRegistry();

// *r, or DefaultRegistry() when r is null.
inline Registry& RegistryOrDefault(Registry* r) { return r ? *r : DefaultRegistry(); }

}  // namespace state::metrics
