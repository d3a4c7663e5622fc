// Moving averages of event rates.
#include "metrics/ewma.h"

#include <cmath>

#include "common/errors/panic.h"

namespace state::metrics {

namespace {
// Keeps smoothed event rates: Update only adds to a pending count, and Tick turns that count into
// a rate and blends it in. Rates are held per nanosecond and scaled to seconds on reading. Tick
// must run every 5 seconds, as this divisor and the smoothing factors assume.
constexpr double kTickNanos = 5e9;
}

double EWMAAlpha1() {
  static const double a = 1 - std::exp(-0.08333333333333333);
  return a;
}
double EWMAAlpha5() {
  static const double a = 1 - std::exp(-0.016666666666666666);
  return a;
}
double EWMAAlpha15() {
  static const double a = 1 - std::exp(-0.005555555555555556);
  return a;
}

double StandardEWMA::Rate() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rate_ * 1e9;
}

std::shared_ptr<EWMA> StandardEWMA::Snapshot() { return std::make_shared<EWMASnapshot>(Rate()); }

void StandardEWMA::Tick() {
  // Events added between the load and the subtraction stay for the next tick.
  int64_t count = uncounted_.load(std::memory_order_relaxed);
  uncounted_.fetch_sub(count, std::memory_order_relaxed);
  // For 10 events this is 10 / 5e9 = 2e-9 per nanosecond, which Rate reports as 2 per second.
  double instant = static_cast<double>(count) / kTickNanos;
  std::lock_guard<std::mutex> lock(mu_);
  if (init_) {
    // With a factor of 0.08, a rate of 2 per second followed by an empty tick falls to 1.84.
    rate_ += (instant - rate_) * alpha_;
  } else {
    rate_ = instant;
    init_ = true;
  }
}

void EWMASnapshot::Tick() { throw common::errors::Panic("Tick called on an EWMASnapshot"); }
void EWMASnapshot::Update(int64_t) {
  throw common::errors::Panic("Update called on an EWMASnapshot");
}

std::shared_ptr<EWMA> NewEWMA(double alpha) { return std::make_shared<StandardEWMA>(alpha); }
std::shared_ptr<EWMA> NewEWMA1() { return NewEWMA(EWMAAlpha1()); }
std::shared_ptr<EWMA> NewEWMA5() { return NewEWMA(EWMAAlpha5()); }
std::shared_ptr<EWMA> NewEWMA15() { return NewEWMA(EWMAAlpha15()); }

}  // namespace state::metrics
