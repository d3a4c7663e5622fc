// Gauges, their snapshots and the no-op gauge.
#include "metrics/gauge.h"

#include "common/errors/panic.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::metrics {

using common::errors::Panic;

// Creates gauges and freezes their values. Enabled is read when a gauge is made, so a later change
// does not turn an existing no-op gauge into a live one. A snapshot copies the value once and
// refuses updates by throwing, whereas the no-op gauge is its own snapshot.
std::shared_ptr<Gauge> StandardGauge::Snapshot() {
  return std::make_shared<GaugeSnapshot>(Value());
}

void GaugeSnapshot::Dec(int64_t) { throw Panic("Dec called on a GaugeSnapshot"); }
void GaugeSnapshot::Inc(int64_t) { throw Panic("Inc called on a GaugeSnapshot"); }
void GaugeSnapshot::Update(int64_t) { throw Panic("Update called on a GaugeSnapshot"); }

std::shared_ptr<Gauge> NilGauge::Snapshot() { return Instance(); }

const std::shared_ptr<NilGauge>& NilGauge::Instance() {
  static auto* p = new std::shared_ptr<NilGauge>(std::make_shared<NilGauge>());
  return *p;
}

std::shared_ptr<Gauge> NewGauge() {
  if (!Enabled) return NilGauge::Instance();
  return std::make_shared<StandardGauge>();
}

// While metrics are off, the shared no-op instance is what gets passed to Register.
std::shared_ptr<Gauge> NewRegisteredGauge(std::string_view name, Registry* r) {
  auto g = NewGauge();
  RegistryOrDefault(r).Register(name, g);
  return g;
}

}  // namespace state::metrics
