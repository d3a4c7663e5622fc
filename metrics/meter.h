// Meters: event counts with 1-, 5- and 15-minute moving rates and a mean
// rate, and the arbiter whose 5-second ticker brings every live meter's
// moving rates up to date.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "metrics/clock.h"
#include "metrics/ewma.h"
#include "metrics/kinds.h"

namespace state::metrics {

class Registry;
class MeterArbiter;

// The five values a meter reports.
struct MeterValues {
  int64_t count = 0;
  double rate1 = 0, rate5 = 0, rate15 = 0, rateMean = 0;
};

// A meter's values at one moment. Mark throws Panic; Stop does nothing.
class MeterSnapshot final : public Meter, public std::enable_shared_from_this<MeterSnapshot> {
 public:
  explicit MeterSnapshot(const MeterValues& v) : v_(v) {}
  int64_t Count() const override { return v_.count; }
  void Mark(int64_t n) override;
  double Rate1() const override { return v_.rate1; }
  double Rate15() const override { return v_.rate15; }
  double Rate5() const override { return v_.rate5; }
  double RateMean() const override { return v_.rateMean; }
  std::shared_ptr<Meter> Snapshot() override { return shared_from_this(); }
  void Stop() override {}

 private:
  const MeterValues v_;
};

// The live meter. Mark, tick and Stop take its lock exclusively, readers
// shared; the moving rates change only at a tick, the count and the mean rate
// at every mark or tick. Once stopped it ignores marks and is not ticked.
class StandardMeter final : public Meter {
 public:
  // A meter that is in no arbiter's set yet; arbiter (may be null) is the set
  // Stop removes it from. REQUIRES: clock and arbiter outlive the meter.
  StandardMeter(const Clock& clock, MeterArbiter* arbiter);

  int64_t Count() const override;
  void Mark(int64_t n) override;
  double Rate1() const override;
  double Rate15() const override;
  double Rate5() const override;
  double RateMean() const override;
  std::shared_ptr<Meter> Snapshot() override;
  // Stops the meter for good and takes it out of its arbiter's set. The
  // meter's lock is released before the arbiter's is taken.
  void Stop() override;

  // One 5-second step of the moving rates; called by the arbiter.
  void tick();

 private:
  // REQUIRES: lock_ held exclusively.
  void updateSnapshot();
  void updateMeanRate();

  mutable std::shared_mutex lock_;
  MeterValues snapshot_;
  StandardEWMA a1_, a5_, a15_;
  const Clock& clock_;
  const TimePoint startTime_;
  bool stopped_ = false;
  MeterArbiter* const arbiter_;
};

// The set of ticked meters and their ticker. The ticker is started when the
// first meter is added; every tick runs TickMeters.
// Thread-safety: all operations are safe for concurrent use. TickMeters holds
// the set's lock shared while it ticks, so Add and Remove wait for a pass.
class MeterArbiter {
 public:
  explicit MeterArbiter(std::unique_ptr<Ticker> ticker) : ticker_(std::move(ticker)) {}
  MeterArbiter(const MeterArbiter&) = delete;
  MeterArbiter& operator=(const MeterArbiter&) = delete;

  // Adds m to the ticked set; starts the ticker with the first meter.
  void Add(std::shared_ptr<StandardMeter> m);
  void Remove(const StandardMeter* m);
  // Ticks every meter in the set once.
  void TickMeters();
  size_t Size() const;
  bool Started() const;

 private:
  mutable std::shared_mutex mu_;
  bool started_ = false;
  std::unordered_map<const StandardMeter*, std::shared_ptr<StandardMeter>> meters_;
  std::unique_ptr<Ticker> ticker_;
};

// The process's arbiter, ticking every 5 seconds on its own thread. Made at
// start-up and never destroyed: its thread runs until the process ends.
MeterArbiter& Arbiter();

// The meter handed out while metrics are off: reads 0, ignores updates.
class NilMeter final : public Meter {
 public:
  int64_t Count() const override { return 0; }
  void Mark(int64_t) override {}
  double Rate1() const override { return 0; }
  double Rate15() const override { return 0; }
  double Rate5() const override { return 0; }
  double RateMean() const override { return 0; }
  std::shared_ptr<Meter> Snapshot() override;
  void Stop() override {}
  // The one instance; never destroyed.
  static const std::shared_ptr<NilMeter>& Instance();
};

// A live meter on arbiter, timed by clock, added to the arbiter's set,
// whatever the switch says.
std::shared_ptr<StandardMeter> NewStandardMeter(MeterArbiter& arbiter,
                                                const Clock& clock = SystemClock());
// A live meter on Arbiter() while metrics are on, else NilMeter::Instance().
std::shared_ptr<Meter> NewMeter();
// A live meter on Arbiter() whatever the switch says; not registered.
std::shared_ptr<Meter> NewMeterForced();
// NewMeter, registered under name in r (DefaultRegistry() when r is null);
// a taken name is ignored.
std::shared_ptr<Meter> NewRegisteredMeter(std::string_view name, Registry* r = nullptr);

}  // namespace state::metrics
