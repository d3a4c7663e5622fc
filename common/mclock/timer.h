// Periodic and one-shot timers on a Clock, delivering on channels so that a
// loop can select on a tick beside its other channels. On a ManualClock they
// fire only when the test advances the clock.
//
//   Ticker tick(clock, std::chrono::seconds(5));
//   std::array cases{tick.C().RecvCase(&at), chan::RecvCase(quit, &q)};
//   chan::Select(cases);
//
// Each timer runs one thread, started through the installed ThreadStarter,
// that sleeps on the clock. Stop takes effect at once (nothing is delivered
// afterwards), but the thread itself ends only when its current sleep ends,
// so the clock must outlive a stopped timer by up to one period. The
// channel is not closed by Stop.
#pragma once

#include <functional>
#include <memory>

#include "common/chan/chan.h"
#include "common/mclock/mclock.h"

namespace state::common::mclock {

// How timer threads are started. The default starts a plain detached thread;
// start-up installs the project's thread start (blocked termination signals,
// thread counts). Thread-safe.
using ThreadStarter = void (*)(std::function<void()>);
void SetThreadStarter(ThreadStarter start);

namespace detail {
struct TimerState;
}  // namespace detail

// Delivers the clock's reading once per period. The channel holds one
// reading; ticks that find it full are dropped, so a slow reader sees no
// burst of stale ticks. A tick that comes late does not shift later ones.
class Ticker {
 public:
  // REQUIRES: period > 0 (fatal otherwise).
  Ticker(const Clock& clock, Duration period);
  ~Ticker();  // stops
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  chan::RecvOnly<AbsTime> C() const;
  void Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;
};

// Delivers the clock's reading once, after the duration (at once for d <= 0).
class Timer {
 public:
  Timer(const Clock& clock, Duration d);
  ~Timer();  // stops
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  chan::RecvOnly<AbsTime> C() const;
  // True when this call stopped the timer before it fired.
  bool Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;
};

}  // namespace state::common::mclock
