// Timer threads.
#include "common/mclock/timer.h"

#include <atomic>
#include <thread>

#include "common/errors/panic.h"

namespace state::common::mclock {

namespace detail {
// Shared by the handle and its thread through a shared_ptr, since the detached thread may still be
// asleep when the handle is destroyed.
struct TimerState {
  chan::Chan<AbsTime> ch{1};
  // Ticker: set by Stop. Timer: set by whichever of Stop and firing comes first.
  std::atomic<bool> done{false};
};
}  // namespace detail

namespace {

void StartPlain(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

std::atomic<ThreadStarter> starter{&StartPlain};

void Start(std::function<void()> fn) { starter.load(std::memory_order_acquire)(std::move(fn)); }

}  // namespace

void SetThreadStarter(ThreadStarter start) {
  // Null puts the plain detached start back, so Start never loads a null pointer.
  starter.store(start != nullptr ? start : &StartPlain, std::memory_order_release);
}

Ticker::Ticker(const Clock& clock, Duration period) : s_(std::make_shared<detail::TimerState>()) {
  // A zero period would keep next equal to now and leave the loop spinning.
  if (period <= Duration::zero()) errors::Fatal("mclock: non-positive ticker period");
  const Clock* c = &clock;
  Start([c, period, s = s_] {
    AbsTime next = c->Now().Add(period);
    for (;;) {
      // Sleeping until next, not for a whole period, keeps the time spent in the loop from adding
      // up.
      c->Sleep(next.Sub(c->Now()));
      if (s->done.load(std::memory_order_acquire)) return;
      AbsTime now = c->Now();
      s->ch.TrySend(now);
      next = next.Add(period);
      // With period 10 and a tick due at 10, waking at 13 leaves next at 20. Waking at 35 also
      // gives 20, already past, so next becomes 45 and the missed ticks are skipped, not sent in a
      // burst.
      if (next <= now) next = now.Add(period);
    }
  });
}

Ticker::~Ticker() { Stop(); }

chan::RecvOnly<AbsTime> Ticker::C() const { return chan::RecvOnly<AbsTime>(s_->ch); }

void Ticker::Stop() { s_->done.store(true, std::memory_order_release); }

Timer::Timer(const Clock& clock, Duration d) : s_(std::make_shared<detail::TimerState>()) {
  const Clock* c = &clock;
  Start([c, d, s = s_] {
    c->Sleep(d);
    // The exchange lets just one side see false: either this thread sends, or a Stop returns true
    // and nothing is sent.
    if (!s->done.exchange(true, std::memory_order_acq_rel)) s->ch.TrySend(c->Now());
  });
}

Timer::~Timer() { Stop(); }

chan::RecvOnly<AbsTime> Timer::C() const { return chan::RecvOnly<AbsTime>(s_->ch); }

bool Timer::Stop() { return !s_->done.exchange(true, std::memory_order_acq_rel); }

}  // namespace state::common::mclock
