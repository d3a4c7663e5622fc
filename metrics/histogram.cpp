// Histograms, their snapshots and the no-op histogram.
#include "metrics/histogram.h"

#include "common/errors/panic.h"
#include "metrics/enable.h"

namespace state::metrics {

// Builds histograms over a caller's sample and freezes them by wrapping a snapshot of that sample,
// so the statistics come from the sample in both cases. With metrics off, NewHistogram drops its
// reference to the sample and returns the shared no-op instance, which is its own snapshot.
std::shared_ptr<Histogram> StandardHistogram::Snapshot() {
  return std::make_shared<HistogramSnapshot>(sample_->Snapshot());
}

void HistogramSnapshot::Clear() {
  throw common::errors::Panic("Clear called on a HistogramSnapshot");
}
void HistogramSnapshot::Update(int64_t) {
  throw common::errors::Panic("Update called on a HistogramSnapshot");
}

std::shared_ptr<Histogram> NilHistogram::Snapshot() { return Instance(); }

const std::shared_ptr<NilHistogram>& NilHistogram::Instance() {
  static auto* p = new std::shared_ptr<NilHistogram>(std::make_shared<NilHistogram>());
  return *p;
}

std::shared_ptr<Histogram> NewHistogram(std::shared_ptr<metrics::Sample> s) {
  if (!Enabled) return NilHistogram::Instance();
  return std::make_shared<StandardHistogram>(std::move(s));
}

}  // namespace state::metrics
