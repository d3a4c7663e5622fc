// The replaceable handler cell.
#include "log/swap_handler.h"

namespace state::log {

swapHandler::swapHandler(HandlerPtr h) { Swap(std::move(h)); }

void swapHandler::Swap(HandlerPtr h) {
  std::lock_guard<std::mutex> lock(mu_);
  Handler* raw = h.get();
  // Keep one reference per handler: a handler stored again moves to the back.
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() == raw) {
      owned_.erase(it);
      break;
    }
  }
  owned_.push_back(std::move(h));
  cur_.store(raw, std::memory_order_release);
}

HandlerPtr swapHandler::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return owned_.back();
}

}  // namespace state::log
