// swapHandler: a Handler cell whose content can be replaced while other
// threads log through it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "log/handler.h"

namespace state::log {

// Log and MayPass load the current handler with one atomic (acquire) load and
// take no lock. Every handler ever stored stays alive as long as the cell, so a
// thread that loaded the previous one can finish with it; cells are swapped a
// handful of times per run, so the cost is a few retained handlers.
// Thread-safe.
class swapHandler final : public Handler {
 public:
  // REQUIRES: h is not null.
  explicit swapHandler(HandlerPtr h);
  swapHandler(const swapHandler&) = delete;
  swapHandler& operator=(const swapHandler&) = delete;

  common::errors::Error Log(Record& r) override {
    return cur_.load(std::memory_order_acquire)->Log(r);
  }
  bool MayPass(Lvl l) const override { return cur_.load(std::memory_order_acquire)->MayPass(l); }

  // Stores h (REQUIRES: not null); concurrent calls see the old or the new one.
  void Swap(HandlerPtr h);
  HandlerPtr Get() const;

 private:
  mutable std::mutex mu_;          // guards owned_
  std::vector<HandlerPtr> owned_;  // back() is the current handler
  std::atomic<Handler*> cur_{nullptr};
};

}  // namespace state::log
