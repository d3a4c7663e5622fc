// Counters, their snapshots and the no-op counter.
#include "metrics/counter.h"

#include "common/errors/panic.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::metrics {

using common::errors::Panic;

// Supplies the counter parts that need more than one atomic step: frozen copies, the shared no-op
// instance and the constructors. A snapshot copies the total once, and its mutators throw.
std::shared_ptr<Counter> StandardCounter::Snapshot() {
  return std::make_shared<CounterSnapshot>(Count());
}

void CounterSnapshot::Clear() { throw Panic("Clear called on a CounterSnapshot"); }
void CounterSnapshot::Dec(int64_t) { throw Panic("Dec called on a CounterSnapshot"); }
void CounterSnapshot::Inc(int64_t) { throw Panic("Inc called on a CounterSnapshot"); }

std::shared_ptr<Counter> NilCounter::Snapshot() { return Instance(); }

const std::shared_ptr<NilCounter>& NilCounter::Instance() {
  static auto* p = new std::shared_ptr<NilCounter>(std::make_shared<NilCounter>());
  return *p;
}

std::shared_ptr<Counter> NewCounter() {
  // The switch is read only at construction, so a no-op counter handed out earlier stays a no-op
  // after metrics go on.
  if (!Enabled) return NilCounter::Instance();
  return std::make_shared<StandardCounter>();
}

std::shared_ptr<Counter> NewRegisteredCounter(std::string_view name, Registry* r) {
  auto c = NewCounter();
  RegistryOrDefault(r).Register(name, c);
  return c;
}

}  // namespace state::metrics
