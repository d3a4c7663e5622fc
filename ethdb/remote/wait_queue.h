// WaitQueue: a bounded queue whose Push and Pop wait for room or a value
// until a context ends.
//
// The context has no wake-up hook, so a waiter sleeps on the queue's
// condition variable in slices of kSlice and looks at the context between
// them: a cancellation is noticed within one slice.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/context.h"

namespace state::ethdb::remote {

template <class T>
class WaitQueue {
 public:
  using Clock = common::Context::Clock;
  static constexpr std::chrono::milliseconds kSlice{5};

  explicit WaitQueue(size_t capacity) : capacity_(capacity) {}
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Puts v in once there is room; false (v untouched) when ctx ended first.
  bool Push(const common::Context& ctx, T& v) {
    std::unique_lock<std::mutex> lock(mu_);
    while (items_.size() >= capacity_) {
      if (ctx.Done()) return false;
      cv_.wait_for(lock, kSlice);
    }
    items_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  bool TryPush(T v) {
    std::unique_lock<std::mutex> lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  // The oldest value, once there is one; nullopt when ctx ended first or,
  // given a deadline, when it passed first.
  std::optional<T> Pop(const common::Context& ctx,
                       std::optional<Clock::time_point> until = std::nullopt) {
    std::unique_lock<std::mutex> lock(mu_);
    while (items_.empty()) {
      if (ctx.Done()) return std::nullopt;
      auto wake = Clock::now() + kSlice;
      if (until) {
        if (Clock::now() >= *until) return std::nullopt;
        if (*until < wake) wake = *until;
      }
      cv_.wait_until(lock, wake);
    }
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return v;
  }

  std::optional<T> TryPop() {
    std::unique_lock<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return v;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

}  // namespace state::ethdb::remote
